#ifndef MDCTGRAM_DRIVER_ROW_FORMAT_H_
#define MDCTGRAM_DRIVER_ROW_FORMAT_H_

// What the converter writes is a file of rows: a header that counts them,
// then one row per frame, nothing after; or a stream of rows: a header
// written once, the rows as they are made, and an end mark that counts them.
// A format describes either: its header for a given row count, the size and
// the making of one row, the most rows its header can count, and for a
// stream its end mark. The writer (row_file_writer.h) and the conversion
// loop know formats only through this description.

#include <cstddef>
#include <cstdint>

#include "frame/constants.h"
#include "frame/path.h"

// The largest header and row of any format: the row storage is sized for
// them.
constexpr size_t kLargestHeaderBytes = 128;
constexpr size_t kLargestRowBytes = kDeepRowLength * sizeof(uint16_t);

constexpr size_t kLargestTrailerBytes = 16;

// How a stream of rows ends: its input ended, or a signal stopped it (the
// rows then hold every sample read). A stream that failed has no end mark.
enum class StreamEnd { kInputEnded, kStopped };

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
  // A stream's end mark after the last row, of `trailer_bytes` bytes: how
  // the rows ended and how many there are. Null for a file, whose header is
  // rewritten instead. A format with an end mark is a stream: its header is
  // written once and never rewritten, its rows go out as each pass makes
  // them, and it may go to a pipe.
  size_t trailer_bytes;
  void (*write_trailer)(StreamEnd end, uint64_t rows, unsigned char* trailer);

  bool streams() const { return write_trailer != nullptr; }
};

// The spectrogram image (tga_format.h), the deep levels (npy_format.h) and
// the deep levels as a stream (stream_format.h).
extern const RowFormat kTgaFormat;
extern const RowFormat kNpyFormat;
extern const RowFormat kStreamFormat;

// The format --format names (any case), or null for an unknown name.
const RowFormat* FormatNamed(const char* name);

// The names --format takes, as "tga, npy or stream".
extern const char* const kFormatNames;

// The format an output file's name asks for: .npy in any case is the deep
// levels, anything else the image. The stream is never chosen by a name.
const RowFormat& FormatOfFileName(const char* path);

#endif  // MDCTGRAM_DRIVER_ROW_FORMAT_H_
