// The fast 4096-point MDCT: tables built at start-up, the plain model on
// split arrays, and the choice of vector kernel. See mdct_vector_kernel.h
// for the kernels; mdct.cpp and fft.cpp for the arithmetic they follow and
// why its order matters.

#include "transform/mdct_fast.h"

#include "transform/fft_recurrence.h"
#include "transform/mdct.h"
#include "transform/mdct_arithmetic.h"
#include "transform/mdct_split.h"

namespace mdct_split {

SharedTables shared;
WidthTables width_avx2;
WidthTables width_avx512;
WorkArrays work;

}  // namespace mdct_split

using namespace mdct_split;  // NOLINT(google-build-using-namespace): this file defines them

namespace {

VectorLevel widest_level = VectorLevel::kScalar;

int ReverseBits(int value, int bits) {
  int reversed = 0;
  for (int bit = 0; bit < bits; ++bit) reversed |= ((value >> bit) & 1) << (bits - 1 - bit);
  return reversed;
}

int Log2(int value) {
  int log = 0;
  while ((1 << log) < value) ++log;
  return log;
}

void BuildSharedTables() {
  for (int j = 0; j < kQ; ++j) {
    shared.cos_j[j] = -NegCos[kN + j];
    shared.sin_j[j] = -NegSin[kN + j];
  }
  // The recurrence of FftRadix2, run once: the same operations give the
  // same twiddles as every call would.
  float c;
  float s;
  FftBaseRotation(kFftLog2, 1, &c, &s);
  for (int half = kQ / 2; half >= 1; half /= 2) {
    float wr = 1.0f;
    float wi = 0.0f;
    for (int j = 0; j < half; ++j) {
      shared.stage_wr[half + j] = wr;
      shared.stage_wi[half + j] = wi;
      AdvanceTwiddle(c, s, &wr, &wi);
    }
    SquareRotation(&c, &s);
  }
  for (int k = 0; k < kQ; ++k) {
    const int r = ReverseBits(k, kFftLog2);
    shared.bit_reversed[k] = r;
    shared.k_below_r[k] = k < r ? -1 : 0;
    shared.k_above_r[k] = k > r ? -1 : 0;
  }
  shared.scale_g = MdctScale(kLog2);
}

// The block element at position `at` of the pair (a, b) after the shuffle
// of ShuffledSmallStage: per 128-bit chunk, first a0 a2 b0 b2, second a1 a3 b1 b3.
int ShuffledFrom(int at, int lanes) {
  const int lane = at % lanes;
  const int chunk_start = lane / 4 * 4;
  const int from_b = (lane % 4) / 2;
  const int odd = at / lanes;
  return from_b * lanes + chunk_start + 2 * (lane % 2) + odd;
}

void BuildWidthTables(int lanes, WidthTables* t) {
  const int block = 2 * lanes;
  const int block_bits = Log2(block);
  const int small_stages = Log2(lanes);
  // where[e]: the position of block element e in the current pair, 0 ...
  // lanes - 1 in the first vector, lanes ... block - 1 in the second.
  int where[2 * kMaxLanes];
  for (int e = 0; e < block; ++e) where[e] = e;
  for (int stage = 0; stage < small_stages; ++stage) {
    const int half = (lanes / 2) >> stage;
    int next[2 * kMaxLanes];
    if (ShuffledSmallStage(stage)) {
      // The shuffle pairs lanes 2i and 2i + 1 of each vector; the permuted
      // stage before placed the partners there.
      int element_at[2 * kMaxLanes];
      for (int e = 0; e < block; ++e) element_at[where[e]] = e;
      for (int at = 0; at < block; ++at) next[element_at[ShuffledFrom(at, lanes)]] = at;
    } else {
      // Lane bits from the lowest: the bits of the next two stages (so that
      // their shuffles find the partners side by side), then the rest.
      int lane_bits[5];
      int count = 0;
      for (int later = 1; later <= 2; ++later) {
        if (ShuffledSmallStage(stage + later)) lane_bits[count++] = half >> later;
      }
      for (int bit = 1; bit < block; bit *= 2) {
        bool listed = bit == half;
        for (int i = 0; i < count; ++i) listed = listed || lane_bits[i] == bit;
        if (!listed) lane_bits[count++] = bit;
      }
      for (int lane = 0; lane < lanes; ++lane) {
        int e = 0;
        for (int i = 0; i < count; ++i) {
          if (lane & (1 << i)) e |= lane_bits[i];
        }
        t->to_p[stage][lane] = where[e];
        t->to_q[stage][lane] = where[e + half];
        next[e] = lane;
        next[e + half] = lanes + lane;
      }
    }
    for (int e = 0; e < block; ++e) where[e] = next[e];
    for (int e = 0; e < block; ++e) {
      if ((e & half) == 0 && where[e] < lanes) {
        t->wr[stage][where[e]] = shared.stage_wr[half + e % half];
        t->wi[stage][where[e]] = shared.stage_wi[half + e % half];
      }
    }
  }
  for (int lane = 0; lane < lanes; ++lane) {
    for (int half_of_block = 0; half_of_block < 2; ++half_of_block) {
      const int e = half_of_block * lanes + lane;
      t->to_natural[half_of_block][lane] = where[e];
      t->element_reversed[e] = ReverseBits(e, block_bits);
      // Output position e of a block: even ones from the block's own even
      // results, odd ones from its mirror's odd results, backwards.
      t->interleave[half_of_block][lane] = (e % 2 == 0) ? e / 2 : lanes + (lanes - 1) - (e - 1) / 2;
    }
    t->even[lane] = 2 * lane;
    t->odd_backwards[lane] = block - 1 - 2 * lane;
  }
  // Rounds of the bit reversal's transpose that cross 128-bit chunks.
  for (int round = 0; round < small_stages - 2; ++round) {
    const int size = (lanes / 2) >> round;
    for (int l = 0; l < lanes; ++l) {
      t->swap_low[round][l] = (l & size) ? lanes + l - size : l;
      t->swap_high[round][l] = (l & size) ? lanes + l : l + size;
    }
  }
  const int blocks = kQ / block;
  for (int b = 0; b < blocks; ++b) t->block_reversed[b] = ReverseBits(b, kFftLog2 - block_bits);
}

// --- The plain model on split arrays ------------------------------------------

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

void PreRotateSplit(const float* x) {
  for (int k = 0; k < kH; ++k) {
    PreRotateLow(x, kQ, k, shared.cos_j[k], shared.sin_j[k], &work.re[k], &work.im[k]);
    PreRotateHigh(x, kQ, k, shared.cos_j[kH + k], shared.sin_j[kH + k], &work.re[kH + k],
                  &work.im[kH + k]);
  }
}

void FftStagesSplit() {
  for (int half = kQ / 2; half >= 1; half /= 2) {
    for (int block = 0; block < kQ; block += 2 * half) {
      for (int j = 0; j < half; ++j) {
        const int p = block + j;
        ButterflyStep(work.re[p], work.im[p], work.re[p + half], work.im[p + half],
                      shared.stage_wr[half + j], shared.stage_wi[half + j]);
      }
    }
  }
}

// Even coefficients out[2k] upwards, odd ones out[2047 - 2k] downwards;
// with `all` false only those below 1024.
void PostRotateSplit(float* out, bool all) {
  for (int k = 0; k < kQ; ++k) {
    const int r = shared.bit_reversed[k];
    const float re = ExchangedValue(work.re[k], work.re[r], k, r);
    const float im = ExchangedValue(work.im[k], work.im[r], k, r);
    const float c = shared.cos_j[k];
    const float s = shared.sin_j[k];
    const int even = 2 * k;
    const int odd = kN / 2 - 1 - 2 * k;
    if (all || even < kQ) out[even] = PostRotateEven(re, im, c, s, shared.scale_g);
    if (all || odd < kQ) out[odd] = PostRotateOdd(re, im, c, s, shared.scale_g);
  }
}

void MdctForwardSplit(const float* frame, float* out) {
  PreRotateSplit(frame);
  FftStagesSplit();
  PostRotateSplit(out, true);
}

void MdctLowerHalfSplit(const float* frame, float* out) {
  PreRotateSplit(frame);
  FftStagesSplit();
  PostRotateSplit(out, false);
}

}  // namespace

