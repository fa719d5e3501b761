#ifndef MDCTGRAM_FRAME_NEON_TRAITS_H_
#define MDCTGRAM_FRAME_NEON_TRAITS_H_

// The NEON unit of aarch64 (Advanced SIMD) as the kernels see it: 4 floats
// or 32-bit integers, or 2 doubles, per vector. A 128-bit chunk is the whole
// vector. Include only inside namespace neon of neon/kernels.cpp.
//
// Every arithmetic operation is one rounded IEEE operation per lane, as in
// the definition (no fused multiply-add: the build forbids contraction); the
// kernel templates document what each name does.

#include <arm_neon.h>

#include <cstdint>
#include <cstring>

struct Neon {
  using F = float32x4_t;    // floats
  using I = uint32x4_t;     // 32-bit integers
  using D = float64x2x4_t;  // doubles, eight in four vectors
  static constexpr int kLanes = 4;
  static constexpr int kDoublesPerStep = 8;
  static constexpr int kSmallStages = 2;  // log2(kLanes)
  // The image's quantiser: from the cell table.
  static constexpr bool kQuantisesBySeries = false;

  // Floats.
  static F Load(const float* p) { return vld1q_f32(p); }
  static F LoadU(const float* p) { return vld1q_f32(p); }
  static void Store(float* p, F v) { vst1q_f32(p, v); }
  static void StoreU(float* p, F v) { vst1q_f32(p, v); }
  static F Broadcast(float x) { return vdupq_n_f32(x); }
  static F Add(F a, F b) { return vaddq_f32(a, b); }
  static F Sub(F a, F b) { return vsubq_f32(a, b); }
  static F Mul(F a, F b) { return vmulq_f32(a, b); }
  static F Negate(F a) { return vnegq_f32(a); }
  static F InterleaveLow(F a, F b) { return vzip1q_f32(a, b); }
  static F InterleaveHigh(F a, F b) { return vzip2q_f32(a, b); }
  static F PairsLow(F a, F b) {
    return vreinterpretq_f32_f64(vzip1q_f64(vreinterpretq_f64_f32(a), vreinterpretq_f64_f32(b)));
  }
  static F PairsHigh(F a, F b) {
    return vreinterpretq_f32_f64(vzip2q_f64(vreinterpretq_f64_f32(a), vreinterpretq_f64_f32(b)));
  }
  static F EvenLanes(F a, F b) { return vuzp1q_f32(a, b); }
  static F OddLanes(F a, F b) { return vuzp2q_f32(a, b); }
  // Lane l takes a[index[l]] for index[l] < 4, else b[index[l] - 4]: a
  // table lookup of the four bytes of each chosen lane.
  static F Permute2(F a, I index, F b) {
    const uint8x16x2_t table = {{vreinterpretq_u8_f32(a), vreinterpretq_u8_f32(b)}};
    const uint32x4_t bytes = vmlaq_n_u32(vdupq_n_u32(0x03020100u), index, 0x04040404u);
    return vreinterpretq_f32_u8(vqtbl2q_u8(table, vreinterpretq_u8_u32(bytes)));
  }
  static F LoadMask(const int32_t* p) { return vreinterpretq_f32_s32(vld1q_s32(p)); }
  static F Select(F mask, F a, F b) { return vbslq_f32(vreinterpretq_u32_f32(mask), b, a); }

  // 32-bit integers.
  static I LoadIndex(const int32_t* p) { return vreinterpretq_u32_s32(vld1q_s32(p)); }
  static I LoadBits(const float* p) { return vreinterpretq_u32_f32(vld1q_f32(p)); }
  static I BroadcastBits(uint32_t x) { return vdupq_n_u32(x); }
  static I ZeroBits() { return vdupq_n_u32(0); }
  static I And(I a, I b) { return vandq_u32(a, b); }
  static I SubBits(I a, I b) { return vsubq_u32(a, b); }
  template <int kShift>
  static I ShiftRight(I a) {
    return vshrq_n_u32(a, kShift);
  }
  static I MinUnsigned(I a, I b) { return vminq_u32(a, b); }
  static I MaxUnsigned(I a, I b) { return vmaxq_u32(a, b); }
  // All ones where a > b, as signed integers.
  static I GreaterSigned(I a, I b) {
    return vcgtq_s32(vreinterpretq_s32_u32(a), vreinterpretq_s32_u32(b));
  }
  static bool AllZero(I a) { return vmaxvq_u32(a) == 0; }
  // NEON has no gather: four loads.
  static I Gather(const uint32_t* table, I index) {
    const uint32_t lanes[4] = {table[vgetq_lane_u32(index, 0)], table[vgetq_lane_u32(index, 1)],
                               table[vgetq_lane_u32(index, 2)], table[vgetq_lane_u32(index, 3)]};
    return vld1q_u32(lanes);
  }
  // The low byte of each lane, in lane order.
  static void StoreLowBytes(uint8_t* p, I a) {
    const uint16x4_t halves = vmovn_u32(a);
    const uint8x8_t bytes = vmovn_u16(vcombine_u16(halves, halves));
    const uint32_t four = vget_lane_u32(vreinterpret_u32_u8(bytes), 0);
    std::memcpy(p, &four, 4);
  }

