// The dispatch: the paths this build has, in order of preference. An
// instruction set's entry is there where CMake compiled its folder (and
// defined MDCTGRAM_HAS_<SET>); the scalar path runs everywhere. Adding an
// instruction set is its folder, its entry here and its line in CMake.
//
// The order is that of full-width vector units. A core that executes each
// 256-bit operation as two 128-bit halves (processor_kind.h) runs the
// 128-bit AVX kernels faster than the AVX2 ones: there the 128-bit path
// goes first. The choice follows what the processor is, not a race of the
// candidates at start-up: every path gives the same bytes, so only speed is
// at stake, and a fixed choice is the same on every run, whatever else the
// machine is doing in the millisecond a race would take.

#include "frame/path.h"

#include <cstring>

#include "frame/mdct.h"
#include "frame/processor_kind.h"

// Each defined in its folder's path.cpp.
extern const FramePath kAvx512Path;
extern const FramePath kNeonPath;
extern const FramePath kAvx2Path;
extern const FramePath kAvx128Path;
extern const FramePath kScalarPath;

namespace {

const FramePath* const kPathsByPreference[] = {
#if defined(MDCTGRAM_HAS_AVX512)
    &kAvx512Path,
#endif
#if defined(MDCTGRAM_HAS_NEON)
    &kNeonPath,
#endif
#if defined(MDCTGRAM_HAS_AVX2)
    &kAvx2Path,
#endif
#if defined(MDCTGRAM_HAS_AVX128)
    &kAvx128Path,
#endif
    &kScalarPath,
};

constexpr int kPathCount = sizeof kPathsByPreference / sizeof kPathsByPreference[0];

// The definition's MDCT as a kernel: all 2048 coefficients, so it serves
// the image's row and the deep row alike.
void MdctByDefinition(const MdctTables& tables, MdctScratch& scratch, const float* frame,
                      float* coefficients) {
  MdctForward(tables.twiddles, scratch.MdctWork, frame, coefficients, kFrameLog2);
}

const FramePath kDefinitionPath = {
    "definition",         EveryProcessorRuns, WindowByDefinition,      MdctByDefinition,
    QuantiseByDefinition, MdctByDefinition,   QuantiseDeepByDefinition};

}  // namespace

bool EveryProcessorRuns() {
  return true;
}

const FramePath& DefinitionPath() {
  return kDefinitionPath;
}

FramePathList BuiltPaths() {
  return {kPathsByPreference, kPathCount};
}

const FramePath* PathNamed(const char* name) {
  if (std::strcmp(name, kDefinitionPath.name) == 0) return &kDefinitionPath;
  for (const FramePath* path : BuiltPaths()) {
    if (std::strcmp(name, path->name) == 0) return path->processor_runs() ? path : nullptr;
  }
  return nullptr;
}

const FramePath& FastestPath() {
#if defined(MDCTGRAM_HAS_AVX128)
  if (ProcessorHalvesWideVectors() && kAvx128Path.processor_runs()) return kAvx128Path;
#endif
  for (const FramePath* path : BuiltPaths()) {
    if (path->processor_runs()) return *path;
  }
  return kScalarPath;
}
