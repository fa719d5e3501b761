// The MDCT kernel on AVX2. This file alone is compiled for AVX2 and runs only
// where the processor has it.

#include "platform/vector_avx2.h"
#include "transform/mdct_kernel.h"
#include "transform/mdct_kernels.h"

void MdctLowerHalfAvx2(const float* frame, float* out) {
  mdct_kernels::MdctLowerHalf<Avx2>(frame, out);
}
