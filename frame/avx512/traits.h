#ifndef MDCTGRAM_FRAME_AVX512_TRAITS_H_
#define MDCTGRAM_FRAME_AVX512_TRAITS_H_

// The AVX-512 instruction set (F, BW and DQ) as the kernels see it: 16
// floats or 32-bit integers, or 8 doubles, per vector. Include only inside
// a namespace whose functions are compiled for AVX-512 (see
// avx512/kernels.cpp).
//
// Every arithmetic operation is one rounded IEEE operation per lane, as in
// the definition; the kernel templates document what each name does.

#include <cstdint>

#include "frame/x86_intrinsics.h"

struct Avx512 {
  using F = __m512;        // floats
  using I = __m512i;       // 32-bit integers
  using D = __m512d;       // doubles
  using Lanes = unsigned;  // one bit per lane
  static constexpr int kLanes = 16;
  static constexpr int kDoublesPerStep = 8;
  static constexpr int kSmallStages = 4;  // log2(kLanes)
  // The image's quantiser: by the series estimate of the logarithm.
  static constexpr bool kQuantisesBySeries = true;

  // Floats.
  static F Load(const float* p) { return _mm512_load_ps(p); }
  static F LoadU(const float* p) { return _mm512_loadu_ps(p); }
  static void Store(float* p, F v) { _mm512_store_ps(p, v); }
  static void StoreU(float* p, F v) { _mm512_storeu_ps(p, v); }
  static F Broadcast(float x) { return _mm512_set1_ps(x); }
  static F Add(F a, F b) { return _mm512_add_ps(a, b); }
  static F Sub(F a, F b) { return _mm512_sub_ps(a, b); }
  static F Mul(F a, F b) { return _mm512_mul_ps(a, b); }
  static F Negate(F a) { return _mm512_xor_ps(a, _mm512_set1_ps(-0.0f)); }
  static F Abs(F a) { return _mm512_and_ps(a, _mm512_castsi512_ps(_mm512_set1_epi32(0x7fffffff))); }
  static F InterleaveLow(F a, F b) { return _mm512_unpacklo_ps(a, b); }
  static F InterleaveHigh(F a, F b) { return _mm512_unpackhi_ps(a, b); }
  static F PairsLow(F a, F b) { return _mm512_shuffle_ps(a, b, _MM_SHUFFLE(1, 0, 1, 0)); }
  static F PairsHigh(F a, F b) { return _mm512_shuffle_ps(a, b, _MM_SHUFFLE(3, 2, 3, 2)); }
  static F EvenLanes(F a, F b) { return _mm512_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)); }
  static F OddLanes(F a, F b) { return _mm512_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)); }
  static F Permute2(F a, I index, F b) { return _mm512_permutex2var_ps(a, index, b); }
  // Lane l takes table[index[l] mod 16].
  using Table16 = F;
  static Table16 LoadTable16(const float* p) { return _mm512_loadu_ps(p); }
  static F Lookup16(Table16 table, I index) { return _mm512_permutexvar_ps(index, table); }
  static F LoadMask(const int32_t* p) { return _mm512_castsi512_ps(_mm512_load_si512(p)); }
  static F Select(F mask, F a, F b) {
    return _mm512_mask_mov_ps(a, _mm512_movepi32_mask(_mm512_castps_si512(mask)), b);
  }
  // For a normal positive a = 2^e m with m in [1, 2): e and m, exactly.
  static F Exponent(F a) { return _mm512_getexp_ps(a); }
  static F Mantissa(F a) { return _mm512_getmant_ps(a, _MM_MANT_NORM_1_2, _MM_MANT_SIGN_src); }
  static F RoundToNearest(F a) {
    return _mm512_roundscale_ps(a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  }
  static Lanes Greater(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
  // Whole floats to integers (the values are already integers).
  static I ToBits(F a) { return _mm512_cvttps_epi32(a); }

  // 32-bit integers.
  static I LoadIndex(const int32_t* p) { return _mm512_load_si512(p); }
  static I LoadBits(const float* p) { return _mm512_loadu_si512(p); }
  static I BroadcastBits(uint32_t x) { return _mm512_set1_epi32(static_cast<int>(x)); }
  static I And(I a, I b) { return _mm512_and_si512(a, b); }
  template <int kShift>
  static I ShiftRight(I a) {
    return _mm512_srli_epi32(a, kShift);
  }
  static I SubBits(I a, I b) { return _mm512_sub_epi32(a, b); }
  static I AddBits(I a, I b) { return _mm512_add_epi32(a, b); }
  static bool AllZero(I a) { return _mm512_test_epi32_mask(a, a) == 0; }
  // a where b is not zero, else 0.
  static I KeepNonzero(I a, I b) { return _mm512_maskz_mov_epi32(_mm512_test_epi32_mask(b, b), a); }
  static I MinUnsigned(I a, I b) { return _mm512_min_epu32(a, b); }
  static I MaxUnsigned(I a, I b) { return _mm512_max_epu32(a, b); }
  static Lanes AtLeastUnsigned(I a, I b) { return _mm512_cmpge_epu32_mask(a, b); }
  static F AsFloat(I a) { return _mm512_castsi512_ps(a); }
  // The low byte of each lane, in lane order.
  static void StoreLowBytes(uint8_t* p, I a) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm512_cvtepi32_epi8(a));
  }
  static void StoreZeroBytes(uint8_t* p) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_setzero_si128());
  }
  // The low 16 bits of each lane, in lane order.
  static void StoreLowWords(uint16_t* p, I a) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_cvtepi32_epi16(a));
  }
  static void StoreZeroWords(uint16_t* p) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_setzero_si256());
  }

  // Doubles.
  static D LoadDouble(const double* p) { return _mm512_load_pd(p); }
  static D MulDouble(D a, D b) { return _mm512_mul_pd(a, b); }
  // kDoublesPerStep samples, each exactly as a double.
  static D SamplesAsDouble(const int16_t* p) {
    const __m128i s16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm512_cvtepi32_pd(_mm256_cvtepi16_epi32(s16));
  }
  // Each double rounded once to single precision (to nearest, ties to even).
  static void StoreAsFloat(float* p, D a) { _mm256_storeu_ps(p, _mm512_cvtpd_ps(a)); }
};

#endif  // MDCTGRAM_FRAME_AVX512_TRAITS_H_
