#include "driver/quantiser.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "driver/float_bits.h"
#include "driver/frame_constants.h"
#include "platform/cpu_features.h"
#include "platform/vector_intrinsics.h"
#include "transform/rounded_math.h"

namespace {

constexpr int kBins = 256;

// The table quantiser works on the bits of |c|: for non-negative floats the
// order of the bit patterns is the order of the values. Every threshold lies
// in [1, 256). Cut that range into cells of 1/64 of an octave (the top six
// mantissa bits); the thresholds are a factor e^(1/46) = 1.022 apart, more
// than a cell's width of at most 1/64, so a cell holds at most one. A cell's
// entry packs the bin at its start and the low bits of its threshold:
//   entry = bin << 18 | threshold & 0x1ffff    (or | 0x20000 for none)
// Magnitudes are clamped into [1, 256) first: below 1 the bin is 0 and from
// 256 up it is 255, which the end cells give.
constexpr uint32_t kOneBits = 0x3f800000;       // 1.0f
constexpr uint32_t kBelow256Bits = 0x437fffff;  // largest float below 256
constexpr int kCellShift = 17;
constexpr uint32_t kLowMask = (1u << kCellShift) - 1;
constexpr uint32_t kNoThreshold = 1u << kCellShift;
constexpr int kBinShift = 18;
constexpr uint32_t kThresholdMask = (1u << kBinShift) - 1;
constexpr uint32_t kFirstCell = kOneBits >> kCellShift;
constexpr int kCells = ((kBelow256Bits >> kCellShift) - kFirstCell) + 1;  // 512

int log_factor = 0;
uint32_t threshold_bits[kBins];  // [b] for b = 1 ... 255
alignas(64) uint32_t cell_entries[kCells];

// The series estimate of the AVX-512 kernel (below).
constexpr int kSeriesCells = 16;
constexpr float kTrustMargin = 1.0f / 1024.0f;
alignas(64) float inverse_m0[kSeriesCells];
alignas(64) float log_m0[kSeriesCells];
VectorLevel widest_level = VectorLevel::kScalar;

// Smallest non-negative float whose bin is at least `bin`.
uint32_t FindThreshold(int bin) {
  uint32_t low = 0;            // bin(low) < bin
  uint32_t high = 0x7f800000;  // infinity: bin 255
  while (high - low > 1) {
    const uint32_t middle = low + (high - low) / 2;
    if (QuantiseCoefficient(FloatOf(middle)) >= bin) {
      high = middle;
    } else {
      low = middle;
    }
  }
  return high;
}

void BuildQuantiserTable() {
  for (int bin = 1; bin < kBins; ++bin) threshold_bits[bin] = FindThreshold(bin);
  for (int cell = 0; cell < kCells; ++cell) {
    const uint32_t start = (kFirstCell + cell) << kCellShift;
    const uint32_t end = start + kNoThreshold;
    const uint32_t bin_at_start = QuantiseCoefficient(FloatOf(start));
    uint32_t low_bits = kNoThreshold;
    for (int bin = 1; bin < kBins; ++bin) {
      if (threshold_bits[bin] <= start || threshold_bits[bin] >= end) continue;
      if (low_bits != kNoThreshold) std::abort();  // two thresholds in one cell
      low_bits = threshold_bits[bin] - start;
    }
    cell_entries[cell] = bin_at_start << kBinShift | low_bits;
  }
}

inline uint32_t ClampBits(uint32_t magnitude_bits) {
  return magnitude_bits < kOneBits
             ? kOneBits
             : (magnitude_bits > kBelow256Bits ? kBelow256Bits : magnitude_bits);
}

// The plain loop over the table; also the fallback.
void QuantiseRowByTable(const float* coefficients, uint8_t* bins) {
  for (int b = 0; b < kBinCount; ++b) bins[b] = QuantiseCoefficientByTable(coefficients[b]);
}

#if defined(MDCTGRAM_X86_VECTORS)
// Eight bins at a time from the table: clamp the bits, gather the cells,
// compare with their thresholds. Vectors of magnitudes all below 1 give 0
// without the gather. Compares are signed: every operand is below 2^31.
MDCTGRAM_TARGET_AVX2 void QuantiseRowAvx2(const float* coefficients, uint8_t* bins) {
  const __m256i magnitude_mask = _mm256_set1_epi32(0x7fffffff);
  const __m256i one = _mm256_set1_epi32(kOneBits);
  const __m256i below_one = _mm256_set1_epi32(kOneBits - 1);
  const __m256i top = _mm256_set1_epi32(kBelow256Bits);
  const __m256i first_cell = _mm256_set1_epi32(kFirstCell);
  const __m256i low_mask = _mm256_set1_epi32(kLowMask);
  const __m256i threshold_mask = _mm256_set1_epi32(kThresholdMask);
  const __m256i minus_one = _mm256_set1_epi32(-1);
  // Byte 0 of each 32-bit lane into the first four bytes of each half.
  const __m256i low_bytes =
      _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12, -1,
                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  for (int b = 0; b < kBinCount; b += 8) {
    const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coefficients + b));
    const __m256i bits = _mm256_and_si256(raw, magnitude_mask);
    __m256i bin = _mm256_setzero_si256();
    if (!_mm256_testz_si256(_mm256_cmpgt_epi32(bits, below_one), minus_one)) {
      const __m256i clamped = _mm256_min_epu32(_mm256_max_epu32(bits, one), top);
      const __m256i cell = _mm256_sub_epi32(_mm256_srli_epi32(clamped, kCellShift), first_cell);
      const __m256i entry =
          _mm256_i32gather_epi32(reinterpret_cast<const int*>(cell_entries), cell, 4);
      const __m256i threshold = _mm256_and_si256(entry, threshold_mask);
      const __m256i past = _mm256_cmpgt_epi32(_mm256_and_si256(clamped, low_mask),
                                              _mm256_add_epi32(threshold, minus_one));
      bin = _mm256_sub_epi32(_mm256_srli_epi32(entry, kBinShift), past);
    }
    const __m256i packed = _mm256_shuffle_epi8(bin, low_bytes);
    const int first = _mm_cvtsi128_si32(_mm256_castsi256_si128(packed));
    const int second = _mm_cvtsi128_si32(_mm256_extracti128_si256(packed, 1));
    std::memcpy(bins + b, &first, 4);
    std::memcpy(bins + b + 4, &second, 4);
  }
}

