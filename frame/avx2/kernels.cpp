// The kernels on AVX2: the templates instantiated with the Avx2 traits, in
// namespace avx2. Only the functions of that namespace are compiled for
// AVX2 (templates/prerequisites.h tells how the set is sealed), and they
// run only where the processor has it (see path.cpp). The quantiser works
// from the cell table, with gathers.

#include "frame/templates/prerequisites.h"
#include "frame/x86_intrinsics.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace avx2 {

#include "frame/avx2/traits.h"
using Traits = Avx2;
#include "frame/templates/set_kernels.h"

}  // namespace avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
