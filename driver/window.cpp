#include "driver/window.h"

#include <cmath>

#include "driver/frame_constants.h"
#include "platform/cpu_features.h"
#include "platform/vector_intrinsics.h"

namespace {

// pi rounded to single precision, used here as a double.
constexpr double kPiF = 3.1415927410125732;

// A sample of 1 << 9 windowed by 1 gives 1: frames hold samples / 512.
constexpr double kSampleScale = 512.0;

double window[kFrameLength];
alignas(64) double scaled_window[kFrameLength];  // w(j) / 512
VectorLevel widest_level = VectorLevel::kScalar;

// The plain loop over the scaled table; also the fallback.
void WindowFrameScaled(const int16_t* samples, float* frame) {
  for (int j = 0; j < kFrameLength; ++j) {
    const double weighted = samples[j] * scaled_window[j];
    frame[j] = static_cast<float>(weighted);
  }
}

#if defined(MDCTGRAM_X86_VECTORS)
// Four samples at a time: widen to double, multiply, round once to single.
MDCTGRAM_TARGET_AVX2 void WindowFrameAvx2(const int16_t* samples, float* frame) {
  for (int j = 0; j < kFrameLength; j += 4) {
    const __m128i s16 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + j));
    const __m256d x = _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(s16));
    const __m256d weighted = _mm256_mul_pd(x, _mm256_load_pd(scaled_window + j));
    _mm_storeu_ps(frame + j, _mm256_cvtpd_ps(weighted));
  }
}

// Eight samples at a time.
MDCTGRAM_TARGET_AVX512 void WindowFrameAvx512(const int16_t* samples, float* frame) {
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
  widest_level = DetectVectorLevel();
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

void WindowFrameAt(VectorLevel level, const int16_t* samples, float* frame) {
#if defined(MDCTGRAM_X86_VECTORS)
  if (level == VectorLevel::kAvx512) return WindowFrameAvx512(samples, frame);
  if (level == VectorLevel::kAvx2) return WindowFrameAvx2(samples, frame);
#endif
  (void)level;
  WindowFrameScaled(samples, frame);
}

void WindowFrameFast(const int16_t* samples, float* frame) {
  WindowFrameAt(widest_level, samples, frame);
}
