// The MDCT kernel on NEON (aarch64).

#include "platform/vector_neon.h"
#include "transform/mdct_kernel.h"
#include "transform/mdct_kernels.h"

void MdctLowerHalfNeon(const float* frame, float* out) {
  mdct_kernels::MdctLowerHalf<Neon>(frame, out);
}
