// The 128-bit AVX path: its kernels (kernels.cpp, compiled for AVX) and the
// test of whether this processor runs them, compiled without AVX.

#include "frame/path.h"

void WindowAvx128(const WindowTable& table, const int16_t* samples, float* frame);
void MdctAvx128(const MdctTables& tables, MdctScratch& scratch, const float* frame,
                float* coefficients);
void MdctWholeAvx128(const MdctTables& tables, MdctScratch& scratch, const float* frame,
                     float* coefficients);
void QuantiseDeepAvx128(const QuantiserTables& tables, const float* coefficients, uint16_t* deep);
void QuantiseAvx128(const QuantiserTables& tables, const float* coefficients, uint8_t* row);

namespace {

bool ProcessorRunsAvx128() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx");
}

}  // namespace

extern const FramePath kAvx128Path = {"avx128",       ProcessorRunsAvx128, WindowAvx128,
                                      MdctAvx128,     QuantiseAvx128,      MdctWholeAvx128,
                                      QuantiseDeepAvx128};
