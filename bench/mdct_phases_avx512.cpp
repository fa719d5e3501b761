// The AVX-512 MDCT kernel's phases, one function each. This file alone is
// compiled for AVX-512; mdct_phases_bench.cpp calls it only where the
// processor has it.

#include "bench/mdct_phases.h"
#include "frame/avx512/traits.h"
#include "frame/templates/mdct.h"

namespace {

using Pass = mdct_kernels::MdctPass<Avx512>;

}  // namespace

void PreRotateAndFirstStagesAvx512(const MdctTables& tables, MdctScratch& scratch,
                                   const float* frame) {
  Pass(tables, scratch.split).PreRotateAndFirstStages(frame);
}

void MiddleStagesAvx512(const MdctTables& tables, MdctScratch& scratch) {
  Pass(tables, scratch.split).MiddleStages();
}

void LastStagesAvx512(const MdctTables& tables, MdctScratch& scratch) {
  Pass(tables, scratch.split).LastStages();
}

void ReverseAvx512(const MdctTables& tables, MdctScratch& scratch) {
  Pass(tables, scratch.split).Reverse();
}

void PostRotateAvx512(const MdctTables& tables, MdctScratch& scratch, float* out) {
  Pass(tables, scratch.split).PostRotate(out);
}
