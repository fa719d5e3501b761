/*
 * Provides test doubles and helpers for the converter's tests. MemorySource, MemorySink and
 * ScriptedClock stand in for input, output and time, and each can be told to fail, raise a stop
 * flag or tick as a test scripts. The Convert overloads run ConvertSamples into memory and collect
 * the result, the output bytes and the '\r'-ended progress lines. One ConversionStorage and one
 * FrameTables serve every conversion in the process. ExpectedBody and ExpectedDeepBody rebuild
 * each frame from raw input positions on the definition path. NpyRows, TgaImageRows and
 * BodyStartsLike check written files against those bodies.
 */
#include "tests/test_support.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "frame/constants.h"

// Copies in pieces until `size` bytes are done. It stops early at end of input, at the failure
// offset (returning the bytes so far with error_) or at the raise offset.
IoResult MemorySource::ReadBlock(unsigned char* dst, size_t size) {
  size_t done = 0;
  while (done < size) {
    if (position_ >= fail_after_) return {done, error_};
    if (position_ >= raise_after_) {
      *flag_ = flag_value_;
      // The flag is raised only once; later reads pass this offset freely.
      raise_after_ = SIZE_MAX;
      return {done, EINTR};
    }
    size_t piece = std::min(size - done, bytes_.size() - position_);
    // Pieces never cross a threshold. At position 100 with raise_after_ 150, a read of 200 copies
    // 50 bytes. The next pass then raises the flag and returns {50, EINTR}.
    piece = std::min({piece, fail_after_ - position_, raise_after_ - position_});
    // Only reached when the bytes run out, which gives a short read with no error, as at end of
    // file.
    if (piece == 0) break;
    std::memcpy(dst + done, bytes_.data() + position_, piece);
    position_ += piece;
    done += piece;
  }
  return {done, 0};
}

IoResult MemorySink::Append(const unsigned char* data, size_t size) {
  // With a limit of 10, a file of 8 bytes and 5 bytes offered, n is 2 and error_ is returned with
  // it.
  const size_t room = file.size() >= limit_ ? 0 : limit_ - file.size();
  const size_t n = std::min(size, room);
  file.insert(file.end(), data, data + n);
  return {n, n < size ? error_ : 0};
}

int MemorySink::Overwrite(uint64_t offset, const unsigned char* data, size_t size) {
  // Every call counts, failing ones too. With failing_overwrite_ 2, the first overwrite succeeds
  // and the second and all later ones fail.
  if (++overwrites_ >= failing_overwrite_) return overwrite_error_;
  // An overwrite never grows the file; any byte past its end gives EIO.
  if (file.size() < offset + size) return EIO;
  std::memcpy(file.data() + offset, data, size);
  return 0;
}

int MemorySink::Truncate(uint64_t size) {
  file.resize(size);
  return 0;
}

int MemorySink::Close() {
  closed = true;
  return 0;
}

uint32_t ScriptedClock::NowMs() {
  // With readings {0, 500} the calls return 0, 500, 500, … since the index stops at the last
  // entry.
  const uint32_t value = readings_[std::min(next_, readings_.size() - 1)];
  ++next_;
  return value;
}

namespace {

std::vector<std::string> SplitProgress(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Only text ended by '\r' becomes a line; anything after the last '\r' is dropped.
  for (size_t cr; (cr = text.find('\r', start)) != std::string::npos; start = cr + 1) {
    lines.push_back(text.substr(start, cr - start));
  }
  return lines;
}

}  // namespace

const FrameTables& Tables() {
  static const FrameTables tables;
  return tables;
}

std::vector<const FramePath*> PathsThisProcessorRuns() {
  std::vector<const FramePath*> paths;
  for (const FramePath* path : BuiltPaths()) {
    if (path->processor_runs()) paths.push_back(path);
  }
  return paths;
}

namespace {

// The progress lines in memory, ended as a file's are.
class MemoryProgress : public ProgressOutput {
 public:
  void Write(const char* text, size_t size) override { this->text.append(text, size); }
  bool EndsLastLine() const override { return false; }
  std::string text;
};

}  // namespace

namespace {

ConversionStorage& Storage() {
  static ConversionStorage storage;
  return storage;
}

}  // namespace

