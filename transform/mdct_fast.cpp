// The 4096-point MDCT on split real and imaginary arrays, in plain code and
// with AVX-512. Both follow MdctForward operation for operation (see
// mdct.cpp and fft.cpp for the arithmetic and why its order matters); only
// the layout and the order of independent operations differ.
//
//   pre-rotation   frame -> work_re/work_im   (fold, turn by e^(-i theta_j))
//   FFT stages     half = 512 ... 16: 16 butterflies of one block at a time
//                  half = 8, 4, 2, 1: inside 32-element blocks held in registers
//   post-rotation  read element k and its bit reversal, redo the exchange,
//                  turn, scale, scatter even coefficients up and odd down

#include "transform/mdct_fast.h"

#include <cstdint>

#include "platform/avx512.h"
#include "platform/cpu_features.h"
#include "transform/fft_recurrence.h"
#include "transform/mdct.h"

namespace {

constexpr int kLog2 = 12;
constexpr int kN = 1 << kLog2;
constexpr int kQ = kN / 4;  // complex points of the FFT
constexpr int kH = kN / 8;
constexpr int kFftLog2 = kLog2 - 2;
constexpr int kLanes = 16;          // floats in one AVX-512 vector
constexpr int kBlock = 2 * kLanes;  // elements of one in-register block
constexpr int kSmallStages = 4;     // half = 8, 4, 2, 1

// c_j and s_j for j = 0 ... 1023: the twiddle table's entries, negated back.
alignas(64) float cos_j[kQ];
alignas(64) float sin_j[kQ];
// The FFT's twiddles: stage with half h uses [h + j], j < h, as the
// recurrence produces them.
alignas(64) float stage_wr[kQ];
alignas(64) float stage_wi[kQ];
alignas(64) int32_t bit_reversed[kQ];
alignas(64) float work_re[kQ];
alignas(64) float work_im[kQ];
// The vector path's copies of the FFT output for the reordering:
// lanes_reversed[32r + c] = work[32r + rev5(c)] and
// reversed[k] = work[rev10(k)].
alignas(64) float lanes_reversed_re[kQ];
alignas(64) float lanes_reversed_im[kQ];
alignas(64) float reversed_re[kQ];
alignas(64) float reversed_im[kQ];
float scale_g;

// The in-register small stages. A block of 32 elements sits in two vectors;
// before stage s the pair is permuted so that the first vector holds the
// p elements and the second the q elements (q = p + half) lane by lane.
struct SmallStageTables {
  alignas(64) int32_t to_p[kSmallStages][kLanes];
  alignas(64) int32_t to_q[kSmallStages][kLanes];
  alignas(64) float wr[kSmallStages][kLanes];
  alignas(64) float wi[kSmallStages][kLanes];
  alignas(64) int32_t to_natural_lo[kLanes];
  alignas(64) int32_t to_natural_hi[kLanes];
  // The block with its 32 elements in bit-reversed order (5 bits).
  alignas(64) int32_t to_reversed_lo[kLanes];
  alignas(64) int32_t to_reversed_hi[kLanes];
  // The transpose's rounds: swap blocks of 8, 4, 2, 1 lanes between rows.
  alignas(64) int32_t swap_low[4][kLanes];
  alignas(64) int32_t swap_high[4][kLanes];
  int32_t reverse5[kBlock];
};
SmallStageTables small;

bool fast_available = false;

// Butterfly of fft.cpp, on one element of split arrays.
inline void ButterflySplit(float* pr, float* pi, float* qr, float* qi, float wr, float wi) {
  *pr = *pr + *qr;
  const float t_re_once = *pr - *qr;
  const float t_re = t_re_once - *qr;
  *pi = *pi + *qi;
  const float t_im_once = *pi - *qi;
  const float t_im = t_im_once - *qi;
  const float re_re = wr * t_re;
  const float im_im = wi * t_im;
  const float re_im = t_re * wi;
  const float im_re = t_im * wr;
  *qr = re_re - im_im;
  *qi = re_im + im_re;
}

// Element k after the reordering's exchange with its bit reversal r:
// for k < r it takes (d + b) - d, for k > r it takes d + a, with d = a - b,
// a the value at the smaller index and b at the larger.
inline float ExchangedValue(float here, float there, int k, int r) {
  if (k < r) {
    const float d = here - there;
    const float moved = d + there;
    return moved - d;
  }
  if (k > r) {
    const float d = there - here;
    return d + here;
  }
  return here;
}

void BuildStageTwiddles() {
  float c;
  float s;
  FftBaseRotation(kFftLog2, 1, &c, &s);
  for (int e = kFftLog2 - 1; e >= 0; --e) {
    const int half = 1 << e;
    float wr = 1.0f;
    float wi = 0.0f;
    for (int j = 0; j < half; ++j) {
      stage_wr[half + j] = wr;
      stage_wi[half + j] = wi;
      AdvanceTwiddle(c, s, &wr, &wi);
    }
    SquareRotation(&c, &s);
  }
}

int Reverse5(int i) {
  int reversed = 0;
  for (int bit = 0; bit < 5; ++bit) reversed |= ((i >> bit) & 1) << (4 - bit);
  return reversed;
}

// Where element e of a 32-element block sits: vector*16 + lane.
void BuildSmallStageTables() {
  int where[kBlock];
  for (int e = 0; e < kBlock; ++e) where[e] = e;  // natural: a = 0..15, b = 16..31
  for (int stage = 0; stage < kSmallStages; ++stage) {
    const int half = 8 >> stage;
    int lane = 0;
    int next[kBlock];
    for (int e = 0; e < kBlock; ++e) {
      if (e & half) continue;
      small.to_p[stage][lane] = where[e];
      small.to_q[stage][lane] = where[e + half];
      small.wr[stage][lane] = stage_wr[half + e % half];
      small.wi[stage][lane] = stage_wi[half + e % half];
      next[e] = lane;
      next[e + half] = kLanes + lane;
      ++lane;
    }
    for (int e = 0; e < kBlock; ++e) where[e] = next[e];
  }
  for (int lane = 0; lane < kLanes; ++lane) {
    small.to_natural_lo[lane] = where[lane];
    small.to_natural_hi[lane] = where[kLanes + lane];
    small.to_reversed_lo[lane] = where[Reverse5(lane)];
    small.to_reversed_hi[lane] = where[Reverse5(kLanes + lane)];
  }
  for (int round = 0; round < 4; ++round) {
    const int size = 8 >> round;
    for (int l = 0; l < kLanes; ++l) {
      small.swap_low[round][l] = (l & size) ? kLanes + l - size : l;
      small.swap_high[round][l] = (l & size) ? kLanes + l : l + size;
    }
  }
  for (int i = 0; i < kBlock; ++i) small.reverse5[i] = Reverse5(i);
}

// --- Plain code on split arrays ----------------------------------------------

void PreRotateSplit(const float* x) {
  for (int k = 0; k < kH; ++k) {
    {
      const int j = k;
      const float a = x[kQ - 1 - 2 * k] - x[kQ + 2 * k];
      const float b = -x[3 * kQ + 2 * k] - x[3 * kQ - 1 - 2 * k];
      const float bc = b * cos_j[j];
      const float as = a * sin_j[j];
      const float ac = a * cos_j[j];
      const float bs = b * sin_j[j];
      work_re[j] = bc + as;
      work_im[j] = ac - bs;
    }
    {
      const int j = kH + k;
      const float a = x[2 * k] - x[2 * kQ - 1 - 2 * k];
      const float b = -(x[2 * kQ + 2 * k] + x[4 * kQ - 1 - 2 * k]);
      const float ac = a * cos_j[j];
      const float bs = b * sin_j[j];
      const float bc = b * cos_j[j];
      const float as = a * sin_j[j];
      work_re[j] = ac + bs;
      work_im[j] = bc - as;
    }
  }
}

void FftStagesSplit() {
  for (int half = kQ / 2; half >= 1; half /= 2) {
    for (int block = 0; block < kQ; block += 2 * half) {
      for (int j = 0; j < half; ++j) {
        const int p = block + j;
        ButterflySplit(&work_re[p], &work_im[p], &work_re[p + half], &work_im[p + half],
                       stage_wr[half + j], stage_wi[half + j]);
      }
    }
  }
}

void PostRotateSplit(float* out) {
  for (int k = 0; k < kQ; ++k) {
    const int r = bit_reversed[k];
    const float re = ExchangedValue(work_re[k], work_re[r], k, r);
    const float im = ExchangedValue(work_im[k], work_im[r], k, r);
    const float rc = re * cos_j[k];
    const float is = im * sin_j[k];
    const float rs = re * sin_j[k];
    const float ic = im * cos_j[k];
    const float re_sum = rc + is;
    const float im_diff = rs - ic;
    out[2 * k] = scale_g * re_sum;
    out[kN / 2 - 1 - 2 * k] = scale_g * im_diff;
  }
}

// --- AVX-512 -------------------------------------------------------------------

#if defined(MDCTGRAM_AVX512)

struct SplitVector {
  __m512 re;
  __m512 im;
};

MDCTGRAM_AVX512 inline __m512 Negate(__m512 v) {
  return _mm512_xor_ps(v, _mm512_set1_ps(-0.0f));
}

MDCTGRAM_AVX512 inline void ButterflyVector(SplitVector& p, SplitVector& q, __m512 wr, __m512 wi) {
  p.re = _mm512_add_ps(p.re, q.re);
  const __m512 t_re = _mm512_sub_ps(_mm512_sub_ps(p.re, q.re), q.re);
  p.im = _mm512_add_ps(p.im, q.im);
  const __m512 t_im = _mm512_sub_ps(_mm512_sub_ps(p.im, q.im), q.im);
  q.re = _mm512_sub_ps(_mm512_mul_ps(wr, t_re), _mm512_mul_ps(wi, t_im));
  q.im = _mm512_add_ps(_mm512_mul_ps(t_re, wi), _mm512_mul_ps(t_im, wr));
}

// Elements 2l (even) and 31 - 2l (odd, backwards) of 32 floats at p.
MDCTGRAM_AVX512 inline __m512 EvenOf(const float* p) {
  const __m512i even = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
  return _mm512_permutex2var_ps(_mm512_loadu_ps(p), even, _mm512_loadu_ps(p + kLanes));
}
MDCTGRAM_AVX512 inline __m512 OddBackwardsOf(const float* p) {
  const __m512i odd = _mm512_set_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  return _mm512_permutex2var_ps(_mm512_loadu_ps(p), odd, _mm512_loadu_ps(p + kLanes));
}

MDCTGRAM_AVX512 void PreRotateAvx512(const float* x) {
  for (int k = 0; k < kH; k += kLanes) {
    {
      const int j = k;
      const __m512 c = _mm512_load_ps(cos_j + j);
      const __m512 s = _mm512_load_ps(sin_j + j);
      // a = x[Q-1-2k] - x[Q+2k]; b = -x[3Q+2k] - x[3Q-1-2k]
      const __m512 a =
          _mm512_sub_ps(OddBackwardsOf(x + kQ - 2 * k - kBlock), EvenOf(x + kQ + 2 * k));
      const __m512 b = _mm512_sub_ps(Negate(EvenOf(x + 3 * kQ + 2 * k)),
                                     OddBackwardsOf(x + 3 * kQ - 2 * k - kBlock));
      _mm512_store_ps(work_re + j, _mm512_add_ps(_mm512_mul_ps(b, c), _mm512_mul_ps(a, s)));
      _mm512_store_ps(work_im + j, _mm512_sub_ps(_mm512_mul_ps(a, c), _mm512_mul_ps(b, s)));
    }
    {
      const int j = kH + k;
      const __m512 c = _mm512_load_ps(cos_j + j);
      const __m512 s = _mm512_load_ps(sin_j + j);
      // a = x[2k] - x[2Q-1-2k]; b = -(x[2Q+2k] + x[4Q-1-2k])
      const __m512 a =
          _mm512_sub_ps(EvenOf(x + 2 * k), OddBackwardsOf(x + 2 * kQ - 2 * k - kBlock));
      const __m512 b = Negate(
          _mm512_add_ps(EvenOf(x + 2 * kQ + 2 * k), OddBackwardsOf(x + 4 * kQ - 2 * k - kBlock)));
      _mm512_store_ps(work_re + j, _mm512_add_ps(_mm512_mul_ps(a, c), _mm512_mul_ps(b, s)));
      _mm512_store_ps(work_im + j, _mm512_sub_ps(_mm512_mul_ps(b, c), _mm512_mul_ps(a, s)));
    }
  }
}

MDCTGRAM_AVX512 void FftStagesAvx512() {
  // Wide stages in pairs: stage `half` and stage half/2 on the four
  // quarters of a block, 16 neighbouring butterflies at a time, so that each
  // element is loaded and stored once per two stages.
  for (int half = kQ / 2; half >= 2 * kLanes; half /= 4) {
    const int quarter = half / 2;
    for (int block = 0; block < kQ; block += 2 * half) {
      for (int j = 0; j < quarter; j += kLanes) {
        float* re = work_re + block + j;
        float* im = work_im + block + j;
        SplitVector x0{_mm512_load_ps(re), _mm512_load_ps(im)};
        SplitVector x1{_mm512_load_ps(re + quarter), _mm512_load_ps(im + quarter)};
        SplitVector x2{_mm512_load_ps(re + half), _mm512_load_ps(im + half)};
        SplitVector x3{_mm512_load_ps(re + half + quarter), _mm512_load_ps(im + half + quarter)};
        ButterflyVector(x0, x2, _mm512_load_ps(stage_wr + half + j),
                        _mm512_load_ps(stage_wi + half + j));
        ButterflyVector(x1, x3, _mm512_load_ps(stage_wr + half + quarter + j),
                        _mm512_load_ps(stage_wi + half + quarter + j));
        const __m512 wr = _mm512_load_ps(stage_wr + quarter + j);
        const __m512 wi = _mm512_load_ps(stage_wi + quarter + j);
        ButterflyVector(x0, x1, wr, wi);
        ButterflyVector(x2, x3, wr, wi);
        _mm512_store_ps(re, x0.re);
        _mm512_store_ps(im, x0.im);
        _mm512_store_ps(re + quarter, x1.re);
        _mm512_store_ps(im + quarter, x1.im);
        _mm512_store_ps(re + half, x2.re);
        _mm512_store_ps(im + half, x2.im);
        _mm512_store_ps(re + half + quarter, x3.re);
        _mm512_store_ps(im + half + quarter, x3.im);
      }
    }
  }
  // Narrow stages: each 32-element block stays in registers for all four.
  __m512i to_p[kSmallStages];
  __m512i to_q[kSmallStages];
  __m512 wr[kSmallStages];
  __m512 wi[kSmallStages];
  for (int stage = 0; stage < kSmallStages; ++stage) {
    to_p[stage] = _mm512_load_si512(small.to_p[stage]);
    to_q[stage] = _mm512_load_si512(small.to_q[stage]);
    wr[stage] = _mm512_load_ps(small.wr[stage]);
    wi[stage] = _mm512_load_ps(small.wi[stage]);
  }
  const __m512i to_lo = _mm512_load_si512(small.to_natural_lo);
  const __m512i to_hi = _mm512_load_si512(small.to_natural_hi);
  const __m512i to_rev_lo = _mm512_load_si512(small.to_reversed_lo);
  const __m512i to_rev_hi = _mm512_load_si512(small.to_reversed_hi);
  for (int block = 0; block < kQ; block += kBlock) {
    SplitVector a{_mm512_load_ps(work_re + block), _mm512_load_ps(work_im + block)};
    SplitVector b{_mm512_load_ps(work_re + block + kLanes),
                  _mm512_load_ps(work_im + block + kLanes)};
    for (int stage = 0; stage < kSmallStages; ++stage) {
      SplitVector p{_mm512_permutex2var_ps(a.re, to_p[stage], b.re),
                    _mm512_permutex2var_ps(a.im, to_p[stage], b.im)};
      SplitVector q{_mm512_permutex2var_ps(a.re, to_q[stage], b.re),
                    _mm512_permutex2var_ps(a.im, to_q[stage], b.im)};
      ButterflyVector(p, q, wr[stage], wi[stage]);
      a = p;
      b = q;
    }
    _mm512_store_ps(work_re + block, _mm512_permutex2var_ps(a.re, to_lo, b.re));
    _mm512_store_ps(work_im + block, _mm512_permutex2var_ps(a.im, to_lo, b.im));
    _mm512_store_ps(work_re + block + kLanes, _mm512_permutex2var_ps(a.re, to_hi, b.re));
    _mm512_store_ps(work_im + block + kLanes, _mm512_permutex2var_ps(a.im, to_hi, b.im));
    _mm512_store_ps(lanes_reversed_re + block, _mm512_permutex2var_ps(a.re, to_rev_lo, b.re));
    _mm512_store_ps(lanes_reversed_im + block, _mm512_permutex2var_ps(a.im, to_rev_lo, b.im));
    _mm512_store_ps(lanes_reversed_re + block + kLanes,
                    _mm512_permutex2var_ps(a.re, to_rev_hi, b.re));
    _mm512_store_ps(lanes_reversed_im + block + kLanes,
                    _mm512_permutex2var_ps(a.im, to_rev_hi, b.im));
  }
}

// One 16 x 16 tile of the bit reversal. With the index split into two 5-bit
// halves, rev10(32a + b) = 32 rev5(b) + rev5(a), so
//   reversed[32a + b] = lanes_reversed[32 rev5(b) + a]:
// a transpose of lanes_reversed with its rows taken in rev5 order.
// The transpose swaps the off-diagonal blocks of 8, then of 4, 2 and 1.
MDCTGRAM_AVX512 inline void TransposeTile(const float* from, float* to, int row0, int col0) {
  __m512 v[kLanes];
#pragma GCC unroll 16
  for (int i = 0; i < kLanes; ++i) {
    v[i] = _mm512_load_ps(from + kBlock * small.reverse5[row0 + i] + col0);
  }
#pragma GCC unroll 4
  for (int round = 0; round < 4; ++round) {
    const int size = 8 >> round;
    const __m512i low = _mm512_load_si512(small.swap_low[round]);
    const __m512i high = _mm512_load_si512(small.swap_high[round]);
#pragma GCC unroll 16
    for (int i = 0; i < kLanes; ++i) {
      if (i & size) continue;
      const __m512 upper = v[i];
      v[i] = _mm512_permutex2var_ps(upper, low, v[i + size]);
      v[i + size] = _mm512_permutex2var_ps(upper, high, v[i + size]);
    }
  }
#pragma GCC unroll 16
  for (int j = 0; j < kLanes; ++j) _mm512_store_ps(to + kBlock * (col0 + j) + row0, v[j]);
}

MDCTGRAM_AVX512 void ReverseAvx512() {
  for (int row0 = 0; row0 < kBlock; row0 += kLanes) {
    for (int col0 = 0; col0 < kBlock; col0 += kLanes) {
      TransposeTile(lanes_reversed_re, reversed_re, row0, col0);
      TransposeTile(lanes_reversed_im, reversed_im, row0, col0);
    }
  }
}

// ExchangedValue for 16 elements: `here` at k, `there` at the reversal r.
MDCTGRAM_AVX512 inline __m512 ExchangedVector(__m512 here, __m512 there, __mmask16 k_below_r,
                                              __mmask16 k_above_r) {
  const __m512 d_low = _mm512_sub_ps(here, there);
  const __m512 moved = _mm512_add_ps(d_low, there);
  const __m512 low = _mm512_sub_ps(moved, d_low);
  const __m512 d_high = _mm512_sub_ps(there, here);
  const __m512 high = _mm512_add_ps(d_high, here);
  return _mm512_mask_mov_ps(_mm512_mask_mov_ps(here, k_below_r, low), k_above_r, high);
}

// Post-rotation of k = k0 ... k0+15: even coefficients 2k and odd ones
// N/2-1-2k, the odd ones in lane order of k.
MDCTGRAM_AVX512 inline void PostRotateVector(int k0, __m512* even, __m512* odd) {
  const __m512i k =
      _mm512_add_epi32(_mm512_set1_epi32(k0),
                       _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
  const __m512i r = _mm512_load_si512(bit_reversed + k0);
  const __mmask16 below = _mm512_cmplt_epi32_mask(k, r);
  const __mmask16 above = _mm512_cmpgt_epi32_mask(k, r);
  const __m512 re =
      ExchangedVector(_mm512_load_ps(work_re + k0), _mm512_load_ps(reversed_re + k0), below, above);
  const __m512 im =
      ExchangedVector(_mm512_load_ps(work_im + k0), _mm512_load_ps(reversed_im + k0), below, above);
  const __m512 c = _mm512_load_ps(cos_j + k0);
  const __m512 s = _mm512_load_ps(sin_j + k0);
  const __m512 g = _mm512_set1_ps(scale_g);
  const __m512 re_sum = _mm512_add_ps(_mm512_mul_ps(re, c), _mm512_mul_ps(im, s));
  const __m512 im_diff = _mm512_sub_ps(_mm512_mul_ps(re, s), _mm512_mul_ps(im, c));
  *even = _mm512_mul_ps(g, re_sum);
  *odd = _mm512_mul_ps(g, im_diff);
}

// Coefficients 32t ... 32t+31 hold the even results of k-block t and the odd
// results of the mirrored k-block 63-t, backwards.
MDCTGRAM_AVX512 inline void StoreInterleaved(float* out, __m512 even, __m512 odd_mirrored) {
  const __m512i lo = _mm512_set_epi32(24, 7, 25, 6, 26, 5, 27, 4, 28, 3, 29, 2, 30, 1, 31, 0);
  const __m512i hi = _mm512_set_epi32(16, 15, 17, 14, 18, 13, 19, 12, 20, 11, 21, 10, 22, 9, 23, 8);
  _mm512_storeu_ps(out, _mm512_permutex2var_ps(even, lo, odd_mirrored));
  _mm512_storeu_ps(out + kLanes, _mm512_permutex2var_ps(even, hi, odd_mirrored));
}

MDCTGRAM_AVX512 void PostRotateAvx512(float* out) {
  constexpr int kBlocks = kQ / kLanes;  // 64
  for (int t = 0; t < kBlocks / 2; ++t) {
    const int mirror = kBlocks - 1 - t;
    __m512 even_t, odd_t, even_m, odd_m;
    PostRotateVector(t * kLanes, &even_t, &odd_t);
    PostRotateVector(mirror * kLanes, &even_m, &odd_m);
    StoreInterleaved(out + t * kBlock, even_t, odd_m);
    StoreInterleaved(out + mirror * kBlock, even_m, odd_t);
  }
}

#endif  // MDCTGRAM_AVX512

}  // namespace

void PrepareFastMdct() {
  for (int j = 0; j < kQ; ++j) {
    cos_j[j] = -NegCos[kN + j];
    sin_j[j] = -NegSin[kN + j];
  }
  BuildStageTwiddles();
  for (int k = 0; k < kQ; ++k) {
    int reversed = 0;
    for (int bit = 0; bit < kFftLog2; ++bit) reversed |= ((k >> bit) & 1) << (kFftLog2 - 1 - bit);
    bit_reversed[k] = reversed;
  }
  BuildSmallStageTables();
  scale_g = MdctScale(kLog2);
#if defined(MDCTGRAM_AVX512)
  fast_available = DetectVectorLevel() == VectorLevel::kAvx512;
#endif
}

bool FastMdctAvailable() {
  return fast_available;
}

void MdctForward4096Split(const float* frame, float* out) {
  PreRotateSplit(frame);
  FftStagesSplit();
  PostRotateSplit(out);
}

void MdctForward4096Fast(const float* frame, float* out) {
#if defined(MDCTGRAM_AVX512)
  if (fast_available) {
    PreRotateAvx512(frame);
    FftStagesAvx512();
    ReverseAvx512();
    PostRotateAvx512(out);
    return;
  }
#endif
  MdctForward4096Split(frame, out);
}
