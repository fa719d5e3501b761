// The deep output: the .npy file of every coefficient's deep level, beside
// the image, and the choice between the two.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver/npy_format.h"
#include "driver/row_format.h"
#include "driver/tga_format.h"
#include "frame/quantiser.h"
#include "gtest/gtest.h"
#include "tests/test_support.h"

namespace {

std::string HeaderOf(const RowFormat& format, uint64_t rows) {
  unsigned char header[kLargestHeaderBytes];
  format.write_header(rows, header);
  return std::string(reinterpret_cast<const char*>(header), format.header_bytes);
}

// The header numpy reads: magic, version 1.0, the dictionary's length, the
// dictionary padded with spaces to 128 bytes in all, ending in a newline.
TEST(NpyFormat, HeaderBytes) {
  const std::string preamble("\x93NUMPY\x01\x00\x76\x00", 10);
  const struct {
    uint64_t rows;
    const char* dictionary;
  } cases[] = {
      {0, "{'descr': '<u2', 'fortran_order': False, 'shape': (0, 2048), }"},
      {65536, "{'descr': '<u2', 'fortran_order': False, 'shape': (65536, 2048), }"},
      {kNpyMaxRows,
       "{'descr': '<u2', 'fortran_order': False, 'shape': (2251799813685247, 2048), }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    const std::string header = HeaderOf(kNpyFormat, c.rows);
    ASSERT_EQ(header.size(), 128u);
    EXPECT_EQ(header.substr(0, 10), preamble);
    const std::string dictionary = c.dictionary;
    EXPECT_EQ(header.substr(10, dictionary.size()), dictionary);
    EXPECT_EQ(header.substr(10 + dictionary.size()),
              std::string(128 - 11 - dictionary.size(), ' ') + "\n");
  }
  // The largest file offset bounds the rows.
  EXPECT_EQ(kNpyMaxRows, (uint64_t{INT64_MAX} - 128) / 4096);
}

TEST(RowFormat, ChosenByNameOrExtension) {
  const struct {
    const char* path;
    const char* format;
  } by_extension[] = {
      {"out.npy", "npy"},   {"OUT.NPY", "npy"},  {"a.b.Npy", "npy"}, {"dir/.npy", "npy"},
      {"out.tga", "tga"},   {"out.png", "tga"},  {"npy", "tga"},     {"out.npy.tga", "tga"},
      {"out.npy/x", "tga"}, {"out.npyz", "tga"}, {"-", "tga"},       {"out.", "tga"},
  };
  for (const auto& c : by_extension) {
    EXPECT_STREQ(FormatOfFileName(c.path).name, c.format) << c.path;
  }
  EXPECT_EQ(FormatNamed("npy"), &kNpyFormat);
  EXPECT_EQ(FormatNamed("NPY"), &kNpyFormat);
  EXPECT_EQ(FormatNamed("tga"), &kTgaFormat);
  for (const char* unknown : {"", "png", "np", "npyy", ".npy", "tga "}) {
    EXPECT_EQ(FormatNamed(unknown), nullptr) << unknown;
  }
}

// The same lengths as the image's: frames, end padding, the odd last byte.
TEST(DeepOutput, LengthTable) {
  const struct {
    size_t bytes;
    long rows;
  } cases[] = {{0, 0}, {1, 0}, {3, 1}, {802, 2}, {131073, 164}, {254272, 318}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::vector<uint8_t> input = SignalBytes(c.bytes, 4);
    const ConversionRun run = Convert(input, FastestPath(), kNpyFormat);
    ASSERT_EQ(NpyRows(run.file), c.rows);
    EXPECT_EQ(run.result.rows, static_cast<uint64_t>(c.rows));
    EXPECT_TRUE(
        std::equal(run.file.begin() + 128, run.file.end(), ExpectedDeepBody(input).begin()));
    EXPECT_EQ(run.progress.back(), std::to_string(c.bytes) + " " + std::to_string(c.bytes / 800) +
                                       " " + std::to_string(c.rows));
  }
}

uint16_t DeepAt(const std::vector<uint8_t>& file, size_t row, size_t bin) {
  const size_t at = 128 + (row * kDeepRowLength + bin) * 2;
  return static_cast<uint16_t>(file[at] | (file[at + 1] << 8));
}

// Loud tones and noise, the same 60 dB quieter, a fade to near silence and
// digital silence: cells above the image's top, within it, below its floor,
// and exactly zero.
std::vector<uint8_t> RealishSignal() {
  std::vector<uint8_t> loud = SignalBytes(200000, 7);
  std::vector<uint8_t> bytes = loud;
  for (int divisor : {1000, 30000}) {
    for (size_t i = 0; i + 1 < loud.size(); i += 2) {
      const int sample = static_cast<int16_t>(loud[i] | (loud[i + 1] << 8)) / divisor;
      bytes.push_back(static_cast<uint8_t>(sample & 0xff));
      bytes.push_back(static_cast<uint8_t>((sample >> 8) & 0xff));
    }
  }
  bytes.resize(bytes.size() + 20000, 0);
  return bytes;
}

// Where D != 0 the image's byte is D - 32768 clamped to 0 ... 255; where
// D == 0 it is 0.
TEST(DeepOutput, ImageIsTheDeepLevelClamped) {
  const std::vector<uint8_t> input = RealishSignal();
  const ConversionRun image = Convert(input, FastestPath(), kTgaFormat);
  const ConversionRun deep = Convert(input, FastestPath(), kNpyFormat);
  const long rows = TgaImageRows(image.file);
  ASSERT_EQ(NpyRows(deep.file), rows);
  long zero = 0, below = 0, within = 0, above = 0;
  for (long k = 0; k < rows; ++k) {
    for (int b = 0; b < kBinsPerRow; ++b) {
      const int d = DeepAt(deep.file, k, b);
      const int expected = d == 0 ? 0 : std::clamp(d - kDeepLevelOfOne, 0, 255);
      ASSERT_EQ(image.file[18 + k * kBinsPerRow + b], expected) << "row " << k << " bin " << b;
      ++(d == 0 ? zero : d < kDeepLevelOfOne ? below : d > kDeepLevelOfOne + 255 ? above : within);
    }
  }
  // The signal reaches every kind of cell.
  EXPECT_GT(zero, 0);
  EXPECT_GT(below, 0);
  EXPECT_GT(within, 0);
  EXPECT_GT(above, 0);
}

// After a write error the deep output is cut back to its whole rows, or to
// the rows its last header counts, as the image is.
TEST(DeepOutput, WriteErrorsLeaveWholeCountedRows) {
  const std::vector<uint8_t> input = SignalBytes(480000, 5);  // 600 rows
  const std::vector<uint8_t> expected = ExpectedDeepBody(input);
  const struct {
    size_t append_limit;
    int failing_overwrite;
    long rows;
  } cases[] = {
      {128 + 4096 * 300 + 1000, 0, 300},  // the disk fills part way through a row
      {SIZE_MAX, 3, 512},                 // the third header rewrite fails
      {100, 0, -1},                       // within the first header: nothing left
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    MemorySink sink;
    sink.FailBeyond(c.append_limit, ENOSPC);
    if (c.failing_overwrite > 0) sink.FailOverwritesFrom(c.failing_overwrite, EIO);
    const ConversionRun run = Convert(input, sink, kNpyFormat);
    EXPECT_NE(run.result.write_error, 0);
    if (c.rows < 0) {
      EXPECT_TRUE(run.file.empty());
      continue;
    }
    ASSERT_EQ(NpyRows(run.file), c.rows);
    EXPECT_EQ(run.result.rows, static_cast<uint64_t>(c.rows));
    EXPECT_TRUE(std::equal(run.file.begin() + 128, run.file.end(), expected.begin()));
  }
}

// An output that keeps only its header, its size and the rows asked for:
// a deep output of 65,536 rows and more without its 268 MB in memory.
class RowSamplingSink : public ByteSink {
 public:
  explicit RowSamplingSink(std::vector<uint64_t> rows) : wanted_(std::move(rows)) {
    kept_.resize(wanted_.size(), std::vector<uint8_t>(4096));
  }
  IoResult Append(const unsigned char* data, size_t size) override {
    for (size_t i = 0; i < wanted_.size(); ++i) {
      const uint64_t start = 128 + wanted_[i] * 4096;
      const uint64_t from = std::max(start, size_);
      const uint64_t to = std::min(start + 4096, size_ + size);
      if (from < to)
        std::memcpy(kept_[i].data() + (from - start), data + (from - size_), to - from);
    }
    const size_t head = size_ < 128 ? std::min<size_t>(128 - size_, size) : 0;
    header_.insert(header_.end(), data, data + head);
    size_ += size;
    return {size, 0};
  }
  int Overwrite(uint64_t offset, const unsigned char* data, size_t size) override {
    if (offset + size > 128 || offset + size > size_) return EIO;
    std::memcpy(header_.data() + offset, data, size);
    return 0;
  }
  int Truncate(uint64_t size) override { return size == size_ ? 0 : EIO; }
  int Close() override { return 0; }

  std::string header() const { return std::string(header_.begin(), header_.end()); }
  uint64_t size() const { return size_; }
  const std::vector<uint8_t>& row(size_t i) const { return kept_[i]; }

 private:
  std::vector<uint64_t> wanted_;
  std::vector<std::vector<uint8_t>> kept_;
  std::vector<uint8_t> header_;
  uint64_t size_ = 0;
};

// Past the image's 65,535 rows: the deep output goes on, its row count
// right, and rows past the old limit are the definition's.
TEST(DeepOutput, GoesPastTheImagesRowLimit) {
  const size_t rows = 65535 + 300;
  const std::vector<uint8_t> input = SignalBytes(rows * 800 - 10, 11);
  const std::vector<uint64_t> checked = {0, 65534, 65535, 65536, 65700, rows - 1};
  RowSamplingSink sink(checked);
  MemorySource source(input);
  const ConversionResult result = ConvertInto(source, sink, kNpyFormat, FastestPath());
  EXPECT_FALSE(result.too_long);
  EXPECT_EQ(result.write_error, 0);
  EXPECT_EQ(result.rows, rows);
  EXPECT_EQ(sink.size(), 128 + 4096 * static_cast<uint64_t>(rows));
  EXPECT_EQ(sink.header(), NpyHeader(rows));
  for (size_t i = 0; i < checked.size(); ++i) {
    SCOPED_TRACE(checked[i]);
    std::vector<int16_t> samples(kFrameLength, 0);
    for (size_t j = 0; j < samples.size(); ++j) {
      const size_t at = 2 * (checked[i] * kHop + j);
      if (at + 1 < input.size())
        samples[j] = static_cast<int16_t>(input[at] | (input[at + 1] << 8));
    }
    const std::vector<uint16_t> deep = DefinitionDeepRow(samples.data());
    std::vector<uint8_t> expected;
    for (uint16_t d : deep) {
      expected.push_back(static_cast<uint8_t>(d & 0xff));
      expected.push_back(static_cast<uint8_t>(d >> 8));
    }
    EXPECT_EQ(sink.row(i), expected);
  }
}

// The loudest coefficient 16-bit samples can make: every sample at full
// scale, its sign that of one coefficient's basis function (1024, midway,
// where the window and the basis overlap most). Its deep level is the top of
// the range the documents give for 16-bit input.
TEST(DeepOutput, LoudestCoefficientOfSixteenBitSamples) {
  constexpr double kPi = 3.141592653589793;
  constexpr int kLoudest = 1024;
  std::vector<int16_t> samples(kFrameLength);
  for (int n = 0; n < kFrameLength; ++n) {
    const double basis =
        std::cos(2 * kPi / kFrameLength * (n + 0.5 + kFrameLength / 4.0) * (kLoudest + 0.5));
    samples[n] = basis < 0 ? -32768 : 32767;
  }
  const std::vector<uint16_t> deep = DefinitionDeepRow(samples.data());
  EXPECT_EQ(deep[kLoudest], 33125);
  EXPECT_EQ(*std::max_element(deep.begin(), deep.end()), 33125);
}

}  // namespace
