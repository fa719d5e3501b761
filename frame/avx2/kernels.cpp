// The kernels on AVX2: the templates instantiated with the Avx2 traits. This
// file alone is compiled for AVX2, and its functions run only where the
// processor has it (see path.cpp). The quantiser works from the cell table,
// with gathers.

#include "frame/avx2/traits.h"
#include "frame/path.h"
#include "frame/templates/deep_quantiser.h"
#include "frame/templates/mdct.h"
#include "frame/templates/quantiser.h"
#include "frame/templates/window.h"

void WindowAvx2(const WindowTable& table, const int16_t* samples, float* frame) {
  WindowVector<Avx2>(table, samples, frame);
}

// Flattened: with every step of the pass inlined here, the compiler sees
// that the tables and the work arrays are the two objects passed in, and
// keeps their addresses and the twiddles as it would for fixed arrays.
__attribute__((flatten)) void MdctAvx2(const MdctTables& tables, MdctScratch& scratch,
                                       const float* frame, float* coefficients) {
  mdct_kernels::MdctPass<Avx2>(tables, scratch.split).LowerHalf(frame, coefficients);
}

__attribute__((flatten)) void MdctWholeAvx2(const MdctTables& tables, MdctScratch& scratch,
                                            const float* frame, float* coefficients) {
  mdct_kernels::MdctPass<Avx2>(tables, scratch.split).Whole(frame, coefficients);
}

void QuantiseAvx2(const QuantiserTables& tables, const float* coefficients, uint8_t* row) {
  QuantiseRowByCells<Avx2>(tables, coefficients, row);
}

void QuantiseDeepAvx2(const QuantiserTables& tables, const float* coefficients, uint16_t* deep) {
  QuantiseDeepRowBySeries<Avx2>(tables, coefficients, deep);
}
