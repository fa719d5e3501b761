#ifndef MDCTGRAM_FRAME_FFT_H_
#define MDCTGRAM_FRAME_FFT_H_

#include "frame/complex_f32.h"

// In-place radix-2 complex FFT of 2^m points, natural order in and out.
// direction != 0: forward, X[k] = sum x[n] e^(-2 pi i n k / N), unscaled.
// direction == 0: inverse, with e^(+2 pi i n k / N) and a final division by N.
// The result is defined to the bit by the order of operations in fft.cpp.
void FftRadix2(ComplexF32* data, int m, int direction);

// The FFT's last step on its own: moves element i of 2^m to the bit reversal
// of i, visiting the indices in Gray-code order and exchanging each pair with
// three rounded additions and subtractions.
void ReorderBitReversed(ComplexF32* data, int m);

#endif  // MDCTGRAM_FRAME_FFT_H_
