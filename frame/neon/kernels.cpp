// The kernels on NEON (aarch64): the templates instantiated with the Neon
// traits. This file alone is compiled for NEON. The quantiser works from
// the cell table (NEON has no gather: each lane's cell is loaded on its
// own).

#include "frame/neon/traits.h"
#include "frame/path.h"
#include "frame/templates/deep_quantiser.h"
#include "frame/templates/mdct.h"
#include "frame/templates/quantiser.h"
#include "frame/templates/window.h"

void WindowNeon(const WindowTable& table, const int16_t* samples, float* frame) {
  WindowVector<Neon>(table, samples, frame);
}

// Flattened: with every step of the pass inlined here, the compiler sees
// that the tables and the work arrays are the two objects passed in, and
// keeps their addresses and the twiddles as it would for fixed arrays.
__attribute__((flatten)) void MdctNeon(const MdctTables& tables, MdctScratch& scratch,
                                       const float* frame, float* coefficients) {
  mdct_kernels::MdctPass<Neon>(tables, scratch.split).LowerHalf(frame, coefficients);
}

__attribute__((flatten)) void MdctWholeNeon(const MdctTables& tables, MdctScratch& scratch,
                                            const float* frame, float* coefficients) {
  mdct_kernels::MdctPass<Neon>(tables, scratch.split).Whole(frame, coefficients);
}

void QuantiseNeon(const QuantiserTables& tables, const float* coefficients, uint8_t* row) {
  QuantiseRowByCells<Neon>(tables, coefficients, row);
}

void QuantiseDeepNeon(const QuantiserTables& tables, const float* coefficients, uint16_t* deep) {
  QuantiseDeepRowBySeries<Neon>(tables, coefficients, deep);
}
