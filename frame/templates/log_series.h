#ifndef MDCTGRAM_FRAME_TEMPLATES_LOG_SERIES_H_
#define MDCTGRAM_FRAME_TEMPLATES_LOG_SERIES_H_

// The logarithm of a mantissa by a short series, the estimate both
// quantisers round where it is far enough from a half-integer: for m in
// [1, 2) in the sixteenth of the octave `index` (its top four mantissa
// bits), m0 = 1 + (index + 1/2)/16 its centre and r = m inv(m0) - 1
// (|r| < 1/33),
//   ln m = -ln(inv(m0)) + ln(1 + r),
//   ln(1 + r) = r - r^2/2 + r^3/3 - r^4/4 (truncation below 1e-8).
// inv(m0) is rounded, and the table holds -ln of that rounded inverse, so
// its rounding cancels out. The series is evaluated as ((-r/4 + 1/3) r -
// 1/2) r + 1) r, or, where the set looks both tables up at once
// (LookupPairs16), as ((1 - r/2) + r^2 (1/3 - r/4)) r: the same terms, each
// rounding within a few units of the last place of a sum below 1/16, far
// below what the quantisers' margins allow for. Included by the kernel
// templates, with V an instruction set's traits, inside the set's namespace.

#include "frame/instruction_set.h"
#include "frame/quantiser_tables.h"

// Where the set has LookupPairs16, both tables are looked up at once (see
// the second form below).
template <class V, bool kByPairs = instruction_set::HasLookupPairs16<V>::value>
struct MantissaLogSeries {
  explicit MantissaLogSeries(const QuantiserTables& tables)
      : inverse(V::LoadTable16(tables.inverse_m0)), log_table(V::LoadTable16(tables.log_m0)) {}

  // ln m, from m and the bits whose low four are its sixteenth of the octave.
  typename V::F operator()(typename V::F m, typename V::I index) const {
    using F = typename V::F;
    const F r = V::Sub(V::Mul(m, V::Lookup16(inverse, index)), one);
    F t = V::Add(V::Mul(c4, r), c3);
    t = V::Add(V::Mul(t, r), c2);
    t = V::Add(V::Mul(t, r), one);
    return V::Add(V::Lookup16(log_table, index), V::Mul(t, r));
  }

  const typename V::Table16 inverse;
  const typename V::Table16 log_table;
  const typename V::F one = V::Broadcast(1.0f);
  const typename V::F c2 = V::Broadcast(-0.5f);
  const typename V::F c3 = V::Broadcast(1.0f / 3.0f);
  const typename V::F c4 = V::Broadcast(-0.25f);
};

// The same series, the tables held as one of (inverse, -ln) pairs, so that
// a lane's two values come in one load; it gives scale ln m, the scale (1,
// or the deep quantiser's factor) taken into the series' coefficients and
// the table of -ln inv(m0), each rounded once: a product fewer after the
// series, and an error of a few units of the last place of scale ln m.
template <class V>
struct MantissaLogSeries<V, true> {
  explicit MantissaLogSeries(const QuantiserTables& tables, float scale = 1.0f)
      : pairs(ScaledPairs(tables, scale)),
        c1(V::Broadcast(scale)),
        c2(V::Broadcast(scale * -0.5f)),
        c3(V::Broadcast(scale / 3.0f)),
        c4(V::Broadcast(scale * -0.25f)) {}

  typename V::F operator()(typename V::F m, typename V::I index) const {
    using F = typename V::F;
    F inverse;
    F log_of_inverse;
    V::LookupPairs16(pairs, index, &inverse, &log_of_inverse);
    const F r = V::Sub(V::Mul(m, inverse), one);
    // (1 - r/2) + r^2 (1/3 - r/4): two products fewer one after another
    // than Horner's form, for a chain short enough that a core with a small
    // vector scheduler keeps several rows' lanes in flight.
    const F low = V::Add(V::Mul(c2, r), c1);
    const F high = V::Add(V::Mul(c4, r), c3);
    const F t = V::Add(low, V::Mul(high, V::Mul(r, r)));
    return V::Add(log_of_inverse, V::Mul(t, r));
  }

  static typename V::Table16Pairs ScaledPairs(const QuantiserTables& tables, float scale) {
    float scaled_log[kSeriesCells];
    for (int i = 0; i < kSeriesCells; ++i) scaled_log[i] = scale * tables.log_m0[i];
    return V::LoadTable16Pairs(tables.inverse_m0, scaled_log);
  }

  const typename V::Table16Pairs pairs;
  const typename V::F one = V::Broadcast(1.0f);
  const typename V::F c1;
  const typename V::F c2;
  const typename V::F c3;
  const typename V::F c4;
};

#endif  // MDCTGRAM_FRAME_TEMPLATES_LOG_SERIES_H_
