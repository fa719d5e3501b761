// The frame paths: which ones this processor gets, and the tables that let
// the vector kernels find the FFT's pairs inside their registers.

#include "frame/path.h"

#include <fstream>
#include <string>
#include <vector>

#include "frame/mdct_tables.h"
#include "gtest/gtest.h"
#include "tests/test_support.h"

namespace {

#if defined(__x86_64__)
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
#endif

// An instruction set missed at run time, or a dispatch that falls back to
// the scalar kernels, would leave every output test green while the vector
// kernels went untested: the paths found and the one chosen are checked
// against the processor's own report.
TEST(FramePaths, FoundAndChosenAsTheProcessorReports) {
  std::string expected = "scalar";
#if defined(__x86_64__)
  const std::string flags = CpuFlags();
  if (flags.empty()) GTEST_SKIP() << "no /proc/cpuinfo";
  const bool avx2 = HasFlag(flags, "avx2");
  const bool avx512 =
      HasFlag(flags, "avx512f") && HasFlag(flags, "avx512bw") && HasFlag(flags, "avx512dq");
  EXPECT_EQ(PathNamed("avx2") != nullptr, avx2);
  EXPECT_EQ(PathNamed("avx512") != nullptr, avx512);
  expected = avx512 ? "avx512" : (avx2 ? "avx2" : "scalar");
#elif defined(__aarch64__)
  EXPECT_NE(PathNamed("neon"), nullptr);
  expected = "neon";
#endif
  EXPECT_EQ(FastestPath().name, expected);
  EXPECT_NE(PathNamed("definition"), nullptr);
  EXPECT_NE(PathNamed("scalar"), nullptr);
  EXPECT_EQ(PathNamed("sse9"), nullptr);
}

// A vector of element numbers, and the register operations the kernels
// apply to them, as instruction_set.h defines them.
using Lanes = std::vector<int>;

Lanes Permute2(const Lanes& a, const int32_t* index, const Lanes& b) {
  const int lanes = static_cast<int>(a.size());
  Lanes out(lanes);
  for (int l = 0; l < lanes; ++l) out[l] = index[l] < lanes ? a[index[l]] : b[index[l] - lanes];
  return out;
}

// Per 128-bit chunk: a0 a2 b0 b2 (first = 0) or a1 a3 b1 b3 (first = 1).
Lanes EveryOtherLane(const Lanes& a, const Lanes& b, int first) {
  Lanes out(a.size());
  for (size_t chunk = 0; chunk < a.size(); chunk += 4) {
    out[chunk] = a[chunk + first];
    out[chunk + 1] = a[chunk + first + 2];
    out[chunk + 2] = b[chunk + first];
    out[chunk + 3] = b[chunk + first + 2];
  }
  return out;
}

int ReverseBits(int value, int bits) {
  int reversed = 0;
  for (int bit = 0; bit < bits; ++bit) reversed |= ((value >> bit) & 1) << (bits - 1 - bit);
  return reversed;
}

// Follows the elements of one block (2 lanes of them, in two vectors)
// through the small stages as LastStages moves them: before each stage the
// first vector must hold elements p and the second their partners p + half,
// lane by lane, with the twiddle of p; after the last one the block must
// stand in natural order. The bit reversals are checked against a
// reversal of their own.
TEST(PermutationTables, PairTheFftElementsAndRestoreTheOrder) {
  const mdct_kernels::RotationTables& rotations = Tables().mdct.rotations;
  for (int lanes : {4, 8, 16}) {
    SCOPED_TRACE(lanes);
    const mdct_kernels::PermutationTables& t = Tables().mdct.ForLanes(lanes);
    int stages = 0;
    while ((1 << stages) < lanes) ++stages;
    Lanes first(lanes);
    Lanes second(lanes);
    for (int l = 0; l < lanes; ++l) {
      first[l] = l;
      second[l] = lanes + l;
    }
    for (int stage = 0; stage < stages; ++stage) {
      const int half = (lanes / 2) >> stage;
      Lanes p;
      Lanes q;
      if (mdct_kernels::kShuffledSmallStage[stage]) {
        p = EveryOtherLane(first, second, 0);
        q = EveryOtherLane(first, second, 1);
      } else {
        p = Permute2(first, t.to_p[stage], second);
        q = Permute2(first, t.to_q[stage], second);
      }
      for (int l = 0; l < lanes; ++l) {
        ASSERT_EQ(p[l] & half, 0) << "stage " << stage << " lane " << l;
        ASSERT_EQ(q[l], p[l] + half) << "stage " << stage << " lane " << l;
        const int j = p[l] % half;
        ASSERT_EQ(t.wr[stage][l], rotations.stage_wr[half + j]) << "stage " << stage;
        ASSERT_EQ(t.wi[stage][l], rotations.stage_wi[half + j]) << "stage " << stage;
      }
      first = p;
      second = q;
    }
    const Lanes low = Permute2(first, t.to_natural[0], second);
    const Lanes high = Permute2(first, t.to_natural[1], second);
    for (int l = 0; l < lanes; ++l) {
      EXPECT_EQ(low[l], l);
      EXPECT_EQ(high[l], lanes + l);
    }
    const int block_bits = stages + 1;
    for (int e = 0; e < 2 * lanes; ++e)
      EXPECT_EQ(t.element_reversed[e], ReverseBits(e, block_bits));
    for (int b = 0; b < kFftPoints / (2 * lanes); ++b) {
      EXPECT_EQ(t.block_reversed[b], ReverseBits(b, kFftLog2 - block_bits));
    }
  }
}

}  // namespace
