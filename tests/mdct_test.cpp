#include "frame/mdct.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "frame/path.h"
#include "frame/quantiser.h"
#include "frame/rounded_math.h"
#include "gtest/gtest.h"
#include "tests/reference_mdct.h"
#include "tests/test_support.h"

namespace {

constexpr double kPi = 3.141592653589793;

constexpr int kLog2 = 12;
constexpr int kN = 1 << kLog2;
constexpr int kHalf = kN / 2;

class MdctTest : public ::testing::Test {
 protected:
  // Runs the transform into a coefficient array with a guard region behind it.
  std::vector<float> Transform(const std::vector<float>& frame) {
    std::vector<float> out(kHalf + 16, kGuard);
    MdctForward(Tables().mdct.twiddles, work_.mdct.MdctWork, frame.data(), out.data(), kLog2);
    for (int k = kHalf; k < kHalf + 16; ++k) EXPECT_EQ(out[k], kGuard) << "wrote past N/2";
    out.resize(kHalf);
    return out;
  }

  static constexpr float kGuard = 12345.0f;
  FrameScratch work_;
};

double Basis(int n, double k) {
  return std::cos(2.0 * kPi / kN * (n + 0.5 + kN / 4.0) * (k + 0.5));
}

TEST_F(MdctTest, TwiddlesAreCorrectlyRounded) {
  // Against the 64-bit-mantissa functions: one rounding of a more precise value.
  const TwiddleTable& twiddles = Tables().mdct.twiddles;
  for (int log2_n = 0; log2_n <= kMaxMdctLog2; ++log2_n) {
    const int n = 1 << log2_n;
    for (int k = 0; k < n; ++k) {
      const float theta = (static_cast<float>(k) + 0.125f) * 6.28318548f / static_cast<float>(n);
      ASSERT_EQ(twiddles.NegCos[n + k], -static_cast<float>(cosl(theta))) << n << " " << k;
      ASSERT_EQ(twiddles.NegSin[n + k], -static_cast<float>(sinl(theta))) << n << " " << k;
    }
  }
}

TEST_F(MdctTest, ScaleIsTheFloatNearestOneOverRoot2048) {
  EXPECT_EQ(Tables().mdct.twiddles.mdct_scale[kLog2], 0.022097087f);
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

// Frames of the kinds the converter meets, windowed. Every level must be
// within one step of the level of the exact transform.
TEST_F(MdctTest, EveryLevelWithinOneStepOfTheExactTransform) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  const struct {
    const char* name;
    std::function<double(int)> signal;
  } kinds[] = {
      {"full-scale noise", [&](int) { return 64.0 * uniform(random); }},
      {"quiet and loud tones",
       [](int n) { return 0.01 * std::sin(0.05 * n) + 0.5 * std::sin(1.3 * n); }},
      {"a click", [](int n) { return n == 1500 ? 40.0 : 0.0; }},
      {"a tone in noise", [&](int n) { return 8.0 * std::sin(0.2 * n) + 0.1 * uniform(random); }},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    std::vector<float> frame(kN, 0.0f);
    for (int n = 0; n < kN; ++n) {
      const double window = std::sin((n + 0.5) * kPi / kN);
      frame[n] = static_cast<float>(kind.signal(n) * window);
    }
    const std::vector<float> out = Transform(frame);
    const std::vector<double> exact = ReferenceMdct(frame.data(), 1024);
    double largest = 0.0;
    for (double c : exact) largest = std::max(largest, std::fabs(c));
    for (int k = 0; k < 1024; ++k) {
      const int got = QuantiseCoefficient(out[k], Tables().quantiser.log_factor);
      ASSERT_LE(std::abs(got - ReferenceLevel(exact[k])), 1) << "k=" << k;
      ASSERT_NEAR(out[k], exact[k], 1e-4 * largest) << "k=" << k;
    }
  }
}

// The bits of a few coefficients of a fixed frame, as literals: a fault
// shared by the definition and every kernel (an order of rounding, a
// twiddle) changes them.
TEST_F(MdctTest, CoefficientBitsOfAFixedFrame) {
  std::vector<float> frame(kN);
  for (int n = 0; n < kN; ++n) frame[n] = static_cast<float>((n * 37) % 101 - 50) / 8.0f;
  const std::vector<float> out = Transform(frame);
  const struct {
    int k;
    float bits;
  } anchors[] = {
      {0, -0x1.654a56p-6f},   {1, 0x1.50a21ap-6f},     {2, 0x1.7b0daep-6f},
      {511, -0x1.2284fcp-5f}, {1000, -0x1.aa3296p-3f}, {1023, 0x1.8d457cp-2f},
      {1024, 0x1.da4b28p-5f}, {2047, 0x1.b1ee4cp-3f},
  };
  for (const auto& a : anchors) EXPECT_EQ(out[a.k], a.bits) << a.k;
}

// Frames that stress rounding: noise at every scale, tiny and huge values,
// signed zeros, lone impulses, alternating signs, full-scale clipping.
std::vector<std::vector<float>> AdversarialFrames() {
  std::vector<std::vector<float>> frames;
  std::mt19937 random(17);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  for (float scale : {64.0f, 1.0f, 1e-3f, 1e-30f}) {
    std::vector<float> f(kN);
    for (float& v : f) v = scale * uniform(random);
    frames.push_back(f);
  }
  frames.emplace_back(kN, 0.0f);
  frames.emplace_back(kN, -0.0f);
  // -0 in the first quarter, +0 elsewhere: coefficient N/2 - 1 is -0 only if
  // the FFT's reordering leaves element 0, its own reversal, as it is; the
  // three-step exchange run on an element with itself turns -0 into +0.
  // (Among signed-zero frames this one shows it, and only in the upper half.)
  std::vector<float> signed_quarter(kN, 0.0f);
  std::fill_n(signed_quarter.begin(), kN / 4, -0.0f);
  frames.push_back(signed_quarter);
  for (int at : {0, 1, 1023, 1024, 2047, 2048, 3071, 4095}) {
    std::vector<float> f(kN, 0.0f);
    f[at] = 1.0f;
    frames.push_back(f);
  }
  std::vector<float> alternating(kN);
  for (int n = 0; n < kN; ++n) alternating[n] = (n % 2 ? -64.0f : 64.0f);
  frames.push_back(alternating);
  std::vector<float> mixed(kN);
  for (int n = 0; n < kN; ++n) {
    mixed[n] = (n % 3 == 0 ? 1e-7f : 63.99f) * (n % 5 < 2 ? -1.0f : 1.0f);
  }
  frames.push_back(mixed);
  std::mt19937 samples_random(23);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<float> f(kN);
    for (int n = 0; n < kN; ++n) {
      f[n] = static_cast<float>(sample(samples_random) * std::sin((n + 0.5) * kPi / kN) / 512.0);
    }
    frames.push_back(f);
  }
  return frames;
}

