// The MDCT kernel for AVX-512: 16 floats per vector. This file alone is
// compiled for AVX-512 and runs only where DetectVectorLevel found it.

#include "platform/vector_intrinsics.h"
#include "transform/mdct_vector_kernel.h"

namespace mdct_split {
namespace {

struct Avx512 {
  using F = __m512;
  using I = __m512i;
  static constexpr int kLanes = 16;
  static constexpr int kSmallStages = 4;
  static F Load(const float* p) { return _mm512_load_ps(p); }
  static F LoadU(const float* p) { return _mm512_loadu_ps(p); }
  static void Store(float* p, F v) { _mm512_store_ps(p, v); }
  static void StoreU(float* p, F v) { _mm512_storeu_ps(p, v); }
  static I LoadIndex(const int32_t* p) { return _mm512_load_si512(p); }
  static F LoadMask(const int32_t* p) { return _mm512_castsi512_ps(_mm512_load_si512(p)); }
  static F Broadcast(float x) { return _mm512_set1_ps(x); }
  static F InterleaveLow(F a, F b) { return _mm512_unpacklo_ps(a, b); }
  static F InterleaveHigh(F a, F b) { return _mm512_unpackhi_ps(a, b); }
  static F PairsLow(F a, F b) { return _mm512_shuffle_ps(a, b, _MM_SHUFFLE(1, 0, 1, 0)); }
  static F PairsHigh(F a, F b) { return _mm512_shuffle_ps(a, b, _MM_SHUFFLE(3, 2, 3, 2)); }
  static F EvenLanes(F a, F b) { return _mm512_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)); }
  static F OddLanes(F a, F b) { return _mm512_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)); }
  static F Add(F a, F b) { return _mm512_add_ps(a, b); }
  static F Sub(F a, F b) { return _mm512_sub_ps(a, b); }
  static F Mul(F a, F b) { return _mm512_mul_ps(a, b); }
  static F Negate(F a) { return _mm512_xor_ps(a, _mm512_set1_ps(-0.0f)); }
  static F Permute2(F a, I index, F b) { return _mm512_permutex2var_ps(a, index, b); }
  static F Select(F mask, F a, F b) {
    return _mm512_mask_mov_ps(a, _mm512_movepi32_mask(_mm512_castps_si512(mask)), b);
  }
};

}  // namespace

void MdctForwardAvx512(const float* frame, float* out) {
  kernel::MdctForward<Avx512, true>(width_avx512, frame, out);
}

void MdctLowerHalfAvx512(const float* frame, float* out) {
  kernel::MdctForward<Avx512, false>(width_avx512, frame, out);
}

}  // namespace mdct_split
