#include "transform/mdct.h"

#include <cmath>
#include <random>
#include <vector>

#include "driver/quantiser.h"
#include "gtest/gtest.h"
#include "tests/reference_mdct.h"
#include "transform/rounded_math.h"

namespace {

constexpr int kLog2 = 12;
constexpr int kN = 1 << kLog2;
constexpr int kHalf = kN / 2;

class MdctTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    BuildTwiddleTable();
    BuildQuantiser();
  }

  // Runs the transform into a coefficient array with a guard region behind it.
  std::vector<float> Transform(const std::vector<float>& frame) {
    std::vector<float> out(kHalf + 16, kGuard);
    MdctForward(frame.data(), out.data(), kLog2);
    for (int k = kHalf; k < kHalf + 16; ++k) EXPECT_EQ(out[k], kGuard) << "wrote past N/2";
    out.resize(kHalf);
    return out;
  }

  static constexpr float kGuard = 12345.0f;
};

double Basis(int n, double k) {
  return std::cos(2.0 * M_PI / kN * (n + 0.5 + kN / 4.0) * (k + 0.5));
}

TEST_F(MdctTest, TwiddlesAreCorrectlyRounded) {
  // Against the 64-bit-mantissa functions: one rounding of a more precise value.
  for (int log2_n = 0; log2_n <= kMaxMdctLog2; ++log2_n) {
    const int n = 1 << log2_n;
    for (int k = 0; k < n; ++k) {
      const float theta = (static_cast<float>(k) + 0.125f) * 6.28318548f / static_cast<float>(n);
      ASSERT_EQ(NegCos[n + k], -static_cast<float>(cosl(theta))) << n << " " << k;
      ASSERT_EQ(NegSin[n + k], -static_cast<float>(sinl(theta))) << n << " " << k;
    }
  }
}

TEST_F(MdctTest, ScaleIsTheFloatNearestOneOverRoot2048) {
  EXPECT_EQ(MdctScale(kLog2), 0.022097087f);
}

TEST_F(MdctTest, ZeroFrameGivesZeros) {
  for (float c : Transform(std::vector<float>(kN, 0.0f))) ASSERT_EQ(c, 0.0f);
}

TEST_F(MdctTest, SymmetricFirstHalfAntisymmetricSecondHalfGivesExactZeros) {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> uniform(-64.0f, 64.0f);
  std::vector<float> frame(kN);
  for (int n = 0; n < kHalf / 2; ++n) {
    frame[n] = frame[kHalf - 1 - n] = uniform(random);
    frame[kHalf + n] = uniform(random);
    frame[kN - 1 - n] = -frame[kHalf + n];
  }
  for (float c : Transform(frame)) ASSERT_EQ(c, 0.0f);
}

TEST_F(MdctTest, ImpulseGivesACosineOfItsPosition) {
  for (int m : {0, 1, 1000, 2047, 2048, 3333, 4095}) {
    std::vector<float> frame(kN, 0.0f);
    frame[m] = 1.0f;
    const std::vector<float> out = Transform(frame);
    for (int k = 0; k < kHalf; ++k) {
      ASSERT_NEAR(out[k], Basis(m, k) / std::sqrt(kHalf), 2e-6) << "m=" << m << " k=" << k;
    }
  }
}

TEST_F(MdctTest, BasisFunctionGivesOneCoefficient) {
  for (int k0 : {0, 1, 100, 1023, 2047}) {
    std::vector<float> frame(kN);
    for (int n = 0; n < kN; ++n) frame[n] = static_cast<float>(Basis(n, k0));
    const std::vector<float> out = Transform(frame);
    for (int k = 0; k < kHalf; ++k) {
      ASSERT_NEAR(out[k], k == k0 ? 45.254834 : 0.0, 2e-3) << "k0=" << k0 << " k=" << k;
    }
  }
}

TEST_F(MdctTest, ScalingByTwoScalesEveryCoefficientExactly) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> uniform(-64.0f, 64.0f);
  std::vector<float> frame(kN);
  for (float& v : frame) v = uniform(random);
  std::vector<float> doubled = frame;
  for (float& v : doubled) v *= 2.0f;
  const std::vector<float> out = Transform(frame);
  const std::vector<float> out2 = Transform(doubled);
  for (int k = 0; k < kHalf; ++k) ASSERT_EQ(out2[k], 2.0f * out[k]) << k;
}

TEST_F(MdctTest, FrameIsLeftUnchanged) {
  std::vector<float> frame(kN);
  for (int n = 0; n < kN; ++n) frame[n] = static_cast<float>(n % 97) - 48.0f;
  const std::vector<float> copy = frame;
  Transform(frame);
  EXPECT_EQ(frame, copy);
}

// Frames of the kinds the converter meets: full-scale noise, quiet tones,
// a click and a mixture, windowed. Every bin must be within one step of the
// bin of the exact transform.
TEST_F(MdctTest, EveryBinWithinOneStepOfTheExactTransform) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  for (int kind = 0; kind < 4; ++kind) {
    std::vector<float> frame(kN, 0.0f);
    for (int n = 0; n < kN; ++n) {
      const double window = std::sin((n + 0.5) * M_PI / kN);
      double v = 0.0;
      if (kind == 0) v = 64.0 * uniform(random);
      if (kind == 1) v = 0.01 * std::sin(0.05 * n) + 0.5 * std::sin(1.3 * n);
      if (kind == 2) v = n == 1500 ? 40.0 : 0.0;
      if (kind == 3) v = 8.0 * std::sin(0.2 * n) + 0.1 * uniform(random);
      frame[n] = static_cast<float>(v * window);
    }
    const std::vector<float> out = Transform(frame);
    const std::vector<double> exact = ReferenceMdct(frame.data(), 1024);
    double largest = 0.0;
    for (double c : exact) largest = std::max(largest, std::fabs(c));
    for (int k = 0; k < 1024; ++k) {
      const int got = QuantiseCoefficient(out[k]);
      ASSERT_LE(std::abs(got - ReferenceBin(exact[k])), 1) << "kind=" << kind << " k=" << k;
      ASSERT_NEAR(out[k], exact[k], 1e-4 * largest) << "kind=" << kind << " k=" << k;
    }
  }
}

}  // namespace
