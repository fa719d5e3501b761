#include "frame/quantiser.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "frame/constants.h"
#include "frame/float_bits.h"
#include "frame/path.h"
#include "gtest/gtest.h"
#include "tests/test_support.h"

namespace {

// The definition with the log factor the tables use.
uint8_t Level(float coefficient) {
  return QuantiseCoefficient(coefficient, Tables().quantiser.log_factor);
}

float Threshold(int level) {
  return LevelThreshold(Tables().quantiser, level);
}

TEST(Quantiser, LogFactorIsTheInteger46) {
  EXPECT_EQ(LogFactor(), 46);
}

TEST(Quantiser, MagnitudesGiveTheirLevels) {
  const float e = 2.7182817f;
  const struct {
    float magnitude;
    int level;
  } cases[] = {
      {0.0f, 0},   {1.0f, 0},      {1.0109f, 0},  {1.011f, 1},     {2.0f, 32},    {e, 46},
      {4.0f, 64},  {16.0f, 128},   {100.0f, 212}, {252.0f, 254},   {252.8f, 254}, {253.0f, 255},
      {1e6f, 255}, {3.4e38f, 255}, {1e-30f, 0},   {INFINITY, 255},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Level(c.magnitude), c.level) << c.magnitude;
    EXPECT_EQ(Level(-c.magnitude), c.level) << -c.magnitude;
  }
}

TEST(Quantiser, LogValuesRoundToNearestEvenAndClamp) {
  const struct {
    float v;
    int level;
  } cases[] = {
      {-INFINITY, 0},    {-3.0f, 0},    {0.0f, 0},     {0.5f, 0},
      {0.50001f, 1},     {2.5f, 2},     {3.5f, 4},     {254.5f, 254},
      {254.50002f, 255}, {255.0f, 255}, {300.0f, 255}, {INFINITY, 255},
  };
  for (const auto& c : cases) EXPECT_EQ(LevelFromLogValue(c.v), c.level) << c.v;
}

TEST(Quantiser, ThresholdsSitWhereTheLevelsChange) {
  EXPECT_EQ(Level(Threshold(1)), 1);
  EXPECT_EQ(Level(std::nextafter(Threshold(1), 0.0f)), 0);
  EXPECT_NEAR(Threshold(1), std::exp(0.5 / 46), 1e-6);
  EXPECT_NEAR(Threshold(255), std::exp(254.5 / 46), 1e-4);
}

// The levels rest on the correctly rounded single-precision logarithm. Ours
// is the double-precision one rounded once; at every threshold, a logarithm
// with 11 more bits must put the step at the same float.
TEST(Quantiser, ThresholdsAgreeWithAMorePreciseLogarithm) {
  const auto level_with_long_double_log = [](float magnitude) {
    const float log_magnitude = static_cast<float>(logl(magnitude));
    return LevelFromLogValue(46.0f * log_magnitude);
  };
  for (int level = 1; level <= 255; ++level) {
    const float threshold = Threshold(level);
    EXPECT_GE(level_with_long_double_log(threshold), level) << level;
    EXPECT_LT(level_with_long_double_log(std::nextafter(threshold, 0.0f)), level) << level;
  }
}

// Every float from just below the first threshold to beyond the last one,
// of both signs, through every kernel this processor runs, 1024 at a time.
TEST(Quantiser, EveryKernelGivesTheLevelsOfTheDefinitionOnEveryMagnitudeThatMatters) {
  const uint32_t first = BitsOf(0.99f);
  const uint32_t last = BitsOf(260.0f);
  std::vector<float> row(1024);
  std::vector<uint8_t> expected(1024);
  std::vector<uint8_t> got(1024);
  for (uint32_t bits = first; bits <= last; bits += 1024) {
    for (uint32_t i = 0; i < 1024; ++i) row[i] = FloatOf(bits + i) * ((i & 1) ? -1.0f : 1.0f);
    QuantiseByDefinition(Tables().quantiser, row.data(), expected.data());
    for (const FramePath* path : PathsThisProcessorRuns()) {
      path->quantise(Tables().quantiser, row.data(), got.data());
      ASSERT_EQ(got, expected) << "row from " << row[0] << " on " << path->name;
    }
  }
}

// The sweep above puts the lanes of a vector in one cell of the table
// almost always, so a gather that fetched one lane's cell for another would
// pass it: here neighbouring lanes lie far apart, in scattered cells.
TEST(Quantiser, EveryKernelLooksUpEachLanesOwnCell) {
  std::vector<float> row(1024);
  std::vector<uint8_t> expected(1024);
  std::vector<uint8_t> got(1024);
  uint32_t state = 12345;
  for (int round = 0; round < 64; ++round) {
    for (float& value : row) {
      state = state * 1664525u + 1013904223u;  // a linear congruential sequence
      value = std::exp(static_cast<float>(state >> 8) * (6.0f / 16777216.0f) - 0.1f);
    }
    QuantiseByDefinition(Tables().quantiser, row.data(), expected.data());
    for (const FramePath* path : PathsThisProcessorRuns()) {
      path->quantise(Tables().quantiser, row.data(), got.data());
      ASSERT_EQ(got, expected) << "round " << round << " on " << path->name;
    }
  }
}

