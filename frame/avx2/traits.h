#ifndef MDCTGRAM_FRAME_AVX2_TRAITS_H_
#define MDCTGRAM_FRAME_AVX2_TRAITS_H_

// The AVX2 instruction set as the kernels see it: 8 floats or 32-bit
// integers, or 4 doubles, per vector. Include only inside namespace avx2,
// where functions are compiled for AVX2 (see avx2/kernels.cpp).
//
// Every arithmetic operation is one rounded IEEE operation per lane, as in
// the definition; the kernel templates document what each name does.

#include <cstdint>
#include <cstring>

#include "frame/avx2/doubles.h"
#include "frame/x86_intrinsics.h"

struct Avx2 : Avx2Doubles {
  using F = __m256;   // floats
  using I = __m256i;  // 32-bit integers
  static constexpr int kLanes = 8;
  static constexpr int kSmallStages = 3;  // log2(kLanes)
  // The image's quantiser: from the cell table.
  static constexpr bool kQuantisesBySeries = false;

  // Floats.
  static F Load(const float* p) { return _mm256_load_ps(p); }
  static F LoadU(const float* p) { return _mm256_loadu_ps(p); }
  static void Store(float* p, F v) { _mm256_store_ps(p, v); }
  static void StoreU(float* p, F v) { _mm256_storeu_ps(p, v); }
  static F Broadcast(float x) { return _mm256_set1_ps(x); }
  static F Add(F a, F b) { return _mm256_add_ps(a, b); }
  static F Sub(F a, F b) { return _mm256_sub_ps(a, b); }
  static F Mul(F a, F b) { return _mm256_mul_ps(a, b); }
  static F Negate(F a) { return _mm256_xor_ps(a, _mm256_set1_ps(-0.0f)); }
  static F InterleaveLow(F a, F b) { return _mm256_unpacklo_ps(a, b); }
  static F InterleaveHigh(F a, F b) { return _mm256_unpackhi_ps(a, b); }
  static F PairsLow(F a, F b) { return _mm256_shuffle_ps(a, b, _MM_SHUFFLE(1, 0, 1, 0)); }
  static F PairsHigh(F a, F b) { return _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 2, 3, 2)); }
  static F EvenLanes(F a, F b) { return _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)); }
  static F OddLanes(F a, F b) { return _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)); }
  // Both sources permuted by the low three bits; bit 3 (moved to the sign
  // bit) chooses between them.
  static F Permute2(F a, I index, F b) {
    const F from_b = _mm256_castsi256_ps(_mm256_slli_epi32(index, 28));
    return _mm256_blendv_ps(_mm256_permutevar8x32_ps(a, index), _mm256_permutevar8x32_ps(b, index),
                            from_b);
  }
  // The pre-rotation's frame values: shuffles within the 128-bit halves,
  // then the 64-bit pairs into place (two instructions against Permute2's
  // four).
  static F EvenOfPair(F a, F b) {
    const __m256d pairs = _mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    return _mm256_castpd_ps(_mm256_permute4x64_pd(pairs, _MM_SHUFFLE(3, 1, 2, 0)));
  }
  static F OddBackwardsOfPair(F a, F b) {
    const __m256d pairs = _mm256_castps_pd(_mm256_shuffle_ps(b, a, _MM_SHUFFLE(1, 3, 1, 3)));
    return _mm256_castpd_ps(_mm256_permute4x64_pd(pairs, _MM_SHUFFLE(1, 3, 0, 2)));
  }
  static F LoadMask(const int32_t* p) { return _mm256_castsi256_ps(LoadIndex(p)); }
  static F Select(F mask, F a, F b) { return _mm256_blendv_ps(a, b, mask); }

  // 32-bit integers.
  static I LoadIndex(const int32_t* p) { return _mm256_load_si256(reinterpret_cast<const I*>(p)); }
  static I LoadBits(const float* p) { return _mm256_loadu_si256(reinterpret_cast<const I*>(p)); }
  static I BroadcastBits(uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }
  static I ZeroBits() { return _mm256_setzero_si256(); }
  static I And(I a, I b) { return _mm256_and_si256(a, b); }
  static I SubBits(I a, I b) { return _mm256_sub_epi32(a, b); }
  template <int kShift>
  static I ShiftRight(I a) {
    return _mm256_srli_epi32(a, kShift);
  }
  static I AddBits(I a, I b) { return _mm256_add_epi32(a, b); }
  // a where b is not zero, else 0.
  static I KeepNonzero(I a, I b) {
    return _mm256_andnot_si256(_mm256_cmpeq_epi32(b, _mm256_setzero_si256()), a);
  }
  static I MinUnsigned(I a, I b) { return _mm256_min_epu32(a, b); }
  static I MaxUnsigned(I a, I b) { return _mm256_max_epu32(a, b); }
  // All ones where a > b, as signed integers.
  static I GreaterSigned(I a, I b) { return _mm256_cmpgt_epi32(a, b); }
  static bool AllZero(I a) { return _mm256_testz_si256(a, a) != 0; }
  static I Gather(const uint32_t* table, I index) {
    return _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), index, 4);
  }
  // The low byte of each lane, in lane order.
  static void StoreLowBytes(uint8_t* p, I a) {
    const I low_bytes =
        _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12,
                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const I packed = _mm256_shuffle_epi8(a, low_bytes);
    const int first = _mm_cvtsi128_si32(_mm256_castsi256_si128(packed));
    const int second = _mm_cvtsi128_si32(_mm256_extracti128_si256(packed, 1));
    std::memcpy(p, &first, 4);
    std::memcpy(p + 4, &second, 4);
  }

  // A lane mask (bit per lane) where a >= b, as unsigned integers.
  static unsigned AtLeastUnsigned(I a, I b) {
    const I at_least = _mm256_cmpeq_epi32(_mm256_max_epu32(a, b), a);
    return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(at_least)));
  }
  // The low 16 bits of each lane, in lane order (the lanes hold 0 ... 65535).
  static void StoreLowWords(uint16_t* p, I a) {
    const __m128i words =
        _mm_packus_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), words);
  }
  static void StoreZeroWords(uint16_t* p) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_setzero_si128());
  }

  // Floats by their bits, for the deep quantiser's estimate.
  static F AsFloat(I a) { return _mm256_castsi256_ps(a); }
  static F Abs(F a) { return _mm256_and_ps(a, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff))); }
  // For a normal positive a = 2^e m with m in [1, 2): e and m, exactly.
  static F Exponent(F a) {
    const I biased = _mm256_srli_epi32(_mm256_castps_si256(a), 23);
    return _mm256_cvtepi32_ps(_mm256_sub_epi32(biased, _mm256_set1_epi32(127)));
  }
  static F Mantissa(F a) {
    const I fraction = _mm256_and_si256(_mm256_castps_si256(a), _mm256_set1_epi32(0x007fffff));
    return _mm256_castsi256_ps(_mm256_or_si256(fraction, _mm256_set1_epi32(0x3f800000)));
  }
  // Sixteen floats in two vectors; lane l takes table[index[l] mod 16]: both
  // halves permuted by the low three bits, bit 3 (moved to the sign bit)
  // chooses.
  struct Table16 {
    F low;
    F high;
  };
  static Table16 LoadTable16(const float* p) {
    return {_mm256_loadu_ps(p), _mm256_loadu_ps(p + 8)};
  }
  static F Lookup16(Table16 table, I index) {
    const F from_high = _mm256_castsi256_ps(_mm256_slli_epi32(index, 28));
    return _mm256_blendv_ps(_mm256_permutevar8x32_ps(table.low, index),
                            _mm256_permutevar8x32_ps(table.high, index), from_high);
  }
  static F RoundToNearest(F a) {
    return _mm256_round_ps(a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  }
  // A lane mask (bit per lane) where a > b.
  static unsigned Greater(F a, F b) {
    return static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(a, b, _CMP_GT_OQ)));
  }
  // Whole floats to integers (the values are already integers).
  static I ToBits(F a) { return _mm256_cvttps_epi32(a); }
};

#endif  // MDCTGRAM_FRAME_AVX2_TRAITS_H_
