#ifndef MDCTGRAM_TRANSFORM_MDCT_ARITHMETIC_H_
#define MDCTGRAM_TRANSFORM_MDCT_ARITHMETIC_H_

// The rounded single-precision steps of the FFT butterfly and of the MDCT's
// rotations, written once for the per-call code (fft.cpp, mdct.cpp) and the
// split-array code (mdct_fast.cpp), so that both perform the same operations
// in the same order. Each line is one rounded operation; the output bits
// depend on this order.

// x[p] <- x[p] + x[q];  x[q] <- w * ((x[p]new - x[q]) - x[q]).
inline void ButterflyStep(float& p_re, float& p_im, float& q_re, float& q_im, float wr, float wi) {
  p_re = p_re + q_re;
  const float t_re_once = p_re - q_re;
  const float t_re = t_re_once - q_re;
  p_im = p_im + q_im;
  const float t_im_once = p_im - q_im;
  const float t_im = t_im_once - q_im;
  const float re_re = wr * t_re;
  const float im_im = wi * t_im;
  const float re_im = t_re * wi;
  const float im_re = t_im * wr;
  q_re = re_re - im_im;
  q_im = re_im + im_re;
}

// Pre-rotation of N = 4q values x, step k < q/2, twiddles (c, s) of each
// element: element k from the first half's differences and the second
// half's sums, (b + i a) e^(-i theta); element q/2 + k likewise as
// (a + i b) e^(-i theta).
inline void PreRotateLow(const float* x, int q, int k, float c, float s, float* re, float* im) {
  const float a = x[q - 1 - 2 * k] - x[q + 2 * k];
  const float b = -x[3 * q + 2 * k] - x[3 * q - 1 - 2 * k];
  const float bc = b * c;
  const float as = a * s;
  const float ac = a * c;
  const float bs = b * s;
  *re = bc + as;
  *im = ac - bs;
}

inline void PreRotateHigh(const float* x, int q, int k, float c, float s, float* re, float* im) {
  const float a = x[2 * k] - x[2 * q - 1 - 2 * k];
  const float b = -(x[2 * q + 2 * k] + x[4 * q - 1 - 2 * k]);
  const float ac = a * c;
  const float bs = b * s;
  const float bc = b * c;
  const float as = a * s;
  *re = ac + bs;
  *im = bc - as;
}

// Post-rotation of one FFT output (r, i): the sum of the two products
// first, the scale g last. Even coefficient g Re V, odd one -g Im V, with
// V = (r + i i) e^(-i theta).
inline float PostRotateEven(float r, float i, float c, float s, float g) {
  const float rc = r * c;
  const float is = i * s;
  const float re_sum = rc + is;
  return g * re_sum;
}

inline float PostRotateOdd(float r, float i, float c, float s, float g) {
  const float rs = r * s;
  const float ic = i * c;
  const float im_diff = rs - ic;
  return g * im_diff;
}

inline void PostRotate(float r, float i, float c, float s, float g, float* even, float* odd) {
  *even = PostRotateEven(r, i, c, s, g);
  *odd = PostRotateOdd(r, i, c, s, g);
}

#endif  // MDCTGRAM_TRANSFORM_MDCT_ARITHMETIC_H_