  static I AddBits(I a, I b) { return vaddq_u32(a, b); }
  // a where b is not zero, else 0.
  static I KeepNonzero(I a, I b) { return vandq_u32(a, vtstq_u32(b, b)); }
  // A lane mask (bit per lane) from all-ones lanes.
  static unsigned LaneBits(uint32x4_t mask) {
    const uint32x4_t weights = {1, 2, 4, 8};
    return vaddvq_u32(vandq_u32(mask, weights));
  }
  // A lane mask where a >= b, as unsigned integers.
  static unsigned AtLeastUnsigned(I a, I b) { return LaneBits(vcgeq_u32(a, b)); }
  // The low 16 bits of each lane, in lane order.
  static void StoreLowWords(uint16_t* p, I a) { vst1_u16(p, vmovn_u32(a)); }
  static void StoreZeroWords(uint16_t* p) { vst1_u16(p, vdup_n_u16(0)); }

  // Floats by their bits, for the deep quantiser's estimate.
  static F AsFloat(I a) { return vreinterpretq_f32_u32(a); }
  static F Abs(F a) { return vabsq_f32(a); }
  // For a normal positive a = 2^e m with m in [1, 2): e and m, exactly.
  static F Exponent(F a) {
    const int32x4_t biased = vreinterpretq_s32_u32(vshrq_n_u32(vreinterpretq_u32_f32(a), 23));
    return vcvtq_f32_s32(vsubq_s32(biased, vdupq_n_s32(127)));
  }
  static F Mantissa(F a) {
    const uint32x4_t fraction = vandq_u32(vreinterpretq_u32_f32(a), vdupq_n_u32(0x007fffff));
    return vreinterpretq_f32_u32(vorrq_u32(fraction, vdupq_n_u32(0x3f800000)));
  }
  // Sixteen floats in four vectors; lane l takes table[index[l] mod 16]: a
  // table lookup of the four bytes of each chosen lane.
  using Table16 = uint8x16x4_t;
  static Table16 LoadTable16(const float* p) {
    return {{vreinterpretq_u8_f32(vld1q_f32(p)), vreinterpretq_u8_f32(vld1q_f32(p + 4)),
             vreinterpretq_u8_f32(vld1q_f32(p + 8)), vreinterpretq_u8_f32(vld1q_f32(p + 12))}};
  }
  static F Lookup16(Table16 table, I index) {
    const uint32x4_t entry = vandq_u32(index, vdupq_n_u32(15));
    const uint32x4_t bytes = vmlaq_n_u32(vdupq_n_u32(0x03020100u), entry, 0x04040404u);
    return vreinterpretq_f32_u8(vqtbl4q_u8(table, vreinterpretq_u8_u32(bytes)));
  }
  static F RoundToNearest(F a) { return vrndnq_f32(a); }
  // A lane mask where a > b.
  static unsigned Greater(F a, F b) { return LaneBits(vcgtq_f32(a, b)); }
  // Whole floats to integers (the values are already integers).
  static I ToBits(F a) { return vreinterpretq_u32_s32(vcvtq_s32_f32(a)); }

  // Doubles, eight at a time in four vectors, so that one load of samples
  // and one store of floats serve them.
  static D LoadDouble(const double* p) { return vld1q_f64_x4(p); }
  static D MulDouble(D a, D b) {
    return {{vmulq_f64(a.val[0], b.val[0]), vmulq_f64(a.val[1], b.val[1]),
             vmulq_f64(a.val[2], b.val[2]), vmulq_f64(a.val[3], b.val[3])}};
  }
  // kDoublesPerStep samples, each exactly as a double.
  static D SamplesAsDouble(const int16_t* p) {
    const int16x8_t samples = vld1q_s16(p);
    const int32x4_t low = vmovl_s16(vget_low_s16(samples));
    const int32x4_t high = vmovl_high_s16(samples);
    return {{vcvtq_f64_s64(vmovl_s32(vget_low_s32(low))), vcvtq_f64_s64(vmovl_high_s32(low)),
             vcvtq_f64_s64(vmovl_s32(vget_low_s32(high))), vcvtq_f64_s64(vmovl_high_s32(high))}};
  }
  // Each double rounded once to single precision (to nearest, ties to even).
  static void StoreAsFloat(float* p, D a) {
    const float32x4x2_t floats = {{vcvt_high_f32_f64(vcvt_f32_f64(a.val[0]), a.val[1]),
                                   vcvt_high_f32_f64(vcvt_f32_f64(a.val[2]), a.val[3])}};
    vst1q_f32_x2(p, floats);
  }
};

#endif  // MDCTGRAM_FRAME_NEON_TRAITS_H_
