// The AVX2 path: its kernels (kernels.cpp, compiled for AVX2) and the test
// of whether this processor runs them, compiled without AVX2.

#include "frame/path.h"

namespace avx2 {

#include "frame/set_kernels.h"

}  // namespace avx2

namespace {

bool ProcessorRunsAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

}  // namespace

extern const FramePath kAvx2Path = {
    "avx2",         ProcessorRunsAvx2, avx2::Window,      avx2::Mdct,
    avx2::Quantise, avx2::MdctWhole,   avx2::QuantiseDeep};
