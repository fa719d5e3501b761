// What the platform layer finds out about the machine and its files.

#include <cstdio>
#include <fstream>
#include <string>

#include "driver/frame_path.h"
#include "gtest/gtest.h"
#include "platform/streams.h"
#include "platform/vector_unit.h"
#include "tests/test_support.h"

namespace {

TEST(SameFile, NeedsTheSameNumberOnTheSameDevice) {
  const struct {
    FileIdentity a;
    FileIdentity b;
    bool same;
  } cases[] = {
      {{true, 8, 1234}, {true, 8, 1234}, true},
      {{true, 8, 1234}, {true, 9, 1234}, false},  // the same number on another device
      {{true, 8, 1234}, {true, 8, 1235}, false},
      {{false, 0, 0}, {false, 0, 0}, false},  // neither could be looked at
      {{false, 8, 1234}, {true, 8, 1234}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SameFile(c.a, c.b), c.same);
    EXPECT_EQ(SameFile(c.b, c.a), c.same);
  }
}

// The flags the kernel reports for this processor, or "" where there is no
// /proc/cpuinfo: an account of the processor independent of the program's.
std::string CpuFlags() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.rfind("flags", 0) == 0) return line + " ";
  }
  return "";
}

bool HasFlag(const std::string& flags, const char* flag) {
  return flags.find(std::string(" ") + flag + " ") != std::string::npos;
}

// A unit missed at run time, or a dispatch that falls back to the plain
// kernels, would leave every output test green while the vector kernels
// went untested: the units found and the path chosen are checked against
// the processor's own report.
TEST(VectorUnits, FoundAndChosenAsTheProcessorReports) {
  PrepareConversionOnce();
  VectorUnit expected = VectorUnit::kPlain;
#if defined(__x86_64__)
  const std::string flags = CpuFlags();
  if (flags.empty()) GTEST_SKIP() << "no /proc/cpuinfo";
  const bool avx2 = HasFlag(flags, "avx2");
  const bool avx512 =
      HasFlag(flags, "avx512f") && HasFlag(flags, "avx512bw") && HasFlag(flags, "avx512dq");
  EXPECT_EQ(ProcessorRuns(VectorUnit::kAvx2), avx2);
  EXPECT_EQ(ProcessorRuns(VectorUnit::kAvx512), avx512);
  EXPECT_EQ(PathOfUnit(VectorUnit::kAvx2) != nullptr, avx2);
  EXPECT_EQ(PathOfUnit(VectorUnit::kAvx512) != nullptr, avx512);
  expected = avx512 ? VectorUnit::kAvx512 : (avx2 ? VectorUnit::kAvx2 : VectorUnit::kPlain);
#elif defined(__aarch64__)
  EXPECT_TRUE(ProcessorRuns(VectorUnit::kNeon));
  expected = VectorUnit::kNeon;
#endif
  EXPECT_EQ(VectorUnitName(FastestPath().unit), std::string(VectorUnitName(expected)));
}

}  // namespace
