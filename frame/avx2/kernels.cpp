// The kernels on AVX2: the templates instantiated with the Avx2 traits, in
// namespace avx2. Only the functions of that namespace are compiled for
// AVX2 (templates/prerequisites.h tells how the set is sealed), and they
// run only where the processor has it (see path.cpp). The quantiser works
// from the cell table, with gathers.

#include "frame/templates/prerequisites.h"
#include "frame/x86_intrinsics.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace avx2 {

#include "frame/avx2/traits.h"
#include "frame/templates/deep_quantiser.h"
#include "frame/templates/mdct.h"
#include "frame/templates/quantiser.h"
#include "frame/templates/window.h"

void Window(const WindowTable& table, const int16_t* samples, float* frame) {
  WindowVector<Avx2>(table, samples, frame);
}

// Flattened: with every step of the pass inlined here, the compiler sees
// that the tables and the work arrays are the two objects passed in, and
// keeps their addresses and the twiddles as it would for fixed arrays.
__attribute__((flatten)) void Mdct(const MdctTables& tables, MdctScratch& scratch,
                                   const float* frame, float* coefficients) {
  MdctPass<Avx2>(tables, scratch.split).LowerHalf(frame, coefficients);
}

__attribute__((flatten)) void MdctWhole(const MdctTables& tables, MdctScratch& scratch,
                                        const float* frame, float* coefficients) {
  MdctPass<Avx2>(tables, scratch.split).Whole(frame, coefficients);
}

void Quantise(const QuantiserTables& tables, const float* coefficients, uint8_t* row) {
  QuantiseRowByCells<Avx2>(tables, coefficients, row);
}

void QuantiseDeep(const QuantiserTables& tables, const float* coefficients, uint16_t* deep) {
  QuantiseDeepRowBySeries<Avx2>(tables, coefficients, deep);
}

}  // namespace avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
