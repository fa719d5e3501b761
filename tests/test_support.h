#ifndef MDCTGRAM_TESTS_TEST_SUPPORT_H_
#define MDCTGRAM_TESTS_TEST_SUPPORT_H_

#include <climits>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/converter.h"
#include "driver/npy_format.h"
#include "driver/tga_format.h"
#include "frame/path.h"
#include "platform/streams.h"

// Input from memory, optionally failing with `error` after `fail_after`
// bytes.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  void FailAfter(size_t offset, int error) {
    fail_after_ = offset;
    error_ = error;
  }
  // Raises `flag` (to `value`) once `offset` bytes have been handed out, as
  // a signal arriving then would, and ends that read there.
  void RaiseAfter(size_t offset, volatile std::sig_atomic_t* flag, int value) {
    raise_after_ = offset;
    flag_ = flag;
    flag_value_ = value;
  }
  IoResult ReadBlock(unsigned char* dst, size_t size) override;

 private:
  std::vector<uint8_t> bytes_;
  size_t position_ = 0;
  size_t fail_after_ = SIZE_MAX;
  int error_ = 0;
  size_t raise_after_ = SIZE_MAX;
  volatile std::sig_atomic_t* flag_ = nullptr;
  int flag_value_ = 0;
};

// An output file in memory; it can be told to fail once it holds `limit`
// bytes, and to fail its overwrites from the `first`-th on (counting from 1).
class MemorySink : public ByteSink {
 public:
  void FailBeyond(size_t limit, int error) {
    limit_ = limit;
    error_ = error;
  }
  void FailOverwritesFrom(int first, int error) {
    failing_overwrite_ = first;
    overwrite_error_ = error;
  }
  IoResult Append(const unsigned char* data, size_t size) override;
  int Overwrite(uint64_t offset, const unsigned char* data, size_t size) override;
  int Truncate(uint64_t size) override;
  int Close() override;

  std::vector<uint8_t> file;
  bool closed = false;

 private:
  size_t limit_ = SIZE_MAX;
  int error_ = 0;
  int overwrites_ = 0;
  int failing_overwrite_ = INT_MAX;
  int overwrite_error_ = 0;
};

// A clock the test sets; every reading returns the next listed value, then
// stays at the last.
class ScriptedClock : public TickSource {
 public:
  explicit ScriptedClock(std::vector<uint32_t> readings) : readings_(std::move(readings)) {}
  uint32_t NowMs() override;

 private:
  std::vector<uint32_t> readings_;
  size_t next_ = 0;
};

struct ConversionRun {
  ConversionResult result;
  std::vector<uint8_t> file;
  std::vector<std::string> progress;  // the progress lines, without "\r"
};

// The frame tables, built once per process on first use.
const FrameTables& Tables();

// The paths of this build that this processor runs, the scalar one
// included (the definition's not).
std::vector<const FramePath*> PathsThisProcessorRuns();

// Converts `source` into memory on `path` (the fastest by default) in
// `format` (the image by default); `stop` is the conversion's stop flag
// (never raised unless given).
ConversionRun Convert(ByteSource& source, MemorySink& sink, TickSource& clock,
                      StopFlag* stop = nullptr, const FramePath& path = FastestPath(),
                      const RowFormat& format = kTgaFormat, uint32_t frames_per_row = 1,
                      uint32_t frame_stride = 1);
ConversionRun Convert(const std::vector<uint8_t>& input, const FramePath& path = FastestPath(),
                      const RowFormat& format = kTgaFormat, uint32_t frames_per_row = 1,
                      uint32_t frame_stride = 1);
// The same into `sink`, which may have been told to fail.
ConversionRun Convert(const std::vector<uint8_t>& input, MemorySink& sink,
                      const RowFormat& format = kTgaFormat);
// Converts `source` into `sink`, any sink, in `format` on `path`.
ConversionResult ConvertInto(ByteSource& source, ByteSink& sink, const RowFormat& format,
                             const FramePath& path);

// The whole content of a file ("" if it cannot be read).
std::string ReadFileText(const std::string& path);

// Deterministic test input: `count` bytes of a mix of tones and noise.
std::vector<uint8_t> SignalBytes(size_t count, uint32_t seed = 1);

// The rows the definition gives for `input`, frame by frame straight from
// input positions: frame k covers samples 400k ... 400k + 4095, zero past
// the end but for a lone odd byte, which is the low byte of one more sample.
std::vector<uint8_t> ExpectedBody(const std::vector<uint8_t>& input);

// The deep rows the definition gives for `input` as the .npy file holds
// them (little-endian), frame by frame as ExpectedBody's.
std::vector<uint8_t> ExpectedDeepBody(const std::vector<uint8_t>& input);

// The deep levels of the frame of the 4096 samples from `samples` on, on
// the definition's path.
std::vector<uint16_t> DefinitionDeepRow(const int16_t* samples);

// The rows of a valid .npy file of deep levels, or -1 if `file` is not one:
// the header byte for byte as the converter writes it for that many rows,
// and exactly those rows after it.
long NpyRows(const std::vector<uint8_t>& file);

// The header of a .npy file of deep levels of `rows` rows, as literal text.
std::string NpyHeader(uint64_t rows);

// The rows of a valid spectrogram image, or -1 if `file` is not one: the
// fixed header fields byte for byte, a height that counts the 1024-byte rows
// that follow, nothing else.
long TgaImageRows(const std::vector<uint8_t>& file);

// The rows of `file` after its header (empty if it is shorter than one).
std::vector<uint8_t> ImageBody(const std::vector<uint8_t>& file);

// True if the rows of `file` are the first rows of `expected_body`: a file
// too short for its header, or longer than the body, is no match.
bool BodyStartsLike(const std::vector<uint8_t>& file, const std::vector<uint8_t>& expected_body);

#endif  // MDCTGRAM_TESTS_TEST_SUPPORT_H_
