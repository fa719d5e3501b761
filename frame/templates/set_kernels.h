#ifndef MDCTGRAM_FRAME_TEMPLATES_SET_KERNELS_H_
#define MDCTGRAM_FRAME_TEMPLATES_SET_KERNELS_H_

// One instruction set's kernels (frame/set_kernels.h), defined from the
// templates with the set's traits. A set's kernels.cpp includes this file
// inside the set's namespace, after its traits and a `using Traits = ...`
// naming them (see prerequisites.h for how a set is sealed). Whether the
// image's quantiser works from the cell table (with a gather, or one load
// per lane) or by the series estimate is the traits' kQuantisesBySeries.

#include "frame/set_kernels.h"
#include "frame/templates/deep_quantiser.h"
#include "frame/templates/mdct.h"
#include "frame/templates/mdct_four_lanes.h"
#include "frame/templates/quantiser.h"
#include "frame/templates/window.h"

void Window(const WindowTable& table, const int16_t* samples, float* frame) {
  WindowVector<Traits>(table, samples, frame);
}

// The MDCT's schedule for the set: the 4-lane one where the set asks for
// two stages per pass (mdct_four_lanes.h), else the shared one (mdct.h).
using SetMdctPass =
    std::conditional_t<WithTwoStagesPerPass<Traits>(), FourLaneMdctPass<Traits>, MdctPass<Traits>>;

// Flattened: with every step of the pass inlined here, the compiler sees
// that the tables and the work arrays are the two objects passed in, and
// keeps their addresses and the twiddles as it would for fixed arrays.
__attribute__((flatten)) void Mdct(const MdctTables& tables, MdctScratch& scratch,
                                   const float* frame, float* coefficients) {
  SetMdctPass(tables, scratch.split).LowerHalf(frame, coefficients);
}

__attribute__((flatten)) void MdctWhole(const MdctTables& tables, MdctScratch& scratch,
                                        const float* frame, float* coefficients) {
  SetMdctPass(tables, scratch.split).Whole(frame, coefficients);
}

// A template, so that only the quantiser the set uses is instantiated.
template <class V>
inline void QuantiseRowOfSet(const QuantiserTables& tables, const float* coefficients,
                             uint8_t* row) {
  if constexpr (V::kQuantisesBySeries) {
    QuantiseRowBySeries<V>(tables, coefficients, row);
  } else {
    QuantiseRowByCells<V>(tables, coefficients, row);
  }
}

void Quantise(const QuantiserTables& tables, const float* coefficients, uint8_t* row) {
  QuantiseRowOfSet<Traits>(tables, coefficients, row);
}

void QuantiseDeep(const QuantiserTables& tables, const float* coefficients, uint16_t* deep) {
  QuantiseDeepRowBySeries<Traits>(tables, coefficients, deep);
}

#endif  // MDCTGRAM_FRAME_TEMPLATES_SET_KERNELS_H_
