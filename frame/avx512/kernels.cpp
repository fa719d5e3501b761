// The kernels on AVX-512: the templates instantiated with the Avx512 traits,
// in namespace avx512. Only the functions of that namespace are compiled for
// AVX-512 (templates/prerequisites.h tells how the set is sealed), and they
// run only where the processor has it (see path.cpp). The quantiser works
// by the series estimate of the logarithm (its exponent, mantissa and
// 16-entry lookups are single instructions here).

#include "frame/templates/prerequisites.h"
#include "frame/x86_intrinsics.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512dq"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512dq")
#endif

namespace avx512 {

#include "frame/avx512/traits.h"
#include "frame/templates/deep_quantiser.h"
#include "frame/templates/mdct.h"
#include "frame/templates/quantiser.h"
#include "frame/templates/window.h"

void Window(const WindowTable& table, const int16_t* samples, float* frame) {
  WindowVector<Avx512>(table, samples, frame);
}

// Flattened: with every step of the pass inlined here, the compiler sees
// that the tables and the work arrays are the two objects passed in, and
// keeps their addresses and the twiddles as it would for fixed arrays.
__attribute__((flatten)) void Mdct(const MdctTables& tables, MdctScratch& scratch,
                                   const float* frame, float* coefficients) {
  MdctPass<Avx512>(tables, scratch.split).LowerHalf(frame, coefficients);
}

__attribute__((flatten)) void MdctWhole(const MdctTables& tables, MdctScratch& scratch,
                                        const float* frame, float* coefficients) {
  MdctPass<Avx512>(tables, scratch.split).Whole(frame, coefficients);
}

void Quantise(const QuantiserTables& tables, const float* coefficients, uint8_t* row) {
  QuantiseRowBySeries<Avx512>(tables, coefficients, row);
}

void QuantiseDeep(const QuantiserTables& tables, const float* coefficients, uint16_t* deep) {
  QuantiseDeepRowBySeries<Avx512>(tables, coefficients, deep);
}

}  // namespace avx512

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
