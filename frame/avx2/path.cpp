// The AVX2 path: its kernels (kernels.cpp, compiled for AVX2) and the test
// of whether this processor runs them, compiled without AVX2.

#include "frame/path.h"

void WindowAvx2(const WindowTable& table, const int16_t* samples, float* frame);
void MdctAvx2(const MdctTables& tables, MdctScratch& scratch, const float* frame,
              float* coefficients);
void MdctWholeAvx2(const MdctTables& tables, MdctScratch& scratch, const float* frame,
                   float* coefficients);
void QuantiseDeepAvx2(const QuantiserTables& tables, const float* coefficients, uint16_t* deep);
void QuantiseAvx2(const QuantiserTables& tables, const float* coefficients, uint8_t* row);

namespace {

bool ProcessorRunsAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

}  // namespace

extern const FramePath kAvx2Path = {"avx2",       ProcessorRunsAvx2, WindowAvx2,      MdctAvx2,
                                    QuantiseAvx2, MdctWholeAvx2,     QuantiseDeepAvx2};
