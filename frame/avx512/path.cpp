// The AVX-512 path (F, BW and DQ): its kernels (kernels.cpp, compiled for
// AVX-512) and the test of whether this processor runs them, compiled
// without AVX-512.

#include "frame/path.h"

namespace avx512 {

#include "frame/set_kernels.h"

}  // namespace avx512

namespace {

bool ProcessorRunsAvx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512dq");
}

}  // namespace

extern const FramePath kAvx512Path = {
    "avx512",         ProcessorRunsAvx512, avx512::Window,      avx512::Mdct,
    avx512::Quantise, avx512::MdctWhole,   avx512::QuantiseDeep};
