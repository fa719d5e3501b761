// Per-frame cost of each stage, plain and fast paths side by side.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "driver/converter.h"
#include "driver/frame_path.h"
#include "driver/quantiser.h"
#include "driver/tga_writer.h"
#include "driver/window.h"
#include "platform/streams.h"
#include "transform/fft.h"
#include "transform/mdct.h"

namespace {

struct Inputs {
  Inputs() {
    PrepareConversion();
    std::mt19937 random(1);
    std::uniform_int_distribution<int> sample(-20000, 20000);
    for (int16_t& s : samples) s = static_cast<int16_t>(sample(random));
    for (int16_t& s : pass) s = static_cast<int16_t>(sample(random));
    WindowFrame(samples.data(), frame.data());
    MdctForward(frame.data(), coefficients.data(), 12);
    for (int i = 0; i < 1024; ++i) points[i] = {frame[i], frame[i + 1024]};
    MakeVoicedCoefficients(random);
    silent_coefficients.fill(0.0f);
  }
  // A voiced sound: harmonics of 150 Hz at 22,050 Hz falling off as 1/h,
  // over a little noise; its row spans most of the levels, as speech does.
  void MakeVoicedCoefficients(std::mt19937& random) {
    std::uniform_int_distribution<int> noise(-50, 50);
    alignas(64) std::array<int16_t, 4096> voiced;
    for (int j = 0; j < 4096; ++j) {
      double value = noise(random);
      for (int h = 1; h <= 20; ++h) value += 8000.0 / h * std::sin(2 * M_PI * 150 * h * j / 22050);
      voiced[j] = static_cast<int16_t>(value);
    }
    alignas(64) std::array<float, 4096> voiced_frame;
    WindowFrame(voiced.data(), voiced_frame.data());
    MdctForward(voiced_frame.data(), voiced_coefficients.data(), 12);
  }
  // Aligned as the converter's own storage is.
  alignas(64) std::array<int16_t, 4096> samples;
  alignas(64) std::array<int16_t, 65536> pass;  // a full sample buffer
  int next_frame = 0;
  alignas(64) std::array<float, 4096> frame;
  alignas(64) std::array<float, 2048> coefficients;  // of white noise
  alignas(64) std::array<float, 2048> voiced_coefficients;
  alignas(64) std::array<float, 2048> silent_coefficients;
  alignas(64) std::array<uint8_t, 1024> row;
  alignas(64) std::array<ComplexF32, 1024> points;
};

Inputs& Data() {
  static Inputs inputs;
  return inputs;
}

void BM_FftRadix2(benchmark::State& state) {
  alignas(64) std::array<ComplexF32, 1024> x = Data().points;
  for (auto _ : state) {
    FftRadix2(x.data(), 10, 1);
    benchmark::DoNotOptimize(x.data());
  }
}
BENCHMARK(BM_FftRadix2);

void BM_MdctForward_Plain(benchmark::State& state) {
  Inputs& d = Data();
  for (auto _ : state) {
    MdctForward(d.frame.data(), d.coefficients.data(), 12);
    benchmark::DoNotOptimize(d.coefficients.data());
  }
}
BENCHMARK(BM_MdctForward_Plain);

// Runs `stage` with the path of the vector unit of the benchmark's
// argument, an index into kEveryVectorUnit: 0 the plain kernels, 1 AVX2,
// 2 AVX-512.
template <class Stage>
void RunOnUnit(benchmark::State& state, Stage stage) {
  const VectorUnit unit = kEveryVectorUnit[state.range(0)];
  const FramePath* path = PathOfUnit(unit);
  if (path == nullptr) {
    state.SkipWithError("not available on this processor");
    return;
  }
  state.SetLabel(VectorUnitName(unit));
  for (auto _ : state) stage(*path);
}

constexpr int kUnits = sizeof kEveryVectorUnit / sizeof kEveryVectorUnit[0];

// What the converter runs: coefficients 0 ... 1023 only.
void BM_Mdct_Unit(benchmark::State& state) {
  Inputs& d = Data();
  RunOnUnit(state, [&d](const FramePath& path) {
    path.mdct(d.frame.data(), d.coefficients.data());
    benchmark::DoNotOptimize(d.coefficients.data());
  });
}
BENCHMARK(BM_Mdct_Unit)->DenseRange(0, kUnits - 1);

void BM_Window_Plain(benchmark::State& state) {
  Inputs& d = Data();
  for (auto _ : state) {
    WindowFrame(d.samples.data(), d.frame.data());
    benchmark::DoNotOptimize(d.frame.data());
  }
}
BENCHMARK(BM_Window_Plain);

void BM_Window_Unit(benchmark::State& state) {
  Inputs& d = Data();
  RunOnUnit(state, [&d](const FramePath& path) {
    path.window(d.samples.data(), d.frame.data());
    benchmark::DoNotOptimize(d.frame.data());
  });
}
BENCHMARK(BM_Window_Unit)->DenseRange(0, kUnits - 1);

void BM_Quantiser_Plain(benchmark::State& state) {
  Inputs& d = Data();
  for (auto _ : state) {
    QuantiseRow(d.coefficients.data(), d.row.data());
    benchmark::DoNotOptimize(d.row.data());
  }
}
BENCHMARK(BM_Quantiser_Plain);

// The quantiser's cost depends on the values: rows of white noise, of a
// voiced sound and of digital silence.
void QuantiseOnUnit(benchmark::State& state, const float* coefficients) {
  Inputs& d = Data();
  RunOnUnit(state, [&d, coefficients](const FramePath& path) {
    path.quantise(coefficients, d.row.data());
    benchmark::DoNotOptimize(d.row.data());
  });
}

void BM_Quantiser_Unit(benchmark::State& state) {
  QuantiseOnUnit(state, Data().coefficients.data());
}
BENCHMARK(BM_Quantiser_Unit)->DenseRange(0, kUnits - 1);

void BM_QuantiserVoiced_Unit(benchmark::State& state) {
  QuantiseOnUnit(state, Data().voiced_coefficients.data());
}
BENCHMARK(BM_QuantiserVoiced_Unit)->DenseRange(0, kUnits - 1);

void BM_QuantiserSilence_Unit(benchmark::State& state) {
  QuantiseOnUnit(state, Data().silent_coefficients.data());
}
BENCHMARK(BM_QuantiserSilence_Unit)->DenseRange(0, kUnits - 1);

// The three stages one after another on successive frames of a pass, as
// the converter runs them: what each leaves in the caches matters here.
void BM_Frame_Unit(benchmark::State& state) {
  Inputs& d = Data();
  RunOnUnit(state, [&d](const FramePath& path) {
    path.window(d.pass.data() + d.next_frame, d.frame.data());
    path.mdct(d.frame.data(), d.coefficients.data());
    path.quantise(d.coefficients.data(), d.row.data());
    benchmark::DoNotOptimize(d.row.data());
    d.next_frame = (d.next_frame + 400) % (65536 - 4096);
  });
}
BENCHMARK(BM_Frame_Unit)->DenseRange(0, kUnits - 1);

// The image file's writes, on a real file in the temporary folder: one
// write of 256 rows, and the rewrite of the header that follows each such
// write so that a killed run leaves a header that counts its rows. A run of
// 65,535 rows makes 256 of each.
class TemporaryImage {
 public:
  TemporaryImage() {
    char pattern[] = "/tmp/mdctgram-bench-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd >= 0) close(fd);
    path_ = pattern;
    file_.Open(path_.c_str());
  }
  ~TemporaryImage() {
    file_.Close();
    unlink(path_.c_str());
  }
  OutputFile& file() { return file_; }

