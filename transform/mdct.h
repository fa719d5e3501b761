#ifndef MDCTGRAM_TRANSFORM_MDCT_H_
#define MDCTGRAM_TRANSFORM_MDCT_H_

#include "transform/complex_f32.h"

// Largest transform the twiddle table serves: N = 2^kMaxMdctLog2.
constexpr int kMaxMdctLog2 = 14;
constexpr int kTwiddleTableSize = 2 << kMaxMdctLog2;  // 32768

// Twiddle table, one block per length N = 2^n, n = 0 ... 14, at indices
// N ... 2N-1: for theta = 2 pi (k + 1/8) / N, NegCos[N + k] = -cos theta and
// NegSin[N + k] = -sin theta. Index 0 is unused.
extern float NegCos[kTwiddleTableSize];
extern float NegSin[kTwiddleTableSize];

// The MDCT's scratch array: N/4 complex values, for N up to 2^kMdctWorkLog2.
constexpr int kMdctWorkLog2 = 12;
extern ComplexF32 MdctWork[(1 << kMdctWorkLog2) / 4];

// Fills NegCos and NegSin. Must run once before the first MdctForward.
void BuildTwiddleTable();

// Orthonormal MDCT of N = 2^log2_n values (3 <= log2_n <= kMdctWorkLog2):
//   out[k] = sqrt(2/N) sum_n frame[n] cos(2 pi/N (n + 1/2 + N/4)(k + 1/2)),
// for k = 0 ... N/2-1. Writes out[0 .. N/2-1] only; frame is not modified.
void MdctForward(const float* frame, float* out, int log2_n);

// The scale sqrt(2/N), computed in double and rounded once by
// BuildTwiddleTable.
float MdctScale(int log2_n);

#endif  // MDCTGRAM_TRANSFORM_MDCT_H_