ConversionRun Convert(ByteSource& source, MemorySink& sink, TickSource& clock, StopFlag* stop,
                      const FramePath& path, const RowFormat& format, uint32_t frames_per_row,
                      uint32_t frame_stride) {
  // Nothing writes this object, so a conversion given no stop flag is never stopped.
  static const volatile std::sig_atomic_t never_raised = 0;
  const ConversionSetup setup{format, path, Tables(), Storage(), frames_per_row, frame_stride};
  MemoryProgress progress;
  ConversionRun run;
  run.result =
      ConvertSamples(setup, source, sink, clock, &progress, stop != nullptr ? *stop : never_raised);
  run.progress = SplitProgress(progress.text);
  // The file is copied only after ConvertSamples returns, so it holds everything the conversion
  // wrote, including any final overwrites.
  run.file = sink.file;
  return run;
}

ConversionRun Convert(const std::vector<uint8_t>& input, MemorySink& sink,
                      const RowFormat& format) {
  MemorySource source(input);
  // A single reading means every NowMs call returns 0.
  ScriptedClock clock({0});
  return Convert(source, sink, clock, nullptr, FastestPath(), format);
}

ConversionRun Convert(const std::vector<uint8_t>& input, const FramePath& path,
                      const RowFormat& format, uint32_t frames_per_row, uint32_t frame_stride) {
  MemorySource source(input);
  MemorySink sink;
  ScriptedClock clock({0});
  return Convert(source, sink, clock, nullptr, path, format, frames_per_row, frame_stride);
}

ConversionResult ConvertInto(ByteSource& source, ByteSink& sink, const RowFormat& format,
                             const FramePath& path) {
  static const volatile std::sig_atomic_t never_raised = 0;
  const ConversionSetup setup{format, path, Tables(), Storage()};
  ScriptedClock clock({0});
  return ConvertSamples(setup, source, sink, clock, nullptr, never_raised);
}

std::vector<uint8_t> SignalBytes(size_t count, uint32_t seed) {
  std::vector<uint8_t> bytes(count);
  // Each seed starts the generator at a different state, so every seed gives its own noise.
  uint32_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < count; i += 2) {
    state = state * 1664525u + 1013904223u;
    const size_t sample_index = i / 2;
    const double t = static_cast<double>(sample_index);
    const double tone = 9000.0 * std::sin(t * 0.031 * (1 + seed % 5)) + 3000.0 * std::sin(t * 0.47);
    // The top 10 bits of the state minus 512 give noise in -512 … 511. Added to tones of at most
    // 12000 in size, the sum stays inside int16_t.
    const int noise = static_cast<int>(state >> 22) - 512;
    const int16_t sample = static_cast<int16_t>(std::lrint(tone) + noise);
    bytes[i] = static_cast<uint8_t>(static_cast<uint16_t>(sample) & 0xff);
    // Samples are little-endian. An odd count keeps only the low byte of the last sample.
    if (i + 1 < count) bytes[i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(sample) >> 8);
  }
  return bytes;
}

namespace {

// Calls make_frame(k, samples) for every frame of `input`: frame k covers
// samples 400k ... 400k + 4095, zero past the end but for a lone odd byte,
// which is the low byte of one more sample. Returns the frames.
template <class MakeFrame>
size_t ForEachFrame(const std::vector<uint8_t>& input, MakeFrame make_frame) {
  const size_t whole = input.size() / 2;
  std::vector<int16_t> stream(whole + (input.size() % 2));
  for (size_t i = 0; i < whole; ++i) {
    // The high byte is shifted in before the cast to int16_t, so 0xff 0xff reads as -1.
    stream[i] = static_cast<int16_t>(input[2 * i] | (input[2 * i + 1] << 8));
  }
  if (input.size() % 2) stream[whole] = input.back();  // high byte zero

  // Only whole samples count toward frames; a lone odd byte adds none, so a 1-byte input gives 0
  // frames.
  const size_t frames = (whole + kHop - 1) / kHop;
  std::vector<int16_t> frame_samples(kFrameLength);
  for (size_t k = 0; k < frames; ++k) {
    for (int j = 0; j < kFrameLength; ++j) {
      const size_t at = k * kHop + j;
      frame_samples[j] = at < stream.size() ? stream[at] : 0;
    }
    make_frame(k, frame_samples.data());
  }
  return frames;
}

size_t FrameCount(const std::vector<uint8_t>& input) {
  // Must match ForEachFrame's count, since the bodies are sized from it and filled frame by frame.
  return (input.size() / 2 + kHop - 1) / kHop;
}

}  // namespace

