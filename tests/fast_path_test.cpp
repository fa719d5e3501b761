// The vector paths against the plain code: the same bits on every input.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "driver/converter.h"
#include "driver/float_bits.h"
#include "driver/quantiser.h"
#include "driver/window.h"
#include "gtest/gtest.h"
#include "tests/test_support.h"
#include "transform/mdct.h"
#include "transform/mdct_fast.h"

namespace {

constexpr int kN = 4096;

class FastMdctTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    BuildTwiddleTable();
    PrepareFastMdct();
  }
};

// Frames that stress rounding: noise at every scale, tiny and huge values,
// signed zeros, a lone impulse, alternating signs, full-scale clipping.
std::vector<std::vector<float>> AdversarialFrames() {
  std::vector<std::vector<float>> frames;
  std::mt19937 random(17);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  for (float scale : {64.0f, 1.0f, 1e-3f, 1e-30f}) {
    std::vector<float> f(kN);
    for (float& v : f) v = scale * uniform(random);
    frames.push_back(f);
  }
  std::vector<float> zeros(kN, 0.0f);
  frames.push_back(zeros);
  std::vector<float> negative_zeros(kN, -0.0f);
  frames.push_back(negative_zeros);
  for (int at : {0, 1, 1023, 1024, 2047, 2048, 3071, 4095}) {
    std::vector<float> f(kN, 0.0f);
    f[at] = 1.0f;
    frames.push_back(f);
  }
  std::vector<float> alternating(kN);
  for (int n = 0; n < kN; ++n) alternating[n] = (n % 2 ? -64.0f : 64.0f);
  frames.push_back(alternating);
  std::vector<float> mixed(kN);
  for (int n = 0; n < kN; ++n)
    mixed[n] = (n % 3 == 0 ? 1e-7f : 63.99f) * (n % 5 < 2 ? -1.0f : 1.0f);
  frames.push_back(mixed);
  return frames;
}

template <class Transform>
void ExpectSameBits(const std::vector<float>& frame, Transform transform) {
  // The two outputs start filled with different values, 7 and 9, so a coefficient that either
  // transform leaves unwritten makes the comparison fail.
  std::vector<float> plain(kN / 2, 7.0f);
  std::vector<float> fast(kN / 2, 9.0f);
  // The 12 is log2 of kN: 2^12 = 4096 input samples give 2048 coefficients.
  MdctForward(frame.data(), plain.data(), 12);
  transform(frame.data(), fast.data());
  // memcmp compares bits, not values, so a -0 against a +0 counts as a difference even though the
  // two compare equal as floats.
  ASSERT_EQ(std::memcmp(plain.data(), fast.data(), plain.size() * sizeof(float)), 0);
}

// The converter's transform: coefficients 0 ... 1023 with the bits of the
// plain code, and nothing written from 1024 on.
template <class Transform>
void ExpectSameLowerHalf(const std::vector<float>& frame, Transform transform) {
  std::vector<float> plain(kN / 2);
  std::vector<float> fast(kN / 2, 9.0f);
  MdctForward(frame.data(), plain.data(), 12);
  transform(frame.data(), fast.data());
  // Only the first kN / 4 = 1024 coefficients are compared, since the lower-half transform writes
  // no more.
  ASSERT_EQ(std::memcmp(plain.data(), fast.data(), kN / 4 * sizeof(float)), 0);
  // The 9.0 written at the start must survive in coefficients 1024 to 2047; any store there fails
  // the test and reports the index.
  for (int k = kN / 4; k < kN / 2; ++k) ASSERT_EQ(fast[k], 9.0f) << k;
}

const VectorLevel kLevels[] = {VectorLevel::kScalar, VectorLevel::kAvx2, VectorLevel::kAvx512};

