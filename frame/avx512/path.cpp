// The AVX-512 path (F, BW and DQ): its kernels (kernels.cpp, compiled for
// AVX-512) and the test of whether this processor runs them, compiled
// without AVX-512.

#include "frame/path.h"

void WindowAvx512(const WindowTable& table, const int16_t* samples, float* frame);
void MdctAvx512(const MdctTables& tables, MdctScratch& scratch, const float* frame,
                float* coefficients);
void MdctWholeAvx512(const MdctTables& tables, MdctScratch& scratch, const float* frame,
                     float* coefficients);
void QuantiseDeepAvx512(const QuantiserTables& tables, const float* coefficients, uint16_t* deep);
void QuantiseAvx512(const QuantiserTables& tables, const float* coefficients, uint8_t* row);

namespace {

bool ProcessorRunsAvx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512dq");
}

}  // namespace

extern const FramePath kAvx512Path = {"avx512",          ProcessorRunsAvx512, WindowAvx512,
                                      MdctAvx512,        QuantiseAvx512,      MdctWholeAvx512,
                                      QuantiseDeepAvx512};
