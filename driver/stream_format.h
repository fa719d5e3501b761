#ifndef MDCTGRAM_DRIVER_STREAM_FORMAT_H_
#define MDCTGRAM_DRIVER_STREAM_FORMAT_H_

// The deep levels as a stream, for a reader at the other end of a pipe: the
// rows of the .npy file (deep_rows.h), each sent as soon as its pass of the
// input has made it, between a fixed header and an end mark that counts
// them, so that no length has to be known before the first row.
//
//   header, 16 bytes:   "MDCTDEEP"  version (u16) = 1  0 (u16)  cells per row (u32) = 2048
//   rows:               2048 deep levels (u16) each, as in the .npy file
//   end mark, 16 bytes: "MDCTDONE" (the input ended) or "MDCTSTOP" (a signal
//                       stopped it; the rows hold every sample read),
//                       then the number of rows (u64)
//
// Every number is little-endian. A stream without its end mark was cut: the
// converter failed or was killed. After the last whole row a reader at the
// end of the stream finds exactly 0 bytes (cut) or 16 (the end mark).

#include "driver/deep_rows.h"
#include "driver/row_format.h"

constexpr int kStreamHeaderSize = 16;
constexpr int kStreamTrailerSize = 16;
constexpr uint16_t kStreamVersion = 1;

static_assert(kStreamHeaderSize <= kLargestHeaderBytes &&
                  kStreamTrailerSize <= kLargestTrailerBytes && kDeepRowBytes <= kLargestRowBytes,
              "the row storage holds the stream's pieces");

#endif  // MDCTGRAM_DRIVER_STREAM_FORMAT_H_
