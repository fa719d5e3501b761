// The kernels on AVX with 128-bit vectors: the templates instantiated with
// the Avx128 traits, in namespace avx128. Only the functions of that
// namespace are compiled for AVX (templates/prerequisites.h tells how the
// set is sealed), and they run only where the processor has it (see
// path.cpp). The compiler is asked to prefer 128-bit vectors where it
// vectorises on its own, too. The quantiser works from the cell table, with
// four loads for a gather.

#include "frame/templates/prerequisites.h"
#include "frame/x86_intrinsics.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx", "prefer-vector-width=128")
#endif

namespace avx128 {

#include "frame/avx128/traits.h"
using Traits = Avx128;
#include "frame/templates/set_kernels.h"

}  // namespace avx128

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
