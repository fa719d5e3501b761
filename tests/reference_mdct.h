#ifndef MDCTGRAM_TESTS_REFERENCE_MDCT_H_
#define MDCTGRAM_TESTS_REFERENCE_MDCT_H_

#include <vector>

// The MDCT of N = 4096 values straight from its defining sum, in double
// precision: out[k] = sqrt(2/N) sum_n x[n] cos(2pi/N (n + 1/2 + N/4)(k + 1/2)),
// for k = 0 ... count-1.
std::vector<double> ReferenceMdct(const float* frame, int count);

// The level of a magnitude in exact arithmetic: round(46 ln |c|), clamped.
int ReferenceLevel(double coefficient);

#endif  // MDCTGRAM_TESTS_REFERENCE_MDCT_H_
