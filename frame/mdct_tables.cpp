// The MDCT kernels' tables, built once at start-up from the twiddle table.
// mdct.cpp and fft.cpp give the arithmetic and why its order matters; the
// kernels (templates/mdct.h, scalar/kernels.cpp) say how they use these.

#include "frame/mdct_tables.h"

#include "frame/fft_recurrence.h"

namespace {

using mdct_kernels::kMaxLanes;
using mdct_kernels::kN;
using mdct_kernels::kQ;
using mdct_kernels::kShuffledSmallStage;
using mdct_kernels::PermutationTables;
using mdct_kernels::RotationTables;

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

void BuildRotationTables(const TwiddleTable& twiddles, RotationTables* rotations) {
  for (int j = 0; j < kQ; ++j) {
    rotations->cos_j[j] = -twiddles.NegCos[kN + j];
    rotations->sin_j[j] = -twiddles.NegSin[kN + j];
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
      rotations->stage_wr[half + j] = wr;
      rotations->stage_wi[half + j] = wi;
      AdvanceTwiddle(c, s, &wr, &wi);
    }
    SquareRotation(&c, &s);
  }
  for (int k = 0; k < kQ; ++k) {
    const int r = ReverseBits(k, kFftLog2);
    rotations->bit_reversed[k] = r;
    rotations->k_below_r[k] = k < r ? -1 : 0;
    rotations->k_above_r[k] = k > r ? -1 : 0;
  }
  rotations->scale_g = twiddles.mdct_scale[kFrameLog2];
}

// The block element at position `at` of the pair (a, b) after the shuffle
// of kShuffledSmallStage: per 128-bit chunk, first a0 a2 b0 b2, second a1 a3 b1 b3.
int ShuffledFrom(int at, int lanes) {
  const int lane = at % lanes;
  const int chunk_start = lane / 4 * 4;
  const int from_b = (lane % 4) / 2;
  const int odd = at / lanes;
  return from_b * lanes + chunk_start + 2 * (lane % 2) + odd;
}

void BuildPermutationTables(int lanes, const RotationTables& rotations, PermutationTables* t) {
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
    if (kShuffledSmallStage[stage]) {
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
        if (kShuffledSmallStage[stage + later]) lane_bits[count++] = half >> later;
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

}  // namespace

void BuildMdctTables(MdctTables* tables) {
  BuildTwiddleTable(&tables->twiddles);
  BuildRotationTables(tables->twiddles, &tables->rotations);
  BuildPermutationTables(4, tables->rotations, &tables->permutations[0]);
  BuildPermutationTables(8, tables->rotations, &tables->permutations[1]);
  BuildPermutationTables(16, tables->rotations, &tables->permutations[2]);
}
