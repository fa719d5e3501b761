/*
 * Each function widens its argument to double, calls the double-precision std function, and rounds
 * the result once to float.
 */
#include "frame/rounded_math.h"

#include <cmath>

float RoundedSin(float x) {
  return static_cast<float>(std::sin(static_cast<double>(x)));
}

float RoundedCos(float x) {
  return static_cast<float>(std::cos(static_cast<double>(x)));
}

float RoundedLog(float x) {
  return static_cast<float>(std::log(static_cast<double>(x)));
}
