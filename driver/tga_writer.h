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
// The header goes out first with height 0. After every write of rows it is
// rewritten with the rows the file then holds (the rows first, then the
// header), so that a run killed at any moment leaves a header that counts
// whole rows present in the file, at most one write behind; a finished file
// of F rows is 18 + 1024 F bytes.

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
  // Appends `count` rows of kTgaRowBytes, then rewrites the header to count
  // them. False after a write error.
  bool AppendRows(const uint8_t* rows, int count);
  // Makes the header count the rows the file holds and closes it. After a
  // write error the file is first cut back to its whole rows; if the header
  // cannot be rewritten, the file is cut back to the rows that the last
  // header written counts. Returns the rows the header counts.
  uint32_t Finish();

  // The first error of the file, or 0.
  int error() const { return error_; }

 private:
  bool Append(const uint8_t* data, uint64_t size);
  bool WriteHeight(uint64_t rows);
  void KeepFirstError(int error);

  ByteSink& file_;
  uint64_t file_bytes_ = 0;   // bytes the file holds
  uint64_t header_rows_ = 0;  // the height of the last header written whole
  int error_ = 0;
};

#endif  // MDCTGRAM_DRIVER_TGA_WRITER_H_
