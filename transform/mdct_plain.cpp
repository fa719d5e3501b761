// The 4096-point MDCT kernels' tables, built at start-up, and the plain
// kernel on split arrays that the vector kernels follow (mdct_kernel.h).
// mdct.cpp and fft.cpp give the arithmetic and why its order matters;
// rounded_steps.h holds each rounded step once for all of them.

#include "transform/fft_recurrence.h"
#include "transform/mdct.h"
#include "transform/mdct_kernel_tables.h"
#include "transform/mdct_kernels.h"
#include "transform/rounded_steps.h"

namespace mdct_kernels {

RotationTables rotations;
SplitWork work;

namespace {

// Indexed by log2(lanes) - 2: 4, 8 and 16 lanes.
PermutationTables permutations[3];

}  // namespace

const PermutationTables& PermutationsFor(int lanes) {
  return permutations[lanes == 4 ? 0 : (lanes == 8 ? 1 : 2)];
}

}  // namespace mdct_kernels

using namespace mdct_kernels;  // NOLINT(google-build-using-namespace): this file builds them

namespace {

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

void BuildRotationTables() {
  for (int j = 0; j < kQ; ++j) {
    rotations.cos_j[j] = -NegCos[kN + j];
    rotations.sin_j[j] = -NegSin[kN + j];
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
      rotations.stage_wr[half + j] = wr;
      rotations.stage_wi[half + j] = wi;
      AdvanceTwiddle(c, s, &wr, &wi);
    }
    SquareRotation(&c, &s);
  }
  for (int k = 0; k < kQ; ++k) {
    const int r = ReverseBits(k, kFftLog2);
    rotations.bit_reversed[k] = r;
    rotations.k_below_r[k] = k < r ? -1 : 0;
    rotations.k_above_r[k] = k > r ? -1 : 0;
  }
  rotations.scale_g = MdctScale(kLog2);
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

void BuildPermutationTables(int lanes, PermutationTables* t) {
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
      for (int later = 1; later <= 2 && stage + later < small_stages; ++later) {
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
        t->wr[stage][where[e]] = rotations.stage_wr[half + e % half];
        t->wi[stage][where[e]] = rotations.stage_wi[half + e % half];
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

// --- The plain kernel on split arrays ---------------------------------------

void PreRotateSplit(const float* x) {
  for (int k = 0; k < kH; ++k) {
    PreRotateLow<PlainFloat>(x[kQ - 1 - 2 * k], x[kQ + 2 * k], x[3 * kQ + 2 * k],
                             x[3 * kQ - 1 - 2 * k], rotations.cos_j[k], rotations.sin_j[k],
                             &work.re[k], &work.im[k]);
    PreRotateHigh<PlainFloat>(x[2 * k], x[2 * kQ - 1 - 2 * k], x[2 * kQ + 2 * k],
                              x[4 * kQ - 1 - 2 * k], rotations.cos_j[kH + k],
                              rotations.sin_j[kH + k], &work.re[kH + k], &work.im[kH + k]);
  }
}

void FftStagesSplit() {
  for (int half = kQ / 2; half >= 1; half /= 2) {
    for (int block = 0; block < kQ; block += 2 * half) {
      for (int j = 0; j < half; ++j) {
        const int p = block + j;
        Butterfly<PlainFloat>(work.re[p], work.im[p], work.re[p + half], work.im[p + half],
                              rotations.stage_wr[half + j], rotations.stage_wi[half + j]);
      }
    }
  }
}

// Element k after the reordering's exchange with its bit reversal r.
inline float Reordered(const float* part, int k, int r) {
  if (k < r) return ExchangedAtSmaller<PlainFloat>(part[k], part[r]);
  if (k > r) return ExchangedAtLarger<PlainFloat>(part[k], part[r]);
  return part[k];
}

// Even coefficients out[2k] upwards, odd ones out[2047 - 2k] downwards, of
// those below 1024.
void PostRotateSplit(float* out) {
  for (int k = 0; k < kQ; ++k) {
    const int r = rotations.bit_reversed[k];
    const float re = Reordered(work.re, k, r);
    const float im = Reordered(work.im, k, r);
    const float c = rotations.cos_j[k];
    const float s = rotations.sin_j[k];
    const int even = 2 * k;
    const int odd = kN / 2 - 1 - 2 * k;
    if (even < kQ) out[even] = PostRotateEven<PlainFloat>(re, im, c, s, rotations.scale_g);
    if (odd < kQ) out[odd] = PostRotateOdd<PlainFloat>(re, im, c, s, rotations.scale_g);
  }
}

}  // namespace

void MdctLowerHalfPlain(const float* frame, float* out) {
  PreRotateSplit(frame);
  FftStagesSplit();
  PostRotateSplit(out);
}

void PrepareMdctKernels() {
  BuildRotationTables();
  BuildPermutationTables(4, &permutations[0]);
  BuildPermutationTables(8, &permutations[1]);
  BuildPermutationTables(16, &permutations[2]);
}