// Every level the processor has, the plain split-array model included.
TEST_F(FastMdctTest, EveryLevelGivesTheSameBits) {
  for (VectorLevel level : kLevels) {
    // A level the processor cannot run is reported and skipped, not failed, so the test passes on
    // machines without AVX2 or AVX-512.
    if (!MdctLevelAvailable(level)) {
      std::printf("level %d not available here; not checked\n", static_cast<int>(level));
      continue;
    }
    SCOPED_TRACE(static_cast<int>(level));
    // Each lambda captures the level, so the two checks can take any callable of the form (frame,
    // out).
    const auto at_level = [level](const float* frame, float* out) {
      MdctForward4096At(level, frame, out);
    };
    const auto lower_half_at_level = [level](const float* frame, float* out) {
      MdctLowerHalf4096At(level, frame, out);
    };
    for (const auto& frame : AdversarialFrames()) {
      ExpectSameBits(frame, at_level);
      ExpectSameLowerHalf(frame, lower_half_at_level);
    }
    std::mt19937 random(23);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    for (int trial = 0; trial < 200; ++trial) {
      std::vector<float> frame(kN);
      for (int n = 0; n < kN; ++n) {
        // Whole 16-bit samples times a sine window, over 512, give values up to about 64 in
        // magnitude, like the adversarial frames at full scale.
        frame[n] = static_cast<float>(sample(random) * std::sin((n + 0.5) * M_PI / kN) / 512.0);
      }
      ExpectSameBits(frame, at_level);
      ExpectSameLowerHalf(frame, lower_half_at_level);
    }
  }
}

}  // namespace

namespace {

class FastDriverTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    BuildTwiddleTable();
    PrepareFastMdct();
    BuildWindow();
    BuildQuantiser();
  }
};

// The levels this processor has (the table path without vectors always).
std::vector<VectorLevel> AvailableLevels() {
  std::vector<VectorLevel> levels;
  for (VectorLevel level : kLevels) {
    if (MdctLevelAvailable(level)) levels.push_back(level);
  }
  return levels;
}

TEST_F(FastDriverTest, WindowGivesTheSameBitsOnEveryLevel) {
  std::mt19937 random(29);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  std::vector<int16_t> samples(4096);
  for (int trial = 0; trial < 50; ++trial) {
    // Trial 0 fills every sample with -32768, the most negative value; the other 49 trials use
    // random samples.
    for (int16_t& s : samples) s = static_cast<int16_t>(trial == 0 ? -32768 : sample(random));
    std::vector<float> plain(4096);
    WindowFrame(samples.data(), plain.data());
    for (VectorLevel level : AvailableLevels()) {
      std::vector<float> fast(4096);
      // Each level writes into a fresh zeroed buffer, so a value left over from another level
      // cannot make it pass.
      WindowFrameAt(level, samples.data(), fast.data());
      // Bits, not values: -0 and +0 must not pass for each other.
      // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
      ASSERT_EQ(std::memcmp(plain.data(), fast.data(), 4096 * sizeof(float)), 0)
          << trial << " level " << static_cast<int>(level);
    }
  }
}

// Every float from just below the first threshold to beyond the last one,
// through the scalar table and, 1024 at a time, through the row quantiser.
TEST_F(FastDriverTest, TableQuantiserEqualsTheLogarithmOnEveryMagnitudeThatMatters) {
  // Positive floats' bit patterns rise in the same order as their values, so stepping through the
  // patterns from 0.99f to 260.0f visits every float between them in order.
  const uint32_t first = BitsOf(0.99f);
  const uint32_t last = BitsOf(260.0f);
  const std::vector<VectorLevel> levels = AvailableLevels();
  std::vector<float> row(1024);
  std::vector<uint8_t> expected(1024);
  std::vector<uint8_t> fast(1024);
  // The bits advance 1024 at a time, one row per step, so the last row may reach up to 1023
  // patterns past 260.0f.
  for (uint32_t bits = first; bits <= last; bits += 1024) {
    // Odd positions are negated, so both signs of each magnitude go through the table and the row
    // quantiser.
    for (uint32_t i = 0; i < 1024; ++i) row[i] = FloatOf(bits + i) * ((i & 1) ? -1.0f : 1.0f);
    for (int i = 0; i < 1024; ++i) expected[i] = QuantiseCoefficient(row[i]);
    for (VectorLevel level : levels) {
      QuantiseRowAt(level, row.data(), fast.data());
      ASSERT_EQ(fast, expected) << "row from " << row[0] << " level " << static_cast<int>(level);
    }
  }
}

