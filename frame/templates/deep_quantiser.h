#ifndef MDCTGRAM_FRAME_TEMPLATES_DEEP_QUANTISER_H_
#define MDCTGRAM_FRAME_TEMPLATES_DEEP_QUANTISER_H_

// The deep levels of a row, V::kLanes coefficients at a time: the levels of
// DeepLevel without the logarithm wherever an estimate of v = 46 ln|c| is
// far enough from a half-integer to round as v itself does. Included by
// each set's kernels.cpp inside the set's namespace, compiled for that set,
// with V its traits (see instruction_set.h, and prerequisites.h for how a
// set includes it); the scalar path runs it one lane at a time.
//
// For a normal |c| = 2^e m, m in [1, 2):
//   v = e (46 ln 2) + 46 ln m, ln m by the series of log_series.h,
// with 46 ln 2 split so that e times its high part is exact and its low
// part adds to the mantissa's share before the one rounding of the sum.
// The estimate is then within about 1.4e-4 of 46 ln|c| (half an ulp of
// |v| < 4096 and a little), and the definition's v = fl(46 fl(ln|c|)) is
// within 3e-4 of it (half an ulp of ln|c| < 88 times 46, and half an ulp of
// v): within kDeepTrustMargin of each other with room to spare (at every
// level's threshold, where the tests look, they lie more than 2^-12 but
// less than 2^-11 apart: half the margin at most; the series' two forms,
// log_series.h, differ by a few units of the last place of 46 ln m, about
// 1e-5, far inside that room). Where the
// estimate lies within that margin of a half-integer, and for subnormal
// magnitudes, the lane takes the definition's level instead: about one
// lane in 500 of any row. Zero magnitudes give 0.

#include <cstdint>

#include "frame/constants.h"
#include "frame/instruction_set.h"
#include "frame/quantiser.h"
#include "frame/quantiser_tables.h"
#include "frame/templates/log_series.h"

constexpr float kDeepTrustMargin = 1.0f / 1024.0f;
constexpr uint32_t kSmallestNormalBits = 0x00800000;  // 2^-126
constexpr uint32_t kMantissaBits = 0x007fffff;
// 1.5 * 2^23 and its bits: see DeepRoundsByAddition.
constexpr float kRoundingShift = 12582912.0f;
constexpr uint32_t kRoundingShiftBits = 0x4b400000;

// Whether the set rounds v by an addition (it has AsBits): v + 1.5 * 2^23
// lies in [2^23, 2^24), where the floats are the integers, so the sum's one
// rounding is v's to the nearest integer, ties to even (1.5 * 2^23 is even);
// the sum less 1.5 * 2^23 is that integer exactly, and the sum's bits are
// 0x4b400000 plus it. Two additions and an integer subtraction instead of a
// rounding, a conversion and an integer addition: a shorter chain, off the
// pipe that a core splitting 256-bit work keeps for conversions.
template <class V>
constexpr bool DeepRoundsByAddition() {
  return instruction_set::HasAsBits<V>::value;
}

// Whether the series gives 46 ln m itself, the factor taken into its
// coefficients (see log_series.h): where the set looks the series' tables
// up as pairs.
template <class V>
constexpr bool DeepSeriesScaled() {
  return instruction_set::HasLookupPairs16<V>::value;
}

template <class V>
inline MantissaLogSeries<V> DeepSeries(const QuantiserTables& tables) {
  if constexpr (DeepSeriesScaled<V>()) {
    return MantissaLogSeries<V>(tables, tables.log_factor);
  } else {
    return MantissaLogSeries<V>(tables);
  }
}

template <class V>
inline void QuantiseDeepRowBySeries(const QuantiserTables& tables, const float* coefficients,
                                    uint16_t* deep) {
  static_assert(instruction_set::ForDeepQuantiser<V>());
  using F = typename V::F;
  using I = typename V::I;
  const I magnitude_mask = V::BroadcastBits(kMagnitudeMask);
  const I unit = V::BroadcastBits(1);
  const I below_normal = V::BroadcastBits(kSmallestNormalBits - 1);
  const I level_of_one = V::BroadcastBits(kDeepLevelOfOne);
  const F rounding_shift = V::Broadcast(kRoundingShift);
  const I shift_less_level_of_one = V::BroadcastBits(kRoundingShiftBits - kDeepLevelOfOne);
  const MantissaLogSeries<V> log_of_mantissa = DeepSeries<V>(tables);
  const F ln2_high = V::Broadcast(tables.factor_ln2_high);
  const F ln2_low = V::Broadcast(tables.factor_ln2_low);
  const F factor = V::Broadcast(tables.log_factor);
  const F trust = V::Broadcast(0.5f - kDeepTrustMargin);
  constexpr unsigned kAllLanes = (1u << V::kLanes) - 1;
  constexpr int kGroups = kDeepRowLength / V::kLanes;
  int doubtful_at[kGroups];
  unsigned doubtful_lanes[kGroups];
  int doubtful_count = 0;
  for (int b = 0; b < kDeepRowLength; b += V::kLanes) {
    MDCTGRAM_LOOP_BEGIN("deep_quantiser");
    const I bits = V::And(V::LoadBits(coefficients + b), magnitude_mask);
    if (V::AllZero(bits)) {
      V::StoreZeroWords(deep + b);
      continue;
    }
    const F a = V::AsFloat(bits);
    const F e = V::Exponent(a);
    const F m = V::Mantissa(a);
    const I index = V::template ShiftRight<kSeriesCellShift>(bits);  // low 4 bits used
    F rest;
    if constexpr (DeepSeriesScaled<V>()) {
      rest = V::Add(V::Mul(e, ln2_low), log_of_mantissa(m, index));
    } else {
      rest = V::Add(V::Mul(e, ln2_low), V::Mul(factor, log_of_mantissa(m, index)));
    }
    const F v = V::Add(V::Mul(e, ln2_high), rest);
    F nearest;
    I level;
    if constexpr (DeepRoundsByAddition<V>()) {
      const F shifted = V::Add(v, rounding_shift);
      nearest = V::Sub(shifted, rounding_shift);
      level = V::SubBits(V::AsBits(shifted), shift_less_level_of_one);
    } else {
      nearest = V::RoundToNearest(v);
      level = V::AddBits(V::ToBits(nearest), level_of_one);
    }
    V::StoreLowWords(deep + b, V::KeepNonzero(level, bits));
    // Subnormal lanes: 0 < bits < 2^-126, so bits - 1 is below its bits.
    const unsigned subnormal = ~V::AtLeastUnsigned(V::SubBits(bits, unit), below_normal);
    const unsigned doubtful =
        (V::Greater(V::Abs(V::Sub(v, nearest)), trust) | subnormal) & kAllLanes;
    // Noted here, computed after the loop: a call inside it would make the
    // compiler keep less in registers for every lane.
    doubtful_at[doubtful_count] = b;
    doubtful_lanes[doubtful_count] = doubtful;
    doubtful_count += doubtful != 0 ? 1 : 0;
    MDCTGRAM_LOOP_END("deep_quantiser");
  }
  for (int i = 0; i < doubtful_count; ++i) {
    for (unsigned lanes = doubtful_lanes[i]; lanes != 0; lanes &= lanes - 1) {
      const int at = doubtful_at[i] + __builtin_ctz(lanes);
      deep[at] = DeepLevel(coefficients[at], tables.log_factor);
    }
  }
}

#endif  // MDCTGRAM_FRAME_TEMPLATES_DEEP_QUANTISER_H_
