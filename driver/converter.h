#ifndef MDCTGRAM_DRIVER_CONVERTER_H_
#define MDCTGRAM_DRIVER_CONVERTER_H_

#include <csignal>
#include <cstddef>
#include <cstdint>

#include "frame/constants.h"
#include "frame/path.h"
#include "platform/streams.h"

constexpr int kHop = 400;              // samples between frame starts
constexpr int kBufferSamples = 65536;  // the sample buffer
constexpr int kMaxRows = 65535;        // the header's 16-bit height
constexpr int kRowsPerWrite = 256;     // rows collected before one write

// The storage of one conversion, fixed in size: give it static storage,
// allocated once. The sample buffer has one frame of zeros behind it that
// frames of the final pass may reach into; that tail is never written.
struct ConversionStorage {
  alignas(64) int16_t samples[kBufferSamples + kFrameLength];
  alignas(64) uint8_t rows[kRowsPerWrite * kBinsPerRow];
  FrameWork frame;
};

// What a conversion computes with: the frame path, its tables (built, and
// only read) and the conversion's own storage.
struct ConversionSetup {
  const FramePath& path;
  const FrameTables& tables;
  ConversionStorage& storage;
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
  int write_error;  // the image file's error code, or 0
  bool too_long;    // stopped at the last row the header can count
  bool stopped;     // the stop flag ended the input
  uint32_t rows;    // rows the image file holds, as its header says
};

// A flag raised from outside the conversion, by a signal handler for
// instance: nonzero means make no further frame.
using StopFlag = const volatile std::sig_atomic_t;

// Streams raw signed 16-bit little-endian samples from `input` into the
// spectrogram image `image`, every frame on `setup`'s path: header, one
// 1024-byte row per 400-sample hop, and the header rewritten with the final
// height. Prints the progress line "bytes hops rows\r" to `progress` (unless
// it is null) after the first full buffer, after later full buffers at most
// every 500 ms, and at the end. Closes `image`.
//
// A raised `stop` ends the input where it is: no further read, and the
// samples already read are made into rows as at the end of the input, so
// the image is that of every byte read.
//
// The image always ends consistent with its header: after a read error or
// more rows than the header can count it holds the rows made so far; after
// a write error it is cut back to the whole rows that reached it.
ConversionResult ConvertSamples(const ConversionSetup& setup, ByteSource& input, ByteSink& image,
                                TickSource& clock, ProgressOutput* progress, StopFlag& stop);

#endif  // MDCTGRAM_DRIVER_CONVERTER_H_
