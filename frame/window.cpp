/*
 * Fills the window table with w(j) and w(j) / 512, and applies the window by its definition;
 * BuildWindowTable must fill the table before any kernel reads it.
 */
#include "frame/window.h"

#include <cmath>

#include "frame/rounded_math.h"

namespace {

// A sample of 1 << 9 windowed by 1 gives 1: frames hold samples / 512.
constexpr double kSampleScale = 512.0;

}  // namespace

double WindowValue(int j) {
  // At j = 0 the angle is 0.5 pi_f / 4096, just above zero.
  const double angle = (j + 0.5) * static_cast<double>(kPiF) / kFrameLength;
  return std::sin(angle);
}

void BuildWindowTable(WindowTable* table) {
  for (int j = 0; j < kFrameLength; ++j) {
    table->window[j] = WindowValue(j);
    table->scaled[j] = table->window[j] / kSampleScale;
  }
}

void WindowByDefinition(const WindowTable& table, const int16_t* samples, float* frame) {
  for (int j = 0; j < kFrameLength; ++j) {
    const double weighted = samples[j] * table.window[j];
    frame[j] = static_cast<float>(weighted / kSampleScale);
  }
}