// Sixteen bins at a time without gathers: estimate v = 46 ln a in single
// precision and round it; only where the estimate lies within kTrustMargin
// of a half-integer, take the lane from the table.
//   a in [1, 256) (clamped as for the table) = 2^e m, m in [1, 2);
//   m0 = 1 + (i + 1/2)/16 from the top four mantissa bits i;
//   ln a = e ln 2 - ln(inv m0) + ln(1 + r), r = m inv(m0) - 1, |r| < 1/33,
//   ln(1 + r) = r - r^2/2 + r^3/3 - r^4/4 (truncation below 1e-8).
// The estimate is within 2^-14 of the exact v = 46 * fl(ln a) over the whole
// range (the exhaustive test fails at a margin of 2^-16 and passes at 2^-14),
// so a margin of 2^-10 leaves sixteen times that, and about one lane in 500
// falls back to the table.
MDCTGRAM_TARGET_AVX512 void QuantiseRowAvx512(const float* coefficients, uint8_t* bins) {
  const __m512i magnitude_mask = _mm512_set1_epi32(0x7fffffff);
  const __m512i one = _mm512_set1_epi32(kOneBits);
  const __m512i top = _mm512_set1_epi32(kBelow256Bits);
  const __m512 inverse = _mm512_load_ps(inverse_m0);
  const __m512 log_table = _mm512_load_ps(log_m0);
  const __m512 ln2 = _mm512_set1_ps(0.693147182f);
  const __m512 factor = _mm512_set1_ps(46.0f);
  const __m512 f_one = _mm512_set1_ps(1.0f);
  const __m512 c2 = _mm512_set1_ps(-0.5f);
  const __m512 c3 = _mm512_set1_ps(1.0f / 3.0f);
  const __m512 c4 = _mm512_set1_ps(-0.25f);
  const __m512 trust = _mm512_set1_ps(0.5f - kTrustMargin);
  const __m512 abs_mask = _mm512_castsi512_ps(magnitude_mask);
  for (int b = 0; b < kBinCount; b += 16) {
    const __m512i bits = _mm512_and_si512(_mm512_loadu_si512(coefficients + b), magnitude_mask);
    if (_mm512_cmpge_epu32_mask(bits, one) == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(bins + b), _mm_setzero_si128());
      continue;
    }
    const __m512i clamped = _mm512_min_epu32(_mm512_max_epu32(bits, one), top);
    const __m512 a = _mm512_castsi512_ps(clamped);
    const __m512 e = _mm512_getexp_ps(a);
    const __m512 m = _mm512_getmant_ps(a, _MM_MANT_NORM_1_2, _MM_MANT_SIGN_src);
    const __m512i index = _mm512_srli_epi32(clamped, 19);  // permutexvar uses the low 4 bits
    const __m512 r = _mm512_sub_ps(_mm512_mul_ps(m, _mm512_permutexvar_ps(index, inverse)), f_one);
    __m512 t = _mm512_add_ps(_mm512_mul_ps(c4, r), c3);
    t = _mm512_add_ps(_mm512_mul_ps(t, r), c2);
    t = _mm512_add_ps(_mm512_mul_ps(t, r), f_one);
    const __m512 series = _mm512_mul_ps(t, r);
    const __m512 log_a = _mm512_add_ps(
        _mm512_add_ps(_mm512_mul_ps(e, ln2), _mm512_permutexvar_ps(index, log_table)), series);
    const __m512 v = _mm512_mul_ps(factor, log_a);
    const __m512 nearest = _mm512_roundscale_ps(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m512 distance = _mm512_and_ps(_mm512_sub_ps(v, nearest), abs_mask);
    const __mmask16 doubtful = _mm512_cmp_ps_mask(distance, trust, _CMP_GT_OQ);
    const __m512i bin = _mm512_cvttps_epi32(nearest);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bins + b), _mm512_cvtepi32_epi8(bin));
    for (unsigned lanes = doubtful; lanes != 0; lanes &= lanes - 1) {
      const int lane = __builtin_ctz(lanes);
      bins[b + lane] = QuantiseCoefficientByTable(coefficients[b + lane]);
    }
  }
}
#endif

