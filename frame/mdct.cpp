// MDCT of N points through one complex FFT of N/4 points.
//
// The frame of N samples is seen as four quarters a, b, c, d of Q = N/4:
//
//     0        Q        2Q       3Q       4Q
//     |   a    |   b    |   c    |   d    |
//
// The first half enters only as differences x[n] - x[N/2-1-n], the second
// half only as sums x[N/2+n] + x[N-1-n]. Pre-rotation folds these into Q
// complex values and turns each by e^(-i theta_j), theta_j = 2 pi (j+1/8)/N;
// the FFT transforms them; post-rotation turns each result by the same angle,
// scales it by g = sqrt(2/N) and scatters it: real parts to the even
// coefficients upwards, negated imaginary parts to the odd ones downwards.
//
// Every product is rounded to single precision before it is summed, and in
// post-rotation the scale multiplies the rounded sum last. The output bits
// depend on this order.

#include "frame/mdct.h"

#include <cmath>

#include "frame/fft.h"
#include "frame/rounded_math.h"
#include "frame/rounded_steps.h"

namespace {

// Single-precision 2 pi, 6.2831855 (doubling is exact).
constexpr float kTwoPiF = 2.0f * kPiF;

}  // namespace

void BuildTwiddleTable(TwiddleTable* table) {
  for (int log2_n = 0; log2_n <= kMaxMdctLog2; ++log2_n) {
    const int n = 1 << log2_n;
    for (int k = 0; k < n; ++k) {
      // theta = ((k + 1/8) * 2pi) / N, each step rounded to single precision.
      const float k_plus = static_cast<float>(k) + 0.125f;
      const float turned = k_plus * kTwoPiF;
      const float theta = turned / static_cast<float>(n);
      table->NegCos[n + k] = -RoundedCos(theta);
      table->NegSin[n + k] = -RoundedSin(theta);
    }
    // 1/sqrt(N/2) written as 0.5/sqrt(N/8): for N = 4096 that is 0.5/sqrt(512).
    const double eighth_n = static_cast<double>(n) / 8.0;
    table->mdct_scale[log2_n] = static_cast<float>(0.5 / std::sqrt(eighth_n));
  }
}

void MdctForward(const TwiddleTable& table, ComplexF32* MdctWork, const float* x, float* out,
                 int log2_n) {
  const int n = 1 << log2_n;
  const int q = n / 4;
  const int h = n / 8;
  const float* neg_cos = table.NegCos + n;
  const float* neg_sin = table.NegSin + n;

  // Pre-rotation: fold and turn, two elements per step.
  for (int k = 0; k < h; ++k) {
    PreRotateLow<OneFloat>(x[q - 1 - 2 * k], x[q + 2 * k], x[3 * q + 2 * k], x[3 * q - 1 - 2 * k],
                           -neg_cos[k], -neg_sin[k], &MdctWork[k].re, &MdctWork[k].im);
    PreRotateHigh<OneFloat>(x[2 * k], x[2 * q - 1 - 2 * k], x[2 * q + 2 * k], x[4 * q - 1 - 2 * k],
                            -neg_cos[h + k], -neg_sin[h + k], &MdctWork[h + k].re,
                            &MdctWork[h + k].im);
  }

  FftRadix2(MdctWork, log2_n - 2, 1);

  // Post-rotation: turn, scale last, scatter even upwards and odd downwards.
  const float g = table.mdct_scale[log2_n];
  for (int k = 0; k < q; ++k) {
    const float c = -neg_cos[k];
    const float s = -neg_sin[k];
    out[2 * k] = PostRotateEven<OneFloat>(MdctWork[k].re, MdctWork[k].im, c, s, g);
    out[n / 2 - 1 - 2 * k] = PostRotateOdd<OneFloat>(MdctWork[k].re, MdctWork[k].im, c, s, g);
  }
}
