// libFuzzer target: arbitrary bytes as standard input, delivered in
// arbitrary pieces, through the streaming driver.
//
// The piece sizes come from a small generator seeded by the input itself, so
// every input has its own fixed chunking: single bytes, odd sizes, sizes
// around a hop and around a pass; the same seed picks the format (image or
// deep output) and the frames per row (mostly 1). On every input it checks
// that
//  - the file has ceil(ceil(S / 400) / K) rows for S whole samples and K
//    frames per row (an image at most 65535), and its header counts the
//    rows in the file;
//  - the progress line ends with the byte total, hops and rows;
//  - delivering the same bytes in one piece gives the same file, byte for
//    byte; through the definition's path for inputs up to 64 KiB (it is
//    slow under the sanitizers), through the fastest path beyond.
// Any difference aborts, so the fuzzer reports it with the input.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/converter.h"
#include "tests/test_support.h"

namespace {

class PiecewiseSource : public ByteSource {
 public:
  PiecewiseSource(const uint8_t* data, size_t size, uint32_t seed)
      : data_(data), size_(size), state_(seed | 1) {}

  IoResult ReadBlock(unsigned char* dst, size_t want) override {
    size_t done = 0;
    while (done < want && position_ < size_) {
      size_t piece = NextPiece();
      if (piece > want - done) piece = want - done;
      if (piece > size_ - position_) piece = size_ - position_;
      std::memcpy(dst + done, data_ + position_, piece);
      position_ += piece;
      done += piece;
    }
    return {done, 0};
  }

 private:
  size_t NextPiece() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    static const size_t kSizes[] = {1, 2, 3, 7, 399, 400, 401, 800, 4095, 65535, 123200, 131072};
    const size_t pick = state_ % (sizeof kSizes / sizeof kSizes[0] + 1);
    return pick < sizeof kSizes / sizeof kSizes[0] ? kSizes[pick] : 1 + state_ % 5000;
  }

  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
  uint32_t state_;
};

constexpr size_t kDefinitionPathLimit = 65536;

class FixedClock : public TickSource {
 public:
  uint32_t NowMs() override { return 0; }
};

// What the seed chooses besides the pieces: the format, and a count of
// frames that each row holds or, as often, the stride between the frames
// made (either gives one row per count of frames, the last one partial).
struct Choice {
  const RowFormat& format;
  uint32_t frames_per_row;
  uint32_t frame_stride;

  uint32_t FramesPerOutputRow() const { return frames_per_row * frame_stride; }
};

Choice ChoiceOf(uint32_t seed) {
  static const uint32_t kFrameCounts[] = {1, 1, 1, 1, 2, 3, 7, 154};
  const RowFormat& format = (seed >> 8) & 1 ? kNpyFormat : kTgaFormat;
  const uint32_t count = kFrameCounts[(seed >> 9) % (sizeof kFrameCounts / sizeof kFrameCounts[0])];
  const bool stride = ((seed >> 12) & 1) != 0;
  return {format, stride ? 1 : count, stride ? count : 1};
}

ConversionRun ConvertWith(ByteSource& source, const FramePath& path, const Choice& choice) {
  MemorySink sink;
  FixedClock clock;
  return Convert(source, sink, clock, nullptr, path, choice.format, choice.frames_per_row,
                 choice.frame_stride);
}

long RowsOf(const std::vector<uint8_t>& file, const RowFormat& format) {
  return &format == &kNpyFormat ? NpyRows(file) : TgaImageRows(file);
}

uint32_t Seed(const uint8_t* data, size_t size) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size && i < 64; ++i) hash = (hash ^ data[i]) * 16777619u;
  return hash ^ static_cast<uint32_t>(size);
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "convert_fuzzer: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint32_t seed = Seed(data, size);
  const Choice choice = ChoiceOf(seed);
  PiecewiseSource pieces(data, size, seed);
  const ConversionRun piecewise = ConvertWith(pieces, FastestPath(), choice);

  const size_t samples = size / 2;
  const size_t frames = (samples + 399) / 400;
  const size_t per_row = choice.FramesPerOutputRow();
  size_t rows = (frames + per_row - 1) / per_row;
  if (rows > choice.format.max_rows) rows = choice.format.max_rows;
  Check(piecewise.result.read_error == 0 && piecewise.result.write_error == 0, "unexpected error");
  Check(RowsOf(piecewise.file, choice.format) == static_cast<long>(rows),
        "not a valid file of the expected rows");
  const std::string expected_line =
      std::to_string(size) + " " + std::to_string(size / 800) + " " + std::to_string(rows);
  Check(!piecewise.progress.empty() && piecewise.progress.back() == expected_line,
        "wrong final progress line");

  const FramePath& path = size <= kDefinitionPathLimit ? DefinitionPath() : FastestPath();
  MemorySource whole(std::vector<uint8_t>(data, data + size));
  const ConversionRun one_piece = ConvertWith(whole, path, choice);
  Check(one_piece.file == piecewise.file, "pieces on the fastest path differ from one piece");
  return 0;
}
