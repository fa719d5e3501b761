#ifndef MDCTGRAM_FRAME_INSTRUCTION_SET_H_
#define MDCTGRAM_FRAME_INSTRUCTION_SET_H_

// What an instruction set's traits must provide for the kernel templates
// (templates/*.h): the one list of its types and operations. Each template
// checks its part at compile time, so a missing operation is named by a
// static_assert instead of surfacing as an error deep inside a kernel.
//
// Every arithmetic operation is one rounded IEEE operation per lane, as in
// the definition; nothing may fuse a product with a sum.
//
// The window (templates/window.h):
//   D                       doubles
//   kDoublesPerStep         samples the window takes per step
//   SamplesAsDouble(p)      kDoublesPerStep 16-bit samples, each exactly
//   LoadDouble(p)           aligned load of kDoublesPerStep doubles
//   MulDouble(a, b)         one rounded double product per lane
//   StoreAsFloat(p, d)      each double rounded once to single precision
//
// The MDCT (templates/mdct.h):
//   F, I                    floats, 32-bit indices; kLanes floats per vector
//   kSmallStages            log2(kLanes)
//   Load/Store              aligned; LoadU/StoreU unaligned
//   Broadcast(x)            every lane x
//   Add, Sub, Mul           one rounded IEEE operation per lane
//   Negate                  flips the sign bit (exact, also for zeros)
//   Permute2(a, i, b)       lane l takes a[i[l]] for i[l] < kLanes, else
//                           b[i[l] - kLanes]
//   LoadIndex(p)            kLanes 32-bit indices
//   LoadMask(p), Select(m, a, b)   lane l takes b[l] where m[l] is all ones
//   InterleaveLow/High(a, b)       per 128-bit chunk: a0 b0 a1 b1 / a2 b2 a3 b3
//   PairsLow/High(a, b)            per 128-bit chunk: a0 a1 b0 b1 / a2 a3 b2 b3
//   EvenLanes/OddLanes(a, b)       per 128-bit chunk: a0 a2 b0 b2 / a1 a3 b1 b3
// and, optionally, where fixed shuffles take the pre-rotation's frame values
// from two vectors a, b of consecutive floats in fewer instructions than
// Permute2 (whose index may be any):
//   EvenOfPair(a, b)        the even elements of a then b: a0 a2 ... b0 b2 ...
//   OddBackwardsOfPair(a, b)   the odd ones backwards: ... b3 b1 ... a3 a1
// and, optionally, for 4 lanes with shuffles and 16 vector registers, the
// 4-lane schedule (templates/mdct_four_lanes.h: shuffles for what the 4-lane
// permutations do, the FFT in passes of at most two stages):
//   kTwoStagesPerPass       true to choose that schedule
//   Reverse(a)              a3 a2 a1 a0
//   BlendLanes<m>(a, b)     lane l takes b[l] where bit l of the constant m
//                           is set (the bit reversal's exchange uses it)
//   OddLanesBackwards(a, b) b3 b1 a3 a1, in one shuffle
//   LoadKept(p)             LoadU, kept in a register: never folded into
//                           each instruction that reads it as a memory
//                           operand (which loads it again for each)
//
// The quantiser from the cell table (QuantiseRowByCells):
//   LoadBits(p), BroadcastBits(x), ZeroBits(), And, SubBits, ShiftRight<n>,
//   MinUnsigned, MaxUnsigned, GreaterSigned (all ones where a > b),
//   AllZero(a), Gather(table, index), StoreLowBytes(p, a) (each lane's low
//   byte, in lane order)
// and, optionally (see templates/quantiser.h, LevelByCarry):
//   GatherAbove(table, index, first)   lane l takes table[index[l] - first]
//   Xor(a, b)               bitwise exclusive or
//
// The quantiser by the series estimate (QuantiseRowBySeries), besides the
// MDCT's float operations and LoadBits, BroadcastBits, And, ShiftRight,
// MinUnsigned, MaxUnsigned and StoreLowBytes:
//   AtLeastUnsigned(a, b)   a lane mask (bit per lane) where a >= b
//   StoreZeroBytes(p)       kLanes zero bytes
//   AsFloat(i), ToBits(f)   the bits as floats; the floats as integers
//   Exponent(f), Mantissa(f)   e and m of f = 2^e m, m in [1, 2), as floats
//   Table16, LoadTable16(p) a table of 16 floats held for lookups
//   Lookup16(table, i)      lane l takes table[i[l] & 15]
//   RoundToNearest(f)       to the nearest integer, ties to even
//   Greater(a, b)           a lane mask (bit per lane) where a > b
//   Abs(f)                  clears the sign bit
// and, optionally, instead of Table16 and Lookup16 for the series (see
// templates/log_series.h):
//   Table16Pairs, LoadTable16Pairs(p, q)   two tables of 16 floats, as pairs
//   LookupPairs16(t, i, &a, &b)   lane l takes p[i[l] & 15] into a, q[...]
//                           into b
//
// The deep quantiser (QuantiseDeepRowBySeries), besides the series'
// operations (but for MinUnsigned, MaxUnsigned and the byte stores),
// SubBits and AllZero:
//   AddBits(a, b)           lane sums, wrapping
//   KeepNonzero(a, b)       a where b is not zero, else 0
//   StoreLowWords(p, a)     each lane's low 16 bits, in lane order
//   StoreZeroWords(p)       kLanes zero 16-bit words
// and, optionally (see templates/deep_quantiser.h, DeepRoundsByAddition):
//   AsBits(f)               the floats' bits as integers

