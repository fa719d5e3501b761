#ifndef MDCTGRAM_FRAME_AVX2_DOUBLES_H_
#define MDCTGRAM_FRAME_AVX2_DOUBLES_H_

// The window's doubles on AVX2, four to a 256-bit vector (the 128-bit AVX
// set has its own, see avx128/doubles.h). Nothing here crosses a 128-bit
// lane, and a core that splits 256-bit work converts four values in one
// instruction about as fast as two in a 128-bit one. Include only inside
// namespace avx2, after its target is chosen (see
// templates/prerequisites.h).

#include <cstdint>

#include "frame/x86_intrinsics.h"

struct Avx2Doubles {
  using D = __m256d;
  static constexpr int kDoublesPerStep = 4;

  static D LoadDouble(const double* p) { return _mm256_load_pd(p); }
  static D MulDouble(D a, D b) { return _mm256_mul_pd(a, b); }
  // kDoublesPerStep samples, each exactly as a double.
  static D SamplesAsDouble(const int16_t* p) {
    const __m128i s16 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(s16));
  }
  // Each double rounded once to single precision (to nearest, ties to even).
  static void StoreAsFloat(float* p, D a) { _mm_storeu_ps(p, _mm256_cvtpd_ps(a)); }
};

#endif  // MDCTGRAM_FRAME_AVX2_DOUBLES_H_
