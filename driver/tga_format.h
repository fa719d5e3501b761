#ifndef MDCTGRAM_DRIVER_TGA_FORMAT_H_
#define MDCTGRAM_DRIVER_TGA_FORMAT_H_

// The spectrogram image file: an uncompressed TGA image of 8-bit pixels,
// 1024 wide, one row per frame with the first frame at the top. An 18-byte
// header, then the rows, nothing after them:
//
//   offset  0  1  2  3..7  8..11  12..13  14..15  16  17
//           0  0  2  0     0      1024    height  8   0x20
//
// (two-byte fields little-endian; image type 2, "uncompressed true colour",
// although each pixel is one byte; descriptor 0x20: origin at the top left).
// A finished file of F rows is 18 + 1024 F bytes; the 16-bit height limits
// it to 65,535 rows.

#include "driver/row_format.h"

constexpr int kTgaHeaderSize = 18;
constexpr int kTgaRowBytes = 1024;
constexpr int kTgaMaxRows = 65535;  // the height field's largest value

static_assert(kTgaRowBytes == kBinsPerRow, "one bin is one pixel");

#endif  // MDCTGRAM_DRIVER_TGA_FORMAT_H_
