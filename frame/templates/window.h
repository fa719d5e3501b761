#ifndef MDCTGRAM_FRAME_TEMPLATES_WINDOW_H_
#define MDCTGRAM_FRAME_TEMPLATES_WINDOW_H_

// The window for an instruction set: the scalar kernel's one product of a
// sample and w(j) / 512 per value, V::kDoublesPerStep samples at a time.
// Included by each set's kernels.cpp inside the set's namespace, compiled
// for that set, with V its traits (see instruction_set.h, and
// prerequisites.h for how a set includes it).

#include <cstdint>

#include "frame/constants.h"
#include "frame/instruction_set.h"
#include "frame/window.h"

template <class V>
inline void WindowVector(const WindowTable& table, const int16_t* samples, float* frame) {
  static_assert(instruction_set::ForWindow<V>());
  for (int j = 0; j < kFrameLength; j += V::kDoublesPerStep) {
    MDCTGRAM_LOOP_BEGIN("window");
    const typename V::D x = V::SamplesAsDouble(samples + j);
    const typename V::D weighted = V::MulDouble(x, V::LoadDouble(table.scaled + j));
    V::StoreAsFloat(frame + j, weighted);
    MDCTGRAM_LOOP_END("window");
  }
}

#endif  // MDCTGRAM_FRAME_TEMPLATES_WINDOW_H_
