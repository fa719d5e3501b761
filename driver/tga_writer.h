#ifndef MDCTGRAM_DRIVER_TGA_WRITER_H_
#define MDCTGRAM_DRIVER_TGA_WRITER_H_

// The spectrogram image file: an uncompressed TGA image of 8-bit pixels,
// 1024 wide, one row per frame with the first frame at the top. An 18-byte
// header, then the rows, nothing after them:
//
//   offset  0  1  2  3..7  8..11  12..13  14..15  16  17
//           0  0  2  0     0      1024    height  8   0x20
//
// (two-byte fields little-endian; image type 2, "uncompressed true colour",
// although each pixel is one byte; descriptor 0x20: origin at the top left).
// The header goes out first with height 0 and is rewritten at the end with
// the rows the file holds, so a file of F rows is 18 + 1024 F bytes.

#include <cstdint>

#include "platform/streams.h"

constexpr int kTgaHeaderSize = 18;
constexpr int kTgaRowBytes = 1024;
constexpr int kTgaMaxRows = 65535;  // the height field's largest value

class TgaWriter {
 public:
  explicit TgaWriter(ByteSink& file) : file_(file) {}

  // Writes the header with height 0. False after a write error.
  bool Begin();
  // Appends `count` rows of kTgaRowBytes. False after a write error.
  bool AppendRows(const uint8_t* rows, int count);
  // Rewrites the header with the number of rows the file holds and closes
  // it. After a write error the file is first cut back to its whole rows, so
  // that its header still tells the truth. Returns the rows it holds.
  uint32_t Finish();

  // The first error of the file, or 0.
  int error() const { return error_; }

 private:
  bool Append(const uint8_t* data, uint64_t size);

  ByteSink& file_;
  uint64_t file_bytes_ = 0;  // bytes the file holds
  int error_ = 0;
};

#endif  // MDCTGRAM_DRIVER_TGA_WRITER_H_
