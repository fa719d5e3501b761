#ifndef MDCTGRAM_FRAME_AVX128_TRAITS_H_
#define MDCTGRAM_FRAME_AVX128_TRAITS_H_

// AVX on 128-bit vectors as the kernels see it: 4 floats or 32-bit
// integers per vector (and 8 doubles a step for the window, see
// avx128/doubles.h), in VEX-encoded instructions (three
// operands, and AVX's in-lane variable permute). It serves the cores that
// execute each 256-bit operation as two 128-bit halves, where the AVX2
// kernels' cross-lane permutes and gathers are slow: no operation here
// crosses more than 128 bits, and none gathers. A 128-bit chunk is the
// whole vector, as on NEON, and the kernels use the same 4-lane tables.
// Include only inside namespace avx128, where functions are compiled for
// AVX (see avx128/kernels.cpp).
//
// Every arithmetic operation is one rounded IEEE operation per lane, as in
// the definition; the kernel templates document what each name does.

#include <cstdint>
#include <cstring>

#include "frame/avx128/doubles.h"
#include "frame/x86_intrinsics.h"

struct Avx128 : Avx128Doubles {
  using F = __m128;   // floats
  using I = __m128i;  // 32-bit integers
  // Doubles: the window's, eight a step in two 256-bit vectors (Avx128Doubles).
  static constexpr int kLanes = 4;
  static constexpr int kSmallStages = 2;  // log2(kLanes)
  // The FFT in passes of at most two stages: the four elements of two
  // stages fit in the 16 xmm registers with their twiddles, the eight of
  // three stages do not, and their spills cost more than the extra pass
  // (see templates/mdct_four_lanes.h).
  static constexpr bool kTwoStagesPerPass = true;
  // The image's quantiser: from the cell table.
  static constexpr bool kQuantisesBySeries = false;

