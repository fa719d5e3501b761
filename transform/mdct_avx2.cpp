// The MDCT kernel for AVX2: 8 floats per vector. This file alone is compiled
// for AVX2 and runs only where DetectVectorLevel found it.

#include "platform/vector_intrinsics.h"
#include "transform/mdct_vector_kernel.h"

namespace mdct_split {
namespace {

struct Avx2 {
  using F = __m256;
  using I = __m256i;
  static constexpr int kLanes = 8;
  static constexpr int kSmallStages = 3;
  static F Load(const float* p) { return _mm256_load_ps(p); }
  static F LoadU(const float* p) { return _mm256_loadu_ps(p); }
  static void Store(float* p, F v) { _mm256_store_ps(p, v); }
  static void StoreU(float* p, F v) { _mm256_storeu_ps(p, v); }
  static I LoadIndex(const int32_t* p) { return _mm256_load_si256(reinterpret_cast<const I*>(p)); }
  static F LoadMask(const int32_t* p) { return _mm256_castsi256_ps(LoadIndex(p)); }
  static F Broadcast(float x) { return _mm256_set1_ps(x); }
  static F InterleaveLow(F a, F b) { return _mm256_unpacklo_ps(a, b); }
  static F InterleaveHigh(F a, F b) { return _mm256_unpackhi_ps(a, b); }
  static F PairsLow(F a, F b) { return _mm256_shuffle_ps(a, b, _MM_SHUFFLE(1, 0, 1, 0)); }
  static F PairsHigh(F a, F b) { return _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 2, 3, 2)); }
  static F EvenLanes(F a, F b) { return _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)); }
  static F OddLanes(F a, F b) { return _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)); }
  static F Add(F a, F b) { return _mm256_add_ps(a, b); }
  static F Sub(F a, F b) { return _mm256_sub_ps(a, b); }
  static F Mul(F a, F b) { return _mm256_mul_ps(a, b); }
  static F Negate(F a) { return _mm256_xor_ps(a, _mm256_set1_ps(-0.0f)); }
  // Both sources permuted by the low three bits; bit 3 (moved to the sign
  // bit) chooses between them.
  static F Permute2(F a, I index, F b) {
    const F from_b = _mm256_castsi256_ps(_mm256_slli_epi32(index, 28));
    return _mm256_blendv_ps(_mm256_permutevar8x32_ps(a, index), _mm256_permutevar8x32_ps(b, index),
                            from_b);
  }
  static F Select(F mask, F a, F b) { return _mm256_blendv_ps(a, b, mask); }
};

}  // namespace

void MdctForwardAvx2(const float* frame, float* out) {
  kernel::MdctForward<Avx2, true>(width_avx2, frame, out);
}

void MdctLowerHalfAvx2(const float* frame, float* out) {
  kernel::MdctForward<Avx2, false>(width_avx2, frame, out);
}

}  // namespace mdct_split
