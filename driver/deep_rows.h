#ifndef MDCTGRAM_DRIVER_DEEP_ROWS_H_
#define MDCTGRAM_DRIVER_DEEP_ROWS_H_

// The rows of the deep levels, as the .npy file and the stream both carry
// them: a row is the 2048 coefficients' deep levels (frame/quantiser.h),
// lowest frequency first, each an unsigned 16-bit little-endian integer.

#include <cstdint>

#include "frame/constants.h"
#include "frame/path.h"

constexpr int kDeepRowBytes = kDeepRowLength * 2;

// The deep row of the 4096 samples from `samples` on, into
// row[0 ... kDeepRowBytes - 1] (aligned to 64 bytes).
void MakeDeepLevelRow(const FramePath& path, const FrameTables& tables, FrameScratch& scratch,
                      const int16_t* samples, unsigned char* row);

// Keeps in each cell of `row` the louder of it and the same cell of `other`,
// both deep rows (0, an exact zero, is below every other level).
void KeepLouderDeepLevels(unsigned char* row, const unsigned char* other);

#endif  // MDCTGRAM_DRIVER_DEEP_ROWS_H_
