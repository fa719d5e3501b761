#ifndef MDCTGRAM_FRAME_PATH_H_
#define MDCTGRAM_FRAME_PATH_H_

// The road of one frame: samples -> window -> frame -> MDCT -> coefficients
// -> quantiser -> row, as three kernels of one path. Every path gives the
// same bytes. The definition's path computes the definition step by step
// and is the slowest; the scalar path runs without vector instructions;
// each instruction set has a path of its own. Their window and MDCT kernels
// perform the definition's single-precision operations on the same
// operands, lane by lane. Their quantisers reach the definition's levels
// another way: from a table of the magnitudes where the level steps up, or
// from a series estimate of the logarithm that falls back on the table
// wherever it is near a step.
//
// Kernels read tables built once (FrameTables) and write the storage of one
// conversion (FrameScratch), both handed to them.

#include <cstdint>

#include "frame/scratch.h"
#include "frame/tables.h"

// frame[0 ... 4095] from samples[0 ... 4095].
using WindowKernel = void (*)(const WindowTable& table, const int16_t* samples, float* frame);
// coefficients[0 ... 1023] from the frame (the definition's transform also
// writes 1024 ... 2047).
using MdctKernel = void (*)(const MdctTables& tables, MdctScratch& scratch, const float* frame,
                            float* coefficients);
// row[0 ... 1023] from coefficients[0 ... 1023].
using QuantiseKernel = void (*)(const QuantiserTables& tables, const float* coefficients,
                                uint8_t* row);
// deep[0 ... 2047], deep levels, from coefficients[0 ... 2047].
using DeepQuantiseKernel = void (*)(const QuantiserTables& tables, const float* coefficients,
                                    uint16_t* deep);

struct FramePath {
  const char* name;          // "definition", "scalar", "avx128", "avx2", "avx512", "neon"
  bool (*processor_runs)();  // whether this processor executes its kernels
  WindowKernel window;
  MdctKernel mdct;
  QuantiseKernel quantise;
  // The deep row's kernels: the MDCT's 2048 coefficients (an MdctKernel
  // that writes coefficients[0 ... 2047]) and their deep levels.
  MdctKernel mdct_whole;
  DeepQuantiseKernel quantise_deep;
};

// The test of a path that every processor runs (the definition's, the
// scalar one, NEON on aarch64).
bool EveryProcessorRuns();

// One frame's road: the row of the 4096 samples from `samples` on.
inline void MakeRow(const FramePath& path, const FrameTables& tables, FrameScratch& scratch,
                    const int16_t* samples, uint8_t* row) {
  path.window(tables.window, samples, scratch.frame);
  path.mdct(tables.mdct, scratch.mdct, scratch.frame, scratch.coefficients);
  path.quantise(tables.quantiser, scratch.coefficients, row);
}

// One frame's deep row: the deep levels of all 2048 coefficients of the
// 4096 samples from `samples` on.
inline void MakeDeepRow(const FramePath& path, const FrameTables& tables, FrameScratch& scratch,
                        const int16_t* samples, uint16_t* deep) {
  path.window(tables.window, samples, scratch.frame);
  path.mdct_whole(tables.mdct, scratch.mdct, scratch.frame, scratch.coefficients);
  path.quantise_deep(tables.quantiser, scratch.coefficients, deep);
}

// The definition, step by step: the slowest path, against which the others
// are checked.
const FramePath& DefinitionPath();

// The paths this build has, fastest first on full-width vector units, the
// scalar path last; some may not run on this processor.
struct FramePathList {
  const FramePath* const* first;
  int count;
  const FramePath* const* begin() const { return first; }
  const FramePath* const* end() const { return first + count; }
};
FramePathList BuiltPaths();

// The path called `name` ("definition" included), or null where this build
// or this processor lacks it.
const FramePath* PathNamed(const char* name);

// The fastest path this processor runs: the first of BuiltPaths() it runs,
// or the 128-bit AVX path on cores that split 256-bit work.
const FramePath& FastestPath();

#endif  // MDCTGRAM_FRAME_PATH_H_
