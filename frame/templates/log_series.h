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
// its rounding cancels out. Included by the kernel templates, with V an
// instruction set's traits, inside the set's namespace.

#include "frame/quantiser_tables.h"

template <class V>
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

#endif  // MDCTGRAM_FRAME_TEMPLATES_LOG_SERIES_H_
