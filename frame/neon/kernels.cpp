// The kernels on NEON (aarch64): the templates instantiated with the Neon
// traits, in namespace neon. Every aarch64 processor has NEON, so nothing
// here needs a target of its own; the set is still sealed like the others
// (templates/prerequisites.h), its functions all its own. The quantiser
// works from the cell table (NEON has no gather: each lane's cell is loaded
// on its own).

#include <arm_neon.h>

#include "frame/templates/prerequisites.h"

namespace neon {

#include "frame/neon/traits.h"
#include "frame/templates/deep_quantiser.h"
#include "frame/templates/mdct.h"
#include "frame/templates/quantiser.h"
#include "frame/templates/window.h"

void Window(const WindowTable& table, const int16_t* samples, float* frame) {
  WindowVector<Neon>(table, samples, frame);
}

// Flattened: with every step of the pass inlined here, the compiler sees
// that the tables and the work arrays are the two objects passed in, and
// keeps their addresses and the twiddles as it would for fixed arrays.
__attribute__((flatten)) void Mdct(const MdctTables& tables, MdctScratch& scratch,
                                   const float* frame, float* coefficients) {
  MdctPass<Neon>(tables, scratch.split).LowerHalf(frame, coefficients);
}

__attribute__((flatten)) void MdctWhole(const MdctTables& tables, MdctScratch& scratch,
                                        const float* frame, float* coefficients) {
  MdctPass<Neon>(tables, scratch.split).Whole(frame, coefficients);
}

void Quantise(const QuantiserTables& tables, const float* coefficients, uint8_t* row) {
  QuantiseRowByCells<Neon>(tables, coefficients, row);
}

void QuantiseDeep(const QuantiserTables& tables, const float* coefficients, uint16_t* deep) {
  QuantiseDeepRowBySeries<Neon>(tables, coefficients, deep);
}

}  // namespace neon
