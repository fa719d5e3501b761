// The anchor for speed: the converter's frame pipeline as an engineer who
// knows FFTW would write it, to measure the converter against.
//
//   fftw_pipeline [--wisdom FILE] INPUT OUTPUT
//
// INPUT (or - for standard input, a pipe too): 16-bit little-endian
// samples, read in blocks as they come. A frame of 4096 samples starts at
// every 400th one (zeros past the end), as in the converter: sine window,
// the MDCT's lower 1024 coefficients by a 1024-point complex FFT between
// the usual pre- and post-twiddles, levels min(255, round(46 ln |c|)) (0
// below 1), one 1024-byte row per frame to OUTPUT, written 256 rows at a
// time. Single precision throughout; near the converter's levels but not
// bit for bit (there is no definition to match).
//
// The FFT is planned once with FFTW_PATIENT, and the plan kept as FFTW
// wisdom in FILE (default fftw_pipeline.wisdom in the working folder): a
// later run imports it and plans at once, so only the first run pays for
// the planning. The window, the fold with the pre-twiddle, the
// post-twiddle and the quantiser are plain loops that the compiler
// vectorises (-O3 -march=native; the window splits the frame into its even
// and odd samples, which is how the fold reads them; the quantiser's
// logarithm is a polynomial in the mantissa, not a call): what is left to
// FFTW is the FFT itself.

#include <fcntl.h>
#include <fftw3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kN = 4096;       // frame
constexpr int kM = kN / 2;     // MDCT coefficients
constexpr int kQ = kN / 4;     // complex FFT points
constexpr int kBins = kM / 2;  // kept
constexpr int kHop = 400;
constexpr int kBlockSamples = 1 << 18;  // read 512 KiB at a time
constexpr int kRowsPerWrite = 256;

// Aligned, for the vector loops and FFTW's SIMD codelets.
template <class T>
T* Allocate(size_t count) {
  return static_cast<T*>(fftwf_malloc(sizeof(T) * count));
}

// The tables of one frame's road, made once.
struct Tables {
  float* window;  // sin(pi (n + 1/2) / kN) / 512, over the even samples, then the odd
  float* pre_re;  // exp(-i pi (n + 1/4) / kM)
  float* pre_im;
  float* post_re;  // sqrt(2 / kN) exp(-i pi n / kM)
  float* post_im;
};

Tables MakeTables() {
  Tables t;
  t.window = Allocate<float>(kN);
  t.pre_re = Allocate<float>(kQ);
  t.pre_im = Allocate<float>(kQ);
  t.post_re = Allocate<float>(kQ);
  t.post_im = Allocate<float>(kQ);
  const double pi = std::acos(-1.0);
  for (int i = 0; i < kN; ++i) {
    const float w = static_cast<float>(std::sin(pi * (i + 0.5) / kN) / 512.0);
    t.window[(i % 2) * kM + i / 2] = w;
  }
  const double scale = std::sqrt(2.0 / kN);
  for (int n = 0; n < kQ; ++n) {
    t.pre_re[n] = static_cast<float>(std::cos(-pi * (n + 0.25) / kM));
    t.pre_im[n] = static_cast<float>(std::sin(-pi * (n + 0.25) / kM));
    t.post_re[n] = static_cast<float>(scale * std::cos(-pi * n / kM));
    t.post_im[n] = static_cast<float>(scale * std::sin(-pi * n / kM));
  }
  return t;
}

// The windowed frame of the 4096 samples at `s`, its even samples in
// xe[0 ... 2047] and its odd ones in xo, which is how the fold reads them.
void Window(const Tables& t, const int16_t* __restrict s, float* __restrict xe,
            float* __restrict xo) {
  for (int k = 0; k < kM; ++k) {
    xe[k] = s[2 * k] * t.window[k];
    xo[k] = s[2 * k + 1] * t.window[kM + k];
  }
}

