#include "driver/window.h"

#include <cmath>

#include "driver/frame_constants.h"

namespace {

// pi rounded to single precision, used here as a double.
constexpr double kPiF = 3.1415927410125732;

// A sample of 1 << 9 windowed by 1 gives 1: frames hold samples / 512.
constexpr double kSampleScale = 512.0;

double window[kFrameLength];

}  // namespace

void BuildWindow() {
  for (int j = 0; j < kFrameLength; ++j) {
    const double angle = (j + 0.5) * kPiF / kFrameLength;
    window[j] = std::sin(angle);
  }
}

double WindowValue(int j) {
  return window[j];
}

void WindowFrame(const int16_t* samples, float* frame) {
  for (int j = 0; j < kFrameLength; ++j) {
    const double weighted = samples[j] * window[j];
    frame[j] = static_cast<float>(weighted / kSampleScale);
  }
}