void PrepareFastMdct() {
  BuildSharedTables();
  BuildWidthTables(8, &width_avx2);
  BuildWidthTables(16, &width_avx512);
  widest_level = DetectVectorLevel();
}

bool MdctLevelAvailable(VectorLevel level) {
  return level <= widest_level;
}

#if defined(MDCTGRAM_NO_VECTOR_KERNELS)
// Never called: DetectVectorLevel finds no vector unit on this processor.
void mdct_split::MdctForwardAvx2(const float* frame, float* out) {
  MdctForwardSplit(frame, out);
}
void mdct_split::MdctForwardAvx512(const float* frame, float* out) {
  MdctForwardSplit(frame, out);
}
void mdct_split::MdctLowerHalfAvx2(const float* frame, float* out) {
  MdctLowerHalfSplit(frame, out);
}
void mdct_split::MdctLowerHalfAvx512(const float* frame, float* out) {
  MdctLowerHalfSplit(frame, out);
}
#endif

namespace {

using Kernel = void (*)(const float* frame, float* out);

Kernel KernelAt(VectorLevel level, Kernel avx512, Kernel avx2, Kernel split) {
#if defined(MDCTGRAM_NO_VECTOR_KERNELS)
  level = VectorLevel::kScalar;
#endif
  switch (level) {
    case VectorLevel::kAvx512:
      return avx512;
    case VectorLevel::kAvx2:
      return avx2;
    case VectorLevel::kScalar:
      break;
  }
  return split;
}

}  // namespace

void MdctForward4096At(VectorLevel level, const float* frame, float* out) {
  KernelAt(level, MdctForwardAvx512, MdctForwardAvx2, MdctForwardSplit)(frame, out);
}

void MdctForward4096Fast(const float* frame, float* out) {
  MdctForward4096At(widest_level, frame, out);
}

void MdctLowerHalf4096At(VectorLevel level, const float* frame, float* out) {
  KernelAt(level, MdctLowerHalfAvx512, MdctLowerHalfAvx2, MdctLowerHalfSplit)(frame, out);
}

void MdctLowerHalf4096Fast(const float* frame, float* out) {
  MdctLowerHalf4096At(widest_level, frame, out);
}
