#ifndef MDCTGRAM_DRIVER_SPECTROGRAM_FILE_H_
#define MDCTGRAM_DRIVER_SPECTROGRAM_FILE_H_

#include <cstdint>

// The 18-byte header of the uncompressed 8-bit image, laid out exactly as in
// the file. Its height field is also the count of rows written so far.
struct SpectrogramHeader {
  uint8_t bytes[18];
};

constexpr int kHeaderSize = sizeof(SpectrogramHeader);
static_assert(kHeaderSize == 18, "the header is 18 bytes");

// Fixed fields, width 1024 and height 0.
void InitSpectrogramHeader(SpectrogramHeader* header);
uint16_t HeaderHeight(const SpectrogramHeader& header);
void SetHeaderHeight(SpectrogramHeader* header, uint16_t height);

#endif  // MDCTGRAM_DRIVER_SPECTROGRAM_FILE_H_
