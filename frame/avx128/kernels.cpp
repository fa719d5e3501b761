// The kernels on AVX with 128-bit vectors: the templates instantiated with
// the Avx128 traits. This file alone is compiled for AVX, and its functions
// run only where the processor has it (see path.cpp).

#include "frame/avx128/traits.h"
#include "frame/path.h"
#include "frame/templates/deep_quantiser.h"
#include "frame/templates/mdct.h"
#include "frame/templates/quantiser.h"
#include "frame/templates/window.h"

void WindowAvx128(const WindowTable& table, const int16_t* samples, float* frame) {
  WindowVector<Avx128>(table, samples, frame);
}

// Flattened: with every step of the pass inlined here, the compiler sees
// that the tables and the work arrays are the two objects passed in, and
// keeps their addresses and the twiddles as it would for fixed arrays.
__attribute__((flatten)) void MdctAvx128(const MdctTables& tables, MdctScratch& scratch,
                                         const float* frame, float* coefficients) {
  mdct_kernels::MdctPass<Avx128>(tables, scratch.split).LowerHalf(frame, coefficients);
}

__attribute__((flatten)) void MdctWholeAvx128(const MdctTables& tables, MdctScratch& scratch,
                                              const float* frame, float* coefficients) {
  mdct_kernels::MdctPass<Avx128>(tables, scratch.split).Whole(frame, coefficients);
}

void QuantiseAvx128(const QuantiserTables& tables, const float* coefficients, uint8_t* row) {
  QuantiseRowByCells<Avx128>(tables, coefficients, row);
}

void QuantiseSeriesAvx128(const QuantiserTables& tables, const float* coefficients, uint8_t* row) {
  QuantiseRowBySeries<Avx128>(tables, coefficients, row);
}

void QuantiseDeepAvx128(const QuantiserTables& tables, const float* coefficients,
                        uint16_t* deep) {
  QuantiseDeepRowBySeries<Avx128>(tables, coefficients, deep);
}
