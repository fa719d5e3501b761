// The NEON path of aarch64 (Advanced SIMD): its kernels (kernels.cpp). Every
// aarch64 processor runs them.

#include "frame/path.h"

void WindowNeon(const WindowTable& table, const int16_t* samples, float* frame);
void MdctNeon(const MdctTables& tables, MdctScratch& scratch, const float* frame,
              float* coefficients);
void MdctWholeNeon(const MdctTables& tables, MdctScratch& scratch, const float* frame,
                   float* coefficients);
void QuantiseDeepNeon(const QuantiserTables& tables, const float* coefficients, uint16_t* deep);
void QuantiseNeon(const QuantiserTables& tables, const float* coefficients, uint8_t* row);

extern const FramePath kNeonPath = {"neon",       EveryProcessorRuns, WindowNeon,      MdctNeon,
                                    QuantiseNeon, MdctWholeNeon,      QuantiseDeepNeon};
