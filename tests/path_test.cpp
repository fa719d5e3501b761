// The frame paths: which ones this processor gets, and the tables that let
// the vector kernels find the FFT's pairs inside their registers.

#include "frame/path.h"

#include <fstream>
#include <string>
#include <vector>

#include "frame/mdct_tables.h"
#include "frame/processor_kind.h"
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

// The value of the first line of /proc/cpuinfo that starts with `key`.
std::string CpuInfo(const char* key) {
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.rfind(key, 0) == 0) return line.substr(line.find(':') + 2);
  }
  return "";
}

// The CPUID leaf-1 signature of the kernel's account of the processor
// (family and model, as the kernel decoded them, encoded again).
uint32_t CpuInfoSignature() {
  const uint32_t family = std::stoul(CpuInfo("cpu family"));
  const uint32_t model = std::stoul(CpuInfo("model\t"));
  const uint32_t base_family = family >= 0xf ? 0xf : family;
  const uint32_t extended_family = family >= 0xf ? family - 0xf : 0;
  return (extended_family << 20) | ((model >> 4) << 16) | (base_family << 8) | ((model & 0xf) << 4);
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
  const bool avx = HasFlag(flags, "avx");
  const bool avx2 = HasFlag(flags, "avx2");
  const bool avx512 =
      HasFlag(flags, "avx512f") && HasFlag(flags, "avx512bw") && HasFlag(flags, "avx512dq");
  EXPECT_EQ(PathNamed("avx128") != nullptr, avx);
  EXPECT_EQ(PathNamed("avx2") != nullptr, avx2);
  EXPECT_EQ(PathNamed("avx512") != nullptr, avx512);
  const std::string vendor = CpuInfo("vendor_id");
  ASSERT_EQ(vendor.size(), 12u);
  const bool halves = HalvesWideVectors(vendor.c_str(), CpuInfoSignature());
  EXPECT_EQ(ProcessorHalvesWideVectors(), halves);
  if (avx && halves) {
    expected = "avx128";
  } else {
    expected = avx512 ? "avx512" : (avx2 ? "avx2" : (avx ? "avx128" : "scalar"));
  }
#elif defined(__aarch64__)
  EXPECT_NE(PathNamed("neon"), nullptr);
  expected = "neon";
#endif
  EXPECT_EQ(FastestPath().name, expected);
  EXPECT_NE(PathNamed("definition"), nullptr);
  EXPECT_NE(PathNamed("scalar"), nullptr);
  EXPECT_EQ(PathNamed("sse9"), nullptr);
}

// Real processors' CPUID signatures: the family and model are decoded from
// their split fields (a decoder that ignores the extensions takes every AMD
// processor from family 10h on for family 0Fh), and Zen 2 (family 17h too)
// keeps the full-width paths.
TEST(FramePaths, CoresThatSplitWideVectorsKnownBySignature) {
  struct Case {
    const char* vendor;
    uint32_t signature;
    bool halves;
    const char* what;
  };
  const Case cases[] = {
      {"AuthenticAMD", 0x00800f12, true, "EPYC 7551, Zen, family 17h model 01h"},
      {"AuthenticAMD", 0x00800f82, true, "Ryzen 7 2700X, Zen+, model 08h"},
      {"AuthenticAMD", 0x00810f10, true, "Ryzen 5 2500U, Zen, model 11h"},
      {"AuthenticAMD", 0x00820f01, true, "Athlon 3000G, Zen, model 20h"},
      {"AuthenticAMD", 0x00830f10, false, "EPYC 7742, Zen 2, model 31h"},
      {"AuthenticAMD", 0x00870f10, false, "Ryzen 9 3900X, Zen 2, model 71h"},
      {"AuthenticAMD", 0x00a20f10, false, "Ryzen 5 5600X, Zen 3, family 19h"},
      {"AuthenticAMD", 0x00b00f20, false, "EPYC Zen 5, family 1Ah model 02h"},
      {"AuthenticAMD", 0x00660f01, true, "A10-8700P, Excavator, family 15h"},
      {"AuthenticAMD", 0x00730f01, true, "GX-412TC, Puma, family 16h"},
      {"HygonGenuine", 0x00900f01, true, "Dhyana, family 18h"},
      {"GenuineIntel", 0x000506e3, false, "Core i7-6700, Skylake"},
      {"GenuineIntel", 0x00050654, false, "Xeon Gold, Skylake-SP"},
      {"GenuineIntel", 0x00800f12, false, "an Intel signature that reads as Zen's"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HalvesWideVectors(c.vendor, c.signature), c.halves) << c.what;
  }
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

// The 128-bit AVX kernels replace the 4-lane tables' permutations by
// shuffles (templates/mdct_four_lanes.h, WithShuffles): each must pick the lanes its
// table picks. a holds elements 0 ... 3, b 4 ... 7.
TEST(PermutationTables, FourLaneShufflesPickWhatTheTablesPick) {
  const mdct_kernels::PermutationTables& t = Tables().mdct.ForLanes(4);
  const Lanes a = {0, 1, 2, 3};
  const Lanes b = {4, 5, 6, 7};
  const Lanes b_backwards = {7, 6, 5, 4};
  const Lanes interleaved_low = {0, 4, 1, 5};
  const Lanes interleaved_high = {2, 6, 3, 7};
  struct Case {
    const char* table;
    const int32_t* index;
    Lanes shuffled;
  };
  const Case cases[] = {
      {"even: EvenLanes", t.even, EveryOtherLane(a, b, 0)},
      {"odd_backwards: Reverse(OddLanes)", t.odd_backwards, {7, 5, 3, 1}},
      {"to_p[0]: PairsLow", t.to_p[0], {0, 1, 4, 5}},
      {"to_q[0]: PairsHigh", t.to_q[0], {2, 3, 6, 7}},
      {"interleave[0]: InterleaveLow(a, Reverse(b))", t.interleave[0], {0, 7, 1, 6}},
      {"interleave[1]: InterleaveHigh(a, Reverse(b))", t.interleave[1], {2, 5, 3, 4}},
  };
  for (const Case& c : cases) EXPECT_EQ(Permute2(a, c.index, b), c.shuffled) << c.table;
  // The shuffles' own results, lane by lane, for the interleave.
  EXPECT_EQ(Lanes({a[0], b_backwards[0], a[1], b_backwards[1]}), cases[4].shuffled);
  EXPECT_EQ(Lanes({a[2], b_backwards[2], a[3], b_backwards[3]}), cases[5].shuffled);
  // to_natural after the two small stages, as NaturalLow/High: pairs of the
  // interleaved vectors.
  const Lanes natural_low = {interleaved_low[0], interleaved_low[1], interleaved_high[0],
                             interleaved_high[1]};
  const Lanes natural_high = {interleaved_low[2], interleaved_low[3], interleaved_high[2],
                              interleaved_high[3]};
  EXPECT_EQ(Permute2(a, t.to_natural[0], b), natural_low);
  EXPECT_EQ(Permute2(a, t.to_natural[1], b), natural_high);
}

}  // namespace
