// The kernels on AVX with 128-bit vectors: the templates instantiated with
// the Avx128 traits, in namespace avx128. Only the functions of that
// namespace are compiled for AVX (templates/prerequisites.h tells how the
// set is sealed), and they run only where the processor has it (see
// path.cpp). The compiler is asked to prefer 128-bit vectors where it
// vectorises on its own, too. The quantiser works from the cell table, with
// four loads for a gather.

#include "frame/templates/prerequisites.h"
#include "frame/x86_intrinsics.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx", "prefer-vector-width=128")
#endif

namespace avx128 {

#include "frame/avx128/traits.h"
#include "frame/templates/deep_quantiser.h"
#include "frame/templates/mdct.h"
#include "frame/templates/quantiser.h"
#include "frame/templates/window.h"

void Window(const WindowTable& table, const int16_t* samples, float* frame) {
  WindowVector<Avx128>(table, samples, frame);
}

// Flattened: with every step of the pass inlined here, the compiler sees
// that the tables and the work arrays are the two objects passed in, and
// keeps their addresses and the twiddles as it would for fixed arrays.
__attribute__((flatten)) void Mdct(const MdctTables& tables, MdctScratch& scratch,
                                   const float* frame, float* coefficients) {
  MdctPass<Avx128>(tables, scratch.split).LowerHalf(frame, coefficients);
}

__attribute__((flatten)) void MdctWhole(const MdctTables& tables, MdctScratch& scratch,
                                        const float* frame, float* coefficients) {
  MdctPass<Avx128>(tables, scratch.split).Whole(frame, coefficients);
}

void Quantise(const QuantiserTables& tables, const float* coefficients, uint8_t* row) {
  QuantiseRowByCells<Avx128>(tables, coefficients, row);
}

void QuantiseDeep(const QuantiserTables& tables, const float* coefficients, uint16_t* deep) {
  QuantiseDeepRowBySeries<Avx128>(tables, coefficients, deep);
}

}  // namespace avx128

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
