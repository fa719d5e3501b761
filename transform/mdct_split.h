#ifndef MDCTGRAM_TRANSFORM_MDCT_SPLIT_H_
#define MDCTGRAM_TRANSFORM_MDCT_SPLIT_H_

// Shared state of the fast 4096-point MDCT: the tables that start-up builds
// and the split work arrays. Used by mdct_fast.cpp (plain code) and by the
// vector kernels, one translation unit per instruction set.

#include <cstdint>

#include "transform/mdct.h"

namespace mdct_split {

constexpr int kLog2 = kMdctLog2;
constexpr int kN = 1 << kLog2;
constexpr int kQ = kN / 4;  // complex points of the FFT
constexpr int kH = kN / 8;
constexpr int kFftLog2 = kLog2 - 2;
constexpr int kMaxLanes = 16;
constexpr int kMaxSmallStages = 4;

struct SharedTables {
  // c_j and s_j for j = 0 ... 1023: the twiddle table's entries, negated back.
  alignas(64) float cos_j[kQ];
  alignas(64) float sin_j[kQ];
  // The FFT's twiddles: the stage with half h uses [h + j], j < h, as the
  // recurrence produces them.
  alignas(64) float stage_wr[kQ];
  alignas(64) float stage_wi[kQ];
  // How k relates to its 10-bit reversal r: all ones where k < r (resp.
  // k > r), else 0. Selects the reordering's arithmetic per element.
  alignas(64) int32_t k_below_r[kQ];
  alignas(64) int32_t k_above_r[kQ];
  alignas(64) int32_t bit_reversed[kQ];
  float scale_g;
};

// Small stages 1 and 2 find their pairs side by side within 128-bit chunks
// and bring them together with shuffles; the others permute across vectors.
constexpr bool ShuffledSmallStage(int stage) {
  return stage == 1 || stage == 2;
}

// The permutations a vector of `lanes` floats needs. A block is 2 * lanes
// consecutive elements held in two vectors; a permutation index below
// `lanes` picks a lane of the first vector, from `lanes` on of the second.
// The FFT stages with half < lanes run inside a block: log2(lanes) of them.
struct WidthTables {
  // Before small stage s the block's pair is permuted (or shuffled) so that
  // the first vector holds the p elements and the second their q = p + half.
  alignas(64) int32_t to_p[kMaxSmallStages][kMaxLanes];
  alignas(64) int32_t to_q[kMaxSmallStages][kMaxLanes];
  alignas(64) float wr[kMaxSmallStages][kMaxLanes];
  alignas(64) float wi[kMaxSmallStages][kMaxLanes];
  // After the last one: the block in natural order, first and second vector.
  alignas(64) int32_t to_natural[2][kMaxLanes];
  // Transpose rounds: swap groups of lanes/2, ..., 4 lanes between rows.
  alignas(64) int32_t swap_low[kMaxSmallStages][kMaxLanes];
  alignas(64) int32_t swap_high[kMaxSmallStages][kMaxLanes];
  // Bit reversal of the block index (1024 / (2 lanes) blocks).
  int32_t block_reversed[kQ / 16];
  // Bit reversal of the element index within a block.
  int32_t element_reversed[2 * kMaxLanes];
  // Pre-rotation: even elements, and odd ones backwards, of 2 * lanes.
  alignas(64) int32_t even[kMaxLanes];
  alignas(64) int32_t odd_backwards[kMaxLanes];
  // Post-rotation: even results of one block interleaved with the odd
  // results of its mirror, backwards; first and second vector.
  alignas(64) int32_t interleave[2][kMaxLanes];
};

struct WorkArrays {
  alignas(64) float re[kQ];
  alignas(64) float im[kQ];
  // reversed[k] = work[rev10(k)].
  alignas(64) float reversed_re[kQ];
  alignas(64) float reversed_im[kQ];
};

extern SharedTables shared;
extern WidthTables width_avx2;
extern WidthTables width_avx512;
extern WorkArrays work;

// The vector kernels; each exists only where the compiler supports it.
// MdctLowerHalf* write coefficients 0 ... 1023 only.
void MdctForwardAvx2(const float* frame, float* out);
void MdctForwardAvx512(const float* frame, float* out);
void MdctLowerHalfAvx2(const float* frame, float* out);
void MdctLowerHalfAvx512(const float* frame, float* out);

}  // namespace mdct_split

#endif  // MDCTGRAM_TRANSFORM_MDCT_SPLIT_H_