std::vector<uint8_t> ExpectedBody(const std::vector<uint8_t>& input) {
  std::vector<uint8_t> body(FrameCount(input) * kBinsPerRow);
  // One scratch area is reused for every frame of every call.
  static FrameScratch work;
  ForEachFrame(input, [&](size_t k, const int16_t* samples) {
    MakeRow(DefinitionPath(), Tables(), work, samples, body.data() + k * kBinsPerRow);
  });
  return body;
}

std::vector<uint16_t> DefinitionDeepRow(const int16_t* samples) {
  static FrameScratch work;
  std::vector<uint16_t> deep(kDeepRowLength);
  MakeDeepRow(DefinitionPath(), Tables(), work, samples, deep.data());
  return deep;
}

std::vector<uint8_t> ExpectedDeepBody(const std::vector<uint8_t>& input) {
  std::vector<uint8_t> body(FrameCount(input) * kDeepRowLength * 2);
  ForEachFrame(input, [&](size_t k, const int16_t* samples) {
    const std::vector<uint16_t> deep = DefinitionDeepRow(samples);
    uint8_t* row = body.data() + k * kDeepRowLength * 2;
    for (int b = 0; b < kDeepRowLength; ++b) {
      // Low byte first, as the .npy header's '<u2' type declares.
      row[2 * b] = static_cast<uint8_t>(deep[b] & 0xff);
      row[2 * b + 1] = static_cast<uint8_t>(deep[b] >> 8);
    }
  });
  return body;
}

std::string NpyHeader(uint64_t rows) {
  std::string dictionary =
      "{'descr': '<u2', 'fortran_order': False, 'shape': (" + std::to_string(rows) + ", 2048), }";
  // Padding the dictionary to 117 characters makes the header 10 + 117 + 1 = 128 bytes, the size
  // NpyRows strips.
  dictionary.resize(127 - 10, ' ');
  return std::string("\x93NUMPY\x01\x00\x76\x00", 10) + dictionary + "\n";
}

long NpyRows(const std::vector<uint8_t>& file) {
  // The file must be a 128-byte header plus whole rows of 4096 bytes, which are 2048 two-byte
  // values each.
  if (file.size() < 128 || (file.size() - 128) % 4096 != 0) return -1;
  const long rows = static_cast<long>((file.size() - 128) / 4096);
  const std::string header = NpyHeader(static_cast<uint64_t>(rows));
  // The header is rebuilt for the row count the size implies, so a file whose header names a
  // different shape is rejected.
  return std::memcmp(header.data(), file.data(), header.size()) == 0 ? rows : -1;
}

long TgaImageRows(const std::vector<uint8_t>& file) {
  static const uint8_t kFixed[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x04, 0, 0, 8, 0x20};
  if (file.size() < 18 || (file.size() - 18) % 1024 != 0) return -1;
  for (int i = 0; i < 18; ++i) {
    // Bytes 14 and 15 hold the height and are checked against the body below, not against the
    // table.
    if (i != 14 && i != 15 && file[i] != kFixed[i]) return -1;
  }
  const long height = file[14] | (file[15] << 8);
  // Read little-endian, the height must equal the number of 1024-byte rows after the header.
  return static_cast<long>((file.size() - 18) / 1024) == height ? height : -1;
}

std::vector<uint8_t> ImageBody(const std::vector<uint8_t>& file) {
  if (file.size() < 18) return {};
  return std::vector<uint8_t>(file.begin() + 18, file.end());
}

bool BodyStartsLike(const std::vector<uint8_t>& file, const std::vector<uint8_t>& expected_body) {
  // A file of exactly 18 bytes has an empty body and matches any expected body.
  if (file.size() < 18 || file.size() - 18 > expected_body.size()) return false;
  return std::equal(file.begin() + 18, file.end(), expected_body.begin());
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // If the file cannot be opened, both iterators are already at end, giving "".
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
