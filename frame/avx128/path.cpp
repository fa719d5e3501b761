// The 128-bit AVX path: its kernels (kernels.cpp, compiled for AVX) and the
// test of whether this processor runs them, compiled without AVX.

#include "frame/path.h"

namespace avx128 {

#include "frame/set_kernels.h"

}  // namespace avx128

namespace {

bool ProcessorRunsAvx128() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx");
}

}  // namespace

extern const FramePath kAvx128Path = {
    "avx128",         ProcessorRunsAvx128, avx128::Window,      avx128::Mdct,
    avx128::Quantise, avx128::MdctWhole,   avx128::QuantiseDeep};
