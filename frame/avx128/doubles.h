#ifndef MDCTGRAM_FRAME_AVX128_DOUBLES_H_
#define MDCTGRAM_FRAME_AVX128_DOUBLES_H_

// The window's doubles on AVX for cores that split 256-bit work: eight
// samples a step in two 256-bit vectors (each 256-bit operation runs as two
// 128-bit halves there, and no operation here crosses a 128-bit lane). Include
// only inside namespace avx128, after its target is chosen (see
// templates/prerequisites.h).
//
// Such a core converts between integers, doubles and floats on one of its
// four vector pipes only, and each step needs the rounding of its eight
// products to single precision there (vcvtpd2ps, two operations per four
// values). Converting all eight samples there too (vcvtdq2pd) would make that
// pipe the bound at about four cycles per four samples. So only the first
// four samples are converted; the other four become doubles by their bits,
// with integer operations, a logical one and one subtraction on the add pipes:
//   u = the sample's 16 bits, zero-extended to 64, xor 0x8000: s + 32768;
//   its bits with the exponent of 2^52 (the same xor): the double 2^52 + u,
//   exactly, as u < 2^52;
//   minus (2^52 + 32768): s, exactly (both operands lie within 2^16 of each
//   other, so the difference is representable).
// The products and their rounding are the same as for any exact s.

#include <cstdint>
#include <cstring>

#include "frame/x86_intrinsics.h"

struct Avx128Doubles {
  struct D {
    __m256d converted;  // samples 0 ... 3
    __m256d by_bits;    // samples 4 ... 7
  };
  static constexpr int kDoublesPerStep = 8;

  static D LoadDouble(const double* p) { return {_mm256_load_pd(p), _mm256_load_pd(p + 4)}; }
  static D MulDouble(D a, D b) {
    return {_mm256_mul_pd(a.converted, b.converted), _mm256_mul_pd(a.by_bits, b.by_bits)};
  }
  // kDoublesPerStep samples, each exactly as a double.
  static D SamplesAsDouble(const int16_t* p) {
    const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    const __m256d converted = _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(first));
    const __m256d bits = _mm256_insertf128_pd(
        _mm256_castpd128_pd256(_mm_castsi128_pd(_mm_cvtepu16_epi64(TwoSamples(p + 4)))),
        _mm_castsi128_pd(_mm_cvtepu16_epi64(TwoSamples(p + 6))), 1);
    const __m256d exponent_and_flip = _mm256_castsi256_pd(_mm256_set1_epi64x(0x4330000000008000));
    const __m256d biased = _mm256_xor_pd(bits, exponent_and_flip);  // 2^52 + s + 32768
    return {converted, _mm256_sub_pd(biased, _mm256_set1_pd(4503599627403264.0))};
  }
  // Each double rounded once to single precision (to nearest, ties to even).
  static void StoreAsFloat(float* p, D a) {
    _mm_storeu_ps(p, _mm256_cvtpd_ps(a.converted));
    _mm_storeu_ps(p + 4, _mm256_cvtpd_ps(a.by_bits));
  }

 private:
  // Two samples in the low 32 bits (the compiler folds the load into the
  // widening).
  static __m128i TwoSamples(const int16_t* p) {
    int32_t two;
    std::memcpy(&two, p, 4);
    return _mm_cvtsi32_si128(two);
  }
};

#endif  // MDCTGRAM_FRAME_AVX128_DOUBLES_H_
