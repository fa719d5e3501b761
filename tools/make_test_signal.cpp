// Writes a deterministic test signal as raw signed 16-bit little-endian
// samples to standard output: steady tones, a rising sweep, a noise burst and
// silence, about 12 seconds at 44100 samples per second. The spectrogram of it
// shows horizontal lines, a curve, a broad band and black.
//
// With --noise it writes 1,000,001 bytes of full-range white noise instead,
// made with integer arithmetic alone, so that they are the same on every
// machine; every byte value occurs, and the odd length ends in half a sample.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

constexpr double kRate = 44100.0;
constexpr double kTwoPi = 6.283185307179586;

// Small xorshift generator, so that the noise is the same everywhere.
uint32_t NextRandom(uint32_t* state) {
  uint32_t x = *state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  *state = x;
  return x;
}

int16_t ToSample(double value) {
  const double clipped = value > 1.0 ? 1.0 : (value < -1.0 ? -1.0 : value);
  return static_cast<int16_t>(std::lrint(clipped * 32767.0));
}

constexpr size_t kNoiseBytes = 1000001;

bool WriteAll(const std::vector<unsigned char>& bytes) {
  const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  if (written != bytes.size() || std::fflush(stdout) != 0) {
    std::perror("make_test_signal: writing standard output");
    return false;
  }
  return true;
}

std::vector<unsigned char> NoiseBytes() {
  std::vector<unsigned char> bytes(kNoiseBytes);
  uint32_t state = 0x9e3779b9u;
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(NextRandom(&state) >> 24);
  return bytes;
}

std::vector<unsigned char> TestSignalBytes() {
  std::vector<int16_t> out;
  const auto seconds = [](double s) { return static_cast<int>(s * kRate); };

  // Three tones with harmonics of falling strength.
  for (int i = 0; i < seconds(3.0); ++i) {
    const double t = i / kRate;
    double v = 0.0;
    for (int h = 1; h <= 4; ++h) {
      v += 0.12 / h * std::sin(kTwoPi * 440.0 * h * t);
      v += 0.08 / h * std::sin(kTwoPi * 1250.0 * h * t);
    }
    v += 0.05 * std::sin(kTwoPi * 7000.0 * t);
    out.push_back(ToSample(v));
  }
  // A logarithmic sweep from 50 Hz to 11 kHz.
  const double sweep_seconds = 4.0;
  const double f0 = 50.0;
  const double f1 = 11000.0;
  const double k = std::log(f1 / f0) / sweep_seconds;
  for (int i = 0; i < seconds(sweep_seconds); ++i) {
    const double t = i / kRate;
    const double phase = kTwoPi * f0 * (std::exp(k * t) - 1.0) / k;
    out.push_back(ToSample(0.5 * std::sin(phase)));
  }
  // A burst of white noise, fading in and out.
  uint32_t state = 0x12345678u;
  const int burst = seconds(2.0);
  for (int i = 0; i < burst; ++i) {
    const double envelope = std::sin(3.141592653589793 * i / burst);
    const double noise = (NextRandom(&state) / 4294967296.0) * 2.0 - 1.0;
    out.push_back(ToSample(0.3 * envelope * noise));
  }
  // Silence, then a last click.
  out.insert(out.end(), seconds(2.0), 0);
  out.push_back(ToSample(0.9));
  out.insert(out.end(), seconds(1.0), 0);

  std::vector<unsigned char> bytes;
  bytes.reserve(out.size() * 2);
  for (int16_t s : out) {
    const uint16_t u = static_cast<uint16_t>(s);
    bytes.push_back(static_cast<unsigned char>(u & 0xff));
    bytes.push_back(static_cast<unsigned char>(u >> 8));
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const bool noise = argc == 2 && std::strcmp(argv[1], "--noise") == 0;
  if (argc > 2 || (argc == 2 && !noise)) {
    std::fputs("usage: make_test_signal [--noise] > samples.raw\n", stderr);
    return 2;
  }
#if defined(_WIN32)
  // Samples are bytes: no translation of 0x0A into 0x0D 0x0A.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  return WriteAll(noise ? NoiseBytes() : TestSignalBytes()) ? 0 : 1;
}
