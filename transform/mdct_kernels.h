#ifndef MDCTGRAM_TRANSFORM_MDCT_KERNELS_H_
#define MDCTGRAM_TRANSFORM_MDCT_KERNELS_H_

// The 4096-point MDCT as the converter runs it: coefficients 0 ... 1023
// only, with the bits of the first half of MdctForward(frame, out, 12): the
// same single-precision operations on the same operands. Three differences
// of form, none of value:
//  - the FFT's twiddle recurrence runs once at start-up, not per call (the
//    same chain of operations, so the same values);
//  - the FFT works on separate arrays of real and imaginary parts, so that a
//    vector holds like values;
//  - the bit-reversal exchanges happen inside post-rotation, on each element
//    as it is read.
// Each kernel writes out[0 ... 1023] and nothing from out[1024] on.

// Builds the kernels' tables. Needs BuildTwiddleTable first.
void PrepareMdctKernels();

// The plain code on split arrays: the model the vector kernels follow.
void MdctLowerHalfPlain(const float* frame, float* out);

// One kernel per vector unit, defined where the build has that unit (see
// frame_path.cpp) and called only where the processor runs it.
void MdctLowerHalfAvx2(const float* frame, float* out);
void MdctLowerHalfAvx512(const float* frame, float* out);
void MdctLowerHalfNeon(const float* frame, float* out);

#endif  // MDCTGRAM_TRANSFORM_MDCT_KERNELS_H_
