#include "frame/fft.h"

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "gtest/gtest.h"

namespace {

constexpr double kPi = 3.141592653589793;

constexpr int kLog2 = 10;
constexpr int kN = 1 << kLog2;
constexpr float kTwoToMinus23 = 1.1920929e-7f;

std::vector<ComplexF32> Impulse(int at) {
  std::vector<ComplexF32> x(kN, ComplexF32{0.0f, 0.0f});
  x[at] = {1.0f, 0.0f};
  return x;
}

TEST(FftRadix2, SingleElementIsUnchangedInBothDirections) {
  for (int direction : {0, 1}) {
    ComplexF32 x{3.25f, -7.5f};
    FftRadix2(&x, 0, direction);
    EXPECT_EQ(x.re, 3.25f);
    EXPECT_EQ(x.im, -7.5f);
  }
}

TEST(FftRadix2, TwoPointsUseTheTwoSubtractionDifference) {
  // A direct difference would give 2^-23 in the second bin.
  ComplexF32 x[2] = {{1.0f + kTwoToMinus23, 1.0f + kTwoToMinus23}, {1.0f, 1.0f}};
  FftRadix2(x, 1, 1);
  EXPECT_EQ(x[0].re, 2.0f);
  EXPECT_EQ(x[0].im, 2.0f);
  EXPECT_EQ(x[1].re, 0.0f);
  EXPECT_EQ(x[1].im, 0.0f);
}

TEST(FftRadix2, ImpulseAtZeroGivesExactOnes) {
  std::vector<ComplexF32> x = Impulse(0);
  FftRadix2(x.data(), kLog2, 1);
  for (int k = 0; k < kN; ++k) {
    ASSERT_EQ(x[k].re, 1.0f) << k;
    ASSERT_EQ(x[k].im, 0.0f) << k;
  }
}

TEST(FftRadix2, ConstantGivesExactDcAndZeros) {
  std::vector<ComplexF32> x(kN, ComplexF32{1.0f, 0.0f});
  FftRadix2(x.data(), kLog2, 1);
  EXPECT_EQ(x[0].re, 1024.0f);
  EXPECT_EQ(x[0].im, 0.0f);
  for (int k = 1; k < kN; ++k) {
    ASSERT_EQ(x[k].re, 0.0f) << k;
    ASSERT_EQ(x[k].im, 0.0f) << k;
  }
}

TEST(FftRadix2, ImpulseAtOneShowsTheTwiddleRecurrence) {
  std::vector<ComplexF32> x = Impulse(1);
  FftRadix2(x.data(), kLog2, 1);
  // Bin 1 is the base rotation itself: correctly rounded cos and -sin of pi/512.
  EXPECT_EQ(x[1].re, 0.99998116f);
  EXPECT_EQ(x[1].im, -0.0061358847f);
  EXPECT_EQ(x[512].re, -1.0f);
  EXPECT_EQ(x[512].im, 0.0f);
  // The recurrence drifts: bin 256 is not exactly -i.
  EXPECT_EQ(x[256].re, kTwoToMinus23);
  EXPECT_EQ(x[256].im, -0.9999978f);
  float worst = 0.0f;
  for (int k = 0; k < kN; ++k) {
    worst = std::max(worst, 1.0f - std::hypot(x[k].re, x[k].im));
  }
  EXPECT_NEAR(worst, 4.6e-6f, 0.2e-6f);
}

TEST(ReorderBitReversed, EightPointsExchangeThreeSixThenOneFour) {
  // Each exchange is three rounded operations; a tiny partner is lost in a
  // way that shows which pairs were exchanged and in which order of roles.
  ComplexF32 x[8] = {};
  x[3] = {1.0f, 0.0f};
  x[6] = {0x1p-30f, 0.0f};
  x[1] = {0x1p-30f, 5.0f};
  x[4] = {1.0f, 7.0f};
  x[2] = {2.0f, 0.0f};
  ReorderBitReversed(x, 3);
  EXPECT_EQ(x[6].re, 1.0f);  // 1 at r = 3, 2^-30 at g = 6
  EXPECT_EQ(x[3].re, 0.0f);
  EXPECT_EQ(x[4].re, 0.0f);  // 2^-30 at r = 1, 1 at g = 4
  EXPECT_EQ(x[1].re, 1.0f);
  EXPECT_EQ(x[1].im, 7.0f);
  EXPECT_EQ(x[4].im, 5.0f);
  EXPECT_EQ(x[2].re, 2.0f);  // its own reversal: untouched
}

// With partners of opposite sign the three steps tell the roles apart: the
// element at the smaller index is the first operand of the first
// subtraction. Swapped roles would give (-0.29999995, 1) and (0.99999994, -0.3).
TEST(ReorderBitReversed, ExchangeTakesTheSmallerIndexFirst) {
  for (int m : {3, 10}) {
    std::vector<ComplexF32> x(1u << m, ComplexF32{0.0f, 0.0f});
    const int r = 1;
    const int g = 1 << (m - 1);  // the bit reversal of 1
    x[r] = {1.0f, -0.3f};
    x[g] = {-0.3f, 1.0f};
    ReorderBitReversed(x.data(), m);
    EXPECT_EQ(x[r].re, -0.3f) << m;
    EXPECT_EQ(x[g].re, 0x1.fffffep-1f) << m;  // 0.99999994
    EXPECT_EQ(x[r].im, 1.0f) << m;
    EXPECT_EQ(x[g].im, -0x1.33333p-2f) << m;  // -0.29999995
  }
}

TEST(ReorderBitReversed, IsTheBitReversalPermutationForEverySize) {
  for (int m = 0; m <= 12; ++m) {
    const int n = 1 << m;
    std::vector<ComplexF32> x(n);
    for (int i = 0; i < n; ++i) x[i] = {static_cast<float>(i), static_cast<float>(-i)};
    ReorderBitReversed(x.data(), m);
    for (int i = 0; i < n; ++i) {
      int reversed = 0;
      for (int b = 0; b < m; ++b) reversed |= ((i >> b) & 1) << (m - 1 - b);
      ASSERT_EQ(x[reversed].re, static_cast<float>(i)) << "m=" << m << " i=" << i;
      ASSERT_EQ(x[reversed].im, static_cast<float>(-i));
    }
  }
}

std::vector<ComplexF32> RandomPoints(int n, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<ComplexF32> x(n);
  for (ComplexF32& v : x) v = {uniform(random), uniform(random)};
  return x;
}

TEST(FftRadix2, MatchesAnExactDftToTheRecurrencesAccuracy) {
  const std::vector<ComplexF32> input = RandomPoints(kN, 7);
  std::vector<ComplexF32> x = input;
  FftRadix2(x.data(), kLog2, 1);
  double error = 0.0;
  double energy = 0.0;
  for (int k = 0; k < kN; ++k) {
    std::complex<double> exact = 0.0;
    for (int n = 0; n < kN; ++n) {
      const double angle = -2.0 * kPi * ((static_cast<long>(n) * k) % kN) / kN;
      exact += std::complex<double>(input[n].re, input[n].im) * std::polar(1.0, angle);
    }
    error += std::norm(exact - std::complex<double>(x[k].re, x[k].im));
    energy += std::norm(exact);
  }
  const double relative_rms = std::sqrt(error / energy);
  EXPECT_LT(relative_rms, 2e-5);
  EXPECT_GT(relative_rms, 5e-6);  // the recurrence's drift, not exact twiddles
}

TEST(FftRadix2, InverseUndoesForward) {
  for (int m : {1, 2, 5, 10}) {
    const std::vector<ComplexF32> input = RandomPoints(1 << m, m);
    std::vector<ComplexF32> x = input;
    FftRadix2(x.data(), m, 1);
    FftRadix2(x.data(), m, 0);
    for (int i = 0; i < (1 << m); ++i) {
      ASSERT_NEAR(x[i].re, input[i].re, 1e-4) << "m=" << m << " i=" << i;
      ASSERT_NEAR(x[i].im, input[i].im, 1e-4);
    }
  }
}

}  // namespace
