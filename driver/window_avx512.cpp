// The window on AVX-512. This file alone is compiled for AVX-512 and runs
// only where the processor has it.

#include "driver/window_kernel.h"
#include "platform/vector_avx512.h"

void WindowFrameAvx512(const int16_t* samples, float* frame) {
  WindowFrameVector<Avx512>(samples, frame);
}
