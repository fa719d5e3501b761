#ifndef MDCTGRAM_DRIVER_ROW_FORMAT_H_
#define MDCTGRAM_DRIVER_ROW_FORMAT_H_

// What the converter writes is a file of rows: a header that counts them,
// then one row per frame, nothing after. A format describes such a file: its
// header for a given row count, the size and the making of one row, and the
// most rows its header can count. The writer (row_file_writer.h) and the
// conversion loop know formats only through this description.

#include <cstddef>
#include <cstdint>

#include "frame/constants.h"
#include "frame/path.h"

// The largest header and row of any format: the row storage is sized for
// them.
constexpr size_t kLargestHeaderBytes = 128;
constexpr size_t kLargestRowBytes = kDeepRowLength * sizeof(uint16_t);

struct RowFormat {
  const char* name;  // as --format spells it: "tga", "npy"
  const char* noun;  // what messages call the file: "image", "array"
  size_t header_bytes;
  size_t row_bytes;
  uint64_t max_rows;  // the most rows the header can count
  // Writes the header of a file of `rows` rows into header[0 ... header_bytes - 1].
  void (*write_header)(uint64_t rows, unsigned char* header);
  // Makes the row of the 4096 samples from `samples` on into
  // row[0 ... row_bytes - 1], in the file's byte order. `row` is aligned
  // to 64 bytes.
  void (*make_row)(const FramePath& path, const FrameTables& tables, FrameScratch& scratch,
                   const int16_t* samples, unsigned char* row);
  // Keeps in each cell of `row` the louder of it and the same cell of
  // `other` (both rows of this format, aligned to 64 bytes).
  void (*keep_louder)(unsigned char* row, const unsigned char* other);
};

// The spectrogram image (tga_format.h) and the deep levels (npy_format.h).
extern const RowFormat kTgaFormat;
extern const RowFormat kNpyFormat;

// The format --format names (any case), or null for an unknown name.
const RowFormat* FormatNamed(const char* name);

// The format an output file's name asks for: .npy in any case is the deep
// levels, anything else the image.
const RowFormat& FormatOfFileName(const char* path);

#endif  // MDCTGRAM_DRIVER_ROW_FORMAT_H_
