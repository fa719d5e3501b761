#ifndef MDCTGRAM_DRIVER_QUANTISER_H_
#define MDCTGRAM_DRIVER_QUANTISER_H_

#include <cstdint>

// Each coefficient of a row becomes one byte, its level: 46 ln |c| rounded
// to the nearest integer and clamped to 0 ... 255. Level is the brightness
// of one bin (one column of the row).

// Sets the log factor, 32 / ln 2 rounded to an integer (46), and builds the
// tables of the kernels. Runs once before any quantising.
void BuildQuantiser();
int LogFactor();

// v to a level: nearest integer, ties to even, clamped to 0 ... 255; any v
// below 0.5, minus infinity included, gives 0.
uint8_t LevelFromLogValue(float v);

// The definition: v = 46 * ln|c| in single precision, then its level.
uint8_t QuantiseCoefficient(float coefficient);

// row[b] = QuantiseCoefficient(coefficients[b]) for the 1024 bins.
void QuantiseRow(const float* coefficients, uint8_t* row);

// The smallest magnitude whose level is at least `level` (1 ... 255).
float LevelThreshold(int level);

// The same levels without the logarithm: the level is a step function of the
// magnitude that rises by one at each of 255 thresholds, which
// BuildQuantiser finds from QuantiseCoefficient itself.
uint8_t QuantiseCoefficientByTable(float coefficient);

// The kernels: the plain one over the table, and one per vector unit,
// defined where the build has that unit (see frame_path.cpp) and called only
// where the processor runs it.
void QuantiseRowPlain(const float* coefficients, uint8_t* row);
void QuantiseRowAvx2(const float* coefficients, uint8_t* row);
void QuantiseRowAvx512(const float* coefficients, uint8_t* row);
void QuantiseRowNeon(const float* coefficients, uint8_t* row);

#endif  // MDCTGRAM_DRIVER_QUANTISER_H_
