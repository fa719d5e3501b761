#ifndef MDCTGRAM_FRAME_QUANTISER_TABLES_H_
#define MDCTGRAM_FRAME_QUANTISER_TABLES_H_

// The quantiser's tables, built once by BuildQuantiserTables and read by
// the kernels.
//
// The table works on the bits of |c|: for non-negative floats the order of
// the bit patterns is the order of the values. Every threshold lies in
// [1, 256). Cut that range into cells of 1/64 of an octave (the top six
// mantissa bits); the thresholds are a factor e^(1/46) = 1.022 apart, more
// than a cell's width of at most 1/64, so a cell holds at most one. A cell's
// entry packs the level at its start and the low bits of its threshold:
//   entry = level << 18 | threshold & 0x1ffff    (or | 0x20000 for none)
// Magnitudes are clamped into [1, 256) first: below 1 the level is 0 and
// from 256 up it is 255, which the end cells give.

#include <cstdint>

constexpr int kLevels = 256;
constexpr uint32_t kMagnitudeMask = 0x7fffffff;  // clears the sign bit
constexpr uint32_t kOneBits = 0x3f800000;        // 1.0f
constexpr uint32_t kBelow256Bits = 0x437fffff;   // largest float below 256
constexpr int kCellShift = 17;
constexpr uint32_t kLowMask = (1u << kCellShift) - 1;
constexpr uint32_t kNoThreshold = 1u << kCellShift;
constexpr int kLevelShift = 18;
constexpr uint32_t kThresholdMask = (1u << kLevelShift) - 1;
constexpr uint32_t kFirstCell = kOneBits >> kCellShift;
constexpr int kCells = ((kBelow256Bits >> kCellShift) - kFirstCell) + 1;  // 512

// The series estimate of the logarithm (QuantiseRowBySeries): per cell of
// 1/16 of an octave, the inverse of its centre m0 and -ln of that inverse.
constexpr int kSeriesCells = 16;
constexpr int kSeriesCellShift = 19;  // the top four mantissa bits

struct QuantiserTables {
  alignas(64) uint32_t cell_entries[kCells];
  alignas(64) float inverse_m0[kSeriesCells];
  alignas(64) float log_m0[kSeriesCells];
  float log_factor;  // 46
  // The deep quantiser's log_factor * ln 2 (31.88...) in two parts: the
  // high one has 16 significant bits, so its product with any exponent of
  // a float (|e| < 2^8) is exact; the low one is the rest, rounded.
  float factor_ln2_high;
  float factor_ln2_low;
  uint32_t threshold_bits[kLevels];  // [level] for level = 1 ... 255
};

#endif  // MDCTGRAM_FRAME_QUANTISER_TABLES_H_
