/*
 * Checks the windowing and quantising functions against literal values. Each windowed sample must
 * be rounded once to float from its double result, and the window must use single-precision pi.
 * The log factor must be 46. Magnitudes must land in their bins, and log values must round to
 * nearest even within 0 … 255.
 */
#include <cmath>
#include <cstdint>
#include <vector>

#include "driver/frame_constants.h"
#include "driver/quantiser.h"
#include "driver/window.h"
#include "gtest/gtest.h"

namespace {

class WindowQuantiserTest : public ::testing::Test {
 protected:
  // gtest runs this once before the suite's first test, so every test sees the window and
  // quantiser already built.
  static void SetUpTestSuite() {
    BuildWindow();
    BuildQuantiser();
  }
};

// The other samples are zero, so the output at `position` depends on that one sample alone.
float WindowedSample(int16_t value, int position) {
  std::vector<int16_t> samples(kFrameLength, 0);
  samples[position] = value;
  std::vector<float> frame(kFrameLength);
  WindowFrame(samples.data(), frame.data());
  return frame[position];
}

TEST_F(WindowQuantiserTest, WindowValuesAreRoundedOnceFromDouble) {
  EXPECT_EQ(WindowedSample(512, 2048), 0.99999994f);  // largest float below 1
  EXPECT_EQ(WindowedSample(512, 0), 3.834952e-4f);
  EXPECT_EQ(WindowedSample(1, 0), 7.490141e-7f);
  // The expected values scale each sample by w(n)/512, so full scale -32768 becomes -64 times the
  // window value.
  EXPECT_EQ(WindowedSample(-32768, 2047), -64.0f * static_cast<float>(WindowValue(2047)));
}

TEST_F(WindowQuantiserTest, WindowUsesSinglePrecisionPi) {
  // With the double-precision pi the middle sample would round to 1.
  EXPECT_EQ(WindowValue(2048), std::sin(2048.5 * 3.1415927410125732 / 4096));
  EXPECT_NE(static_cast<float>(WindowValue(2048)), 1.0f);
}

TEST_F(WindowQuantiserTest, LogFactorIsTheInteger46) {
  EXPECT_EQ(LogFactor(), 46);
}

TEST_F(WindowQuantiserTest, MagnitudesGiveTheirBins) {
  const float e = 2.7182817f;
  const struct {
    float magnitude;
    int bin;
  } cases[] = {
      {0.0f, 0},   {1.0f, 0},      {1.0109f, 0},  {1.011f, 1},     {2.0f, 32},    {e, 46},
      {4.0f, 64},  {16.0f, 128},   {100.0f, 212}, {252.0f, 254},   {252.8f, 254}, {253.0f, 255},
      {1e6f, 255}, {3.4e38f, 255}, {1e-30f, 0},   {INFINITY, 255},
  };
  for (const auto& c : cases) {
    // The expected bins follow round(46 ln m): 1.011 gives 46 × 0.01094 ≈ 0.503, bin 1, while
    // 1.0109 gives ≈ 0.499, bin 0. Negated magnitudes must land in the same bins.
    EXPECT_EQ(QuantiseCoefficient(c.magnitude), c.bin) << c.magnitude;
    EXPECT_EQ(QuantiseCoefficient(-c.magnitude), c.bin) << -c.magnitude;
  }
}

TEST_F(WindowQuantiserTest, LogValuesRoundToNearestEvenAndClamp) {
  const struct {
    float v;
    int bin;
  } cases[] = {
      {-INFINITY, 0},    {-3.0f, 0},    {0.0f, 0},     {0.5f, 0},
      {0.50001f, 1},     {2.5f, 2},     {3.5f, 4},     {254.5f, 254},
      {254.50002f, 255}, {255.0f, 255}, {300.0f, 255}, {INFINITY, 255},
  };
  // Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and 254.5 gives 254, while 254.50002
  // crosses to 255.
  for (const auto& c : cases) EXPECT_EQ(BinFromLogValue(c.v), c.bin) << c.v;
}

}  // namespace
