// The kernels on AVX-512: the templates instantiated with the Avx512 traits,
// in namespace avx512. Only the functions of that namespace are compiled for
// AVX-512 (templates/prerequisites.h tells how the set is sealed), and they
// run only where the processor has it (see path.cpp). The quantiser works
// by the series estimate of the logarithm (its exponent, mantissa and
// 16-entry lookups are single instructions here).

#include "frame/templates/prerequisites.h"
#include "frame/x86_intrinsics.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512dq"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512dq")
#endif

namespace avx512 {

#include "frame/avx512/traits.h"
using Traits = Avx512;
#include "frame/templates/set_kernels.h"

}  // namespace avx512

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
