#ifndef MDCTGRAM_DRIVER_WINDOW_H_
#define MDCTGRAM_DRIVER_WINDOW_H_

#include <cstdint>

#include "platform/cpu_features.h"

// Computes the sine window once. Must run before WindowFrame.
void BuildWindow();

// The window value w(j) = sin((j + 0.5) * pi_f / 4096) in double precision,
// where pi_f = 3.1415927410125732 is pi rounded to single precision.
double WindowValue(int j);

// frame[j] = samples[j] * w(j) / 512, product in double, rounded once to
// single precision, for j = 0 ... 4095.
void WindowFrame(const int16_t* samples, float* frame);

// The same values from a table that holds w(j) / 512 (the division by a power
// of two is exact, so the product rounds the same), on the vector unit where
// there is one.
void WindowFrameFast(const int16_t* samples, float* frame);

// The same on a chosen vector unit (one the processor has), for tests.
void WindowFrameAt(VectorLevel level, const int16_t* samples, float* frame);

#endif  // MDCTGRAM_DRIVER_WINDOW_H_
