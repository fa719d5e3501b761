#ifndef MDCTGRAM_FRAME_WINDOW_H_
#define MDCTGRAM_FRAME_WINDOW_H_

// The sine window: frame[j] = samples[j] * w(j) / 512.

#include <cstdint>

#include "frame/constants.h"

// The window value w(j) = sin((j + 0.5) * pi_f / 4096) in double precision,
// where pi_f = 3.1415927410125732 is pi rounded to single precision.
double WindowValue(int j);

// w(j), and w(j) / 512 for the kernels (dividing by a power of two is
// exact, so their one product rounds as the definition's two steps do).
struct WindowTable {
  double window[kFrameLength];
  alignas(64) double scaled[kFrameLength];
};

void BuildWindowTable(WindowTable* table);

// The definition: frame[j] = samples[j] * w(j) / 512, the product and the
// quotient in double, rounded once to single precision, for j = 0 ... 4095.
void WindowByDefinition(const WindowTable& table, const int16_t* samples, float* frame);

#endif  // MDCTGRAM_FRAME_WINDOW_H_
