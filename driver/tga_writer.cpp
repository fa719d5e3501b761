#include "driver/tga_writer.h"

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

struct Header {
  uint8_t bytes[kTgaHeaderSize];
};

Header HeaderWithHeight(uint16_t height) {
  Header header = {};
  header.bytes[kImageTypeOffset] = kImageType;
  PutLittleEndian16(header.bytes + kWidthOffset, kTgaRowBytes);
  PutLittleEndian16(header.bytes + kHeightOffset, height);
  header.bytes[kPixelDepthOffset] = kPixelDepth;
  header.bytes[kDescriptorOffset] = kDescriptorTopLeft;
  return header;
}

}  // namespace

bool TgaWriter::Begin() {
  const Header header = HeaderWithHeight(0);
  return Append(header.bytes, kTgaHeaderSize);
}

bool TgaWriter::AppendRows(const uint8_t* rows, int count) {
  return Append(rows, static_cast<uint64_t>(count) * kTgaRowBytes);
}

bool TgaWriter::Append(const uint8_t* data, uint64_t size) {
  const IoResult result = file_.Append(data, size);
  file_bytes_ += result.bytes;
  if (result.error != 0 && error_ == 0) error_ = result.error;
  return result.error == 0;
}

uint32_t TgaWriter::Finish() {
  const bool has_header = file_bytes_ >= static_cast<uint64_t>(kTgaHeaderSize);
  const uint64_t rows = has_header ? (file_bytes_ - kTgaHeaderSize) / kTgaRowBytes : 0;
  // A partial header is no image: cut it away with any partial row.
  const uint64_t whole = has_header ? kTgaHeaderSize + rows * kTgaRowBytes : 0;
  if (whole != file_bytes_ && file_.Truncate(whole) == 0) file_bytes_ = whole;
  if (has_header) {
    const Header header = HeaderWithHeight(static_cast<uint16_t>(rows));
    const int error = file_.Overwrite(0, header.bytes, kTgaHeaderSize);
    if (error_ == 0) error_ = error;
  }
  const int error = file_.Close();
  if (error_ == 0) error_ = error;
  return static_cast<uint32_t>(rows);
}
