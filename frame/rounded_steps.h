#ifndef MDCTGRAM_FRAME_ROUNDED_STEPS_H_
#define MDCTGRAM_FRAME_ROUNDED_STEPS_H_

// The rounded single-precision steps of the FFT and the MDCT, written once
// for every kind of value: V is OneFloat below for the definition and the
// scalar kernels, or an instruction set's traits (see instruction_set.h)
// for the vector kernels, whose lanes then perform the same operations on
// the same operands. Each line is one rounded operation, and the output
// bits depend on their order: change one and every path changes with it.
//
// V provides the type F and F Add(F, F), Sub(F, F), Mul(F, F), Negate(F).

// One float at a time, as the steps see it.
struct OneFloat {
  using F = float;
  static F Add(F a, F b) { return a + b; }
  static F Sub(F a, F b) { return a - b; }
  static F Mul(F a, F b) { return a * b; }
  static F Negate(F a) { return -a; }
};

// FFT butterfly on the pair (p, q) with twiddle w:
//   p <- p + q;  q <- w ((p_new - q) - q),
// the difference taken as two subtractions from the new p.
template <class V>
inline void Butterfly(typename V::F& p_re, typename V::F& p_im, typename V::F& q_re,
                      typename V::F& q_im, typename V::F wr, typename V::F wi) {
  p_re = V::Add(p_re, q_re);
  const typename V::F t_re_once = V::Sub(p_re, q_re);
  const typename V::F t_re = V::Sub(t_re_once, q_re);
  p_im = V::Add(p_im, q_im);
  const typename V::F t_im_once = V::Sub(p_im, q_im);
  const typename V::F t_im = V::Sub(t_im_once, q_im);
  const typename V::F re_re = V::Mul(wr, t_re);
  const typename V::F im_im = V::Mul(wi, t_im);
  const typename V::F re_im = V::Mul(t_re, wi);
  const typename V::F im_re = V::Mul(t_im, wr);
  q_re = V::Sub(re_re, im_im);
  q_im = V::Add(re_im, im_re);
}

// The FFT's final exchange of a (at the smaller index) and b (at the larger)
// without a temporary: a <- a - b; b <- a + b; a <- b - a. Each element's
// new value, from its own old value (`here`) and its partner's (`there`):
// the smaller index gets ((a - b) + b) - (a - b), the larger (a - b) + b.
template <class V>
inline typename V::F ExchangedAtSmaller(typename V::F here, typename V::F there) {
  const typename V::F difference = V::Sub(here, there);
  const typename V::F moved = V::Add(difference, there);
  return V::Sub(moved, difference);
}

template <class V>
inline typename V::F ExchangedAtLarger(typename V::F here, typename V::F there) {
  const typename V::F difference = V::Sub(there, here);
  return V::Add(difference, here);
}

// MDCT pre-rotation of one element from the four frame values it folds.
// Low element j = k: a = x1 - x2 and b = -x3 - x4, then (b + i a) e^(-i theta);
// high element j = Q/2 + k: a = x1 - x2 and b = -(x3 + x4), then
// (a + i b) e^(-i theta). c and s are cos theta and sin theta. The fold's
// two values and the turn are also steps of their own, for kernels that
// fold two elements side by side.
template <class V>
inline typename V::F FoldDifference(typename V::F x1, typename V::F x2) {
  return V::Sub(x1, x2);
}

template <class V>
inline typename V::F FoldLowSum(typename V::F x3, typename V::F x4) {
  return V::Sub(V::Negate(x3), x4);
}

template <class V>
inline typename V::F FoldHighSum(typename V::F x3, typename V::F x4) {
  return V::Negate(V::Add(x3, x4));
}

template <class V>
inline void TurnLow(typename V::F a, typename V::F b, typename V::F c, typename V::F s,
                    typename V::F* re, typename V::F* im) {
  const typename V::F bc = V::Mul(b, c);
  const typename V::F as = V::Mul(a, s);
  const typename V::F ac = V::Mul(a, c);
  const typename V::F bs = V::Mul(b, s);
  *re = V::Add(bc, as);
  *im = V::Sub(ac, bs);
}

template <class V>
inline void TurnHigh(typename V::F a, typename V::F b, typename V::F c, typename V::F s,
                     typename V::F* re, typename V::F* im) {
  const typename V::F ac = V::Mul(a, c);
  const typename V::F bs = V::Mul(b, s);
  const typename V::F bc = V::Mul(b, c);
  const typename V::F as = V::Mul(a, s);
  *re = V::Add(ac, bs);
  *im = V::Sub(bc, as);
}

template <class V>
inline void PreRotateLow(typename V::F x1, typename V::F x2, typename V::F x3, typename V::F x4,
                         typename V::F c, typename V::F s, typename V::F* re, typename V::F* im) {
  const typename V::F a = FoldDifference<V>(x1, x2);
  const typename V::F b = FoldLowSum<V>(x3, x4);
  TurnLow<V>(a, b, c, s, re, im);
}

template <class V>
inline void PreRotateHigh(typename V::F x1, typename V::F x2, typename V::F x3, typename V::F x4,
                          typename V::F c, typename V::F s, typename V::F* re, typename V::F* im) {
  const typename V::F a = FoldDifference<V>(x1, x2);
  const typename V::F b = FoldHighSum<V>(x3, x4);
  TurnHigh<V>(a, b, c, s, re, im);
}

// MDCT post-rotation of one FFT output (r, i), V = (r + i i) e^(-i theta):
// the even coefficient g Re V and the odd one -g Im V, the two products
// summed first and the scale g applied last.
template <class V>
inline typename V::F PostRotateEven(typename V::F r, typename V::F i, typename V::F c,
                                    typename V::F s, typename V::F g) {
  const typename V::F rc = V::Mul(r, c);
  const typename V::F is = V::Mul(i, s);
  const typename V::F re_sum = V::Add(rc, is);
  return V::Mul(g, re_sum);
}

template <class V>
inline typename V::F PostRotateOdd(typename V::F r, typename V::F i, typename V::F c,
                                   typename V::F s, typename V::F g) {
  const typename V::F rs = V::Mul(r, s);
  const typename V::F ic = V::Mul(i, c);
  const typename V::F im_diff = V::Sub(rs, ic);
  return V::Mul(g, im_diff);
}

#endif  // MDCTGRAM_FRAME_ROUNDED_STEPS_H_
