// Per-frame cost of each stage, plain and fast paths side by side.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "driver/converter.h"
#include "driver/quantiser.h"
#include "driver/window.h"
#include "transform/fft.h"
#include "transform/mdct.h"
#include "transform/mdct_fast.h"

namespace {

struct Inputs {
  Inputs() : samples(4096), frame(4096), coefficients(2048), bins(1024), points(1024) {
    PrepareConversion();
    std::mt19937 random(1);
    std::uniform_int_distribution<int> sample(-20000, 20000);
    for (int16_t& s : samples) s = static_cast<int16_t>(sample(random));
    WindowFrame(samples.data(), frame.data());
    MdctForward(frame.data(), coefficients.data(), 12);
    for (int i = 0; i < 1024; ++i) points[i] = {frame[i], frame[i + 1024]};
  }
  std::vector<int16_t> samples;
  std::vector<float> frame;
  std::vector<float> coefficients;
  std::vector<uint8_t> bins;
  std::vector<ComplexF32> points;
};

Inputs& Data() {
  static Inputs inputs;
  return inputs;
}

void BM_FftRadix2(benchmark::State& state) {
  std::vector<ComplexF32> x = Data().points;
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

// Runs `stage` on the vector level of the benchmark's argument:
// 0: plain code on split arrays (or the table), 1: AVX2, 2: AVX-512.
template <class Stage>
void RunAtLevel(benchmark::State& state, Stage stage) {
  const auto level = static_cast<VectorLevel>(state.range(0));
  if (!MdctLevelAvailable(level)) {
    state.SkipWithError("not available on this processor");
    return;
  }
  for (auto _ : state) stage(level);
}

void BM_MdctForward_Level(benchmark::State& state) {
  Inputs& d = Data();
  RunAtLevel(state, [&d](VectorLevel level) {
    MdctForward4096At(level, d.frame.data(), d.coefficients.data());
    benchmark::DoNotOptimize(d.coefficients.data());
  });
}
BENCHMARK(BM_MdctForward_Level)->Arg(0)->Arg(1)->Arg(2);

// What the converter runs: coefficients 0 ... 1023 only.
void BM_MdctLowerHalf_Level(benchmark::State& state) {
  Inputs& d = Data();
  RunAtLevel(state, [&d](VectorLevel level) {
    MdctLowerHalf4096At(level, d.frame.data(), d.coefficients.data());
    benchmark::DoNotOptimize(d.coefficients.data());
  });
}
BENCHMARK(BM_MdctLowerHalf_Level)->Arg(0)->Arg(1)->Arg(2);

void BM_Window_Plain(benchmark::State& state) {
  Inputs& d = Data();
  for (auto _ : state) {
    WindowFrame(d.samples.data(), d.frame.data());
    benchmark::DoNotOptimize(d.frame.data());
  }
}
BENCHMARK(BM_Window_Plain);

void BM_Window_Level(benchmark::State& state) {
  Inputs& d = Data();
  RunAtLevel(state, [&d](VectorLevel level) {
    WindowFrameAt(level, d.samples.data(), d.frame.data());
    benchmark::DoNotOptimize(d.frame.data());
  });
}
BENCHMARK(BM_Window_Level)->Arg(0)->Arg(1)->Arg(2);

void BM_Quantiser_Plain(benchmark::State& state) {
  Inputs& d = Data();
  for (auto _ : state) {
    QuantiseRow(d.coefficients.data(), d.bins.data());
    benchmark::DoNotOptimize(d.bins.data());
  }
}
BENCHMARK(BM_Quantiser_Plain);

void BM_Quantiser_Level(benchmark::State& state) {
  Inputs& d = Data();
  RunAtLevel(state, [&d](VectorLevel level) {
    QuantiseRowAt(level, d.coefficients.data(), d.bins.data());
    benchmark::DoNotOptimize(d.bins.data());
  });
}
BENCHMARK(BM_Quantiser_Level)->Arg(0)->Arg(1)->Arg(2);

void BM_StartUp(benchmark::State& state) {
  for (auto _ : state) PrepareConversion();
}
BENCHMARK(BM_StartUp)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
