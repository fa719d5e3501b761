#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/test_support.h"

namespace {

void ExpectValidImage(const std::vector<uint8_t>& file, long rows) {
  EXPECT_EQ(TgaImageRows(file), rows) << "a file of " << file.size() << " bytes";
}

std::string ProgressLine(size_t bytes, size_t rows) {
  return std::to_string(bytes) + " " + std::to_string(bytes / 800) + " " + std::to_string(rows);
}

// Input lengths around the pass boundaries: empty, a lone byte, one sample,
// an odd byte, one hop, one hop and a sample, one full buffer, one buffer and
// a byte, a final pass reaching past the buffer's end, and two full passes.
TEST(ConvertSamples, LengthTable) {
  const struct {
    size_t bytes;
    size_t rows;
  } cases[] = {{0, 0},   {1, 0},        {2, 1},        {3, 1},        {800, 1},
               {802, 2}, {131072, 164}, {131073, 164}, {253072, 317}, {254272, 318}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::vector<uint8_t> input = SignalBytes(c.bytes);
    const ConversionRun run = Convert(input);
    ExpectValidImage(run.file, c.rows);
    EXPECT_EQ(ImageBody(run.file), ExpectedBody(input));
    ASSERT_FALSE(run.progress.empty());
    EXPECT_EQ(run.progress.back(), ProgressLine(c.bytes, c.rows));
    EXPECT_EQ(run.result.rows, c.rows);
    EXPECT_EQ(run.result.read_error, 0);
    EXPECT_EQ(run.result.write_error, 0);
    EXPECT_FALSE(run.result.too_long);
  }
}

TEST(ConvertSamples, OneFullBufferPrintsAfterEachPass) {
  const ConversionRun run = Convert(SignalBytes(131072));
  EXPECT_EQ(run.progress, (std::vector<std::string>{"131072 163 154", "131072 163 164"}));
}

TEST(ConvertSamples, OddLastByteIsTheLowByteOfOneMoreSample) {
  std::vector<uint8_t> even = SignalBytes(131072);
  std::vector<uint8_t> odd = even;
  odd.push_back(0xff);  // 255, not -1
  const ConversionRun a = Convert(even);
  const ConversionRun b = Convert(odd);
  ASSERT_EQ(a.file.size(), b.file.size());
  // The first 154 rows end before the extra sample; the last 10 contain it.
  const size_t carried_rows_start = 18 + 154 * 1024;
  ASSERT_GE(a.file.size(), carried_rows_start);
  EXPECT_TRUE(std::equal(a.file.begin(), a.file.begin() + carried_rows_start, b.file.begin()));
  EXPECT_NE(a.file, b.file);
  EXPECT_EQ(ImageBody(b.file), ExpectedBody(odd));
}

TEST(ConvertSamples, SilenceGivesZeroRows) {
  const ConversionRun run = Convert(std::vector<uint8_t>(20000, 0));
  ExpectValidImage(run.file, 25);
  for (size_t i = 18; i < run.file.size(); ++i) ASSERT_EQ(run.file[i], 0) << i;
}

// The clock is read at opening and after each full pass. Six full passes
// (131072 + 5 * 123200 bytes) and a final one, or three and a final one
// where the tick counter wraps (every 2^32 ms).
TEST(ConvertSamples, ProgressIsThrottledToOneLinePer500ms) {
  const size_t six = 131072 + 5 * 123200 + 10;
  const size_t three = 131072 + 2 * 123200 + 10;
  const struct {
    const char* what;
    size_t bytes;
    std::vector<uint32_t> readings;
    std::vector<std::string> expected;
  } cases[] = {
      {"steady clock",
       six,
       {1000, 1000, 1499, 1500, 1999, 2000, 2001},
       {
           ProgressLine(131072, 154),               // first full pass: always
           ProgressLine(131072 + 2 * 123200, 462),  // 500 ms after it
           ProgressLine(131072 + 4 * 123200, 770),  // 500 ms later again
           ProgressLine(six, 934),                  // the end, however soon
       }},
      // The next report is due 500 ms after the line printed, not 500 ms
      // after the one before it.
      {"clock that stalls after a jump",
       six,
       {0, 5000, 5001},
       {ProgressLine(131072, 154), ProgressLine(six, 934)}},
      {"counter wraps between two passes 756 ms apart",
       three,
       {0xfffffe00u, 0xfffffe00u, 0x100u, 0x101u},
       {ProgressLine(131072, 154), ProgressLine(131072 + 123200, 308), ProgressLine(three, 472)}},
      {"report time wraps, the next pass 16 ms later",
       three,
       {0xffffff00u, 0xffffff00u, 0xffffff10u, 0xffffff20u},
       {ProgressLine(131072, 154), ProgressLine(three, 472)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySource source(std::vector<uint8_t>(c.bytes, 0));
    MemorySink sink;
    ScriptedClock clock(c.readings);
    EXPECT_EQ(Convert(source, sink, clock).progress, c.expected);
  }
}

// A stop (an interrupt) ends the input where it is: the image is that of
// every byte read, as if the input had ended there. Stops raised part way
// through a read, in the read after a full pass, and before the first byte.
TEST(ConvertSamples, StopEndsTheInputAtTheBytesRead) {
  const std::vector<uint8_t> input = SignalBytes(300000, 8);
  for (size_t stop_at : {200001, 131072, 0}) {
    SCOPED_TRACE(stop_at);
    MemorySource source(input);
    volatile std::sig_atomic_t stop = 0;
    source.RaiseAfter(stop_at, &stop, 2);
    MemorySink sink;
    ScriptedClock clock({0});
    const ConversionRun run = Convert(source, sink, clock, &stop);
    const std::vector<uint8_t> read(input.begin(), input.begin() + stop_at);
    EXPECT_TRUE(run.result.stopped);
    EXPECT_EQ(run.result.read_error, 0);
    EXPECT_EQ(run.file, Convert(read).file);
    EXPECT_EQ(run.progress.back(), ProgressLine(stop_at, (stop_at / 2 + 399) / 400));
    EXPECT_TRUE(sink.closed);
  }
}

TEST(ConvertSamples, ReadErrorKeepsTheRowsMadeAndIsReported) {
  const std::vector<uint8_t> input = SignalBytes(300001, 2);
  MemorySource source(input);
  source.FailAfter(200001, EIO);
  MemorySink sink;
  ScriptedClock clock({0});
  const ConversionRun run = Convert(source, sink, clock);
  EXPECT_EQ(run.result.read_error, EIO);
  const std::vector<uint8_t> got(input.begin(), input.begin() + 200001);
  ExpectValidImage(run.file, 250);
  EXPECT_EQ(ImageBody(run.file), ExpectedBody(got));
  EXPECT_EQ(run.result.rows, 250u);
  EXPECT_TRUE(sink.closed);
}

TEST(ConvertSamples, WriteErrorCutsTheFileBackToItsWholeRows) {
  const std::vector<uint8_t> input = SignalBytes(400000, 3);
  const std::vector<uint8_t> expected = ExpectedBody(input);
  const struct {
    size_t limit;
    size_t rows;
    size_t file_size;
  } cases[] = {
      {18 + 1024 * 300 + 500, 300, 18 + 1024 * 300},  // part way through the rows
      {18 + 1024 * 256, 256, 18 + 1024 * 256},        // right after a whole write
      {18 + 1024 * 450 + 100, 450, 18 + 1024 * 450},  // in the final flush (rows 257-500)
      {10, 0, 0},                                     // within the first header
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    MemorySink sink;
    sink.FailBeyond(c.limit, ENOSPC);
    const ConversionRun run = Convert(input, sink);
    EXPECT_EQ(run.result.write_error, ENOSPC);
    EXPECT_EQ(run.result.rows, c.rows);
    ASSERT_EQ(run.file.size(), c.file_size);
    if (c.file_size == 0) continue;
    ExpectValidImage(run.file, c.rows);
    EXPECT_TRUE(BodyStartsLike(run.file, expected));
  }
}

// The header is rewritten after every write of rows (256 rows each, 600 in
// all here: after rows 256, 512 and 600). When a rewrite fails, the file is
// cut back to the rows that the last header written counts.
TEST(ConvertSamples, HeaderThatCannotBeRewrittenCutsTheFileBackToItsCount) {
  const std::vector<uint8_t> input = SignalBytes(480000, 5);  // 600 rows
  const std::vector<uint8_t> expected = ExpectedBody(input);
  const struct {
    int failing_overwrite;
    uint32_t rows;
  } cases[] = {{3, 512}, {1, 0}, {4, 600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing_overwrite);
    MemorySink sink;
    sink.FailOverwritesFrom(c.failing_overwrite, EIO);
    const ConversionRun run = Convert(input, sink);
    EXPECT_EQ(run.result.write_error, c.failing_overwrite <= 3 ? EIO : 0);
    EXPECT_EQ(run.result.rows, c.rows);
    ExpectValidImage(run.file, c.rows);
    EXPECT_TRUE(BodyStartsLike(run.file, expected));
    EXPECT_TRUE(sink.closed);
  }
}

// After every write of rows the file is a valid image of the rows it holds:
// a run killed between two writes leaves a header that counts them.
TEST(ConvertSamples, EveryWriteOfRowsLeavesAValidImage) {
  class SnapshotSink : public MemorySink {
   public:
    int Overwrite(uint64_t offset, const unsigned char* data, size_t size) override {
      const int error = MemorySink::Overwrite(offset, data, size);
      rows_seen.push_back(TgaImageRows(file));
      return error;
    }
    std::vector<long> rows_seen;
  };
  SnapshotSink sink;
  Convert(SignalBytes(480000, 5), sink);
  EXPECT_EQ(sink.rows_seen, (std::vector<long>{256, 512, 600}));
}

// 26,214,000 samples fill the 16-bit height exactly; one more is refused.
TEST(ConvertSamples, HeightNeverWraps) {
  const size_t most = static_cast<size_t>(kTgaMaxRows) * kHop * 2;
  for (size_t bytes : {most, most + 1, most + 2}) {
    SCOPED_TRACE(bytes);
    const ConversionRun run = Convert(std::vector<uint8_t>(bytes, 0));
    ASSERT_EQ(run.file.size(), 18 + 1024 * static_cast<size_t>(kTgaMaxRows));
    EXPECT_EQ(TgaImageRows(run.file), kTgaMaxRows);
    EXPECT_EQ(run.result.too_long, bytes == most + 2);
    EXPECT_EQ(run.progress.back().substr(run.progress.back().rfind(' ')), " 65535");
  }
}

// Rows of K frames: each cell the largest of that cell in the K rows that
// one row per frame gives (the last row of the frames that are left), in
// either format; the header, the row count and the progress line count the
// rows. Each frame's row is compared with its own (a row that kept only the
// first or the last frame's cells, or a last row dropped, fails).
TEST(ConvertSamples, RowsOfSeveralFramesKeepTheLoudestCells) {
  std::vector<uint8_t> input = SignalBytes(131073, 11);
  // A stretch of silence and one loud frame among quiet ones.
  input.resize(input.size() + 40000, 0);
  const std::vector<uint8_t> quiet = SignalBytes(60000, 12);
  for (size_t i = 1; i < quiet.size(); i += 2) input.push_back(i < 1600 ? quiet[i] : 0);
  for (const RowFormat* format : {&kTgaFormat, &kNpyFormat}) {
    const ConversionRun single = Convert(input, FastestPath(), *format);
    const size_t header = format->header_bytes;
    const size_t frames = (single.file.size() - header) / format->row_bytes;
    for (uint32_t k : {2u, 3u, 154u, 400u}) {
      SCOPED_TRACE(std::string(format->name) + " of " + std::to_string(k));
      const ConversionRun grouped = Convert(input, FastestPath(), *format, k);
      const size_t rows = (frames + k - 1) / k;
      ASSERT_EQ(grouped.file.size(), header + rows * format->row_bytes);
      EXPECT_EQ(grouped.result.rows, rows);
      EXPECT_EQ(grouped.progress.back().substr(grouped.progress.back().rfind(' ') + 1),
                std::to_string(rows));
      std::vector<uint8_t> expected_header(format->header_bytes);
      format->write_header(rows, expected_header.data());
      EXPECT_TRUE(std::equal(expected_header.begin(), expected_header.end(), grouped.file.begin()));
      const size_t cell_bytes = format == &kNpyFormat ? 2 : 1;
      const size_t cells = format->row_bytes / cell_bytes;
      const auto cell = [&](const std::vector<uint8_t>& file, size_t row, size_t c) {
        const size_t at = header + row * format->row_bytes + c * cell_bytes;
        return cell_bytes == 2 ? file[at] | file[at + 1] << 8 : file[at];
      };
      for (size_t row = 0; row < rows; ++row) {
        for (size_t c = 0; c < cells; ++c) {
          int loudest = 0;
          for (size_t f = row * k; f < std::min(frames, (row + 1) * k); ++f)
            loudest = std::max(loudest, cell(single.file, f, c));
          ASSERT_EQ(cell(grouped.file, row, c), loudest) << "row " << row << " cell " << c;
        }
      }
    }
  }
}

// Rows of every K-th frame: row r is, byte for byte, row r K of one row per
// frame, the last frame's included. The lengths lie one sample either side
// of a multiple of K hops and of the sample buffer, with K that divides the
// 154 frames of a full pass or not, so a stride restarted at each pass, a
// frame too many or too few at the end, or a lost last frame all fail.
TEST(ConvertSamples, RowsOfEveryKthFrameAreThoseFramesRows) {
  const struct {
    uint32_t k;
    size_t samples;
  } cases[] = {
      {2, 1},
      {2, 2 * 400 * 3 - 1},
      {2, 2 * 400 * 3},
      {2, 2 * 400 * 3 + 1},
      {7, 7 * 400 * 50},
      {7, 7 * 400 * 50 + 1},
      {7, 2 * 65536 - 1},
      {7, 2 * 65536 + 1},
      {154, 154 * 400 * 2},
      {154, 154 * 400 * 2 + 1},
      {155, 155 * 400 + 1},
      {155, 3 * 65536},
      {65536, 70000},
  };
  const RowFormat& format = kNpyFormat;
  const size_t header = format.header_bytes;
  for (const auto& c : cases) {
    SCOPED_TRACE("every " + std::to_string(c.k) + " of " + std::to_string(c.samples) + " samples");
    const std::vector<uint8_t> input = SignalBytes(c.samples * 2, static_cast<uint32_t>(c.k));
    const ConversionRun single = Convert(input, FastestPath(), format);
    const ConversionRun every = Convert(input, FastestPath(), format, 1, c.k);
    const size_t frames = (single.file.size() - header) / format.row_bytes;
    ASSERT_EQ(frames, (c.samples + kHop - 1) / kHop);
    const size_t rows = (frames + c.k - 1) / c.k;
    ASSERT_EQ(every.file.size(), header + rows * format.row_bytes);
    EXPECT_EQ(every.result.rows, rows);
    EXPECT_EQ(every.progress.back(), ProgressLine(input.size(), rows));
    std::vector<uint8_t> expected_header(header);
    format.write_header(rows, expected_header.data());
    EXPECT_TRUE(std::equal(expected_header.begin(), expected_header.end(), every.file.begin()));
    for (size_t row = 0; row < rows; ++row) {
      const auto made = every.file.begin() + static_cast<long>(header + row * format.row_bytes);
      const auto frame =
          single.file.begin() + static_cast<long>(header + row * c.k * format.row_bytes);
      ASSERT_TRUE(std::equal(made, made + format.row_bytes, frame)) << "row " << row;
    }
  }
}

// With rows of two frames the image holds twice the frames, and with rows
// of every second frame twice the input: the limit counts rows.
TEST(ConvertSamples, RowLimitCountsRowsNotFrames) {
  const size_t most = static_cast<size_t>(kTgaMaxRows) * 2 * kHop * 2;
  for (size_t bytes : {most, most + 2}) {
    for (const uint32_t stride : {1u, 2u}) {
      SCOPED_TRACE(std::to_string(bytes) + " bytes, stride " + std::to_string(stride));
      const uint32_t frames_per_row = stride == 1 ? 2 : 1;
      const ConversionRun run = Convert(std::vector<uint8_t>(bytes, 0), FastestPath(), kTgaFormat,
                                        frames_per_row, stride);
      EXPECT_EQ(TgaImageRows(run.file), kTgaMaxRows);
      EXPECT_EQ(run.result.too_long, bytes == most + 2);
    }
  }
}

TEST(ConvertSamples, DefinitionAndFastestPathsWriteTheSameFile) {
  const std::vector<uint8_t> input = SignalBytes(300001, 8);
  const ConversionRun definition = Convert(input, DefinitionPath());
  const ConversionRun fastest = Convert(input, FastestPath());
  EXPECT_EQ(definition.file, fastest.file);
  ExpectValidImage(definition.file, 375);
}

// 64-bit FNV-1a.
uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t hash = 0xcbf29ce484222325u;
  for (uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001b3u;
  return hash;
}

// The image of a small input made with integers alone, as a literal digest:
// a fault shared by every path changes it.
TEST(ConvertSamples, DigestOfASmallFixedImage) {
  std::vector<uint8_t> input(30001);
  uint32_t state = 12345;
  for (uint8_t& byte : input) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(state >> 24);
  }
  for (const FramePath* path : {&DefinitionPath(), &FastestPath()}) {
    const ConversionRun run = Convert(input, *path);
    ExpectValidImage(run.file, 38);
    EXPECT_EQ(Fnv1a(run.file), 0x5efa75163468a999u) << path->name;
  }
}

}  // namespace
