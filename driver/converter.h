#ifndef MDCTGRAM_DRIVER_CONVERTER_H_
#define MDCTGRAM_DRIVER_CONVERTER_H_

#include <csignal>
#include <cstddef>
#include <cstdint>

#include "driver/row_format.h"
#include "frame/constants.h"
#include "frame/path.h"
#include "platform/streams.h"

constexpr int kHop = 400;              // samples between frame starts
constexpr int kBufferSamples = 65536;  // the sample buffer
constexpr int kRowsPerWrite = 256;     // rows collected before one write

// The storage of one conversion, fixed in size: give it static storage,
// allocated once. The sample buffer has one frame of zeros behind it that
// frames of the final pass may reach into; that tail is never written. The
// row buffer holds the rows of one write in any format: deep rows are
// written into it as the 16-bit values it is made of, image rows as bytes.
struct ConversionStorage {
  alignas(64) int16_t samples[kBufferSamples + kFrameLength];
  alignas(64) uint16_t row_buffer[kRowsPerWrite * kLargestRowBytes / sizeof(uint16_t)];
  // The row of a frame that joins a row in hand (ConversionSetup's
  // frames_per_row).
  alignas(64) uint16_t frame_row[kLargestRowBytes / sizeof(uint16_t)];
  FrameScratch scratch;

  unsigned char* rows() { return reinterpret_cast<unsigned char*>(row_buffer); }
  unsigned char* joining_row() { return reinterpret_cast<unsigned char*>(frame_row); }
};

// The most frames one row may keep the loudest cells of, and the longest
// stride between the frames a run makes.
constexpr uint32_t kMaxFramesPerRow = 65536;

// What a conversion computes with: the format of its output, the frame
// path, its tables (built, and only read), the conversion's own storage,
// and how many consecutive frames each row holds: 1, one row per frame, or
// K, each cell of a row the loudest of that cell in K frames' rows (the
// last row those of the frames that are left); and which frames it makes:
// every frame (1), or every S-th, frames 0, S, 2S, ..., the frames between
// them not computed at all. A run uses only one of the two counts.
struct ConversionSetup {
  const RowFormat& format;
  const FramePath& path;
  const FrameTables& tables;
  ConversionStorage& storage;
  uint32_t frames_per_row = 1;
  uint32_t frame_stride = 1;
};

// Milliseconds, unsigned 32-bit, wrapping.
class TickSource {
 public:
  virtual ~TickSource() = default;
  virtual uint32_t NowMs() = 0;
};

// Where the progress lines go. A line that cannot be written at once may be
// dropped: it is a report, never the result.
class ProgressOutput {
 public:
  virtual ~ProgressOutput() = default;
  virtual void Write(const char* text, size_t size) = 0;
  // True where the last line should end with a newline (a terminal, so that
  // the shell's prompt does not overwrite it); otherwise every line ends
  // with a carriage return.
  virtual bool EndsLastLine() const = 0;
};

// What a conversion did. A run succeeded when no error is set and it was not
// cut short.
struct ConversionResult {
  int read_error;   // the input's error code, or 0 if it simply ended
  int write_error;  // the output file's error code, or 0
  bool too_long;    // stopped at the last row the header can count
  bool stopped;     // the stop flag ended the input
  uint64_t rows;    // rows the output file holds, as its header says
};

// A flag raised from outside the conversion, by a signal handler for
// instance: nonzero means make no further frame.
using StopFlag = const volatile std::sig_atomic_t;

// Streams raw signed 16-bit little-endian samples from `input` into the
// file `output` in `setup`'s format, every frame on `setup`'s path: header,
// one row per 400-sample hop (or per frames_per_row hops, or of every
// frame_stride-th hop only), and the header
// rewritten with the final row count. Prints the progress line "bytes hops rows\r" to `progress`
// (unless it is null) after the first full buffer, after later full buffers at most every 500 ms,
// and at the end. Closes `output`.
//
// A raised `stop` ends the input where it is: no further read, and the
// samples already read are made into rows as at the end of the input, so
// the output is that of every byte read.
//
// The output always ends consistent with its header: after a read error or
// more rows than the header can count it holds the rows made so far; after
// a write error it is cut back to the whole rows that reached it.
//
// A stream (RowFormat::streams) gets the rows of each pass as soon as the
// pass has made them, and its end mark once the input has ended or `stop`
// has ended it; after a read or write error it ends without one.
ConversionResult ConvertSamples(const ConversionSetup& setup, ByteSource& input, ByteSink& output,
                                TickSource& clock, ProgressOutput* progress, StopFlag& stop);

#endif  // MDCTGRAM_DRIVER_CONVERTER_H_
