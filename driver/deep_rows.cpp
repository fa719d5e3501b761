#include "driver/deep_rows.h"

#include <algorithm>

namespace {

// A deep level in the rows' little-endian order, and back: swapped on a
// big-endian machine.
inline uint16_t LittleEndian(uint16_t level) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return static_cast<uint16_t>((level >> 8) | (level << 8));
#else
  return level;
#endif
}

// The row storage is a uint16_t array that the image's rows use as bytes.
uint16_t* DeepLevels(unsigned char* row) {
  return reinterpret_cast<uint16_t*>(row);
}

const uint16_t* DeepLevels(const unsigned char* row) {
  return reinterpret_cast<const uint16_t*>(row);
}

}  // namespace

void MakeDeepLevelRow(const FramePath& path, const FrameTables& tables, FrameScratch& scratch,
                      const int16_t* samples, unsigned char* row) {
  uint16_t* const deep = DeepLevels(row);
  MakeDeepRow(path, tables, scratch, samples, deep);
  for (int i = 0; i < kDeepRowLength; ++i) deep[i] = LittleEndian(deep[i]);
}

void KeepLouderDeepLevels(unsigned char* row, const unsigned char* other) {
  uint16_t* const deep = DeepLevels(row);
  const uint16_t* const other_deep = DeepLevels(other);
  for (int i = 0; i < kDeepRowLength; ++i) {
    const uint16_t louder = std::max(LittleEndian(deep[i]), LittleEndian(other_deep[i]));
    deep[i] = LittleEndian(louder);
  }
}
