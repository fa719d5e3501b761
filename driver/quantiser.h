#ifndef MDCTGRAM_DRIVER_QUANTISER_H_
#define MDCTGRAM_DRIVER_QUANTISER_H_

#include <cstdint>

#include "platform/cpu_features.h"

// Steps per factor e: 32 / ln 2 rounded to an integer (46), computed once.
void BuildQuantiser();
int LogFactor();

// v to a bin: nearest integer, ties to even, clamped to 0 ... 255; any v
// below 0.5, minus infinity included, gives 0.
uint8_t BinFromLogValue(float v);

// One coefficient to one byte: v = 46 * ln|c| in single precision, rounded to
// the nearest integer (ties to even) and clamped to 0 ... 255. Zero gives 0.
uint8_t QuantiseCoefficient(float coefficient);

// bins[b] = QuantiseCoefficient(coefficients[b]) for b = 0 ... 1023.
void QuantiseRow(const float* coefficients, uint8_t* bins);

// The same bins without the double-precision logarithm. The bin is a step
// function of the magnitude that rises by one at each of 255 thresholds;
// BuildQuantiser finds them from QuantiseCoefficient itself. On the vector
// unit where there is one (AVX-512 estimates the logarithm and falls back to
// the thresholds where the estimate is close to a step).
uint8_t QuantiseCoefficientByTable(float coefficient);
void QuantiseRowFast(const float* coefficients, uint8_t* bins);

// The same on a chosen vector unit (one the processor has), for tests.
void QuantiseRowAt(VectorLevel level, const float* coefficients, uint8_t* bins);

// The smallest magnitude whose bin is at least `bin` (1 ... 255).
float BinThreshold(int bin);

#endif  // MDCTGRAM_DRIVER_QUANTISER_H_
