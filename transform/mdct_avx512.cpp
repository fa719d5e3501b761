// The MDCT kernel on AVX-512. This file alone is compiled for AVX-512 and
// runs only where the processor has it.

#include "platform/vector_avx512.h"
#include "transform/mdct_kernel.h"
#include "transform/mdct_kernels.h"

void MdctLowerHalfAvx512(const float* frame, float* out) {
  mdct_kernels::MdctLowerHalf<Avx512>(frame, out);
}
