// The window on NEON (aarch64).

#include "driver/window_kernel.h"
#include "platform/vector_neon.h"

void WindowFrameNeon(const int16_t* samples, float* frame) {
  WindowFrameVector<Neon>(samples, frame);
}
