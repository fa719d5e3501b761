#ifndef MDCTGRAM_TRANSFORM_MDCT_FAST_H_
#define MDCTGRAM_TRANSFORM_MDCT_FAST_H_

// The MDCT of 4096 points on the vector unit, giving the same bits as
// MdctForward(frame, out, 12): the same single-precision operations on the
// same operands. Three differences of form, none of value:
//  - the FFT's twiddle recurrence runs once at start-up, not per call (the
//    same chain of operations, so the same values);
//  - the FFT works on separate arrays of real and imaginary parts, so that a
//    vector holds 16 like values;
//  - the bit-reversal exchanges happen inside post-rotation, on each element
//    as it is read.

// Builds the stage twiddles and tables. Needs BuildTwiddleTable first.
void PrepareFastMdct();

// True if the processor runs the vector path.
bool FastMdctAvailable();

// out[0 ... 2047] of the 4096-point frame, as MdctForward(frame, out, 12).
void MdctForward4096Fast(const float* frame, float* out);

// The same on split arrays in plain scalar code: the model the vector code
// follows, for tests.
void MdctForward4096Split(const float* frame, float* out);

#endif  // MDCTGRAM_TRANSFORM_MDCT_FAST_H_
