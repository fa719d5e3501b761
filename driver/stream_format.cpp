/*
 * Describes the stream format: a fixed header, deep-level rows made and merged by the same
 * functions as the .npy rows, and an end mark that counts them. The header takes no row count, so
 * it is written once and is the same for any run.
 */
#include "driver/stream_format.h"

#include <cstring>

namespace {

constexpr char kHeaderMagic[] = "MDCTDEEP";
constexpr char kInputEndedMark[] = "MDCTDONE";
constexpr char kStoppedMark[] = "MDCTSTOP";
constexpr size_t kMagicBytes = 8;

// Each sizeof counts the closing null, hence the minus one; only the 8 letters are ever copied.
static_assert(sizeof kHeaderMagic - 1 == kMagicBytes && sizeof kInputEndedMark - 1 == kMagicBytes &&
                  sizeof kStoppedMark - 1 == kMagicBytes,
              "each mark is 8 bytes");

// `value` as `bytes` bytes, low byte first.
void PutLittleEndian(unsigned char* at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The header counts no rows: it is the same whatever follows.
void WriteStreamHeader(uint64_t /*rows*/, unsigned char* header) {
  std::memcpy(header, kHeaderMagic, kMagicBytes);
  // Header bytes 0..7 are the magic, 8..9 the version, 10..11 zero and 12..15 the cells per row,
  // which fills all 16.
  PutLittleEndian(header + 8, kStreamVersion, 2);
  PutLittleEndian(header + 10, 0, 2);
  PutLittleEndian(header + 12, kDeepRowLength, 4);
}

void WriteStreamTrailer(StreamEnd end, uint64_t rows, unsigned char* trailer) {
  // Any end other than kStopped gives the input-ended mark. The count takes bytes 8..15: 3 rows
  // gives 03 and then seven zero bytes.
  std::memcpy(trailer, end == StreamEnd::kStopped ? kStoppedMark : kInputEndedMark, kMagicBytes);
  PutLittleEndian(trailer + 8, rows, 8);
}

}  // namespace

// A trailer writer is given, so streams() is true and the header is never rewritten. UINT64_MAX as
// max rows is the whole range of the count.
const RowFormat kStreamFormat = {
    "stream",           "stream",          kStreamHeaderSize, kDeepRowBytes,
    UINT64_MAX,         WriteStreamHeader, MakeDeepLevelRow,  KeepLouderDeepLevels,
    kStreamTrailerSize, WriteStreamTrailer};
