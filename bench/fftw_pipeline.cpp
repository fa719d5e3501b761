// The anchor for speed: the converter's frame pipeline as one would write
// it on FFTW, file to file, to measure the converter against.
//   fftw_pipeline INPUT OUTPUT
// INPUT: 16-bit little-endian samples. A frame of 4096 samples starts at
// every 400th one (zeros past the end), as in the converter: sine window,
// the MDCT's lower 1024 coefficients by a 1024-point complex FFT between
// the usual pre- and post-twiddles (an FFTW plan, FFTW_ESTIMATE: measuring
// plans took 0.2 s a run and won nothing back), levels
// min(255, round(46 ln |c|)) (0 below 1), one 1024-byte row per frame to
// OUTPUT. Single precision throughout; near the converter's levels but not
// bit for bit (no definition to match). The whole input is read at once.

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kN = 4096;       // frame
constexpr int kM = kN / 2;     // MDCT coefficients
constexpr int kQ = kN / 4;     // complex FFT points
constexpr int kBins = kM / 2;  // kept
constexpr int kHop = 400;

// The samples of a little-endian file, on a little-endian machine.
bool ReadAll(const char* name, std::vector<int16_t>* samples) {
  std::FILE* file = std::fopen(name, "rb");
  if (file == nullptr) return false;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long size = std::ftell(file);
    if (size > 0) samples->reserve(static_cast<size_t>(size) / 2);
    std::rewind(file);
  }
  int16_t block[1 << 15];
  size_t got = 0;
  while ((got = std::fread(block, 2, sizeof block / 2, file)) > 0) {
    samples->insert(samples->end(), block, block + got);
  }
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: fftw_pipeline INPUT OUTPUT\n", stderr);
    return 2;
  }
  std::vector<int16_t> samples;
  if (!ReadAll(argv[1], &samples)) {
    std::fprintf(stderr, "fftw_pipeline: cannot read %s\n", argv[1]);
    return 1;
  }
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "fftw_pipeline: cannot write %s\n", argv[2]);
    return 1;
  }

  const double pi = std::acos(-1.0);
  std::vector<float> window(kN);
  for (int n = 0; n < kN; ++n)
    window[n] = static_cast<float>(std::sin(pi * (n + 0.5) / kN) / 512.0);
  // DCT-IV of the folded frame by a kQ-point FFT: pre- and post-twiddles.
  std::vector<float> pre_re(kQ);
  std::vector<float> pre_im(kQ);
  std::vector<float> post_re(kQ);
  std::vector<float> post_im(kQ);
  const double scale = std::sqrt(2.0 / kN);
  for (int n = 0; n < kQ; ++n) {
    pre_re[n] = static_cast<float>(std::cos(-pi * (n + 0.25) / kM));
    pre_im[n] = static_cast<float>(std::sin(-pi * (n + 0.25) / kM));
    post_re[n] = static_cast<float>(scale * std::cos(-pi * n / kM));
    post_im[n] = static_cast<float>(scale * std::sin(-pi * n / kM));
  }
  auto* z = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * kQ));
  const fftwf_plan plan = fftwf_plan_dft_1d(kQ, z, z, FFTW_FORWARD, FFTW_ESTIMATE);
  const float log_factor = static_cast<float>(255.0 / std::log(256.0));

  std::vector<float> x(kN);
  std::vector<float> folded(kM);
  std::vector<float> coefficients(kM);
  std::vector<uint8_t> row(kBins);
  const size_t frames = (samples.size() + kHop - 1) / kHop;
  for (size_t f = 0; f < frames; ++f) {
    const size_t start = f * kHop;
    const size_t available = std::min<size_t>(kN, samples.size() - start);
    for (size_t n = 0; n < available; ++n) x[n] = samples[start + n] * window[n];
    std::fill(x.begin() + static_cast<long>(available), x.end(), 0.0f);
    // The MDCT of [a b c d] is the DCT-IV of (-c reversed - d, a - b reversed).
    for (int n = 0; n < kQ; ++n) {
      folded[n] = -x[3 * kQ - 1 - n] - x[3 * kQ + n];
      folded[kQ + n] = x[n] - x[2 * kQ - 1 - n];
    }
    // Complex products written out: std::complex's operator* checks for
    // infinities and NaNs in a library call.
    for (int n = 0; n < kQ; ++n) {
      const float re = folded[2 * n];
      const float im = folded[kM - 1 - 2 * n];
      z[n][0] = re * pre_re[n] - im * pre_im[n];
      z[n][1] = re * pre_im[n] + im * pre_re[n];
    }
    fftwf_execute(plan);
    for (int k = 0; k < kQ; ++k) {
      coefficients[2 * k] = z[k][0] * post_re[k] - z[k][1] * post_im[k];
      coefficients[kM - 1 - 2 * k] = -(z[k][0] * post_im[k] + z[k][1] * post_re[k]);
    }
    for (int b = 0; b < kBins; ++b) {
      const float magnitude = std::fabs(coefficients[b]);
      const float level =
          magnitude < 1.0f ? 0.0f : std::nearbyint(log_factor * std::log(magnitude));
      row[b] = static_cast<uint8_t>(std::min(level, 255.0f));
    }
    if (std::fwrite(row.data(), 1, row.size(), out) != row.size()) {
      std::fprintf(stderr, "fftw_pipeline: cannot write %s\n", argv[2]);
      return 1;
    }
  }
  fftwf_destroy_plan(plan);
  fftwf_free(z);
  if (std::fclose(out) != 0) {
    std::fprintf(stderr, "fftw_pipeline: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
