#include "driver/window.h"

#include <cmath>

#include "driver/frame_constants.h"
#include "platform/avx512.h"
#include "platform/cpu_features.h"

namespace {

// pi rounded to single precision, used here as a double.
constexpr double kPiF = 3.1415927410125732;

// A sample of 1 << 9 windowed by 1 gives 1: frames hold samples / 512.
constexpr double kSampleScale = 512.0;

double window[kFrameLength];
alignas(64) double scaled_window[kFrameLength];  // w(j) / 512
bool use_avx512 = false;

void WindowFrameScaled(const int16_t* samples, float* frame, int from) {
  for (int j = from; j < kFrameLength; ++j) {
    const double weighted = samples[j] * scaled_window[j];
    frame[j] = static_cast<float>(weighted);
  }
}

#if defined(MDCTGRAM_AVX512)
// Eight samples at a time: widen to double, multiply, round once to single.
MDCTGRAM_AVX512 void WindowFrameAvx512(const int16_t* samples, float* frame) {
  for (int j = 0; j < kFrameLength; j += 8) {
    const __m128i s16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + j));
    const __m512d x = _mm512_cvtepi32_pd(_mm256_cvtepi16_epi32(s16));
    const __m512d weighted = _mm512_mul_pd(x, _mm512_load_pd(scaled_window + j));
    _mm256_storeu_ps(frame + j, _mm512_cvtpd_ps(weighted));
  }
}
#endif

}  // namespace

void BuildWindow() {
  for (int j = 0; j < kFrameLength; ++j) {
    const double angle = (j + 0.5) * kPiF / kFrameLength;
    window[j] = std::sin(angle);
    scaled_window[j] = window[j] / kSampleScale;
  }
#if defined(MDCTGRAM_AVX512)
  use_avx512 = DetectVectorLevel() == VectorLevel::kAvx512;
#endif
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

void WindowFrameFast(const int16_t* samples, float* frame) {
#if defined(MDCTGRAM_AVX512)
  if (use_avx512) {
    WindowFrameAvx512(samples, frame);
    return;
  }
#endif
  WindowFrameScaled(samples, frame, 0);
}
