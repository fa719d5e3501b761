#ifndef MDCTGRAM_TRANSFORM_MDCT_KERNEL_TABLES_H_
#define MDCTGRAM_TRANSFORM_MDCT_KERNEL_TABLES_H_

// What the 4096-point MDCT kernels share: the tables start-up builds and the
// work arrays, real and imaginary parts apart so that a vector holds like
// values. Used by mdct_plain.cpp (which builds them) and by the kernel of
// each vector unit.

#include <cstdint>

namespace mdct_kernels {

constexpr int kLog2 = 12;
constexpr int kN = 1 << kLog2;  // frame length
constexpr int kQ = kN / 4;      // complex points of the FFT
constexpr int kH = kN / 8;
constexpr int kFftLog2 = kLog2 - 2;
constexpr int kMinLanes = 4;
constexpr int kMaxLanes = 16;
constexpr int kMaxSmallStages = 4;

struct RotationTables {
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
  float scale_g;  // sqrt(2/N)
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
struct PermutationTables {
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
  int32_t block_reversed[kQ / (2 * kMinLanes)];
  // Bit reversal of the element index within a block.
  int32_t element_reversed[2 * kMaxLanes];
  // Pre-rotation: even elements, and odd ones backwards, of 2 * lanes.
  alignas(64) int32_t even[kMaxLanes];
  alignas(64) int32_t odd_backwards[kMaxLanes];
  // Post-rotation: even results of one block interleaved with the odd
  // results of its mirror, backwards; first and second vector.
  alignas(64) int32_t interleave[2][kMaxLanes];
};

struct SplitWork {
  alignas(64) float re[kQ];
  alignas(64) float im[kQ];
  // reversed[k] = work[rev10(k)].
  alignas(64) float reversed_re[kQ];
  alignas(64) float reversed_im[kQ];
};

extern RotationTables rotations;
extern SplitWork work;

// The permutations for vectors of 4, 8 or 16 lanes.
const PermutationTables& PermutationsFor(int lanes);

}  // namespace mdct_kernels

#endif  // MDCTGRAM_TRANSFORM_MDCT_KERNEL_TABLES_H_
