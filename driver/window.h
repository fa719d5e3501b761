#ifndef MDCTGRAM_DRIVER_WINDOW_H_
#define MDCTGRAM_DRIVER_WINDOW_H_

#include <cstdint>

// Computes the sine window once. Must run before any windowing.
void BuildWindow();

// The window value w(j) = sin((j + 0.5) * pi_f / 4096) in double precision,
// where pi_f = 3.1415927410125732 is pi rounded to single precision.
double WindowValue(int j);

// The definition: frame[j] = samples[j] * w(j) / 512, the product and the
// quotient in double, rounded once to single precision, for j = 0 ... 4095.
void WindowFrame(const int16_t* samples, float* frame);

// The kernels: the same values from a table of w(j) / 512 (dividing by a
// power of two is exact, so the one product rounds the same). The plain one,
// and one per vector unit, defined where the build has that unit (see
// frame_path.cpp) and called only where the processor runs it.
void WindowFramePlain(const int16_t* samples, float* frame);
void WindowFrameAvx2(const int16_t* samples, float* frame);
void WindowFrameAvx512(const int16_t* samples, float* frame);
void WindowFrameNeon(const int16_t* samples, float* frame);

// The table of w(j) / 512, 64-byte aligned, for the kernels.
const double* ScaledWindow();

#endif  // MDCTGRAM_DRIVER_WINDOW_H_