  // Floats.
  static F Load(const float* p) { return _mm_load_ps(p); }
  static F LoadU(const float* p) { return _mm_loadu_ps(p); }
  // A load kept in a register: for a vector that several instructions read,
  // which the compiler would otherwise fold into each of them as a memory
  // operand, loading it again each time (the two address units are what
  // the FFT's passes run short of). The empty asm statement, which claims
  // to change the register, is what keeps the load on its own.
  static F LoadKept(const float* p) {
    F v = _mm_loadu_ps(p);
    asm("" : "+x"(v));
    return v;
  }
  static void Store(float* p, F v) { _mm_store_ps(p, v); }
  static void StoreU(float* p, F v) { _mm_storeu_ps(p, v); }
  static F Broadcast(float x) { return _mm_set1_ps(x); }
  static F Add(F a, F b) { return _mm_add_ps(a, b); }
  static F Sub(F a, F b) { return _mm_sub_ps(a, b); }
  static F Mul(F a, F b) { return _mm_mul_ps(a, b); }
  static F Negate(F a) { return _mm_xor_ps(a, _mm_set1_ps(-0.0f)); }
  static F InterleaveLow(F a, F b) { return _mm_unpacklo_ps(a, b); }
  static F InterleaveHigh(F a, F b) { return _mm_unpackhi_ps(a, b); }
  static F PairsLow(F a, F b) { return _mm_movelh_ps(a, b); }
  static F PairsHigh(F a, F b) { return _mm_movehl_ps(b, a); }
  static F EvenLanes(F a, F b) { return _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)); }
  static F OddLanes(F a, F b) { return _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)); }
  static F Reverse(F a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(0, 1, 2, 3)); }
  // Reverse(OddLanes(a, b)) in one shuffle: b3 b1 a3 a1.
  static F OddLanesBackwards(F a, F b) { return _mm_shuffle_ps(b, a, _MM_SHUFFLE(1, 3, 1, 3)); }
  // Both sources permuted by the low two bits; bit 2 (moved to the sign
  // bit) chooses between them.
  static F Permute2(F a, I index, F b) {
    const F from_b = _mm_castsi128_ps(_mm_slli_epi32(index, 29));
    return _mm_blendv_ps(_mm_permutevar_ps(a, index), _mm_permutevar_ps(b, index), from_b);
  }
  static F LoadMask(const int32_t* p) { return _mm_castsi128_ps(LoadIndex(p)); }
  static F Select(F mask, F a, F b) { return _mm_blendv_ps(a, b, mask); }
  // Lane l takes b[l] where bit l of kFromB is set (a constant mask).
  template <int kFromB>
  static F BlendLanes(F a, F b) {
    return _mm_blend_ps(a, b, kFromB);
  }

  // 32-bit integers.
  static I LoadIndex(const int32_t* p) { return _mm_load_si128(reinterpret_cast<const I*>(p)); }
  static I LoadBits(const float* p) { return _mm_loadu_si128(reinterpret_cast<const I*>(p)); }
  // From memory (vbroadcastss): built from an immediate instead, the
  // compiler rebuilds the quantiser's constants inside its loop.
  static I BroadcastBits(uint32_t x) {
    float f;
    std::memcpy(&f, &x, 4);
    return _mm_castps_si128(_mm_broadcast_ss(&f));
  }
  static I ZeroBits() { return _mm_setzero_si128(); }
  static I And(I a, I b) { return _mm_and_si128(a, b); }
  static I SubBits(I a, I b) { return _mm_sub_epi32(a, b); }
  template <int kShift>
  static I ShiftRight(I a) {
    return _mm_srli_epi32(a, kShift);
  }
  static I AddBits(I a, I b) { return _mm_add_epi32(a, b); }
  // a where b is not zero, else 0.
  static I KeepNonzero(I a, I b) {
    return _mm_andnot_si128(_mm_cmpeq_epi32(b, _mm_setzero_si128()), a);
  }
  static I MinUnsigned(I a, I b) { return _mm_min_epu32(a, b); }
  static I MaxUnsigned(I a, I b) { return _mm_max_epu32(a, b); }
  // All ones where a > b, as signed integers.
  static I GreaterSigned(I a, I b) { return _mm_cmpgt_epi32(a, b); }
  static bool AllZero(I a) { return _mm_testz_si128(a, a) != 0; }
  // No gather: four loads. The indices go through memory (one store, four
  // loads) and the cells come straight into the vector (one load, three
  // loads inserted): taking single lanes out of a vector, or 64-bit halves
  // split and joined in general registers, costs twice the operations, and
  // the quantiser's loop is bound by how many it issues, not by its loads.
  static I Gather(const uint32_t* table, I index) { return GatherAbove(table, index, 0); }
  // Lane l takes table[index[l] - first] (index[l] >= first): the loads
  // take -first as their offset, so the indices need no subtraction.
  static I GatherAbove(const uint32_t* table, I index, int first) {
    alignas(16) int32_t at[4];
    IndicesToMemory(index, at);
    const auto cell = [&](int lane) {
      return static_cast<int>(table[static_cast<std::intptr_t>(at[lane]) - first]);
    };
    const I low = _mm_insert_epi32(_mm_cvtsi32_si128(cell(0)), cell(1), 1);
    return _mm_insert_epi32(_mm_insert_epi32(low, cell(2), 2), cell(3), 3);
  }
  static I Xor(I a, I b) { return _mm_xor_si128(a, b); }
  // The lanes' indices stored for scalar loads to read (GatherAbove,
  // LookupPairs16); the empty asm statement keeps the compiler from taking
  // them out lane by lane instead.
  static void IndicesToMemory(I index, int32_t (&at)[4]) {
    _mm_store_si128(reinterpret_cast<I*>(at), index);
    __asm__("" : "+m"(at));
  }
  // The low byte of each lane, in lane order.
  static void StoreLowBytes(uint8_t* p, I a) {
    const I low_bytes = _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const int four = _mm_cvtsi128_si32(_mm_shuffle_epi8(a, low_bytes));
    std::memcpy(p, &four, 4);
  }
  static void StoreZeroBytes(uint8_t* p) { std::memset(p, 0, 4); }

  // A lane mask (bit per lane) where a >= b, as unsigned integers.
  static unsigned AtLeastUnsigned(I a, I b) {
    const I at_least = _mm_cmpeq_epi32(_mm_max_epu32(a, b), a);
    return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(at_least)));
  }
  // The low 16 bits of each lane, in lane order (the lanes hold 0 ... 65535).
  static void StoreLowWords(uint16_t* p, I a) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi32(a, a));
  }
  static void StoreZeroWords(uint16_t* p) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_setzero_si128());
  }

  // Floats by their bits, for the quantisers' estimate.
  static F AsFloat(I a) { return _mm_castsi128_ps(a); }
  static I AsBits(F a) { return _mm_castps_si128(a); }
  static F Abs(F a) { return _mm_and_ps(a, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff))); }
  // For a normal positive a = 2^e m with m in [1, 2): e and m, exactly.
  // The biased exponent b (0 ... 255) as the low bits of 2^23 + b, less
  // 2^23 + 127: exact, and no conversion, which a core that splits 256-bit
  // work runs on one pipe only.
  static F Exponent(F a) {
    const I biased = _mm_srli_epi32(_mm_castps_si128(a), 23);
    const F two_23_plus_biased = _mm_castsi128_ps(_mm_or_si128(biased, _mm_set1_epi32(0x4b000000)));
    return _mm_sub_ps(two_23_plus_biased, _mm_set1_ps(8388735.0f));  // 2^23 + 127
  }
  static F Mantissa(F a) {
    const I fraction = _mm_and_si128(_mm_castps_si128(a), _mm_set1_epi32(0x007fffff));
    return _mm_castsi128_ps(_mm_or_si128(fraction, _mm_set1_epi32(0x3f800000)));
  }
  // Sixteen floats in four vectors; lane l takes table[index[l] mod 16]:
  // each quarter permuted by the low two bits, bit 2 (moved to the sign
  // bit) chooses within each half, bit 3 between the halves.
  struct Table16 {
    F quarter[4];
  };
  static Table16 LoadTable16(const float* p) {
    return {{_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _mm_loadu_ps(p + 8), _mm_loadu_ps(p + 12)}};
  }
  static F Lookup16(Table16 table, I index) {
    const F bit2 = _mm_castsi128_ps(_mm_slli_epi32(index, 29));
    const F bit3 = _mm_castsi128_ps(_mm_slli_epi32(index, 28));
    const F low = _mm_blendv_ps(_mm_permutevar_ps(table.quarter[0], index),
                                _mm_permutevar_ps(table.quarter[1], index), bit2);
    const F high = _mm_blendv_ps(_mm_permutevar_ps(table.quarter[2], index),
                                 _mm_permutevar_ps(table.quarter[3], index), bit2);
    return _mm_blendv_ps(low, high, bit3);
  }
  // The series' two tables of 16 floats as 16 pairs (p[i], q[i]), so that
  // a lane's two values come in one 64-bit load: with the lane's indices
  // taken through memory (as for GatherAbove), eight loads, two of them
  // inserted, and two shuffles, where two Lookup16s take twice the vector
  // operations and hold eight vectors of table, more than the registers
  // left (16 in all) can keep.
  struct Table16Pairs {
    alignas(16) double pairs[16];  // each the bits of two floats
  };
  static Table16Pairs LoadTable16Pairs(const float* p, const float* q) {
    Table16Pairs table;
    float* out = reinterpret_cast<float*>(table.pairs);
    for (int i = 0; i < 16; i += 4) {
      const F a = _mm_loadu_ps(p + i);
      const F b = _mm_loadu_ps(q + i);
      _mm_store_ps(out + 2 * i, _mm_unpacklo_ps(a, b));
      _mm_store_ps(out + 2 * i + 4, _mm_unpackhi_ps(a, b));
    }
    return table;
  }
  static void LookupPairs16(const Table16Pairs& table, I index, F* first, F* second) {
    alignas(16) int32_t at[4];
    IndicesToMemory(_mm_and_si128(index, _mm_set1_epi32(15)), at);
    const auto pairs_of = [&](int lane) {
      const F low = _mm_castpd_ps(_mm_load_sd(table.pairs + at[lane]));
      return _mm_loadh_pi(low, reinterpret_cast<const __m64*>(table.pairs + at[lane + 1]));
    };
    const F low = pairs_of(0);   // p0 q0 p1 q1
    const F high = pairs_of(2);  // p2 q2 p3 q3
    *first = _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0));
    *second = _mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1));
  }
  static F RoundToNearest(F a) {
    return _mm_round_ps(a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  }
  // A lane mask (bit per lane) where a > b.
  static unsigned Greater(F a, F b) {
    return static_cast<unsigned>(_mm_movemask_ps(_mm_cmp_ps(a, b, _CMP_GT_OQ)));
  }
  // Whole floats to integers (the values are already integers).
  static I ToBits(F a) { return _mm_cvttps_epi32(a); }
};

#endif  // MDCTGRAM_FRAME_AVX128_TRAITS_H_