void BuildSeriesTables() {
  for (int i = 0; i < kSeriesCells; ++i) {
    const double m0 = 1.0 + (i + 0.5) / kSeriesCells;
    inverse_m0[i] = static_cast<float>(1.0 / m0);
    // -ln of the rounded inverse, so that its rounding cancels out.
    log_m0[i] = static_cast<float>(-std::log(static_cast<double>(inverse_m0[i])));
  }
}

}  // namespace

void BuildQuantiser() {
  BuildSeriesTables();
  // About 32 steps per doubling; the integer 46 gives 31.88.
  log_factor = static_cast<int>(std::nearbyint(32.0 / std::log(2.0)));
  BuildQuantiserTable();
  widest_level = DetectVectorLevel();
}

int LogFactor() {
  return log_factor;
}

uint8_t BinFromLogValue(float v) {
  // Test the range before converting to an integer: v may be minus infinity.
  if (!(v > 0.0f)) return 0;
  const float rounded = std::nearbyint(v);  // ties to even
  return rounded >= 255.0f ? 255 : static_cast<uint8_t>(rounded);
}

uint8_t QuantiseCoefficient(float coefficient) {
  const float magnitude = std::fabs(coefficient);
  const float log_magnitude = RoundedLog(magnitude);  // -inf for 0
  const float v = static_cast<float>(log_factor) * log_magnitude;
  return BinFromLogValue(v);
}

void QuantiseRow(const float* coefficients, uint8_t* bins) {
  for (int b = 0; b < kBinCount; ++b) bins[b] = QuantiseCoefficient(coefficients[b]);
}

uint8_t QuantiseCoefficientByTable(float coefficient) {
  const uint32_t clamped = ClampBits(BitsOf(coefficient) & 0x7fffffff);
  const uint32_t entry = cell_entries[(clamped >> kCellShift) - kFirstCell];
  const uint32_t past = (clamped & kLowMask) >= (entry & kThresholdMask) ? 1 : 0;
  return static_cast<uint8_t>((entry >> kBinShift) + past);
}

void QuantiseRowAt(VectorLevel level, const float* coefficients, uint8_t* bins) {
#if defined(MDCTGRAM_X86_VECTORS)
  if (level == VectorLevel::kAvx512) return QuantiseRowAvx512(coefficients, bins);
  if (level == VectorLevel::kAvx2) return QuantiseRowAvx2(coefficients, bins);
#endif
  (void)level;
  QuantiseRowByTable(coefficients, bins);
}

void QuantiseRowFast(const float* coefficients, uint8_t* bins) {
  QuantiseRowAt(widest_level, coefficients, bins);
}

float BinThreshold(int bin) {
  return FloatOf(threshold_bits[bin]);
}
