#ifndef MDCTGRAM_DRIVER_FRAME_PATH_H_
#define MDCTGRAM_DRIVER_FRAME_PATH_H_

// The road of one frame: samples -> window -> frame -> MDCT -> coefficients
// -> quantiser -> row, as three kernels of one vector unit. Every path gives
// the same bytes: the definition's path is the reference, and each unit's
// kernels perform its single-precision operations on the same operands.

#include <cstdint>

#include "platform/vector_unit.h"

struct FramePath {
  VectorUnit unit;
  // frame[0 ... 4095] from samples[0 ... 4095].
  void (*window)(const int16_t* samples, float* frame);
  // coefficients[0 ... 1023] from the frame (the definition's transform also
  // writes 1024 ... 2047).
  void (*mdct)(const float* frame, float* coefficients);
  // row[0 ... 1023] from coefficients[0 ... 1023].
  void (*quantise)(const float* coefficients, uint8_t* row);
};

// Builds every table the paths read: the twiddles, the MDCT kernels' tables,
// the window and the quantiser. Runs once before any path is used.
void PrepareFramePaths();

// The definition, step by step: the slowest path, against which the others
// are checked.
const FramePath& ReferencePath();

// The path of `unit`, or null where this build or this processor lacks it.
const FramePath* PathOfUnit(VectorUnit unit);

// The fastest path this processor runs, chosen once.
const FramePath& FastestPath();

#endif  // MDCTGRAM_DRIVER_FRAME_PATH_H_
