#include "driver/quantiser.h"

#include <cmath>

#include "driver/frame_constants.h"
#include "transform/rounded_math.h"

namespace {

int log_factor = 0;

}  // namespace

void BuildQuantiser() {
  // About 32 steps per doubling; the integer 46 gives 31.88.
  log_factor = static_cast<int>(std::nearbyint(32.0 / std::log(2.0)));
}

int LogFactor() {
  return log_factor;
}

uint8_t BinFromLogValue(float v) {
  // Test the range before converting to an integer: v may be minus infinity.
  if (!(v > 0.0f)) return 0;
  if (v >= 256.0f) return 255;
  const float rounded = std::nearbyint(v);  // ties to even
  return rounded >= 255.0f ? 255 : static_cast<uint8_t>(rounded);
}

uint8_t QuantiseCoefficient(float coefficient) {
  const float magnitude = std::fabs(coefficient);
  const float log_magnitude = RoundedLog(magnitude);  // -inf for 0
  const float v = static_cast<float>(log_factor) * log_magnitude;
  return BinFromLogValue(v);
}

void QuantiseRow(const float* coefficients, uint8_t* bins) {
  for (int b = 0; b < kBinCount; ++b) bins[b] = QuantiseCoefficient(coefficients[b]);
}
