#include "frame/quantiser.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "frame/constants.h"
#include "frame/float_bits.h"
#include "frame/rounded_math.h"

namespace {

// Smallest non-negative float whose level is at least `level`.
uint32_t FindThreshold(int level, float log_factor) {
  uint32_t low = 0;            // level(low) < level
  uint32_t high = 0x7f800000;  // infinity: level 255
  while (high - low > 1) {
    const uint32_t middle = low + (high - low) / 2;
    if (QuantiseCoefficient(FloatOf(middle), log_factor) >= level) {
      high = middle;
    } else {
      low = middle;
    }
  }
  return high;
}

// The cell table's premise, that no cell holds two thresholds, follows from
// the thresholds' spacing (see quantiser_tables.h); a build that broke it
// would make wrong levels, so it stops here instead.
[[noreturn]] void CellHoldsTwoThresholds(int cell) {
  std::fprintf(stderr, "mdctgram: quantiser cell %d holds two level thresholds\n", cell);
  std::abort();
}

void BuildCellTable(QuantiserTables* tables) {
  for (int level = 1; level < kLevels; ++level) {
    tables->threshold_bits[level] = FindThreshold(level, tables->log_factor);
  }
  for (int cell = 0; cell < kCells; ++cell) {
    const uint32_t start = (kFirstCell + cell) << kCellShift;
    const uint32_t end = start + kNoThreshold;
    const uint32_t level_at_start = QuantiseCoefficient(FloatOf(start), tables->log_factor);
    uint32_t low_bits = kNoThreshold;
    for (int level = 1; level < kLevels; ++level) {
      const uint32_t threshold = tables->threshold_bits[level];
      if (threshold <= start || threshold >= end) continue;
      if (low_bits != kNoThreshold) CellHoldsTwoThresholds(cell);
      low_bits = threshold - start;
    }
    tables->cell_entries[cell] = level_at_start << kLevelShift | low_bits;
  }
}

// 16 significant bits of a value in [16, 32): 5 above the point, 11 below.
constexpr int kFactorLn2FractionBits = 11;

void BuildSeriesTables(QuantiserTables* tables) {
  const double factor_ln2 = tables->log_factor * std::log(2.0);
  const double high = std::ldexp(std::nearbyint(std::ldexp(factor_ln2, kFactorLn2FractionBits)),
                                 -kFactorLn2FractionBits);
  tables->factor_ln2_high = static_cast<float>(high);
  tables->factor_ln2_low = static_cast<float>(factor_ln2 - high);
  for (int i = 0; i < kSeriesCells; ++i) {
    const double m0 = 1.0 + (i + 0.5) / kSeriesCells;
    tables->inverse_m0[i] = static_cast<float>(1.0 / m0);
    // -ln of the rounded inverse, so that its rounding cancels out.
    tables->log_m0[i] = static_cast<float>(-std::log(static_cast<double>(tables->inverse_m0[i])));
  }
}

}  // namespace

int LogFactor() {
  // About 32 steps per doubling; the integer 46 gives 31.88.
  return static_cast<int>(std::nearbyint(32.0 / std::log(2.0)));
}

uint8_t LevelFromLogValue(float v) {
  // Test the range before converting to an integer: v may be minus infinity.
  if (!(v > 0.0f)) return 0;
  const float rounded = std::nearbyint(v);  // ties to even
  return rounded >= 255.0f ? 255 : static_cast<uint8_t>(rounded);
}

uint8_t QuantiseCoefficient(float coefficient, float log_factor) {
  const float magnitude = std::fabs(coefficient);
  const float log_magnitude = RoundedLog(magnitude);  // -inf for 0
  const float v = log_factor * log_magnitude;
  return LevelFromLogValue(v);
}

uint16_t DeepLevel(float coefficient, float log_factor) {
  const float magnitude = std::fabs(coefficient);
  if (magnitude == 0.0f) return 0;
  const float v = log_factor * RoundedLog(magnitude);
  return static_cast<uint16_t>(kDeepLevelOfOne + static_cast<int>(std::nearbyint(v)));
}

void BuildQuantiserTables(QuantiserTables* tables) {
  tables->log_factor = static_cast<float>(LogFactor());
  tables->threshold_bits[0] = 0;
  BuildSeriesTables(tables);
  BuildCellTable(tables);
}

float LevelThreshold(const QuantiserTables& tables, int level) {
  return FloatOf(tables.threshold_bits[level]);
}

uint8_t QuantiseCoefficientOutOfLine(const QuantiserTables& tables, float coefficient) {
  return QuantiseCoefficientByTable(tables, coefficient);
}

void QuantiseByDefinition(const QuantiserTables& tables, const float* coefficients, uint8_t* row) {
  for (int b = 0; b < kBinsPerRow; ++b)
    row[b] = QuantiseCoefficient(coefficients[b], tables.log_factor);
}

void QuantiseDeepByDefinition(const QuantiserTables& tables, const float* coefficients,
                              uint16_t* deep) {
  for (int b = 0; b < kDeepRowLength; ++b) deep[b] = DeepLevel(coefficients[b], tables.log_factor);
}
