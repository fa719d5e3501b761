// The scalar path: the kernels without vector instructions, which run on
// every processor. They compute what the definition computes, faster: the
// window from a table of w(j) / 512, the MDCT on split arrays with its
// tables built once (the model the vector kernels follow, templates/mdct.h),
// the levels from the quantiser's cell table instead of the logarithm, and
// the deep levels by the deep quantiser's template one lane at a time.
// mdct.cpp and fft.cpp give the arithmetic and why its order matters;
// rounded_steps.h holds each rounded step once for every path.

#include "frame/path.h"
#include "frame/rounded_steps.h"
#include "frame/scalar/traits.h"
#include "frame/templates/deep_quantiser.h"

namespace {

using mdct_kernels::kH;
using mdct_kernels::kN;
using mdct_kernels::kQ;
using mdct_kernels::RotationTables;
using mdct_kernels::SplitWork;

void WindowScalar(const WindowTable& table, const int16_t* samples, float* frame) {
  for (int j = 0; j < kFrameLength; ++j) {
    const double weighted = samples[j] * table.scaled[j];
    frame[j] = static_cast<float>(weighted);
  }
}

void PreRotateSplit(const RotationTables& __restrict rotations, const float* __restrict x,
                    SplitWork& __restrict work) {
  for (int k = 0; k < kH; ++k) {
    PreRotateLow<OneFloat>(x[kQ - 1 - 2 * k], x[kQ + 2 * k], x[3 * kQ + 2 * k],
                           x[3 * kQ - 1 - 2 * k], rotations.cos_j[k], rotations.sin_j[k],
                           &work.re[k], &work.im[k]);
    PreRotateHigh<OneFloat>(x[2 * k], x[2 * kQ - 1 - 2 * k], x[2 * kQ + 2 * k],
                            x[4 * kQ - 1 - 2 * k], rotations.cos_j[kH + k], rotations.sin_j[kH + k],
                            &work.re[kH + k], &work.im[kH + k]);
  }
}

void FftStagesSplit(const RotationTables& __restrict rotations, SplitWork& __restrict work) {
  for (int half = kQ / 2; half >= 1; half /= 2) {
    for (int block = 0; block < kQ; block += 2 * half) {
      for (int j = 0; j < half; ++j) {
        const int p = block + j;
        Butterfly<OneFloat>(work.re[p], work.im[p], work.re[p + half], work.im[p + half],
                            rotations.stage_wr[half + j], rotations.stage_wi[half + j]);
      }
    }
  }
}

// Element k after the reordering's exchange with its bit reversal r.
inline float Reordered(const float* part, int k, int r) {
  if (k < r) return ExchangedAtSmaller<OneFloat>(part[k], part[r]);
  if (k > r) return ExchangedAtLarger<OneFloat>(part[k], part[r]);
  return part[k];
}

// Even coefficients out[2k] upwards, odd ones out[2047 - 2k] downwards, of
// those below `end` (1024 for the lower half, 2048 for all).
template <int end>
void PostRotateSplit(const RotationTables& __restrict rotations, const SplitWork& __restrict work,
                     float* __restrict out) {
  for (int k = 0; k < kQ; ++k) {
    const int r = rotations.bit_reversed[k];
    const float re = Reordered(work.re, k, r);
    const float im = Reordered(work.im, k, r);
    const float c = rotations.cos_j[k];
    const float s = rotations.sin_j[k];
    const int even = 2 * k;
    const int odd = kN / 2 - 1 - 2 * k;
    if (even < end) out[even] = PostRotateEven<OneFloat>(re, im, c, s, rotations.scale_g);
    if (odd < end) out[odd] = PostRotateOdd<OneFloat>(re, im, c, s, rotations.scale_g);
  }
}

// Flattened, with the steps' tables, work and frame marked as distinct
// objects (__restrict): the compiler then schedules and keeps values as it
// would for fixed arrays.
__attribute__((flatten)) void MdctScalar(const MdctTables& tables, MdctScratch& scratch,
                                         const float* frame, float* coefficients) {
  PreRotateSplit(tables.rotations, frame, scratch.split);
  FftStagesSplit(tables.rotations, scratch.split);
  PostRotateSplit<kQ>(tables.rotations, scratch.split, coefficients);
}

__attribute__((flatten)) void MdctWholeScalar(const MdctTables& tables, MdctScratch& scratch,
                                              const float* frame, float* coefficients) {
  PreRotateSplit(tables.rotations, frame, scratch.split);
  FftStagesSplit(tables.rotations, scratch.split);
  PostRotateSplit<kN / 2>(tables.rotations, scratch.split, coefficients);
}

void QuantiseScalar(const QuantiserTables& tables, const float* coefficients, uint8_t* row) {
  for (int b = 0; b < kBinsPerRow; ++b)
    row[b] = QuantiseCoefficientByTable(tables, coefficients[b]);
}

void QuantiseDeepScalar(const QuantiserTables& tables, const float* coefficients, uint16_t* deep) {
  QuantiseDeepRowBySeries<Scalar>(tables, coefficients, deep);
}

}  // namespace

extern const FramePath kScalarPath = {"scalar",          EveryProcessorRuns, WindowScalar,
                                      MdctScalar,        QuantiseScalar,     MdctWholeScalar,
                                      QuantiseDeepScalar};
