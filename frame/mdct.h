#ifndef MDCTGRAM_FRAME_MDCT_H_
#define MDCTGRAM_FRAME_MDCT_H_

// The definition's MDCT, for any length up to the frame's: the transform
// against which every kernel is checked.

#include "frame/complex_f32.h"
#include "frame/constants.h"

// Largest transform the twiddle table serves: N = 2^kMaxMdctLog2, the
// frame's, the longest the program runs. (Each length's block is built on
// its own, so blocks for longer transforms would change no value in these;
// they would only take room: 196 KB for 8192 and 16384.)
constexpr int kMaxMdctLog2 = kFrameLog2;
constexpr int kTwiddleTableSize = 2 << kMaxMdctLog2;  // 8192

// The MDCT's scratch array holds N/4 complex values, for N up to the frame.
constexpr int kMdctWorkLog2 = kFrameLog2;
constexpr int kMdctWorkSize = (1 << kMdctWorkLog2) / 4;

// Twiddle table, one block per length N = 2^n, n = 0 ... kMaxMdctLog2, at
// indices N ... 2N-1: for theta = 2 pi (k + 1/8) / N, NegCos[N + k] =
// -cos theta and NegSin[N + k] = -sin theta. Index 0 is unused. Built once
// by BuildTwiddleTable, read-only afterwards.
struct TwiddleTable {
  alignas(64) float NegCos[kTwiddleTableSize];
  alignas(64) float NegSin[kTwiddleTableSize];
  // The scale sqrt(2/N) of each length, computed in double and rounded once.
  float mdct_scale[kMaxMdctLog2 + 1];
};

// Fills the twiddle table.
void BuildTwiddleTable(TwiddleTable* table);

// Orthonormal MDCT of N = 2^log2_n values (3 <= log2_n <= kMdctWorkLog2):
//   out[k] = sqrt(2/N) sum_n frame[n] cos(2 pi/N (n + 1/2 + N/4)(k + 1/2)),
// for k = 0 ... N/2-1. Writes out[0 .. N/2-1] only; frame is not modified.
// MdctWork is its scratch array (kMdctWorkSize values, 16-byte aligned),
// overwritten by every call.
void MdctForward(const TwiddleTable& table, ComplexF32* MdctWork, const float* frame, float* out,
                 int log2_n);

#endif  // MDCTGRAM_FRAME_MDCT_H_