#include <cstdint>
#include <type_traits>

namespace instruction_set {

// Has<Name><V>: whether V's traits declare the operation, callable as the
// templates call it.
#define MDCTGRAM_TRAITS_OPERATION(Name, ...) \
  template <class V, class = void>           \
  struct Has##Name : std::false_type {};     \
  template <class V>                         \
  struct Has##Name<V, decltype(static_cast<void>(__VA_ARGS__))> : std::true_type {}

template <class V>
using F = typename V::F;
template <class V>
using I = typename V::I;
template <class V>
using D = typename V::D;
// A value of type T in an unevaluated operand (declared only, as declval).
template <class T>
T Any();

MDCTGRAM_TRAITS_OPERATION(DoublesPerStep, int{V::kDoublesPerStep});
MDCTGRAM_TRAITS_OPERATION(SamplesAsDouble, D<V>{V::SamplesAsDouble(Any<const int16_t*>())});
MDCTGRAM_TRAITS_OPERATION(LoadDouble, D<V>{V::LoadDouble(Any<const double*>())});
MDCTGRAM_TRAITS_OPERATION(MulDouble, D<V>{V::MulDouble(Any<D<V>>(), Any<D<V>>())});
MDCTGRAM_TRAITS_OPERATION(StoreAsFloat, V::StoreAsFloat(Any<float*>(), Any<D<V>>()));

MDCTGRAM_TRAITS_OPERATION(Lanes, int{V::kLanes});
MDCTGRAM_TRAITS_OPERATION(SmallStages, int{V::kSmallStages});
MDCTGRAM_TRAITS_OPERATION(Load, F<V>{V::Load(Any<const float*>())});
MDCTGRAM_TRAITS_OPERATION(LoadU, F<V>{V::LoadU(Any<const float*>())});
MDCTGRAM_TRAITS_OPERATION(Store, V::Store(Any<float*>(), Any<F<V>>()));
MDCTGRAM_TRAITS_OPERATION(StoreU, V::StoreU(Any<float*>(), Any<F<V>>()));
MDCTGRAM_TRAITS_OPERATION(Broadcast, F<V>{V::Broadcast(1.0f)});
MDCTGRAM_TRAITS_OPERATION(Add, F<V>{V::Add(Any<F<V>>(), Any<F<V>>())});
MDCTGRAM_TRAITS_OPERATION(Sub, F<V>{V::Sub(Any<F<V>>(), Any<F<V>>())});
MDCTGRAM_TRAITS_OPERATION(Mul, F<V>{V::Mul(Any<F<V>>(), Any<F<V>>())});
MDCTGRAM_TRAITS_OPERATION(Negate, F<V>{V::Negate(Any<F<V>>())});
MDCTGRAM_TRAITS_OPERATION(Permute2, F<V>{V::Permute2(Any<F<V>>(), Any<I<V>>(), Any<F<V>>())});
MDCTGRAM_TRAITS_OPERATION(LoadIndex, I<V>{V::LoadIndex(Any<const int32_t*>())});
MDCTGRAM_TRAITS_OPERATION(LoadMask, F<V>{V::LoadMask(Any<const int32_t*>())});
MDCTGRAM_TRAITS_OPERATION(Select, F<V>{V::Select(Any<F<V>>(), Any<F<V>>(), Any<F<V>>())});
MDCTGRAM_TRAITS_OPERATION(InterleaveLow, F<V>{V::InterleaveLow(Any<F<V>>(), Any<F<V>>())});
MDCTGRAM_TRAITS_OPERATION(InterleaveHigh, F<V>{V::InterleaveHigh(Any<F<V>>(), Any<F<V>>())});
MDCTGRAM_TRAITS_OPERATION(PairsLow, F<V>{V::PairsLow(Any<F<V>>(), Any<F<V>>())});
MDCTGRAM_TRAITS_OPERATION(PairsHigh, F<V>{V::PairsHigh(Any<F<V>>(), Any<F<V>>())});
MDCTGRAM_TRAITS_OPERATION(EvenLanes, F<V>{V::EvenLanes(Any<F<V>>(), Any<F<V>>())});
MDCTGRAM_TRAITS_OPERATION(OddLanes, F<V>{V::OddLanes(Any<F<V>>(), Any<F<V>>())});
MDCTGRAM_TRAITS_OPERATION(Reverse, F<V>{V::Reverse(Any<F<V>>())});
MDCTGRAM_TRAITS_OPERATION(TwoStagesPerPass, bool{V::kTwoStagesPerPass});
MDCTGRAM_TRAITS_OPERATION(EvenOfPair, F<V>{V::EvenOfPair(Any<F<V>>(), Any<F<V>>())});
MDCTGRAM_TRAITS_OPERATION(OddBackwardsOfPair,
                          F<V>{V::OddBackwardsOfPair(Any<F<V>>(), Any<F<V>>())});

MDCTGRAM_TRAITS_OPERATION(LoadBits, I<V>{V::LoadBits(Any<const float*>())});
MDCTGRAM_TRAITS_OPERATION(BroadcastBits, I<V>{V::BroadcastBits(1u)});
MDCTGRAM_TRAITS_OPERATION(ZeroBits, I<V>{V::ZeroBits()});
MDCTGRAM_TRAITS_OPERATION(And, I<V>{V::And(Any<I<V>>(), Any<I<V>>())});
MDCTGRAM_TRAITS_OPERATION(SubBits, I<V>{V::SubBits(Any<I<V>>(), Any<I<V>>())});
MDCTGRAM_TRAITS_OPERATION(ShiftRight, I<V>{V::template ShiftRight<1>(Any<I<V>>())});
MDCTGRAM_TRAITS_OPERATION(MinUnsigned, I<V>{V::MinUnsigned(Any<I<V>>(), Any<I<V>>())});
MDCTGRAM_TRAITS_OPERATION(MaxUnsigned, I<V>{V::MaxUnsigned(Any<I<V>>(), Any<I<V>>())});
MDCTGRAM_TRAITS_OPERATION(GreaterSigned, I<V>{V::GreaterSigned(Any<I<V>>(), Any<I<V>>())});
MDCTGRAM_TRAITS_OPERATION(AllZero, bool{V::AllZero(Any<I<V>>())});
MDCTGRAM_TRAITS_OPERATION(Gather, I<V>{V::Gather(Any<const uint32_t*>(), Any<I<V>>())});
MDCTGRAM_TRAITS_OPERATION(StoreLowBytes, V::StoreLowBytes(Any<uint8_t*>(), Any<I<V>>()));
MDCTGRAM_TRAITS_OPERATION(GatherAbove,
                          I<V>{V::GatherAbove(Any<const uint32_t*>(), Any<I<V>>(), 1)});
MDCTGRAM_TRAITS_OPERATION(Xor, I<V>{V::Xor(Any<I<V>>(), Any<I<V>>())});

MDCTGRAM_TRAITS_OPERATION(AtLeastUnsigned, V::AtLeastUnsigned(Any<I<V>>(), Any<I<V>>()) == 0);
MDCTGRAM_TRAITS_OPERATION(StoreZeroBytes, V::StoreZeroBytes(Any<uint8_t*>()));
MDCTGRAM_TRAITS_OPERATION(AsFloat, F<V>{V::AsFloat(Any<I<V>>())});
MDCTGRAM_TRAITS_OPERATION(ToBits, I<V>{V::ToBits(Any<F<V>>())});
MDCTGRAM_TRAITS_OPERATION(Exponent, F<V>{V::Exponent(Any<F<V>>())});
MDCTGRAM_TRAITS_OPERATION(Mantissa, F<V>{V::Mantissa(Any<F<V>>())});
MDCTGRAM_TRAITS_OPERATION(LoadTable16, typename V::Table16{V::LoadTable16(Any<const float*>())});
MDCTGRAM_TRAITS_OPERATION(Lookup16, F<V>{V::Lookup16(Any<typename V::Table16>(), Any<I<V>>())});
MDCTGRAM_TRAITS_OPERATION(LookupPairs16, V::LookupPairs16(V::LoadTable16Pairs(Any<const float*>(),
                                                                              Any<const float*>()),
                                                          Any<I<V>>(), Any<F<V>*>(), Any<F<V>*>()));
MDCTGRAM_TRAITS_OPERATION(AsBits, I<V>{V::AsBits(Any<F<V>>())});
MDCTGRAM_TRAITS_OPERATION(AddBits, I<V>{V::AddBits(Any<I<V>>(), Any<I<V>>())});
MDCTGRAM_TRAITS_OPERATION(KeepNonzero, I<V>{V::KeepNonzero(Any<I<V>>(), Any<I<V>>())});
MDCTGRAM_TRAITS_OPERATION(StoreLowWords, V::StoreLowWords(Any<uint16_t*>(), Any<I<V>>()));
MDCTGRAM_TRAITS_OPERATION(StoreZeroWords, V::StoreZeroWords(Any<uint16_t*>()));
MDCTGRAM_TRAITS_OPERATION(RoundToNearest, F<V>{V::RoundToNearest(Any<F<V>>())});
MDCTGRAM_TRAITS_OPERATION(Greater, V::Greater(Any<F<V>>(), Any<F<V>>()) == 0);
MDCTGRAM_TRAITS_OPERATION(Abs, F<V>{V::Abs(Any<F<V>>())});

#undef MDCTGRAM_TRAITS_OPERATION

// Each returns true, or stops the build with the name of what V lacks.
#define MDCTGRAM_TRAITS_NEED(Name, what) \
  static_assert(Has##Name<V>::value, "instruction set traits lack " what)

template <class V>
constexpr bool ForWindow() {
  MDCTGRAM_TRAITS_NEED(DoublesPerStep, "int kDoublesPerStep");
  MDCTGRAM_TRAITS_NEED(SamplesAsDouble, "D SamplesAsDouble(const int16_t*)");
  MDCTGRAM_TRAITS_NEED(LoadDouble, "D LoadDouble(const double*)");
  MDCTGRAM_TRAITS_NEED(MulDouble, "D MulDouble(D, D)");
  MDCTGRAM_TRAITS_NEED(StoreAsFloat, "StoreAsFloat(float*, D)");
  return true;
}

template <class V>
constexpr bool ForFloats() {
  MDCTGRAM_TRAITS_NEED(Lanes, "int kLanes");
  MDCTGRAM_TRAITS_NEED(Load, "F Load(const float*)");
  MDCTGRAM_TRAITS_NEED(Broadcast, "F Broadcast(float)");
  MDCTGRAM_TRAITS_NEED(Add, "F Add(F, F)");
  MDCTGRAM_TRAITS_NEED(Sub, "F Sub(F, F)");
  MDCTGRAM_TRAITS_NEED(Mul, "F Mul(F, F)");
  MDCTGRAM_TRAITS_NEED(Negate, "F Negate(F)");
  return true;
}

template <class V>
constexpr bool ForMdct() {
  ForFloats<V>();
  MDCTGRAM_TRAITS_NEED(SmallStages, "int kSmallStages");
  MDCTGRAM_TRAITS_NEED(LoadU, "F LoadU(const float*)");
  MDCTGRAM_TRAITS_NEED(Store, "Store(float*, F)");
  MDCTGRAM_TRAITS_NEED(StoreU, "StoreU(float*, F)");
  MDCTGRAM_TRAITS_NEED(Permute2, "F Permute2(F, I, F)");
  MDCTGRAM_TRAITS_NEED(LoadIndex, "I LoadIndex(const int32_t*)");
  MDCTGRAM_TRAITS_NEED(LoadMask, "F LoadMask(const int32_t*)");
  MDCTGRAM_TRAITS_NEED(Select, "F Select(F, F, F)");
  MDCTGRAM_TRAITS_NEED(InterleaveLow, "F InterleaveLow(F, F)");
  MDCTGRAM_TRAITS_NEED(InterleaveHigh, "F InterleaveHigh(F, F)");
  MDCTGRAM_TRAITS_NEED(PairsLow, "F PairsLow(F, F)");
  MDCTGRAM_TRAITS_NEED(PairsHigh, "F PairsHigh(F, F)");
  MDCTGRAM_TRAITS_NEED(EvenLanes, "F EvenLanes(F, F)");
  MDCTGRAM_TRAITS_NEED(OddLanes, "F OddLanes(F, F)");
  return true;
}

template <class V>
constexpr bool ForBits() {
  MDCTGRAM_TRAITS_NEED(Lanes, "int kLanes");
  MDCTGRAM_TRAITS_NEED(LoadBits, "I LoadBits(const float*)");
  MDCTGRAM_TRAITS_NEED(BroadcastBits, "I BroadcastBits(uint32_t)");
  MDCTGRAM_TRAITS_NEED(And, "I And(I, I)");
  MDCTGRAM_TRAITS_NEED(ShiftRight, "template <int> I ShiftRight(I)");
  MDCTGRAM_TRAITS_NEED(MinUnsigned, "I MinUnsigned(I, I)");
  MDCTGRAM_TRAITS_NEED(MaxUnsigned, "I MaxUnsigned(I, I)");
  MDCTGRAM_TRAITS_NEED(StoreLowBytes, "StoreLowBytes(uint8_t*, I)");
  return true;
}

template <class V>
constexpr bool ForQuantiserByCells() {
  ForBits<V>();
  MDCTGRAM_TRAITS_NEED(ZeroBits, "I ZeroBits()");
  MDCTGRAM_TRAITS_NEED(SubBits, "I SubBits(I, I)");
  MDCTGRAM_TRAITS_NEED(GreaterSigned, "I GreaterSigned(I, I)");
  MDCTGRAM_TRAITS_NEED(AllZero, "bool AllZero(I)");
  MDCTGRAM_TRAITS_NEED(Gather, "I Gather(const uint32_t*, I)");
  return true;
}

// What both quantisers' series estimate of the logarithm uses.
template <class V>
constexpr bool ForSeriesEstimate() {
  ForFloats<V>();
  MDCTGRAM_TRAITS_NEED(LoadBits, "I LoadBits(const float*)");
  MDCTGRAM_TRAITS_NEED(BroadcastBits, "I BroadcastBits(uint32_t)");
  MDCTGRAM_TRAITS_NEED(And, "I And(I, I)");
  MDCTGRAM_TRAITS_NEED(ShiftRight, "template <int> I ShiftRight(I)");
  MDCTGRAM_TRAITS_NEED(AtLeastUnsigned, "a lane mask AtLeastUnsigned(I, I)");
  MDCTGRAM_TRAITS_NEED(AsFloat, "F AsFloat(I)");
  MDCTGRAM_TRAITS_NEED(ToBits, "I ToBits(F)");
  MDCTGRAM_TRAITS_NEED(Exponent, "F Exponent(F)");
  MDCTGRAM_TRAITS_NEED(Mantissa, "F Mantissa(F)");
  MDCTGRAM_TRAITS_NEED(LoadTable16, "Table16 LoadTable16(const float*)");
  MDCTGRAM_TRAITS_NEED(Lookup16, "F Lookup16(Table16, I)");
  MDCTGRAM_TRAITS_NEED(RoundToNearest, "F RoundToNearest(F)");
  MDCTGRAM_TRAITS_NEED(Greater, "a lane mask Greater(F, F)");
  MDCTGRAM_TRAITS_NEED(Abs, "F Abs(F)");
  return true;
}

template <class V>
constexpr bool ForQuantiserBySeries() {
  ForSeriesEstimate<V>();
  MDCTGRAM_TRAITS_NEED(MinUnsigned, "I MinUnsigned(I, I)");
  MDCTGRAM_TRAITS_NEED(MaxUnsigned, "I MaxUnsigned(I, I)");
  MDCTGRAM_TRAITS_NEED(StoreLowBytes, "StoreLowBytes(uint8_t*, I)");
  MDCTGRAM_TRAITS_NEED(StoreZeroBytes, "StoreZeroBytes(uint8_t*)");
  return true;
}

template <class V>
constexpr bool ForDeepQuantiser() {
  ForSeriesEstimate<V>();
  MDCTGRAM_TRAITS_NEED(SubBits, "I SubBits(I, I)");
  MDCTGRAM_TRAITS_NEED(AddBits, "I AddBits(I, I)");
  MDCTGRAM_TRAITS_NEED(AllZero, "bool AllZero(I)");
  MDCTGRAM_TRAITS_NEED(KeepNonzero, "I KeepNonzero(I, I)");
  MDCTGRAM_TRAITS_NEED(StoreLowWords, "StoreLowWords(uint16_t*, I)");
  MDCTGRAM_TRAITS_NEED(StoreZeroWords, "StoreZeroWords(uint16_t*)");
  return true;
}

#undef MDCTGRAM_TRAITS_NEED

}  // namespace instruction_set

// Marks around the body of each kernel loop, for bench/model_cycles.sh: with
// MDCTGRAM_MODEL_LOOPS defined, comments in the assembly that llvm-mca
// reads as the bounds of a region to model; otherwise nothing at all.
#if defined(MDCTGRAM_MODEL_LOOPS)
#define MDCTGRAM_LOOP_BEGIN(name) asm volatile("# LLVM-MCA-BEGIN " name)
#define MDCTGRAM_LOOP_END(name) asm volatile("# LLVM-MCA-END " name)
#else
#define MDCTGRAM_LOOP_BEGIN(name) static_cast<void>(0)
#define MDCTGRAM_LOOP_END(name) static_cast<void>(0)
#endif

#endif  // MDCTGRAM_FRAME_INSTRUCTION_SET_H_
