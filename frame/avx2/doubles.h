#ifndef MDCTGRAM_FRAME_AVX2_DOUBLES_H_
#define MDCTGRAM_FRAME_AVX2_DOUBLES_H_

// The window's doubles on AVX2, four to a 256-bit vector (the 128-bit AVX
// set has its own, see avx128/doubles.h). Include only inside
// namespace avx2, after its target is chosen (see
// templates/prerequisites.h).

#include <cstdint>

#include "frame/x86_intrinsics.h"

struct Avx2Doubles {
  using D = __m256d;
  static constexpr int kDoublesPerStep = 4;
  static constexpr double kBias = 6755399441055744.0;           // 1.5 * 2^52
  static constexpr long long kBiasBits = 0x4338000000000000LL;  // its bits

  static D LoadDouble(const double* p) { return _mm256_load_pd(p); }
  static D MulDouble(D a, D b) { return _mm256_mul_pd(a, b); }
  // kDoublesPerStep samples, each exactly as a double, without a conversion
  // instruction (the window is bound by its conversions): each sample,
  // widened to 64 bits, added to the bits of 1.5 * 2^52 makes the double
  // 1.5 * 2^52 + sample, whose mantissa holds it (|sample| < 2^51), and
  // subtracting 1.5 * 2^52 leaves the sample, exactly.
  static D SamplesAsDouble(const int16_t* p) {
    const __m128i s16 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    const __m256i biased =
        _mm256_add_epi64(_mm256_cvtepi16_epi64(s16), _mm256_set1_epi64x(kBiasBits));
    return _mm256_sub_pd(_mm256_castsi256_pd(biased), _mm256_set1_pd(kBias));
  }
  // Each double rounded once to single precision (to nearest, ties to even).
  static void StoreAsFloat(float* p, D a) { _mm_storeu_ps(p, _mm256_cvtpd_ps(a)); }
};

#endif  // MDCTGRAM_FRAME_AVX2_DOUBLES_H_