// Every MDCT kernel this processor runs: coefficients 0 ... 1023 with the
// bits of the definition, and nothing written from 1024 on.
TEST_F(MdctTest, EveryKernelGivesTheBitsOfTheDefinition) {
  for (const FramePath* path : PathsThisProcessorRuns()) {
    SCOPED_TRACE(path->name);
    for (const auto& frame : AdversarialFrames()) {
      const std::vector<float> expected = Transform(frame);
      std::vector<float> got(kHalf, kGuard);
      path->mdct(Tables().mdct, work_.mdct, frame.data(), got.data());
      // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
      ASSERT_EQ(std::memcmp(expected.data(), got.data(), kHalf / 2 * sizeof(float)), 0);
      for (int k = kHalf / 2; k < kHalf; ++k) ASSERT_EQ(got[k], kGuard) << k;
    }
  }
}

// The deep row's MDCT kernels: all 2048 coefficients with the bits of the
// definition (a kernel that left the upper half of the post-rotation
// unwritten, or wrote the even and odd results of a block's mirror to the
// wrong place, would show in every frame).
TEST_F(MdctTest, EveryWholeKernelGivesAllTheBitsOfTheDefinition) {
  for (const FramePath* path : PathsThisProcessorRuns()) {
    SCOPED_TRACE(path->name);
    for (const auto& frame : AdversarialFrames()) {
      const std::vector<float> expected = Transform(frame);
      std::vector<float> got(kHalf + 16, kGuard);
      path->mdct_whole(Tables().mdct, work_.mdct, frame.data(), got.data());
      // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
      ASSERT_EQ(std::memcmp(expected.data(), got.data(), kHalf * sizeof(float)), 0);
      for (int k = kHalf; k < kHalf + 16; ++k) ASSERT_EQ(got[k], kGuard) << k;
    }
  }
}

}  // namespace
