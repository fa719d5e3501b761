#ifndef MDCTGRAM_FRAME_TEMPLATES_QUANTISER_H_
#define MDCTGRAM_FRAME_TEMPLATES_QUANTISER_H_

// The row quantiser for an instruction set, V::kLanes floats at a time, two
// ways to the levels of QuantiseCoefficientByTable. Included by each set's
// kernels.cpp inside the set's namespace, compiled for that set, with V its
// traits (see instruction_set.h, and prerequisites.h for how a set includes
// it); each set takes the way its instructions serve best.

#include <cstdint>

#include "frame/constants.h"
#include "frame/instruction_set.h"
#include "frame/quantiser.h"
#include "frame/quantiser_tables.h"

// Whether the set takes the cells' step up by a carry (see
// QuantiseRowByCells): it has GatherAbove and Xor.
template <class V>
constexpr bool LevelByCarry() {
  return instruction_set::HasGatherAbove<V>::value && instruction_set::HasXor<V>::value;
}

// From the cell table, as QuantiseCoefficientByTable: clamp the bits, gather
// the cells, compare with their thresholds. Vectors whose magnitudes are all
// below 1 give 0 without the gather. Compares are signed: every operand is
// below 2^31.
//
// With LevelByCarry, three operations fewer: the loads take the first cell
// as their offset, and the step up is a carry. With x the magnitude's low
// bits (x < 2^17) and t the cell's threshold (t <= 2^17, never reached), the
// entry with its upper bits flipped is 2^32 - 2^18 - (level << 18) + t, and x
// minus that (mod 2^32) is (level << 18) + 2^18 + x - t: at least
// (level + 1) << 18 where x >= t, else between (level << 18) + 2^17 and
// (level + 1) << 18. Shifted down, it is the level with its step.
template <class V>
inline void QuantiseRowByCells(const QuantiserTables& tables, const float* coefficients,
                               uint8_t* row) {
  static_assert(instruction_set::ForQuantiserByCells<V>());
  using I = typename V::I;
  const I magnitude_mask = V::BroadcastBits(kMagnitudeMask);
  const I one = V::BroadcastBits(kOneBits);
  const I below_one = V::BroadcastBits(kOneBits - 1);
  const I top = V::BroadcastBits(kBelow256Bits);
  const I first_cell = V::BroadcastBits(kFirstCell);
  const I low_mask = V::BroadcastBits(kLowMask);
  const I threshold_mask = V::BroadcastBits(kThresholdMask);
  const I unit = V::BroadcastBits(1);
  const I upper_bits = V::BroadcastBits(~kThresholdMask);
  for (int b = 0; b < kBinsPerRow; b += V::kLanes) {
    MDCTGRAM_LOOP_BEGIN("quantiser_cells");
    const I bits = V::And(V::LoadBits(coefficients + b), magnitude_mask);
    I level = V::ZeroBits();
    if (!V::AllZero(V::GreaterSigned(bits, below_one))) {
      const I clamped = V::MinUnsigned(V::MaxUnsigned(bits, one), top);
      if constexpr (LevelByCarry<V>()) {
        const I entry = V::GatherAbove(tables.cell_entries,
                                       V::template ShiftRight<kCellShift>(clamped), kFirstCell);
        const I flipped = V::Xor(entry, upper_bits);
        level = V::template ShiftRight<kLevelShift>(V::SubBits(V::And(clamped, low_mask), flipped));
      } else {
        const I cell = V::SubBits(V::template ShiftRight<kCellShift>(clamped), first_cell);
        const I entry = V::Gather(tables.cell_entries, cell);
        const I threshold = V::And(entry, threshold_mask);
        // All ones (-1) where the magnitude has reached the cell's threshold.
        const I past = V::GreaterSigned(V::And(clamped, low_mask), V::SubBits(threshold, unit));
        level = V::SubBits(V::template ShiftRight<kLevelShift>(entry), past);
      }
    }
    V::StoreLowBytes(row + b, level);
    MDCTGRAM_LOOP_END("quantiser_cells");
  }
}

