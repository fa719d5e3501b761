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

#include <cstring>

#include "driver/frame_constants.h"
#include "driver/quantiser.h"
#include "driver/spectrogram_file.h"
#include "driver/window.h"
#include "transform/mdct.h"
#include "transform/mdct_fast.h"

namespace {

constexpr uint32_t kReportIntervalMs = 500;
constexpr int kBytesPerSample = 2;
constexpr uint32_t kBytesPerHop = kHop * kBytesPerSample;
constexpr int kRowBytes = kBinCount;
constexpr int kRowsPerWrite = 128;  // rows collected before one write

// The sample buffer, then one frame of zeros that frames of the final pass
// may reach into; the tail is never written.
alignas(64) int16_t samples[kBufferSamples + kFrameLength];
alignas(64) float frame[kFrameLength];
alignas(64) float coefficients[kCoefficientCount];
alignas(64) uint8_t pending_rows[kRowsPerWrite * kRowBytes];

// The three stages of a frame. The plain path is the reference code; the fast
// path gives the same bits (tables built at start-up, vector units) and
// computes only the coefficients that become bins.
struct FramePath {
  void (*window)(const int16_t* samples, float* frame);
  void (*transform)(const float* frame, float* coefficients);
  void (*quantise)(const float* coefficients, uint8_t* bins);
};

void MdctForwardOfFrame(const float* frame, float* out) {
  MdctForward(frame, out, kFrameLog2);
}

constexpr FramePath kPlainPath = {WindowFrame, MdctForwardOfFrame, QuantiseRow};
constexpr FramePath kFastPath = {WindowFrameFast, MdctLowerHalf4096Fast, QuantiseRowFast};
const FramePath* frame_path = &kFastPath;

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

// The state of one run, apart from the large static arrays.
class Conversion {
 public:
  Conversion(ImageSink& image, std::FILE* progress) : image_(image), progress_(progress) {
    InitSpectrogramHeader(&header_);
  }

  // Writes the header with height 0.
  bool Open() { return WriteToImage(header_.bytes, kHeaderSize); }

  // Window, transform and quantise the frame at `first`, queue its row.
  bool MakeRow(const int16_t* first) {
    frame_path->window(first, frame);
    frame_path->transform(frame, coefficients);
    frame_path->quantise(coefficients,
                         pending_rows + static_cast<ptrdiff_t>(pending_count_) * kRowBytes);
    ++pending_count_;
    SetHeaderHeight(&header_, static_cast<uint16_t>(HeaderHeight(header_) + 1));
    if (pending_count_ == kRowsPerWrite) return FlushRows();
    return true;
  }

  int rows() const { return HeaderHeight(header_); }
  void CountBytes(size_t n) { byte_total_ += static_cast<uint32_t>(n); }
  int write_error() const { return write_error_; }

  void PrintProgress() {
    if (progress_ == nullptr) return;
    std::fprintf(progress_, "%d %d %d\r", static_cast<int32_t>(byte_total_),
                 static_cast<int>(byte_total_ / kBytesPerHop), rows());
    std::fflush(progress_);
  }

  // Writes what is pending and the final header, and closes the file. After
  // a write error, cuts the file back to its whole rows instead, so that its
  // header still tells the truth.
  void Finish() {
    if (write_error_ == 0) FlushRows();
    if (write_error_ != 0) CutBackToWholeRows();
    PrintProgress();
    if (file_bytes_ >= static_cast<uint64_t>(kHeaderSize)) {
      const int error = image_.RewriteStart(header_.bytes, kHeaderSize);
      if (write_error_ == 0) write_error_ = error;
    }
    const int error = image_.Close();
    if (write_error_ == 0) write_error_ = error;
  }

 private:
  bool FlushRows() {
    const bool ok = WriteToImage(pending_rows, static_cast<size_t>(pending_count_) * kRowBytes);
    pending_count_ = 0;
    return ok;
  }

  bool WriteToImage(const uint8_t* data, size_t size) {
    const IoResult result = image_.Append(data, size);
    file_bytes_ += result.bytes;
    if (result.error != 0) write_error_ = result.error;
    return result.error == 0;
  }

  void CutBackToWholeRows() {
    uint64_t whole_rows = 0;
    uint64_t keep = 0;
    if (file_bytes_ >= static_cast<uint64_t>(kHeaderSize)) {
      whole_rows = (file_bytes_ - kHeaderSize) / kRowBytes;
      keep = kHeaderSize + whole_rows * kRowBytes;
    }
    if (keep != file_bytes_ && image_.Truncate(keep) == 0) file_bytes_ = keep;
    SetHeaderHeight(&header_, static_cast<uint16_t>(whole_rows));
  }

  ImageSink& image_;
  std::FILE* progress_;
  SpectrogramHeader header_;
  int pending_count_ = 0;
  uint64_t file_bytes_ = 0;  // bytes the image file holds
  int write_error_ = 0;
  uint32_t byte_total_ = 0;  // the progress line's count, wrapping
};

}  // namespace

void PrepareConversion() {
  BuildTwiddleTable();
  PrepareFastMdct();
  BuildWindow();
  BuildQuantiser();
}

void ForceScalarPath(bool force) {
  frame_path = force ? &kPlainPath : &kFastPath;
}

namespace {

// True once `now` has reached `deadline`. The tick counter wraps every
// 2^32 ms, so the two are compared through their signed difference: it stays
// right across a wrap as long as they are less than 24 days apart.
bool TimeHasCome(uint32_t now, uint32_t deadline) {
  return static_cast<int32_t>(now - deadline) >= 0;
}

}  // namespace

ConversionResult ConvertSamples(ByteSource& input, ImageSink& image, TickSource& clock,
                                std::FILE* progress, StopFlag& stop) {
  Conversion run(image, progress);
  std::memset(samples, 0, sizeof samples);
  int consumed = kBufferSamples;
  int read_error = 0;
  bool too_long = false;
  bool stopped = false;

  bool writing = run.Open();
  uint32_t next_report = clock.NowMs();
  while (writing) {
    // Carry the samples still needed to the front, zero the rest, refill it.
    const int kept = kBufferSamples - consumed;
    std::memmove(samples, samples + consumed, kept * sizeof samples[0]);
    std::memset(samples + kept, 0, consumed * sizeof samples[0]);
    const IoResult got = input.ReadBlock(reinterpret_cast<unsigned char*>(samples + kept),
                                         static_cast<size_t>(consumed) * kBytesPerSample);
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
      if (stop != 0) {
        stopped = true;
        break;
      }
      if (run.rows() == kMaxRows) {
        too_long = true;
        break;
      }
      if (!run.MakeRow(samples + start)) {
        writing = false;
        break;
      }
    }
    consumed = start;

    if (stopped || stop != 0) {
      stopped = true;  // a read cut short by the stop is no read error
      break;
    }
    if (too_long || !full_pass) {
      read_error = got.error;
      break;
    }
    if (!writing) break;

    const uint32_t now = clock.NowMs();
    if (TimeHasCome(now, next_report)) {
      next_report = now + kReportIntervalMs;
      run.PrintProgress();
    }
  }

  run.Finish();
  return {read_error, run.write_error(), too_long, stopped, static_cast<uint32_t>(run.rows())};
}
