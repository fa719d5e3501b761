// The window on AVX2. This file alone is compiled for AVX2 and runs only
// where the processor has it.

#include "driver/window_kernel.h"
#include "platform/vector_avx2.h"

void WindowFrameAvx2(const int16_t* samples, float* frame) {
  WindowFrameVector<Avx2>(samples, frame);
}
