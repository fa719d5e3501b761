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
  if (!Append(rows, static_cast<uint64_t>(count) * kTgaRowBytes)) return false;
  // The rows are in the file before the header counts them.
  return WriteHeight((file_bytes_ - kTgaHeaderSize) / kTgaRowBytes);
}

bool TgaWriter::Append(const uint8_t* data, uint64_t size) {
  const IoResult result = file_.Append(data, size);
  file_bytes_ += result.bytes;
  KeepFirstError(result.error);
  return result.error == 0;
}

bool TgaWriter::WriteHeight(uint64_t rows) {
  const Header header = HeaderWithHeight(static_cast<uint16_t>(rows));
  const int error = file_.Overwrite(0, header.bytes, kTgaHeaderSize);
  KeepFirstError(error);
  if (error == 0) header_rows_ = rows;
  return error == 0;
}

void TgaWriter::KeepFirstError(int error) {
  if (error_ == 0) error_ = error;
}

uint32_t TgaWriter::Finish() {
  const bool has_header = file_bytes_ >= static_cast<uint64_t>(kTgaHeaderSize);
  const uint64_t rows = has_header ? (file_bytes_ - kTgaHeaderSize) / kTgaRowBytes : 0;
  // A partial header is no image: cut it away with any partial row.
  const uint64_t whole = has_header ? kTgaHeaderSize + rows * kTgaRowBytes : 0;
  if (whole != file_bytes_ && file_.Truncate(whole) == 0) file_bytes_ = whole;
  uint64_t counted = 0;
  if (has_header) {
    if (rows == header_rows_ || WriteHeight(rows)) {
      counted = rows;
    } else {
      // The header on disk still counts the rows of the last write it
      // followed: the file is cut back to agree with it.
      const uint64_t kept = kTgaHeaderSize + header_rows_ * kTgaRowBytes;
      if (file_.Truncate(kept) == 0) file_bytes_ = kept;
      counted = header_rows_;
    }
  }
  KeepFirstError(file_.Close());
  return static_cast<uint32_t>(counted);
}
