// The vector paths against the plain code: the same bits on every input.

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "gtest/gtest.h"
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

void ExpectSameBits(const std::vector<float>& frame, void (*transform)(const float*, float*)) {
  std::vector<float> plain(kN / 2, 7.0f);
  std::vector<float> fast(kN / 2, 9.0f);
  MdctForward(frame.data(), plain.data(), 12);
  transform(frame.data(), fast.data());
  ASSERT_EQ(std::memcmp(plain.data(), fast.data(), plain.size() * sizeof(float)), 0);
}

TEST_F(FastMdctTest, SplitScalarGivesTheSameBits) {
  for (const auto& frame : AdversarialFrames()) ExpectSameBits(frame, MdctForward4096Split);
}

TEST_F(FastMdctTest, VectorPathGivesTheSameBits) {
  if (!FastMdctAvailable()) GTEST_SKIP() << "no AVX-512 here";
  for (const auto& frame : AdversarialFrames()) ExpectSameBits(frame, MdctForward4096Fast);
  std::mt19937 random(23);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<float> frame(kN);
    for (int n = 0; n < kN; ++n) {
      frame[n] = static_cast<float>(sample(random) * std::sin((n + 0.5) * M_PI / kN) / 512.0);
    }
    ExpectSameBits(frame, MdctForward4096Fast);
  }
}

}  // namespace
