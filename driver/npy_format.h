#ifndef MDCTGRAM_DRIVER_NPY_FORMAT_H_
#define MDCTGRAM_DRIVER_NPY_FORMAT_H_

// The deep output: every coefficient's deep level (frame/quantiser.h) as
// NumPy's .npy file, version 1.0, of one array of unsigned 16-bit
// little-endian integers ('<u2') in C order, shape (rows, 2048): one row per
// frame, its 2048 coefficients lowest frequency first.
//
//   offset  0..5       6  7  8..9   10 ... 127
//           \x93NUMPY  1  0  118    {'descr': '<u2', 'fortran_order': False,
//                                    'shape': (ROWS, 2048), }   ...   \n
//
// The header is padded with spaces to a fixed 128 bytes (a multiple of 64,
// ending in a newline), so that the row count can be rewritten in place
// whatever its number of digits. A finished file of F rows is
// 128 + 4096 F bytes. The rows are limited only by the largest file offset:
// 2^51 - 1 rows make a file of just under 2^63 bytes.

#include "driver/deep_rows.h"
#include "driver/row_format.h"

constexpr int kNpyHeaderSize = 128;
constexpr int kNpyRowBytes = kDeepRowBytes;
constexpr uint64_t kNpyMaxRows = (uint64_t{1} << 51) - 1;

static_assert(kNpyHeaderSize % 64 == 0, "numpy aligns the data to 64 bytes");
static_assert(kNpyHeaderSize <= kLargestHeaderBytes && kNpyRowBytes <= kLargestRowBytes,
              "the row storage holds a deep row");

#endif  // MDCTGRAM_DRIVER_NPY_FORMAT_H_
