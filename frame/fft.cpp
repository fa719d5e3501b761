// Radix-2 decimation-in-frequency FFT, in place.
//
// Each stage pairs elements `half` apart and runs the twiddle index j as its
// outer loop, so one twiddle serves every butterfly of that index before it
// advances. There is no twiddle table: the twiddles come from a recurrence on
// one base rotation, w <- w * (c + is), and the base rotation is squared from
// stage to stage. Only the base rotation calls cosine and sine.
//
// The arithmetic is part of the definition of the output. Every product, sum
// and difference below is rounded to single precision before the next one
// uses it, in the order written; the butterfly forms its difference with two
// subtractions, and the final reordering exchanges elements with three
// additions and subtractions instead of a temporary. Changing any of these
// changes output bits.
//
//   stage e = m-1 ... 0:   half = 2^e, span = 2^(e+1)
//
//     |<----- span ----->|<----- span ----->|
//     [ p ...   | q ...   ][ p ...   | q ...   ] ...
//       j=0..half-1  q = p + half
//
// After the stages the elements stand in bit-reversed order; the reordering
// walks the indices in Gray-code order and keeps the reversed index in step
// by toggling one bit per step.

#include "frame/fft.h"

#include "frame/fft_recurrence.h"
#include "frame/rounded_steps.h"

namespace {

inline void ButterflyOf(ComplexF32& p, ComplexF32& q, float wr, float wi) {
  Butterfly<OneFloat>(p.re, p.im, q.re, q.im, wr, wi);
}

// Exchanges a (at the smaller index) and b in three rounded steps, without
// a temporary.
inline void Exchange(float& a, float& b) {
  const float at_smaller = ExchangedAtSmaller<OneFloat>(a, b);
  const float at_larger = ExchangedAtLarger<OneFloat>(b, a);
  a = at_smaller;
  b = at_larger;
}

// Position of the lowest zero bit of i.
inline int LowestZeroBit(unsigned i) {
  return __builtin_ctz(~i);
}

}  // namespace

void ReorderBitReversed(ComplexF32* x, int m) {
  const unsigned n = 1u << m;
  unsigned g = 0;
  unsigned r = 0;
  for (unsigned i = 0; i < n; ++i) {
    if (r < g) {
      Exchange(x[r].re, x[g].re);
      Exchange(x[r].im, x[g].im);
    }
    if (i < n - 1) {
      const int h = LowestZeroBit(i);
      g ^= 1u << h;
      r ^= 1u << (m - 1 - h);
    }
  }
}

void FftRadix2(ComplexF32* x, int m, int direction) {
  const int n = 1 << m;
  if (m >= 1) {
    float c;
    float s;
    FftBaseRotation(m, direction, &c, &s);

    for (int e = m - 1; e >= 0; --e) {
      const int half = 1 << e;
      const int span = half << 1;
      float wr = 1.0f;
      float wi = 0.0f;
      for (int j = 0; j < half; ++j) {
        for (int i = j; i < n; i += span) ButterflyOf(x[i], x[i + half], wr, wi);
        AdvanceTwiddle(c, s, &wr, &wi);
      }
      SquareRotation(&c, &s);
    }
  }

  ReorderBitReversed(x, m);

  if (direction == 0) {
    const float scale = static_cast<float>(n);
    for (int i = 0; i < n; ++i) {
      x[i].re = x[i].re / scale;
      x[i].im = x[i].im / scale;
    }
  }
}
