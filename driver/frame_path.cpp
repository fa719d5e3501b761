// The one place that knows which vector units the build has: a unit's line
// in kPathsByPreference exists where CMake compiled its kernel files (and
// defined MDCTGRAM_UNIT_<NAME>). Adding a unit is one kernel file per family
// and one line here.

#include "driver/frame_path.h"

#include "driver/frame_constants.h"
#include "driver/quantiser.h"
#include "driver/window.h"
#include "transform/mdct.h"
#include "transform/mdct_kernels.h"

namespace {

void MdctOfFrame(const float* frame, float* coefficients) {
  MdctForward(frame, coefficients, kFrameLog2);
}

constexpr FramePath kReferencePath = {VectorUnit::kPlain, WindowFrame, MdctOfFrame, QuantiseRow};

// The fastest first; the plain kernels run everywhere.
constexpr FramePath kPathsByPreference[] = {
#if defined(MDCTGRAM_UNIT_AVX512)
    {VectorUnit::kAvx512, WindowFrameAvx512, MdctLowerHalfAvx512, QuantiseRowAvx512},
#endif
#if defined(MDCTGRAM_UNIT_NEON)
    {VectorUnit::kNeon, WindowFrameNeon, MdctLowerHalfNeon, QuantiseRowNeon},
#endif
#if defined(MDCTGRAM_UNIT_AVX2)
    {VectorUnit::kAvx2, WindowFrameAvx2, MdctLowerHalfAvx2, QuantiseRowAvx2},
#endif
    {VectorUnit::kPlain, WindowFramePlain, MdctLowerHalfPlain, QuantiseRowPlain},
};

const FramePath* fastest_path = nullptr;

}  // namespace

void PrepareFramePaths() {
  BuildTwiddleTable();
  PrepareMdctKernels();
  BuildWindow();
  BuildQuantiser();
  for (const FramePath& path : kPathsByPreference) {
    if (ProcessorRuns(path.unit)) {
      fastest_path = &path;
      break;
    }
  }
}

const FramePath& ReferencePath() {
  return kReferencePath;
}

const FramePath* PathOfUnit(VectorUnit unit) {
  for (const FramePath& path : kPathsByPreference) {
    if (path.unit == unit) return ProcessorRuns(unit) ? &path : nullptr;
  }
  return nullptr;
}

const FramePath& FastestPath() {
  return *fastest_path;
}
