#ifndef MDCTGRAM_TRANSFORM_MDCT_FAST_H_
#define MDCTGRAM_TRANSFORM_MDCT_FAST_H_

// The MDCT of 4096 points, fast, giving the same bits as
// MdctForward(frame, out, 12): the same single-precision operations on the
// same operands. Three differences of form, none of value:
//  - the FFT's twiddle recurrence runs once at start-up, not per call (the
//    same chain of operations, so the same values);
//  - the FFT works on separate arrays of real and imaginary parts, so that a
//    vector holds like values;
//  - the bit-reversal exchanges happen inside post-rotation, on each element
//    as it is read.

#include "platform/cpu_features.h"

// Builds the stage twiddles and tables and picks the widest vector unit.
// Needs BuildTwiddleTable first.
void PrepareFastMdct();

// out[0 ... 2047] of the 4096-point frame on the widest vector unit.
void MdctForward4096Fast(const float* frame, float* out);

// The same on a chosen unit, for tests and benchmarks; kScalar is plain
// code on split arrays, the model the vector kernels follow. A level is
// available if the processor and the compiler have it.
bool MdctLevelAvailable(VectorLevel level);
void MdctForward4096At(VectorLevel level, const float* frame, float* out);

// out[0 ... 1023] only, the coefficients the spectrogram keeps; the same
// bits as the first half of MdctForward4096Fast, with half the work of
// post-rotation. out[1024 ...] is not touched.
void MdctLowerHalf4096Fast(const float* frame, float* out);
void MdctLowerHalf4096At(VectorLevel level, const float* frame, float* out);

#endif  // MDCTGRAM_TRANSFORM_MDCT_FAST_H_
