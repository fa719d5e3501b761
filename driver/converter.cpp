// The conversion loop: refill passes over a fixed sample buffer.
//
// Each pass carries the samples still needed to the front of the buffer,
// zeroes the rest and reads standard input into it. A pass that gets every
// byte it asked for is a full pass and makes a frame at every buffer index
// 0, 400, ... whose 4096 samples lie in the buffer (154 frames, starts 0 to
// 61200); the next pass keeps the 3936 samples from 61600 on. The first pass
// that gets fewer bytes is the final one: it makes a frame at every multiple
// of 400 below the samples it holds, reading zeros past them, also past the
// buffer's end. Over the whole run a frame starts at every 400th input sample.
//
//   buffer  0        400       ...     61200    61600           65536   +4096
//           |frame 0 ...                 |frame 153 |carried over |zeros |

#include "driver/converter.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>

#include "driver/row_file_writer.h"

namespace {

constexpr uint32_t kReportIntervalMs = 500;
constexpr int kBytesPerSample = 2;
constexpr uint64_t kBytesPerHop = kHop * kBytesPerSample;

// Input bytes arrive low byte first; on a big-endian machine swap them into
// place after the read.
void SamplesFromLittleEndian(int16_t* first, int count) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  for (int i = 0; i < count; ++i) {
    const uint16_t raw = static_cast<uint16_t>(first[i]);
    first[i] = static_cast<int16_t>((raw >> 8) | (raw << 8));
  }
#else
  (void)first;
  (void)count;
#endif
}

// The rows of one run: made one at a time into the row buffer, written to
// the output a buffer at a time, counted for the progress line.
class Conversion {
 public:
  Conversion(const ConversionSetup& setup, ByteSink& output, ProgressOutput* progress)
      : setup_(setup), output_(setup.format, output), progress_(progress) {}

  // Writes the header that counts 0 rows.
  bool WriteFirstHeader() { return output_.Begin(); }

  // Makes the row of the frame at `samples`: the start of the next row, or
  // a frame that the row in hand keeps the louder cells of. Queues the row
  // once it holds its frames. A frame between two of the stride's is passed
  // over, not computed.
  bool AddFrame(const int16_t* samples) {
    if (frames_to_skip_ > 0) {
      --frames_to_skip_;
      return true;
    }
    frames_to_skip_ = setup_.frame_stride - 1;
    const RowFormat& format = setup_.format;
    unsigned char* const row = setup_.storage.rows() + pending_ * format.row_bytes;
    if (frames_in_row_ == 0) {
      format.make_row(setup_.path, setup_.tables, setup_.storage.scratch, samples, row);
    } else {
      unsigned char* const joining = setup_.storage.joining_row();
      format.make_row(setup_.path, setup_.tables, setup_.storage.scratch, samples, joining);
      format.keep_louder(row, joining);
    }
    if (++frames_in_row_ < setup_.frames_per_row) return true;
    return EndRow();
  }

  // True when the next frame would start a row that the header cannot count
  // (a frame that the stride passes over starts none).
  bool Full() const {
    return frames_to_skip_ == 0 && frames_in_row_ == 0 && rows_ == setup_.format.max_rows;
  }

  uint64_t rows() const { return rows_; }
  void CountBytes(size_t n) { byte_total_ += n; }
  int write_error() const { return output_.error(); }

  void PrintProgress(bool last = false) {
    if (progress_ == nullptr) return;
    const char end = last && progress_->EndsLastLine() ? '\n' : '\r';
    char line[80];
    const int length = std::snprintf(line, sizeof line, "%" PRIu64 " %" PRIu64 " %" PRIu64 "%c",
                                     byte_total_, byte_total_ / kBytesPerHop, rows_, end);
    if (length > 0) progress_->Write(line, static_cast<size_t>(length));
  }

  // Sends the rows made so far on their way: a stream's reader gets them
  // while the run waits for more input. A row still taking frames waits,
  // moved to the front of the row buffer, where the next rows go.
  bool SendRows() {
    if (pending_ == 0) return true;
    const size_t sent = pending_;
    const bool sent_all = FlushRows();
    const size_t row_bytes = setup_.format.row_bytes;
    unsigned char* const rows = setup_.storage.rows();
    if (frames_in_row_ > 0) std::memmove(rows, rows + sent * row_bytes, row_bytes);
    return sent_all;
  }