TEST(Quantiser, EveryKernelAtTheEnds) {
  const float cases[] = {0.0f, -0.0f, 1e-45f, 1e-38f, 0.5f, 1.0f, 256.0f, 1e4f, 3.4e38f, INFINITY};
  std::vector<float> row(1024, 0.0f);
  for (size_t i = 0; i < std::size(cases); ++i) row[i] = cases[i];
  for (const FramePath* path : PathsThisProcessorRuns()) {
    std::vector<uint8_t> got(1024);
    path->quantise(Tables().quantiser, row.data(), got.data());
    for (size_t i = 0; i < std::size(cases); ++i) {
      EXPECT_EQ(got[i], Level(cases[i])) << cases[i] << " on " << path->name;
    }
  }
}

uint16_t Deep(float coefficient) {
  return DeepLevel(coefficient, Tables().quantiser.log_factor);
}

// The deep level keeps the sign of v (below 1 the levels fall under 32768),
// maps only exact zeros to 0, and covers every finite float.
TEST(DeepQuantiser, MagnitudesGiveTheirDeepLevels) {
  const float e = 2.7182817f;
  const struct {
    float magnitude;
    int deep;
  } cases[] = {
      {0.0f, 0},
      {1.0f, 32768},
      {2.0f, 32768 + 32},
      {e, 32768 + 46},
      {253.0f, 32768 + 255},
      {1000.0f, 32768 + 318},  // 46 ln 1000 = 317.76
      {0.5f, 32768 - 32},
      {1.0f / 46.0f, 32768 - 176},  // 46 ln(1/46) = -176.12
      {0x1p-149f, 28017},           // the smallest subnormal: 46 ln 2^-149 = -4750.9
      {0x1p-126f, 28751},           // the smallest normal: -4017.5
      {0x1.fffffep127f, 36849},     // the largest float: 4081.3
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Deep(c.magnitude), c.deep) << c.magnitude;
    EXPECT_EQ(Deep(-c.magnitude), c.deep) << -c.magnitude;
  }
  EXPECT_EQ(Deep(-0.0f), 0);
}

// Each deep level's smallest magnitude, found by bisection on the
// definition: the floats where an estimate of the logarithm is most likely
// to round the other way.
std::vector<float> DeepThresholds() {
  std::vector<float> thresholds;
  for (int deep = Deep(0x1p-126f) + 1; deep <= Deep(0x1.fffffep127f); ++deep) {
    uint32_t low = BitsOf(0x1p-126f);
    uint32_t high = BitsOf(0x1.fffffep127f);
    while (high - low > 1) {
      const uint32_t middle = low + (high - low) / 2;
      (Deep(FloatOf(middle)) >= deep ? high : low) = middle;
    }
    thresholds.push_back(FloatOf(high));
  }
  return thresholds;
}

// Rows of coefficients around every deep level's threshold (the threshold
// and its two neighbours, of both signs), subnormals, zeros of both signs
// between them and every binade: each deep kernel this processor runs
// against the definition, bit for bit, and the 8-bit level of each
// coefficient the deep level clamped.
TEST(DeepQuantiser, EveryKernelGivesTheDefinitionsDeepLevels) {
  std::vector<float> values;
  for (float threshold : DeepThresholds()) {
    values.push_back(std::nextafter(threshold, 0.0f));
    values.push_back(-threshold);
    values.push_back(std::nextafter(threshold, INFINITY));
  }
  for (uint32_t bits = 1; bits < 0x00800000; bits = bits * 3 + 1) values.push_back(FloatOf(bits));
  for (uint32_t bits = 0; bits < 0x7f800000; bits += 0x1234567) values.push_back(-FloatOf(bits));
  for (size_t i = 0; i < values.size(); i += 7) values[i] = (i % 2 ? -0.0f : 0.0f);
  values.resize((values.size() + kDeepRowLength - 1) / kDeepRowLength * kDeepRowLength, 0.0f);

  std::vector<uint16_t> expected(kDeepRowLength);
  std::vector<uint16_t> got(kDeepRowLength);
  std::vector<uint8_t> bytes(kBinsPerRow);
  for (size_t start = 0; start < values.size(); start += kDeepRowLength) {
    const float* row = values.data() + start;
    QuantiseDeepByDefinition(Tables().quantiser, row, expected.data());
    for (const FramePath* path : PathsThisProcessorRuns()) {
      path->quantise_deep(Tables().quantiser, row, got.data());
      ASSERT_EQ(got, expected) << "row from " << start << " on " << path->name;
    }
    for (int half = 0; half < 2; ++half) {
      QuantiseByDefinition(Tables().quantiser, row + half * kBinsPerRow, bytes.data());
      for (int b = 0; b < kBinsPerRow; ++b) {
        const int deep = expected[half * kBinsPerRow + b];
        const int clamped = deep == 0 ? 0 : std::min(std::max(deep - kDeepLevelOfOne, 0), 255);
        ASSERT_EQ(bytes[b], clamped) << row[half * kBinsPerRow + b];
      }
    }
  }
}

}  // namespace
