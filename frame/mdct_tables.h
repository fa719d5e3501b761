#ifndef MDCTGRAM_FRAME_MDCT_TABLES_H_
#define MDCTGRAM_FRAME_MDCT_TABLES_H_

// What the frame's MDCT needs besides the frame: the tables built once at
// start-up (the twiddle table, and what the kernels derive from it) and the
// scratch storage of one conversion.
//
// The kernels compute coefficients 0 ... 1023 of the 4096-point MDCT with
// the bits of the definition (MdctForward): the same single-precision
// operations on the same operands. Three differences of form, none of value:
//  - the FFT's twiddle recurrence runs once at start-up, not per call (the
//    same chain of operations, so the same values);
//  - the FFT works on separate arrays of real and imaginary parts, so that a
//    vector holds like values;
//  - the bit-reversal exchanges happen inside post-rotation, on each element
//    as it is read (in the 4-lane schedule, inside the bit reversal, a
//    pair of elements at a time; see templates/mdct_four_lanes.h).
// Each kernel writes out[0 ... 1023] and nothing from out[1024] on.

#include <cstdint>

#include "frame/complex_f32.h"
#include "frame/constants.h"
#include "frame/mdct.h"

namespace mdct_kernels {

constexpr int kLog2 = kFrameLog2;
constexpr int kN = kFrameLength;
constexpr int kQ = kFftPoints;  // complex points of the FFT
constexpr int kH = kQ / 2;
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
// A table, not a function: the kernels compiled for an instruction set call
// no function that other objects also define (a constant has a copy in each).
constexpr bool kShuffledSmallStage[kMaxSmallStages] = {false, true, true, false};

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
  // reversed[k] = work[rev10(k)] (not used where the reversal exchanges in
  // place, see templates/mdct_four_lanes.h).
  alignas(64) float reversed_re[kQ];
  alignas(64) float reversed_im[kQ];
};

}  // namespace mdct_kernels

// Built once by BuildMdctTables, read-only afterwards.
struct MdctTables {
  TwiddleTable twiddles;
  mdct_kernels::RotationTables rotations;
  mdct_kernels::PermutationTables permutations[3];  // for 4, 8 and 16 lanes

  // Which of `permutations` serves vectors of 4, 8 or 16 lanes.
  static constexpr int PermutationsIndex(int lanes) {
    return lanes == 4 ? 0 : (lanes == 8 ? 1 : 2);
  }
  // The permutations for vectors of 4, 8 or 16 lanes.
  const mdct_kernels::PermutationTables& ForLanes(int lanes) const {
    return permutations[PermutationsIndex(lanes)];
  }
};

// The twiddle table first, then the kernels' tables from it.
void BuildMdctTables(MdctTables* tables);

// The MDCT's scratch storage: every call overwrites it.
struct MdctScratch {
  alignas(64) ComplexF32 MdctWork[kMdctWorkSize];
  mdct_kernels::SplitWork split;  // the kernels'
};

#endif  // MDCTGRAM_FRAME_MDCT_TABLES_H_
