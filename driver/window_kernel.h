#ifndef MDCTGRAM_DRIVER_WINDOW_KERNEL_H_
#define MDCTGRAM_DRIVER_WINDOW_KERNEL_H_

// The window for a vector of V::kDoubleLanes doubles: WindowFramePlain, many
// samples at a time. Included by one file per vector unit, compiled for that
// unit, with V the unit's traits (platform/vector_*.h):
//
//   D                   vector of doubles
//   SamplesAsDouble(p)  kDoubleLanes 16-bit samples, each exactly as a double
//   LoadDouble(p)       aligned load
//   MulDouble(a, b)     one rounded double product per lane
//   StoreAsFloat(p, d)  each double rounded once to single precision

#include <cstdint>

#include "driver/frame_constants.h"
#include "driver/window.h"

template <class V>
inline void WindowFrameVector(const int16_t* samples, float* frame) {
  const double* scaled_window = ScaledWindow();
  for (int j = 0; j < kFrameLength; j += V::kDoubleLanes) {
    const typename V::D x = V::SamplesAsDouble(samples + j);
    const typename V::D weighted = V::MulDouble(x, V::LoadDouble(scaled_window + j));
    V::StoreAsFloat(frame + j, weighted);
  }
}

#endif  // MDCTGRAM_DRIVER_WINDOW_KERNEL_H_
