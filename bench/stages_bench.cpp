// Per-frame cost of each stage on every frame path, the definition's
// included, side by side; the image file's writes; building the tables.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "driver/converter.h"
#include "driver/tga_format.h"
#include "frame/fft.h"
#include "frame/path.h"
#include "platform/streams.h"

namespace {

const FrameTables& Tables() {
  static const FrameTables tables;
  return tables;
}

struct Inputs {
  Inputs() {
    std::mt19937 random(1);
    std::uniform_int_distribution<int> sample(-20000, 20000);
    for (int16_t& s : samples) s = static_cast<int16_t>(sample(random));
    for (int16_t& s : pass) s = static_cast<int16_t>(sample(random));
    const FramePath& definition = DefinitionPath();
    definition.window(Tables().window, samples.data(), frame.data());
    definition.mdct(Tables().mdct, work.mdct, frame.data(), coefficients.data());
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
    const FramePath& definition = DefinitionPath();
    definition.window(Tables().window, voiced.data(), voiced_frame.data());
    definition.mdct(Tables().mdct, work.mdct, voiced_frame.data(), voiced_coefficients.data());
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
  alignas(64) std::array<uint16_t, 2048> deep_row;
  alignas(64) std::array<ComplexF32, 1024> points;
  FrameScratch work;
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

// The paths by the benchmark's argument.
constexpr const char* kPathNames[] = {"definition", "scalar", "avx128", "avx2", "avx512", "neon"};
constexpr int kPaths = sizeof kPathNames / sizeof kPathNames[0];

// Runs `stage` on the path of the benchmark's argument.
template <class Stage>
void RunOnPath(benchmark::State& state, Stage stage) {
  const FramePath* path = PathNamed(kPathNames[state.range(0)]);
  if (path == nullptr) {
    state.SkipWithError("not in this build or on this processor");
    return;
  }
  state.SetLabel(path->name);
  for (auto _ : state) stage(*path);
}

// What the converter runs: coefficients 0 ... 1023 (the definition's
// transform makes all 2048).
void BM_Mdct(benchmark::State& state) {
  Inputs& d = Data();
  RunOnPath(state, [&d](const FramePath& path) {
    path.mdct(Tables().mdct, d.work.mdct, d.frame.data(), d.coefficients.data());
    benchmark::DoNotOptimize(d.coefficients.data());
  });
}
BENCHMARK(BM_Mdct)->DenseRange(0, kPaths - 1);

// What the deep output runs: all 2048 coefficients.
void BM_MdctWhole(benchmark::State& state) {
  Inputs& d = Data();
  RunOnPath(state, [&d](const FramePath& path) {
    path.mdct_whole(Tables().mdct, d.work.mdct, d.frame.data(), d.coefficients.data());
    benchmark::DoNotOptimize(d.coefficients.data());
  });
}
BENCHMARK(BM_MdctWhole)->DenseRange(0, kPaths - 1);

void BM_Window(benchmark::State& state) {
  Inputs& d = Data();
  RunOnPath(state, [&d](const FramePath& path) {
    path.window(Tables().window, d.samples.data(), d.frame.data());
    benchmark::DoNotOptimize(d.frame.data());
  });
}
BENCHMARK(BM_Window)->DenseRange(0, kPaths - 1);

// The quantiser's cost depends on the values: rows of white noise, of a
// voiced sound and of digital silence.
void QuantiseOnPath(benchmark::State& state, const float* coefficients) {
  Inputs& d = Data();
  RunOnPath(state, [&d, coefficients](const FramePath& path) {
    path.quantise(Tables().quantiser, coefficients, d.row.data());
    benchmark::DoNotOptimize(d.row.data());
  });
}

void BM_Quantiser(benchmark::State& state) {
  QuantiseOnPath(state, Data().coefficients.data());
}
BENCHMARK(BM_Quantiser)->DenseRange(0, kPaths - 1);

void BM_QuantiserVoiced(benchmark::State& state) {
  QuantiseOnPath(state, Data().voiced_coefficients.data());
}
BENCHMARK(BM_QuantiserVoiced)->DenseRange(0, kPaths - 1);

void BM_QuantiserSilence(benchmark::State& state) {
  QuantiseOnPath(state, Data().silent_coefficients.data());
}
BENCHMARK(BM_QuantiserSilence)->DenseRange(0, kPaths - 1);

// The deep quantiser on all 2048 coefficients of the same rows.
void QuantiseDeepOnPath(benchmark::State& state, const float* coefficients) {
  Inputs& d = Data();
  RunOnPath(state, [&d, coefficients](const FramePath& path) {
    path.quantise_deep(Tables().quantiser, coefficients, d.deep_row.data());
    benchmark::DoNotOptimize(d.deep_row.data());
  });
}

void BM_DeepQuantiser(benchmark::State& state) {
  QuantiseDeepOnPath(state, Data().coefficients.data());
}
BENCHMARK(BM_DeepQuantiser)->DenseRange(0, kPaths - 1);

void BM_DeepQuantiserVoiced(benchmark::State& state) {
  QuantiseDeepOnPath(state, Data().voiced_coefficients.data());
}
BENCHMARK(BM_DeepQuantiserVoiced)->DenseRange(0, kPaths - 1);

void BM_DeepQuantiserSilence(benchmark::State& state) {
  QuantiseDeepOnPath(state, Data().silent_coefficients.data());
}
BENCHMARK(BM_DeepQuantiserSilence)->DenseRange(0, kPaths - 1);

// The three stages one after another on successive frames of a pass, as
// the converter runs them: what each leaves in the caches matters here.
void BM_Frame(benchmark::State& state) {
  Inputs& d = Data();
  RunOnPath(state, [&d](const FramePath& path) {
    MakeRow(path, Tables(), d.work, d.pass.data() + d.next_frame, d.row.data());
    benchmark::DoNotOptimize(d.row.data());
    d.next_frame = (d.next_frame + 400) % (65536 - 4096);
  });
}
BENCHMARK(BM_Frame)->DenseRange(0, kPaths - 1);

// The deep row's three stages, as BM_Frame.
void BM_DeepFrame(benchmark::State& state) {
  Inputs& d = Data();
  RunOnPath(state, [&d](const FramePath& path) {
    MakeDeepRow(path, Tables(), d.work, d.pass.data() + d.next_frame, d.deep_row.data());
    benchmark::DoNotOptimize(d.deep_row.data());
    d.next_frame = (d.next_frame + 400) % (65536 - 4096);
  });
}
BENCHMARK(BM_DeepFrame)->DenseRange(0, kPaths - 1);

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

void BM_ImageRowsWrite(benchmark::State& state) {
  TemporaryImage image;
  const std::vector<unsigned char> rows(kRowsPerWrite * kTgaRowBytes, 7);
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
  const std::vector<unsigned char> rows(kRowsPerWrite * kTgaRowBytes, 7);
  image.file().Append(rows.data(), rows.size());
  const unsigned char header[kTgaHeaderSize] = {0, 0, 2, 0, 0, 0,   0, 0, 0,
                                                0, 0, 0, 0, 4, 128, 0, 8, 32};
  for (auto _ : state) image.file().Overwrite(0, header, sizeof header);
}
BENCHMARK(BM_ImageHeaderRewrite)->Unit(benchmark::kMicrosecond);

// Building every table, as start-up does once.
void BM_StartUp(benchmark::State& state) {
  for (auto _ : state) {
    const auto tables = std::make_unique<FrameTables>();
    benchmark::DoNotOptimize(tables.get());
  }
}
BENCHMARK(BM_StartUp)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
