/*
 * Builds the sine window into two tables: the plain values, and the same values divided by 512. A
 * frame of 4096 samples is then windowed from either table.
 */
#include "driver/window.h"

#include <cmath>

#include "driver/frame_constants.h"
#include "transform/rounded_math.h"

namespace {

// A sample of 1 << 9 windowed by 1 gives 1: frames hold samples / 512.
constexpr double kSampleScale = 512.0;

// Both tables are zero until BuildWindow runs, so windowing before it gives a frame of zeros.
double window[kFrameLength];
alignas(64) double scaled_window[kFrameLength];  // w(j) / 512

}  // namespace

void BuildWindow() {
  for (int j = 0; j < kFrameLength; ++j) {
    // Uses pi rounded to single precision (kPiF), widened to double, not the double value of pi.
    const double angle = (j + 0.5) * static_cast<double>(kPiF) / kFrameLength;
    window[j] = std::sin(angle);
    scaled_window[j] = window[j] / kSampleScale;
  }
}

double WindowValue(int j) {
  return window[j];
}

const double* ScaledWindow() {
  return scaled_window;
}

void WindowFrame(const int16_t* samples, float* frame) {
  for (int j = 0; j < kFrameLength; ++j) {
    const double weighted = samples[j] * window[j];
    // The product and the quotient are in double, and only the final value is rounded to float.
    frame[j] = static_cast<float>(weighted / kSampleScale);
  }
}

void WindowFramePlain(const int16_t* samples, float* frame) {
  for (int j = 0; j < kFrameLength; ++j) {
    // One double product per sample against the scaled table.
    const double weighted = samples[j] * scaled_window[j];
    frame[j] = static_cast<float>(weighted);
  }
}
