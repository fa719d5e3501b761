/*
 * Describes the .npy deep output to the converter as a RowFormat. The header writer fills the
 * fixed 128-byte header for a given row count, and the deep-row functions make and merge rows.
 * Because the header's size never depends on the count, the converter can rewrite it in place once
 * the final number of rows is known.
 */
#include "driver/npy_format.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "driver/deep_rows.h"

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
  // The dictionary's length, 128 - 10 = 118, stored in the header's two little-endian length
  // bytes.
  header[kMagicBytes + 2] = static_cast<unsigned char>(kDictionaryBytes & 0xff);
  header[kMagicBytes + 3] = static_cast<unsigned char>(kDictionaryBytes >> 8);
  char* const dictionary = reinterpret_cast<char*>(header + kPreambleBytes);
  const int length = std::snprintf(dictionary, kDictionaryBytes,
                                   "{'descr': '<u2', 'fortran_order': False, "
                                   "'shape': (%" PRIu64 ", %d), }",
                                   rows, kDeepRowLength);
  // snprintf's terminating zero and the rest become the padding.
  const size_t text = length > 0 ? static_cast<size_t>(length) : 0;
  // The spaces also overwrite snprintf's terminating zero; the last byte is then set to the
  // closing newline.
  std::memset(dictionary + text, ' ', kDictionaryBytes - text);
  dictionary[kDictionaryBytes - 1] = '\n';
}

}  // namespace

// The widest dictionary, for the largest row count of 2^51 - 1, must still leave its last byte
// free for the newline.
static_assert(sizeof "{'descr': '<u2', 'fortran_order': False, 'shape': (2251799813685247, "
                     "2048), }" < kDictionaryBytes,
              "the largest row count fits the header with its newline");

const RowFormat kNpyFormat = {"npy",       "array",        kNpyHeaderSize,   kNpyRowBytes,
                              kNpyMaxRows, WriteNpyHeader, MakeDeepLevelRow, KeepLouderDeepLevels,
                              0,           nullptr};
