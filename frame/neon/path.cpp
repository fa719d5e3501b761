// The NEON path of aarch64 (Advanced SIMD): its kernels (kernels.cpp). Every
// aarch64 processor runs them.

#include "frame/path.h"

namespace neon {

void Window(const WindowTable& table, const int16_t* samples, float* frame);
void Mdct(const MdctTables& tables, MdctScratch& scratch, const float* frame, float* coefficients);
void MdctWhole(const MdctTables& tables, MdctScratch& scratch, const float* frame,
               float* coefficients);
void Quantise(const QuantiserTables& tables, const float* coefficients, uint8_t* row);
void QuantiseDeep(const QuantiserTables& tables, const float* coefficients, uint16_t* deep);

}  // namespace neon

extern const FramePath kNeonPath = {
    "neon",         EveryProcessorRuns, neon::Window,      neon::Mdct,
    neon::Quantise, neon::MdctWhole,    neon::QuantiseDeep};
