// The AVX-512 MDCT kernel phase by phase, to see where a frame's time goes:
// the pre-rotation with the FFT's first three stages, the later wide
// stages, the last stages, the bit reversal and the post-rotation. Skips
// where the processor has no AVX-512.

#include <benchmark/benchmark.h>

#include <array>
#include <random>

#include "bench/mdct_phases.h"
#include "frame/path.h"

namespace {

struct Setup {
  Setup() {
    std::mt19937 random(1);
    std::uniform_real_distribution<float> uniform(-64.0f, 64.0f);
    for (float& v : frame) v = uniform(random);
  }
  const FrameTables tables;
  FrameScratch work;
  // Aligned as the converter's own storage is.
  alignas(64) std::array<float, 4096> frame;
  alignas(64) std::array<float, 2048> out;
};

Setup& Data() {
  static Setup setup;
  return setup;
}

template <class Phase>
void Run(benchmark::State& state, Phase phase) {
  if (PathNamed("avx512") == nullptr) {
    state.SkipWithError("no AVX-512 here");
    return;
  }
  Setup& d = Data();
  for (auto _ : state) {
    phase(d.tables.mdct, d.work.mdct);
    benchmark::ClobberMemory();
  }
}

void BM_PreRotateAndFirstStages(benchmark::State& state) {
  Run(state, [](const MdctTables& t, MdctScratch& s) {
    PreRotateAndFirstStagesAvx512(t, s, Data().frame.data());
  });
}
BENCHMARK(BM_PreRotateAndFirstStages);

void BM_WideStages(benchmark::State& state) {
  Run(state, [](const MdctTables& t, MdctScratch& s) { MiddleStagesAvx512(t, s); });
}
BENCHMARK(BM_WideStages);

void BM_LastStages(benchmark::State& state) {
  Run(state, [](const MdctTables& t, MdctScratch& s) { LastStagesAvx512(t, s); });
}
BENCHMARK(BM_LastStages);

void BM_Reverse(benchmark::State& state) {
  Run(state, [](const MdctTables& t, MdctScratch& s) { ReverseAvx512(t, s); });
}
BENCHMARK(BM_Reverse);

void BM_PostRotate(benchmark::State& state) {
  Run(state,
      [](const MdctTables& t, MdctScratch& s) { PostRotateAvx512(t, s, Data().out.data()); });
}
BENCHMARK(BM_PostRotate);

void BM_Whole(benchmark::State& state) {
  Run(state, [](const MdctTables& t, MdctScratch& s) {
    PathNamed("avx512")->mdct(t, s, Data().frame.data(), Data().out.data());
  });
}
BENCHMARK(BM_Whole);

}  // namespace

BENCHMARK_MAIN();