// The MDCT of the windowed frame x = [a b c d] is the DCT-IV of
// u = (-c reversed - d, a - b reversed), which the pre-twiddle takes as
// z[n] = (u[2n] + i u[kM - 1 - 2n]) exp(-i pi (n + 1/4) / kM). Written out
// for the two halves of n, each u is a sum of an even and an odd sample.
void FoldAndPreTwiddle(const Tables& t, const float* __restrict xe, const float* __restrict xo,
                       fftwf_complex* __restrict z) {
  constexpr int kH = kQ / 2;
  for (int n = 0; n < kH; ++n) {
    const float a = -xo[3 * kH - 1 - n] - xe[3 * kH + n];
    const float b = xo[kH - 1 - n] - xe[kH + n];
    z[n][0] = a * t.pre_re[n] - b * t.pre_im[n];
    z[n][1] = a * t.pre_im[n] + b * t.pre_re[n];
  }
  for (int n = kH; n < kQ; ++n) {
    const float a = xe[n - kH] - xo[3 * kH - 1 - n];
    const float b = -xe[kH + n] - xo[5 * kH - 1 - n];
    z[n][0] = a * t.pre_re[n] - b * t.pre_im[n];
    z[n][1] = a * t.pre_im[n] + b * t.pre_re[n];
  }
}

// The lower 1024 coefficients, c[2k] = Re(z[k] post[k]) for k < 512 and
// c[kM - 1 - 2k] = -Im(z[k] post[k]) for k >= 512, in their order.
void PostTwiddle(const Tables& t, const fftwf_complex* __restrict z, float* __restrict c) {
  for (int k = 0; k < kQ / 2; ++k) c[2 * k] = z[k][0] * t.post_re[k] - z[k][1] * t.post_im[k];
  for (int k = kQ / 2; k < kQ; ++k) {
    c[kM - 1 - 2 * k] = -(z[k][0] * t.post_im[k] + z[k][1] * t.post_re[k]);
  }
}

// min(255, round(46 ln m)), 0 for m below 1: log2 from the exponent and a
// polynomial in the mantissa, in vector lanes.
void Quantise(const float* __restrict c, uint8_t* __restrict row) {
  for (int b = 0; b < kBins; ++b) {
    // |c| clamped to [1, 512] on its bits (the float comparisons would keep
    // the compiler from vectorising, for want of NaN rules).
    uint32_t bits;
    std::memcpy(&bits, &c[b], sizeof bits);
    bits = std::min(std::max(bits & 0x7fffffffu, 0x3f800000u), 0x44000000u);
    const float exponent = static_cast<float>(static_cast<int32_t>(bits >> 23) - 127);
    const uint32_t mantissa_bits = (bits & 0x7fffffu) | 0x3f800000u;
    float f;
    std::memcpy(&f, &mantissa_bits, sizeof f);
    const float x = f - 1.0f;  // [0, 1)
    // log2(1 + x) = x q(x), q a least-squares fit of degree 6 on [0, 1):
    // within 1.4e-6, 4e-5 of a level.
    const float q = 1.44269326f +
                    x * (-0.721162734f +
                         x * (0.477705932f +
                              x * (-0.339247776f +
                                   x * (0.215588537f + x * (-0.0960662527f + x * 0.0204903471f)))));
    const float v = (exponent + x * q) * (46.0f * 0.69314718f);
    row[b] = static_cast<uint8_t>(std::min(static_cast<int>(std::nearbyint(v)), 255));
  }
}

// FFTW's plan for the 1024-point complex FFT from `in` to `out`, from the
// wisdom in `wisdom_file` where it has one, else measured patiently and
// added to it.
fftwf_plan PlanFft(const char* wisdom_file, fftwf_complex* in, fftwf_complex* out) {
  const bool had_wisdom = fftwf_import_wisdom_from_filename(wisdom_file) != 0;
  const unsigned flags = FFTW_PATIENT | FFTW_DESTROY_INPUT;
  fftwf_plan plan = nullptr;
  if (had_wisdom) plan = fftwf_plan_dft_1d(kQ, in, out, FFTW_FORWARD, flags | FFTW_WISDOM_ONLY);
  if (plan == nullptr) {
    plan = fftwf_plan_dft_1d(kQ, in, out, FFTW_FORWARD, flags);
    if (plan != nullptr) fftwf_export_wisdom_to_filename(wisdom_file);
  }
  return plan;
}