TEST_F(FastDriverTest, TableQuantiserAtTheEnds) {
  // The cases cover the signed zeros, a subnormal, a value near the smallest normal, magnitudes
  // below and around the first bin, values near the top bins, nearly the largest float and
  // infinity; the rest of the row stays 0.
  const float cases[] = {0.0f, -0.0f, 1e-45f, 1e-38f, 0.5f, 1.0f, 256.0f, 1e4f, 3.4e38f, INFINITY};
  std::vector<float> row(1024, 0.0f);
  for (size_t i = 0; i < std::size(cases); ++i) row[i] = cases[i];
  for (VectorLevel level : AvailableLevels()) {
    std::vector<uint8_t> fast(1024);
    QuantiseRowAt(level, row.data(), fast.data());
    for (size_t i = 0; i < std::size(cases); ++i) {
      EXPECT_EQ(fast[i], QuantiseCoefficient(cases[i]))
          << cases[i] << " " << static_cast<int>(level);
    }
  }
}

TEST_F(FastDriverTest, ThresholdsSitWhereTheBinsChange) {
  // BinThreshold(b) is the smallest float that falls in bin b; the next float toward zero must
  // still fall in bin 0.
  EXPECT_EQ(QuantiseCoefficient(BinThreshold(1)), 1);
  EXPECT_EQ(QuantiseCoefficient(std::nextafter(BinThreshold(1), 0.0f)), 0);
  // The thresholds lie at exp((b - 0.5) / 46): bin 1 starts near exp(0.5 / 46) ≈ 1.0109 and bin
  // 255 near exp(254.5 / 46) ≈ 252.8, both inside the range walked above.
  EXPECT_NEAR(BinThreshold(1), std::exp(0.5 / 46), 1e-6);
  EXPECT_NEAR(BinThreshold(255), std::exp(254.5 / 46), 1e-4);
}

TEST(FastPathConversion, ScalarAndFastPathsWriteTheSameFile) {
  const std::vector<uint8_t> input = SignalBytes(300001, 8);
  // The forced scalar path is switched back off before the second run, so that run takes the fast
  // path.
  ForceScalarPath(true);
  const ConversionRun plain = Convert(input);
  ForceScalarPath(false);
  const ConversionRun fast = Convert(input);
  EXPECT_EQ(plain.file, fast.file);
  // The expected size is an 18-byte header plus 375 blocks of 1024 bytes.
  EXPECT_EQ(plain.file.size(), 18u + 1024u * 375u);
}

}  // namespace

namespace {

// The bins rest on the correctly rounded single-precision logarithm. Ours is
// the double-precision one rounded once; at every threshold, a logarithm
// with 11 more bits must put the step at the same float.
TEST(QuantiserThresholds, AgreeWithAMorePreciseLogarithm) {
  BuildQuantiser();
  const auto bin_with_long_double_log = [](float magnitude) {
    // logl works in long double and the result is rounded to float only once, then scaled by 46 as
    // the quantiser scales its own logarithm.
    const float log_magnitude = static_cast<float>(logl(magnitude));
    return BinFromLogValue(46.0f * log_magnitude);
  };
  for (int bin = 1; bin <= 255; ++bin) {
    const float threshold = BinThreshold(bin);
    // Each threshold must reach its bin under the more precise logarithm, and the float just below
    // it must stay under that bin, so both logarithms put the step at the same float.
    EXPECT_GE(bin_with_long_double_log(threshold), bin) << bin;
    EXPECT_LT(bin_with_long_double_log(std::nextafter(threshold, 0.0f)), bin) << bin;
  }
}

}  // namespace