  // Writes what is pending and the final header (or a stream's end mark,
  // `end`, which is empty after a failure), and closes the file. After a
  // write error the rows are those the file's header counts.
  void Finish(std::optional<StreamEnd> end) {
    if (output_.error() == 0 && frames_in_row_ > 0) EndRow();
    if (output_.error() == 0 && pending_ > 0) FlushRows();
    const uint64_t rows_held = output_.Finish(end);
    if (output_.error() != 0) rows_ = rows_held;
    PrintProgress(true);
  }

 private:
  bool EndRow() {
    frames_in_row_ = 0;
    ++pending_;
    ++rows_;
    if (pending_ == kRowsPerWrite) return FlushRows();
    return true;
  }

  bool FlushRows() {
    const bool ok = output_.AppendRows(setup_.storage.rows(), static_cast<int>(pending_));
    pending_ = 0;
    return ok;
  }

  const ConversionSetup& setup_;
  RowFileWriter output_;
  ProgressOutput* progress_;
  size_t pending_ = 0;           // rows in the row buffer
  uint32_t frames_in_row_ = 0;   // frames the row in hand holds so far
  uint32_t frames_to_skip_ = 0;  // frames to pass over before the next one made
  uint64_t rows_ = 0;            // rows made
  uint64_t byte_total_ = 0;      // bytes read
};

// True once `now` has reached `deadline`. The tick counter wraps every
// 2^32 ms, so the two are compared through their signed difference: it stays
// right across a wrap as long as they are less than 24 days apart.
bool TimeHasCome(uint32_t now, uint32_t deadline) {
  return static_cast<int32_t>(now - deadline) >= 0;
}

}  // namespace

ConversionResult ConvertSamples(const ConversionSetup& setup, ByteSource& input, ByteSink& output,
                                TickSource& clock, ProgressOutput* progress, StopFlag& stop) {
  Conversion run(setup, output, progress);
  int16_t* const samples = setup.storage.samples;
  std::memset(samples, 0, sizeof setup.storage.samples);
  int consumed = kBufferSamples;
  int read_error = 0;
  bool too_long = false;

  bool writing = run.WriteFirstHeader();
  uint32_t next_report = clock.NowMs();
  while (writing) {
    // Carry the samples still needed to the front and refill the rest; what
    // the read leaves unfilled is zero, down to the high byte of a sample
    // whose low byte was the last one read.
    const int kept = kBufferSamples - consumed;
    std::memmove(samples, samples + consumed, kept * sizeof samples[0]);
    unsigned char* const refill = reinterpret_cast<unsigned char*>(samples + kept);
    const size_t requested = static_cast<size_t>(consumed) * kBytesPerSample;
    // A raised stop ends the input here: this pass reads nothing and is the
    // final one. A read that the stop cut short ends the input at what it got.
    const IoResult got = stop != 0 ? IoResult{0, 0} : input.ReadBlock(refill, requested);
    std::memset(refill + got.bytes, 0, requested - got.bytes);
    // An odd last byte becomes the low byte of one more sample; it counts in
    // the byte total but never makes a frame of its own.
    SamplesFromLittleEndian(samples + kept, static_cast<int>((got.bytes + 1) / kBytesPerSample));
    run.CountBytes(got.bytes);
    const int available = kept + static_cast<int>(got.bytes / kBytesPerSample);
    const bool full_pass = available == kBufferSamples;

    // Frames start at every hop whose 4096 samples end by `limit`.
    const int limit =
        full_pass ? kBufferSamples : (available + kHop - 1) / kHop * kHop + kFrameLength - 1;
    int start = 0;
    for (; start + kFrameLength <= limit; start += kHop) {
      if (run.Full()) {
        too_long = true;
        break;
      }
      if (!run.AddFrame(samples + start)) {
        writing = false;
        break;
      }
    }
    consumed = start;
    // A stream's rows go out at the end of the pass that made them, before
    // the next read may wait.
    if (writing && setup.format.streams()) writing = run.SendRows();

    if (too_long || !full_pass) {
      // A read cut short by the stop is no read error.
      read_error = stop != 0 && got.error == EINTR ? 0 : got.error;
      break;
    }
    if (!writing) break;

    const uint32_t now = clock.NowMs();
    if (TimeHasCome(now, next_report)) {
      next_report = now + kReportIntervalMs;
      run.PrintProgress();
    }
  }

  // A stream ends with its mark unless the run failed.
  std::optional<StreamEnd> end;
  if (read_error == 0 && !too_long) end = stop != 0 ? StreamEnd::kStopped : StreamEnd::kInputEnded;
  run.Finish(end);
  return {read_error, run.write_error(), too_long, stop != 0, run.rows()};
}