// Reads up to `size` bytes, waiting for a pipe; what arrived (0 at the end).
ssize_t ReadSome(int fd, void* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, static_cast<char*>(data) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* wisdom_file = "fftw_pipeline.wisdom";
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--wisdom") == 0) {
    wisdom_file = argv[2];
    first = 3;
  }
  if (argc - first != 2) {
    std::fputs("usage: fftw_pipeline [--wisdom FILE] INPUT OUTPUT\n", stderr);
    return 2;
  }
  const char* input_name = argv[first];
  const char* output_name = argv[first + 1];
  const int in = std::strcmp(input_name, "-") == 0 ? 0 : open(input_name, O_RDONLY);
  if (in < 0) {
    std::fprintf(stderr, "fftw_pipeline: cannot read %s\n", input_name);
    return 1;
  }
  const int out = open(output_name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (out < 0) {
    std::fprintf(stderr, "fftw_pipeline: cannot write %s\n", output_name);
    return 1;
  }

  const Tables tables = MakeTables();
  float* xe = Allocate<float>(kM);
  float* xo = Allocate<float>(kM);
  fftwf_complex* z = Allocate<fftwf_complex>(kQ);
  fftwf_complex* spectrum = Allocate<fftwf_complex>(kQ);
  float* coefficients = Allocate<float>(kBins);
  const fftwf_plan plan = PlanFft(wisdom_file, z, spectrum);
  if (plan == nullptr) {
    std::fputs("fftw_pipeline: no plan\n", stderr);
    return 1;
  }

  // The samples in hand: frames start at `start`, relative to the buffer;
  // a frame's zeros past the end of the input are the buffer's own.
  std::vector<int16_t> buffer(kBlockSamples + kN, 0);
  std::vector<uint8_t> rows(static_cast<size_t>(kRowsPerWrite) * kBins);
  int pending = 0;
  size_t held = 0;  // samples in the buffer
  bool ended = false;
  bool ok = true;
  while (!ended && ok) {
    const ssize_t got = ReadSome(in, buffer.data() + held, (kBlockSamples - held) * 2);
    if (got < 0) {
      std::fprintf(stderr, "fftw_pipeline: cannot read %s\n", input_name);
      return 1;
    }
    held += static_cast<size_t>(got) / 2;
    ended = held < static_cast<size_t>(kBlockSamples);
    if (ended) std::fill(buffer.begin() + static_cast<long>(held), buffer.end(), 0);
    size_t start = 0;
    // A whole frame in hand, or at the end every frame that starts on a sample.
    while (ended ? start < held : start + kN <= held) {
      Window(tables, buffer.data() + start, xe, xo);
      FoldAndPreTwiddle(tables, xe, xo, z);
      fftwf_execute(plan);
      PostTwiddle(tables, spectrum, coefficients);
      Quantise(coefficients, rows.data() + static_cast<size_t>(pending) * kBins);
      if (++pending == kRowsPerWrite) {
        ok = WriteAll(out, rows.data(), rows.size());
        pending = 0;
      }
      start += kHop;
    }
    std::memmove(buffer.data(), buffer.data() + start, (held - start) * 2);
    held -= start;
  }
  ok = ok && WriteAll(out, rows.data(), static_cast<size_t>(pending) * kBins);
  if (!ok || close(out) != 0) {
    std::fprintf(stderr, "fftw_pipeline: cannot write %s\n", output_name);
    return 1;
  }
  fftwf_destroy_plan(plan);
  return 0;
}
