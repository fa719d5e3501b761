#ifndef MDCTGRAM_BENCH_MDCT_PHASES_H_
#define MDCTGRAM_BENCH_MDCT_PHASES_H_

// The phases of the AVX-512 MDCT kernel on their own (mdct_phases_avx512.cpp,
// compiled for AVX-512): call only where the processor has it.

#include "frame/mdct_tables.h"

void PreRotateAndFirstStagesAvx512(const MdctTables& tables, MdctScratch& scratch,
                                   const float* frame);
void MiddleStagesAvx512(const MdctTables& tables, MdctScratch& scratch);
void LastStagesAvx512(const MdctTables& tables, MdctScratch& scratch);
void ReverseAvx512(const MdctTables& tables, MdctScratch& scratch);
void PostRotateAvx512(const MdctTables& tables, MdctScratch& scratch, float* out);

#endif  // MDCTGRAM_BENCH_MDCT_PHASES_H_
