#ifndef MDCTGRAM_DRIVER_SPECTROGRAM_FILE_H_
#define MDCTGRAM_DRIVER_SPECTROGRAM_FILE_H_

#include <cstdint>

// The image file's 18-byte header, byte for byte as it is written. Its
// height field doubles as the count of rows written so far.
struct SpectrogramHeader {
  uint8_t bytes[18];
};

constexpr int kHeaderSize = sizeof(SpectrogramHeader);
static_assert(kHeaderSize == 18, "the header is 18 bytes");

// Sets the constant fields, a width of 1024 and a height of 0.
void InitSpectrogramHeader(SpectrogramHeader* header);
uint16_t HeaderHeight(const SpectrogramHeader& header);
void SetHeaderHeight(SpectrogramHeader* header, uint16_t height);

#endif  // MDCTGRAM_DRIVER_SPECTROGRAM_FILE_H_
