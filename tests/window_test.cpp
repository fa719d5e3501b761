#include "frame/window.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "frame/constants.h"
#include "frame/path.h"
#include "gtest/gtest.h"
#include "tests/test_support.h"

namespace {

float WindowedSample(int16_t value, int position) {
  std::vector<int16_t> samples(kFrameLength, 0);
  samples[position] = value;
  std::vector<float> frame(kFrameLength);
  WindowByDefinition(Tables().window, samples.data(), frame.data());
  return frame[position];
}

// Literals worked out by hand from the definition, so that a fault shared by
// every path (the scale, pi, the rounding) cannot pass.
TEST(Window, WindowValuesAreRoundedOnceFromDouble) {
  const struct {
    int16_t sample;
    int position;
    float windowed;
  } cases[] = {
      {512, 2048, 0x1.fffffep-1f},      // 0.99999994, the largest float below 1
      {512, 0, 0x1.921fb6p-12f},        // sin(pi_f / 8192)
      {1, 0, 0x1.921fb6p-21f},          // the same / 512
      {-32768, 2047, -0x1.fffffep+5f},  // full scale near the middle: -63.999996
      {12345, 1000, 0x1.0bd3e4p+4f},    // neither a power of two nor symmetric: 16.739231
      {-7, 4095, -0x1.5fc736p-18f},     // the last sample
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WindowedSample(c.sample, c.position), c.windowed) << c.sample << " at " << c.position;
  }
}

TEST(Window, WindowUsesSinglePrecisionPi) {
  // w(2048) = sin(4097 pi_f / 8192) = cos(4097 pi_f / 8192 - pi / 2), with
  // pi_f = 3.1415927410125732421875: 0.99999992644894969507... by the cosine's
  // series to 60 digits, rounded to the nearest double. With the
  // double-precision pi it would be 0.99999992646571...
  EXPECT_EQ(WindowValue(2048), 0x1.fffffd883387bp-1);
}

// Every kernel this processor runs against the definition, bit for bit.
TEST(Window, EveryKernelGivesTheBitsOfTheDefinition) {
  std::mt19937 random(29);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  std::vector<int16_t> samples(kFrameLength);
  for (int trial = 0; trial < 50; ++trial) {
    for (int16_t& s : samples) s = static_cast<int16_t>(trial == 0 ? -32768 : sample(random));
    std::vector<float> expected(kFrameLength);
    WindowByDefinition(Tables().window, samples.data(), expected.data());
    for (const FramePath* path : PathsThisProcessorRuns()) {
      std::vector<float> got(kFrameLength);
      path->window(Tables().window, samples.data(), got.data());
      // Bits, not values: -0 and +0 must not pass for each other.
      // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
      ASSERT_EQ(std::memcmp(expected.data(), got.data(), kFrameLength * sizeof(float)), 0)
          << trial << " on " << path->name;
    }
  }
}

// Every 16-bit value at every position of an eight-sample step, on every
// kernel this processor runs: the vector kernels take the samples of a step
// different ways (converted, or made doubles by their bits), so a value that
// one way gets wrong must meet each of them.
TEST(Window, EveryKernelTakesEverySampleValueAtEveryStepPosition) {
  constexpr int kValues = 65536;
  std::vector<int16_t> samples(kFrameLength);
  std::vector<float> expected(kFrameLength);
  std::vector<float> got(kFrameLength);
  for (int shift = 0; shift < 8; ++shift) {
    for (int first = 0; first < kValues; first += kFrameLength) {
      for (int j = 0; j < kFrameLength; ++j) {
        const int value = first + (j + shift) % kFrameLength;
        samples[j] = static_cast<int16_t>(value - kValues / 2);
      }
      WindowByDefinition(Tables().window, samples.data(), expected.data());
      for (const FramePath* path : PathsThisProcessorRuns()) {
        path->window(Tables().window, samples.data(), got.data());
        // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
        ASSERT_EQ(std::memcmp(expected.data(), got.data(), kFrameLength * sizeof(float)), 0)
            << "values from " << first << ", shifted by " << shift << " on " << path->name;
      }
    }
  }
}

}  // namespace