// Without gathers: estimate v = 46 ln a in single precision and round it;
// only where the estimate lies within kTrustMargin of a half-integer, take
// the lane from the table.
//   a in [1, 256) (clamped as for the table) = 2^e m, m in [1, 2);
//   v = e (46 ln 2) + 46 ln m, with ln m as in log_series.h: m0 the centre of
//   m's sixteenth of the octave, r = m inv(m0) - 1 (|r| < 1/33),
//   46 ln m = 46 (-ln inv(m0)) + r (46 + r (-23 + r 46/3)).
// The factor 46 is taken into the table and the series' coefficients, and
// the series stops at r^3: its first term left out, 46 r^4/4, is below 1e-5,
// so the estimate stays within 2^-14 of the exact v = 46 * fl(ln a) over the
// whole range (the roundings of the terms, each below 256, are a few units
// of 2^-16). A margin of 2^-10 leaves sixteen times that, and about one lane
// in 500 takes the table. The estimate is a chain of nine operations from
// the lookups on, short enough for many rows' lanes to be in flight.
constexpr float kTrustMargin = 1.0f / 1024.0f;

template <class V>
inline void QuantiseRowBySeries(const QuantiserTables& tables, const float* coefficients,
                                uint8_t* row) {
  static_assert(instruction_set::ForQuantiserBySeries<V>());
  using F = typename V::F;
  using I = typename V::I;
  const I magnitude_mask = V::BroadcastBits(kMagnitudeMask);
  const I one = V::BroadcastBits(kOneBits);
  const I top = V::BroadcastBits(kBelow256Bits);
  const float factor = tables.log_factor;
  float scaled_log[kSeriesCells];  // 46 (-ln inv(m0))
  for (int i = 0; i < kSeriesCells; ++i) scaled_log[i] = factor * tables.log_m0[i];
  const typename V::Table16 inverse = V::LoadTable16(tables.inverse_m0);
  const typename V::Table16 log_of_inverse = V::LoadTable16(scaled_log);
  const F factor_ln2 = V::Broadcast(factor * 0.693147182f);
  const F one_f = V::Broadcast(1.0f);
  const F c1 = V::Broadcast(factor);
  const F c2 = V::Broadcast(factor * -0.5f);
  const F c3 = V::Broadcast(factor / 3.0f);
  const F trust = V::Broadcast(0.5f - kTrustMargin);
  constexpr int kGroups = kBinsPerRow / V::kLanes;
  int doubtful_at[kGroups];
  unsigned doubtful_lanes[kGroups];
  int doubtful_count = 0;
  for (int b = 0; b < kBinsPerRow; b += V::kLanes) {
    MDCTGRAM_LOOP_BEGIN("quantiser_series");
    const I bits = V::And(V::LoadBits(coefficients + b), magnitude_mask);
    if (V::AtLeastUnsigned(bits, one) == 0) {
      V::StoreZeroBytes(row + b);
      continue;
    }
    const I clamped = V::MinUnsigned(V::MaxUnsigned(bits, one), top);
    const F a = V::AsFloat(clamped);
    const F e = V::Exponent(a);
    const F m = V::Mantissa(a);
    const I index = V::template ShiftRight<kSeriesCellShift>(clamped);  // low 4 bits used
    const F r = V::Sub(V::Mul(m, V::Lookup16(inverse, index)), one_f);
    const F of_octave = V::Add(V::Mul(e, factor_ln2), V::Lookup16(log_of_inverse, index));
    F series = V::Add(V::Mul(c3, r), c2);
    series = V::Add(V::Mul(series, r), c1);
    const F v = V::Add(of_octave, V::Mul(series, r));
    const F nearest = V::RoundToNearest(v);
    const unsigned doubtful = V::Greater(V::Abs(V::Sub(v, nearest)), trust);
    V::StoreLowBytes(row + b, V::ToBits(nearest));
    // Noted here, computed after the loop: a call inside it would make the
    // compiler keep less in registers for every lane.
    doubtful_at[doubtful_count] = b;
    doubtful_lanes[doubtful_count] = doubtful;
    doubtful_count += doubtful != 0 ? 1 : 0;
    MDCTGRAM_LOOP_END("quantiser_series");
  }
  for (int i = 0; i < doubtful_count; ++i) {
    for (unsigned lanes = doubtful_lanes[i]; lanes != 0; lanes &= lanes - 1) {
      const int at = doubtful_at[i] + __builtin_ctz(lanes);
      row[at] = QuantiseCoefficientOutOfLine(tables, coefficients[at]);
    }
  }
}

#endif  // MDCTGRAM_FRAME_TEMPLATES_QUANTISER_H_
