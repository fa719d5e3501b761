/*
 * Computes the MDCT and its levels directly from their defining formulas in double precision.
 * These give the slow reference values that tests compare the transform and quantiser against.
 */
#include "tests/reference_mdct.h"

#include <cmath>

namespace {

constexpr int kN = 4096;
constexpr double kPi = 3.14159265358979323846;

}  // namespace

std::vector<double> ReferenceMdct(const float* frame, int count) {
  // The angle is pi/(2N) * (2n + 1 + N/2)(2k + 1); the integer product,
  // taken modulo 4N, indexes one table of 4N cosines.
  static const std::vector<double> cosines = [] {
    std::vector<double> table(4 * kN);
    for (int i = 0; i < 4 * kN; ++i) table[i] = std::cos(kPi * i / (2.0 * kN));
    return table;
  }();
  std::vector<double> out(count);
  const double scale = std::sqrt(2.0 / kN);
  for (int k = 0; k < count; ++k) {
    double sum = 0.0;
    for (int n = 0; n < kN; ++n) {
      // For n = 0 and k = 0 the index is (1 + 2048) * 1 = 2049. That is cosines[2049] = cos(pi *
      // 2049 / 8192), the defining angle. Reducing modulo 4N keeps the index inside the table.
      const long index = (2L * n + 1 + kN / 2) * (2L * k + 1) % (4L * kN);
      sum += frame[n] * cosines[index];
    }
    out[k] = scale * sum;
  }
  return out;
}

int ReferenceLevel(double coefficient) {
  const double magnitude = std::fabs(coefficient);
  // ln(0) would be minus infinity, so zero is settled here as level 0.
  if (magnitude == 0.0) return 0;
  const double v = std::nearbyint(46.0 * std::log(magnitude));
  return v < 0 ? 0 : (v > 255 ? 255 : static_cast<int>(v));
}
