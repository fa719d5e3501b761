#include "driver/spectrogram_file.h"

#include <cstring>

#include "driver/frame_constants.h"

namespace {

// Field offsets; two-byte fields are little-endian.
constexpr int kImageTypeOffset = 2;
constexpr int kWidthOffset = 12;
constexpr int kHeightOffset = 14;
constexpr int kPixelDepthOffset = 16;
constexpr int kDescriptorOffset = 17;

// Image type 2 (uncompressed true-colour), although each pixel is one byte;
// files of this kind have always carried 2, not 3 (uncompressed greyscale).
constexpr uint8_t kImageType = 2;
constexpr uint8_t kPixelDepth = 8;
// No attribute bits, origin at the top left: the first row in the file is
// the top row of the picture.
constexpr uint8_t kDescriptorTopLeft = 0x20;

void PutLittleEndian16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value & 0xff);
  at[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

void InitSpectrogramHeader(SpectrogramHeader* header) {
  std::memset(header->bytes, 0, sizeof header->bytes);
  header->bytes[kImageTypeOffset] = kImageType;
  PutLittleEndian16(header->bytes + kWidthOffset, kBinCount);
  PutLittleEndian16(header->bytes + kHeightOffset, 0);
  header->bytes[kPixelDepthOffset] = kPixelDepth;
  header->bytes[kDescriptorOffset] = kDescriptorTopLeft;
}

uint16_t HeaderHeight(const SpectrogramHeader& header) {
  return static_cast<uint16_t>(header.bytes[kHeightOffset] |
                               (header.bytes[kHeightOffset + 1] << 8));
}

void SetHeaderHeight(SpectrogramHeader* header, uint16_t height) {
  PutLittleEndian16(header->bytes + kHeightOffset, height);
}