 private:
  std::string path_;
  OutputFile file_;
};

constexpr int kRowsPerImageWrite = 256;

void BM_ImageRowsWrite(benchmark::State& state) {
  TemporaryImage image;
  const std::vector<unsigned char> rows(kRowsPerImageWrite * kTgaRowBytes, 7);
  int writes = 0;
  for (auto _ : state) {
    image.file().Append(rows.data(), rows.size());
    // Keep the file at most one image long, as a run's is.
    if (++writes == 256) {
      state.PauseTiming();
      image.file().Truncate(0);
      writes = 0;
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_ImageRowsWrite)->Unit(benchmark::kMicrosecond);

void BM_ImageHeaderRewrite(benchmark::State& state) {
  TemporaryImage image;
  const std::vector<unsigned char> rows(kRowsPerImageWrite * kTgaRowBytes, 7);
  image.file().Append(rows.data(), rows.size());
  const unsigned char header[kTgaHeaderSize] = {0, 0, 2, 0, 0, 0,   0, 0, 0,
                                                0, 0, 0, 0, 4, 128, 0, 8, 32};
  for (auto _ : state) image.file().Overwrite(0, header, sizeof header);
}
BENCHMARK(BM_ImageHeaderRewrite)->Unit(benchmark::kMicrosecond);

void BM_StartUp(benchmark::State& state) {
  for (auto _ : state) PrepareConversion();
}
BENCHMARK(BM_StartUp)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
