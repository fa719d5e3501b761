// The AVX-512 MDCT kernel phase by phase, to see where a frame's time goes:
// the pre-rotation with the FFT's first two stages, the later wide stages,
// the small stages, the bit reversal and the post-rotation. Compiled for
// AVX-512; skips elsewhere.

#include <benchmark/benchmark.h>

#include <array>
#include <random>

#include "driver/converter.h"
#include "platform/vector_avx512.h"
#include "platform/vector_unit.h"
#include "transform/mdct_kernel.h"

namespace {

using V = Avx512;

struct Setup {
  Setup() {
    PrepareConversion();
    std::mt19937 random(1);
    std::uniform_real_distribution<float> uniform(-64.0f, 64.0f);
    for (float& v : frame) v = uniform(random);
  }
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
  if (!ProcessorRuns(VectorUnit::kAvx512)) {
    state.SkipWithError("no AVX-512 here");
    return;
  }
  Data();
  for (auto _ : state) {
    phase();
    benchmark::ClobberMemory();
  }
}

const mdct_kernels::PermutationTables& Tables() {
  return mdct_kernels::PermutationsFor(V::kLanes);
}

void BM_PreRotateAndFirstStages(benchmark::State& state) {
  Run(state, [] { mdct_kernels::PreRotateAndFirstStages<V>(Tables(), Data().frame.data()); });
}
BENCHMARK(BM_PreRotateAndFirstStages);

void BM_WideStages(benchmark::State& state) {
  Run(state, [] { mdct_kernels::MiddleFftStages<V>(); });
}
BENCHMARK(BM_WideStages);

void BM_LastStages(benchmark::State& state) {
  Run(state, [] { mdct_kernels::LastStages<V>(Tables()); });
}
BENCHMARK(BM_LastStages);

void BM_Reverse(benchmark::State& state) {
  Run(state, [] { mdct_kernels::Reverse<V>(Tables()); });
}
BENCHMARK(BM_Reverse);

void BM_PostRotate(benchmark::State& state) {
  Run(state, [] { mdct_kernels::PostRotateLowerHalf<V>(Tables(), Data().out.data()); });
}
BENCHMARK(BM_PostRotate);

void BM_Whole(benchmark::State& state) {
  Run(state, [] { mdct_kernels::MdctLowerHalf<V>(Data().frame.data(), Data().out.data()); });
}
BENCHMARK(BM_Whole);

}  // namespace

BENCHMARK_MAIN();
