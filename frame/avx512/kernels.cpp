// The kernels on AVX-512: the templates instantiated with the Avx512 traits.
// This file alone is compiled for AVX-512, and its functions run only where
// the processor has it (see path.cpp). The quantiser works by the series
// estimate of the logarithm (its exponent, mantissa and 16-entry lookups are
// single instructions here).

#include "frame/avx512/traits.h"
#include "frame/path.h"
#include "frame/templates/deep_quantiser.h"
#include "frame/templates/mdct.h"
#include "frame/templates/quantiser.h"
#include "frame/templates/window.h"

void WindowAvx512(const WindowTable& table, const int16_t* samples, float* frame) {
  WindowVector<Avx512>(table, samples, frame);
}

// Flattened: with every step of the pass inlined here, the compiler sees
// that the tables and the work arrays are the two objects passed in, and
// keeps their addresses and the twiddles as it would for fixed arrays.
__attribute__((flatten)) void MdctAvx512(const MdctTables& tables, MdctScratch& scratch,
                                         const float* frame, float* coefficients) {
  mdct_kernels::MdctPass<Avx512>(tables, scratch.split).LowerHalf(frame, coefficients);
}

__attribute__((flatten)) void MdctWholeAvx512(const MdctTables& tables, MdctScratch& scratch,
                                              const float* frame, float* coefficients) {
  mdct_kernels::MdctPass<Avx512>(tables, scratch.split).Whole(frame, coefficients);
}

void QuantiseAvx512(const QuantiserTables& tables, const float* coefficients, uint8_t* row) {
  QuantiseRowBySeries<Avx512>(tables, coefficients, row);
}

void QuantiseDeepAvx512(const QuantiserTables& tables, const float* coefficients, uint16_t* deep) {
  QuantiseDeepRowBySeries<Avx512>(tables, coefficients, deep);
}
