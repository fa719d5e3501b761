#ifndef MDCTGRAM_FRAME_FFT_RECURRENCE_H_
#define MDCTGRAM_FRAME_FFT_RECURRENCE_H_

// The FFT's twiddle recurrence, shared by the per-call FFT and the start-up
// table of the MDCT kernels, so that both run the very same operations.

#include "frame/rounded_math.h"

// Base rotation of a 2^m-point transform (m >= 1): c = cos(pi / 2^(m-1)),
// s = -sin of it forward, +sin inverse; the division is exact.
inline void FftBaseRotation(int m, int direction, float* c, float* s) {
  const float theta = kPiF / static_cast<float>(1 << (m - 1));
  *c = RoundedCos(theta);
  *s = RoundedSin(theta);
  if (direction != 0) *s = -*s;
}

// w <- w * (c + i s), from the old wr and wi: four rounded products, then
// the rounded difference and sum.
inline void AdvanceTwiddle(float c, float s, float* wr, float* wi) {
  const float wr_c = *wr * c;
  const float wi_s = *wi * s;
  const float wi_c = *wi * c;
  const float wr_s = *wr * s;
  *wr = wr_c - wi_s;
  *wi = wi_c + wr_s;
}

// (c + i s) <- (c + i s)^2 for the next stage, from the old c and s.
inline void SquareRotation(float* c, float* s) {
  const float cc = *c * *c;
  const float ss = *s * *s;
  const float cs = *c * *s;
  *c = cc - ss;
  *s = 2.0f * cs;
}

#endif  // MDCTGRAM_FRAME_FFT_RECURRENCE_H_
