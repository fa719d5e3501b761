/*
 * Builds and holds the quantiser's state: the log factor, each level's threshold and the tables
 * the kernels read. QuantiseCoefficient is the definition, through RoundedLog. From it,
 * BuildQuantiser finds the thresholds by bisection and then the cell table, so that
 * QuantiseCoefficientByTable gives the same levels without a logarithm.
 */
#include "driver/quantiser.h"

#include <cmath>
#include <cstdlib>

#include "driver/float_bits.h"
#include "driver/frame_constants.h"
#include "driver/quantiser_tables.h"
#include "transform/rounded_math.h"

namespace quantiser {

Tables tables;

}  // namespace quantiser

using namespace quantiser;  // NOLINT(google-build-using-namespace): this file builds them

namespace {

// Set by BuildQuantiser; while it is still 0, every coefficient gets level 0.
int log_factor = 0;
uint32_t threshold_bits[kLevels];  // [level] for level = 1 ... 255

// Smallest non-negative float whose level is at least `level`.
uint32_t FindThreshold(int level) {
  uint32_t low = 0;            // level(low) < level
  uint32_t high = 0x7f800000;  // infinity: level 255
  // Bisects on bit patterns, which grow with the value for non-negative floats. The loop keeps
  // level(low) below `level` and level(high) at least `level`.
  while (high - low > 1) {
    const uint32_t middle = low + (high - low) / 2;
    if (QuantiseCoefficient(FloatOf(middle)) >= level) {
      high = middle;
    } else {
      low = middle;
    }
  }
  return high;
}

void BuildCellTable() {
  for (int level = 1; level < kLevels; ++level) threshold_bits[level] = FindThreshold(level);
  for (int cell = 0; cell < kCells; ++cell) {
    // Each entry packs the level at the cell's first pattern above kLevelShift with the offset of
    // the one threshold inside the cell, or kNoThreshold where none falls there.
    const uint32_t start = (kFirstCell + cell) << kCellShift;
    const uint32_t end = start + kNoThreshold;
    const uint32_t level_at_start = QuantiseCoefficient(FloatOf(start));
    uint32_t low_bits = kNoThreshold;
    for (int level = 1; level < kLevels; ++level) {
      if (threshold_bits[level] <= start || threshold_bits[level] >= end) continue;
      if (low_bits != kNoThreshold) std::abort();  // two thresholds in one cell
      low_bits = threshold_bits[level] - start;
    }
    tables.cell_entries[cell] = level_at_start << kLevelShift | low_bits;
  }
}

void BuildSeriesTables() {
  for (int i = 0; i < kSeriesCells; ++i) {
    // m0 is the midpoint of the i-th of kSeriesCells equal steps in [1, 2).
    const double m0 = 1.0 + (i + 0.5) / kSeriesCells;
    tables.inverse_m0[i] = static_cast<float>(1.0 / m0);
    // -ln of the rounded inverse, so that its rounding cancels out.
    tables.log_m0[i] = static_cast<float>(-std::log(static_cast<double>(tables.inverse_m0[i])));
  }
}

inline uint32_t ClampBits(uint32_t magnitude_bits) {
  return magnitude_bits < kOneBits
             ? kOneBits
             : (magnitude_bits > kBelow256Bits ? kBelow256Bits : magnitude_bits);
}

}  // namespace

void BuildQuantiser() {
  // About 32 steps per doubling; the integer 46 gives 31.88.
  log_factor = static_cast<int>(std::nearbyint(32.0 / std::log(2.0)));
  tables.log_factor = static_cast<float>(log_factor);
  BuildSeriesTables();
  // Last, because the thresholds come from QuantiseCoefficient, which reads the log_factor set
  // above.
  BuildCellTable();
}

int LogFactor() {
  return log_factor;
}

uint8_t LevelFromLogValue(float v) {
  // Test the range before converting to an integer: v may be minus infinity.
  if (!(v > 0.0f)) return 0;
  const float rounded = std::nearbyint(v);  // ties to even
  return rounded >= 255.0f ? 255 : static_cast<uint8_t>(rounded);
}

uint8_t QuantiseCoefficient(float coefficient) {
  const float magnitude = std::fabs(coefficient);
  const float log_magnitude = RoundedLog(magnitude);  // -inf for 0
  // For example, a magnitude of e gives v = 46, level 46; a magnitude of 1 gives v = 0, level 0.
  const float v = static_cast<float>(log_factor) * log_magnitude;
  return LevelFromLogValue(v);
}

void QuantiseRow(const float* coefficients, uint8_t* row) {
  for (int b = 0; b < kBinsPerRow; ++b) row[b] = QuantiseCoefficient(coefficients[b]);
}

float LevelThreshold(int level) {
  return FloatOf(threshold_bits[level]);
}

uint8_t QuantiseCoefficientByTable(float coefficient) {
  // Drops the sign bit and clamps the magnitude into the range the cells cover, from kOneBits to
  // kBelow256Bits.
  const uint32_t clamped = ClampBits(BitsOf(coefficient) & kMagnitudeMask);
  const uint32_t entry = tables.cell_entries[(clamped >> kCellShift) - kFirstCell];
  // Low bits at or past the cell's threshold offset mean one level above the cell's starting
  // level.
  const uint32_t past = (clamped & kLowMask) >= (entry & kThresholdMask) ? 1 : 0;
  return static_cast<uint8_t>((entry >> kLevelShift) + past);
}

void QuantiseRowPlain(const float* coefficients, uint8_t* row) {
  for (int b = 0; b < kBinsPerRow; ++b) row[b] = QuantiseCoefficientByTable(coefficients[b]);
}
