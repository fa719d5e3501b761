#ifndef MDCTGRAM_FRAME_QUANTISER_H_
#define MDCTGRAM_FRAME_QUANTISER_H_

// Each coefficient of a row becomes one byte, its level: 46 ln |c| rounded
// to the nearest integer and clamped to 0 ... 255. Level is the brightness
// of one bin (one column of the row).

#include <cstdint>

#include "frame/float_bits.h"
#include "frame/quantiser_tables.h"

// The log factor, 32 / ln 2 rounded to an integer: 46.
int LogFactor();

// v to a level: nearest integer, ties to even, clamped to 0 ... 255; any v
// below 0.5, minus infinity included, gives 0.
uint8_t LevelFromLogValue(float v);

// The definition: v = log_factor * ln|c| in single precision, then its level.
uint8_t QuantiseCoefficient(float coefficient, float log_factor);

// Builds the tables: the log factor, and the level as a step function of
// the magnitude that rises by one at each of 255 thresholds, found from
// QuantiseCoefficient itself.
void BuildQuantiserTables(QuantiserTables* tables);

// The smallest magnitude whose level is at least `level` (1 ... 255).
float LevelThreshold(const QuantiserTables& tables, int level);

// The definition's level from the table, without the logarithm: the
// magnitude's bits clamped into [1, 256), its cell's entry, and one step up
// where the magnitude has reached the cell's threshold. Inline: the scalar
// kernel runs it for every coefficient.
inline uint8_t QuantiseCoefficientByTable(const QuantiserTables& tables, float coefficient) {
  const uint32_t magnitude = BitsOf(coefficient) & kMagnitudeMask;
  const uint32_t clamped =
      magnitude < kOneBits ? kOneBits : (magnitude > kBelow256Bits ? kBelow256Bits : magnitude);
  const uint32_t entry = tables.cell_entries[(clamped >> kCellShift) - kFirstCell];
  const uint32_t past = (clamped & kLowMask) >= (entry & kThresholdMask) ? 1 : 0;
  return static_cast<uint8_t>((entry >> kLevelShift) + past);
}

// QuantiseCoefficientByTable as a function of its own, for the kernels
// compiled for an instruction set: they call no inline function that other
// objects define too (one copy of it, compiled for the set, could serve
// every caller).
uint8_t QuantiseCoefficientOutOfLine(const QuantiserTables& tables, float coefficient);

// The deep level of a coefficient, which keeps every level the 8-bit one
// clamps away: 0 where the coefficient is exactly zero (of either sign),
// otherwise kDeepLevelOfOne + v, v = log_factor * ln|c| rounded to the
// nearest integer (ties to even) without the clamp. Every finite nonzero
// float lands in 28,017 ... 36,849. Where the deep level D is not 0, the
// 8-bit level is D - kDeepLevelOfOne clamped to 0 ... 255; where it is 0,
// the 8-bit level is 0 too.
constexpr int kDeepLevelOfOne = 32768;  // |c| = 1: ln 1 = 0
uint16_t DeepLevel(float coefficient, float log_factor);

// The definition for a row of deep levels: deep[b] = DeepLevel(coefficients[b])
// for the 2048 coefficients.
void QuantiseDeepByDefinition(const QuantiserTables& tables, const float* coefficients,
                              uint16_t* deep);

// The definition for a row: row[b] = QuantiseCoefficient(coefficients[b])
// for the 1024 bins.
void QuantiseByDefinition(const QuantiserTables& tables, const float* coefficients, uint8_t* row);

#endif  // MDCTGRAM_FRAME_QUANTISER_H_
