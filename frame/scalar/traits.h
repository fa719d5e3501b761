#ifndef MDCTGRAM_FRAME_SCALAR_TRAITS_H_
#define MDCTGRAM_FRAME_SCALAR_TRAITS_H_

// One float at a time, as a vector of one lane, for the kernel templates
// that the scalar path shares with the instruction sets (the deep
// quantiser). Each arithmetic operation is one rounded IEEE operation.

#include <cstdint>

#include "frame/float_bits.h"

struct Scalar {
  using F = float;
  using I = uint32_t;
  static constexpr int kLanes = 1;

  // Floats.
  static F Load(const float* p) { return *p; }
  static F Broadcast(float x) { return x; }
  static F Add(F a, F b) { return a + b; }
  static F Sub(F a, F b) { return a - b; }
  static F Mul(F a, F b) { return a * b; }
  static F Negate(F a) { return -a; }
  static F Abs(F a) { return FloatOf(BitsOf(a) & 0x7fffffffu); }
  // For a normal positive a = 2^e m with m in [1, 2): e and m, exactly.
  static F Exponent(F a) { return static_cast<float>(static_cast<int>(BitsOf(a) >> 23) - 127); }
  static F Mantissa(F a) { return FloatOf((BitsOf(a) & 0x007fffffu) | 0x3f800000u); }
  // To the nearest integer, ties to even, for |a| < 2^22: adding 1.5 2^23
  // leaves no bits below the point, and the rounding of that sum is the
  // rounding wanted.
  static F RoundToNearest(F a) {
    constexpr float kShifter = 12582912.0f;  // 1.5 * 2^23
    return (a + kShifter) - kShifter;
  }
  static unsigned Greater(F a, F b) { return a > b ? 1 : 0; }
  // Whole floats to integers (the values are already integers).
  static I ToBits(F a) { return static_cast<uint32_t>(static_cast<int32_t>(a)); }
  static F AsFloat(I a) { return FloatOf(a); }
  using Table16 = const float*;
  static Table16 LoadTable16(const float* p) { return p; }
  static F Lookup16(Table16 table, I index) { return table[index & 15]; }

  // 32-bit integers.
  static I LoadBits(const float* p) { return BitsOf(*p); }
  static I BroadcastBits(uint32_t x) { return x; }
  static I And(I a, I b) { return a & b; }
  static I AddBits(I a, I b) { return a + b; }
  static I SubBits(I a, I b) { return a - b; }
  template <int kShift>
  static I ShiftRight(I a) {
    return a >> kShift;
  }
  static bool AllZero(I a) { return a == 0; }
  static unsigned AtLeastUnsigned(I a, I b) { return a >= b ? 1 : 0; }
  static I KeepNonzero(I a, I b) { return b != 0 ? a : 0; }
  static void StoreLowWords(uint16_t* p, I a) { *p = static_cast<uint16_t>(a); }
  static void StoreZeroWords(uint16_t* p) { *p = 0; }
};

#endif  // MDCTGRAM_FRAME_SCALAR_TRAITS_H_
