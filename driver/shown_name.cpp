#include "driver/shown_name.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kEscapeLength = 4;  // \xHH
constexpr char kCut[] = "...";

// The length of the valid UTF-8 sequence at `s` that encodes a character
// other than a control character, or 0. Overlong forms, surrogates and
// values past U+10FFFF are not valid.
size_t PrintableSequenceLength(const unsigned char* s) {
  const unsigned char lead = s[0];
  if (lead >= 0x20 && lead < 0x7f) return 1;
  size_t length = 0;
  unsigned char low = 0x80;  // the range of the second byte
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    if (lead == 0xc2) low = 0xa0;  // U+0080 to U+009F are control characters
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (s[1] < low || s[1] > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (s[i] < 0x80 || s[i] > 0xbf) return 0;
  }
  return length;
}

}  // namespace

const char* ShowName(const char* name, char* buffer, size_t size) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(name);
  size_t out = 0;
  // Room kept for the cut mark and the end.
  const size_t limit = size - sizeof kCut;
  while (*in != '\0') {
    const size_t length = PrintableSequenceLength(in);
    const size_t needed = length == 0 ? kEscapeLength : length;
    if (out + needed > limit) {
      std::memcpy(buffer + out, kCut, sizeof kCut);
      return buffer;
    }
    if (length == 0) {
      std::snprintf(buffer + out, kEscapeLength + 1, "\\x%02x", *in);
      ++in;
    } else {
      std::memcpy(buffer + out, in, length);
      in += length;
    }
    out += needed;
  }
  buffer[out] = '\0';
  return buffer;
}
