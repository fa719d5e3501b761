// The anchor for speed: the converter's frame pipeline as one would write
// it on FFTW, file to file, to measure the converter against.
//   fftw_pipeline INPUT OUTPUT
// INPUT: 16-bit little-endian samples. A frame of 4096 samples starts at
// every 400th one (zeros past the end), as in the converter: sine window,
// the MDCT's lower 1024 coefficients by a 1024-point complex FFT (an FFTW
// plan, FFTW_MEASURE) between the usual pre- and post-twiddles, levels
// min(255, round(46 ln |c|)) (0 below 1), one 1024-byte row per frame to
// OUTPUT. Single precision throughout; near the converter's levels but not
// bit for bit (no definition to match). The whole input is read at once.

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kN = 4096;       // frame
constexpr int kM = kN / 2;     // MDCT coefficients
constexpr int kQ = kN / 4;     // complex FFT points
constexpr int kBins = kM / 2;  // kept
constexpr int kHop = 400;

bool ReadAll(const char* name, std::vector<int16_t>* samples) {
  std::FILE* file = std::fopen(name, "rb");
  if (file == nullptr) return false;
  std::vector<unsigned char> bytes;
  unsigned char block[1 << 16];
  size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0)
    bytes.insert(bytes.end(), block, block + got);
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  samples->resize(bytes.size() / 2);
  for (size_t i = 0; i < samples->size(); ++i) {
    (*samples)[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  }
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
  std::vector<std::complex<float>> pre(kQ);
  std::vector<std::complex<float>> post(kQ);
  const double scale = std::sqrt(2.0 / kN);
  for (int n = 0; n < kQ; ++n) {
    pre[n] = std::polar(1.0f, static_cast<float>(-pi * (n + 0.25) / kM));
    post[n] = std::polar(static_cast<float>(scale), static_cast<float>(-pi * n / kM));
  }
  auto* z = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * kQ));
  const fftwf_plan plan = fftwf_plan_dft_1d(kQ, z, z, FFTW_FORWARD, FFTW_MEASURE);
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
    for (int n = 0; n < kQ; ++n) {
      const std::complex<float> v =
          std::complex<float>(folded[2 * n], folded[kM - 1 - 2 * n]) * pre[n];
      z[n][0] = v.real();
      z[n][1] = v.imag();
    }
    fftwf_execute(plan);
    for (int k = 0; k < kQ; ++k) {
      const std::complex<float> y = std::complex<float>(z[k][0], z[k][1]) * post[k];
      coefficients[2 * k] = y.real();
      coefficients[kM - 1 - 2 * k] = -y.imag();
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
