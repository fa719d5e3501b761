#include "driver/tga_format.h"

#include <algorithm>
#include <cstring>

namespace {

// Field offsets; two-byte fields are little-endian.
constexpr int kImageTypeOffset = 2;
constexpr int kWidthOffset = 12;
constexpr int kHeightOffset = 14;
constexpr int kPixelDepthOffset = 16;
constexpr int kDescriptorOffset = 17;

// Image type 2 (uncompressed true-colour), although each pixel is one byte;
// files of this kind have always carried 2, not 3 (uncompressed greyscale).
constexpr uint8_t kImageType = 2;
constexpr uint8_t kPixelDepth = 8;
// No attribute bits, origin at the top left: the first row in the file is
// the top row of the picture.
constexpr uint8_t kDescriptorTopLeft = 0x20;

void PutLittleEndian16(unsigned char* at, uint16_t value) {
  at[0] = static_cast<unsigned char>(value & 0xff);
  at[1] = static_cast<unsigned char>(value >> 8);
}

void WriteTgaHeader(uint64_t rows, unsigned char* header) {
  std::memset(header, 0, kTgaHeaderSize);
  header[kImageTypeOffset] = kImageType;
  PutLittleEndian16(header + kWidthOffset, kTgaRowBytes);
  PutLittleEndian16(header + kHeightOffset, static_cast<uint16_t>(rows));
  header[kPixelDepthOffset] = kPixelDepth;
  header[kDescriptorOffset] = kDescriptorTopLeft;
}

void MakeTgaRow(const FramePath& path, const FrameTables& tables, FrameScratch& scratch,
                const int16_t* samples, unsigned char* row) {
  MakeRow(path, tables, scratch, samples, row);
}

// A level is louder where it is larger.
void KeepLouderTga(unsigned char* row, const unsigned char* other) {
  for (int b = 0; b < kTgaRowBytes; ++b) row[b] = std::max(row[b], other[b]);
}

}  // namespace

const RowFormat kTgaFormat = {"tga",       "image",        kTgaHeaderSize, kTgaRowBytes,
                              kTgaMaxRows, WriteTgaHeader, MakeTgaRow,     KeepLouderTga,
                              0,           nullptr};
