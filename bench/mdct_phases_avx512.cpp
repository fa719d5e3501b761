// The AVX-512 MDCT kernel's phases, one function each. Only the functions of
// namespace avx512_phases are compiled for AVX-512, sealed as the library's
// kernels are (frame/templates/prerequisites.h); mdct_phases_bench.cpp calls
// them only where the processor has it.

#include "bench/mdct_phases.h"
#include "frame/templates/prerequisites.h"
#include "frame/x86_intrinsics.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512dq"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512dq")
#endif

namespace avx512_phases {

#include "frame/avx512/traits.h"
#include "frame/templates/mdct.h"

using Pass = MdctPass<Avx512>;

}  // namespace avx512_phases

using avx512_phases::Pass;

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

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
