#ifndef MDCTGRAM_FRAME_FLOAT_BITS_H_
#define MDCTGRAM_FRAME_FLOAT_BITS_H_

#include <cstdint>
#include <cstring>

// The bit pattern of a single-precision float, and back. For non-negative
// floats the order of the patterns is the order of the values.
inline uint32_t BitsOf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

inline float FloatOf(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

#endif  // MDCTGRAM_FRAME_FLOAT_BITS_H_
