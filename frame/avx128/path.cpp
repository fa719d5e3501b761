// The 128-bit AVX path: its kernels (kernels.cpp, compiled for AVX) and the
// test of whether this processor runs them, compiled without AVX.

#include "frame/path.h"

namespace avx128 {

void Window(const WindowTable& table, const int16_t* samples, float* frame);
void Mdct(const MdctTables& tables, MdctScratch& scratch, const float* frame, float* coefficients);
void MdctWhole(const MdctTables& tables, MdctScratch& scratch, const float* frame,
               float* coefficients);
void Quantise(const QuantiserTables& tables, const float* coefficients, uint8_t* row);
void QuantiseDeep(const QuantiserTables& tables, const float* coefficients, uint16_t* deep);

}  // namespace avx128

namespace {

bool ProcessorRunsAvx128() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx");
}

}  // namespace

extern const FramePath kAvx128Path = {
    "avx128",         ProcessorRunsAvx128, avx128::Window,      avx128::Mdct,
    avx128::Quantise, avx128::MdctWhole,   avx128::QuantiseDeep};
