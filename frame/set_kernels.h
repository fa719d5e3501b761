#ifndef MDCTGRAM_FRAME_SET_KERNELS_H_
#define MDCTGRAM_FRAME_SET_KERNELS_H_

// The kernels of one instruction set, declared inside the set's namespace:
// its path.cpp includes this file there to list them in the set's
// FramePath, and its kernels.cpp defines them there (templates/
// set_kernels.h). What each one computes is said at the kernel types in
// frame/path.h.

void Window(const WindowTable& table, const int16_t* samples, float* frame);
void Mdct(const MdctTables& tables, MdctScratch& scratch, const float* frame, float* coefficients);
void MdctWhole(const MdctTables& tables, MdctScratch& scratch, const float* frame,
               float* coefficients);
void Quantise(const QuantiserTables& tables, const float* coefficients, uint8_t* row);
void QuantiseDeep(const QuantiserTables& tables, const float* coefficients, uint16_t* deep);

#endif  // MDCTGRAM_FRAME_SET_KERNELS_H_
