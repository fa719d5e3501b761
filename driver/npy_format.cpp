#include "driver/npy_format.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kMagic[] = "\x93NUMPY";
constexpr size_t kMagicBytes = sizeof kMagic - 1;
// Version 1.0: a two-byte header length follows.
constexpr size_t kPreambleBytes = kMagicBytes + 2 + 2;
constexpr size_t kDictionaryBytes = kNpyHeaderSize - kPreambleBytes;

void WriteNpyHeader(uint64_t rows, unsigned char* header) {
  std::memcpy(header, kMagic, kMagicBytes);
  header[kMagicBytes] = 1;  // major version
  header[kMagicBytes + 1] = 0;
  header[kMagicBytes + 2] = static_cast<unsigned char>(kDictionaryBytes & 0xff);
  header[kMagicBytes + 3] = static_cast<unsigned char>(kDictionaryBytes >> 8);
  char* const dictionary = reinterpret_cast<char*>(header + kPreambleBytes);
  const int length = std::snprintf(dictionary, kDictionaryBytes,
                                   "{'descr': '<u2', 'fortran_order': False, "
                                   "'shape': (%" PRIu64 ", %d), }",
                                   rows, kDeepRowLength);
  // snprintf's terminating zero and the rest become the padding.
  const size_t text = length > 0 ? static_cast<size_t>(length) : 0;
  std::memset(dictionary + text, ' ', kDictionaryBytes - text);
  dictionary[kDictionaryBytes - 1] = '\n';
}

// A deep level in the file's little-endian order, and back: swapped on a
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

void MakeNpyRow(const FramePath& path, const FrameTables& tables, FrameScratch& scratch,
                const int16_t* samples, unsigned char* row) {
  uint16_t* const deep = DeepLevels(row);
  MakeDeepRow(path, tables, scratch, samples, deep);
  for (int i = 0; i < kDeepRowLength; ++i) deep[i] = LittleEndian(deep[i]);
}

// A deep level is louder where it is larger (0, an exact zero, is below
// every other).
void KeepLouderNpy(unsigned char* row, const unsigned char* other) {
  uint16_t* const deep = DeepLevels(row);
  const uint16_t* const other_deep = DeepLevels(other);
  for (int i = 0; i < kDeepRowLength; ++i) {
    const uint16_t louder = std::max(LittleEndian(deep[i]), LittleEndian(other_deep[i]));
    deep[i] = LittleEndian(louder);
  }
}

}  // namespace

static_assert(sizeof "{'descr': '<u2', 'fortran_order': False, 'shape': (2251799813685247, "
                     "2048), }" < kDictionaryBytes,
              "the largest row count fits the header with its newline");

const RowFormat kNpyFormat = {"npy",       "array",        kNpyHeaderSize, kNpyRowBytes,
                              kNpyMaxRows, WriteNpyHeader, MakeNpyRow,     KeepLouderNpy};
