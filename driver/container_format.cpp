#include "driver/container_format.h"

#include <cstring>

namespace {

// A format is told by the bytes at its start and, for the chunked formats,
// four more at offset 8 (the form type).
struct Signature {
  const char* start;  // the first bytes
  const char* form;   // the bytes at offset 8, or null
  const char* name;
};

constexpr size_t kFormOffset = 8;

constexpr Signature kSignatures[] = {
    {"RIFF", "WAVE", "WAV"},  {"RIFX", "WAVE", "WAV"},  {"RF64", "WAVE", "WAV"},
    {"FORM", "AIFF", "AIFF"}, {"FORM", "AIFC", "AIFF"}, {"fLaC", nullptr, "FLAC"},
    {"OggS", nullptr, "Ogg"}, {"caff", nullptr, "CAF"}, {"ID3", nullptr, "MP3"},
};

bool HasAt(const unsigned char* data, size_t size, size_t offset, const char* tag) {
  const size_t length = std::strlen(tag);
  return size >= offset + length && std::memcmp(data + offset, tag, length) == 0;
}

}  // namespace

const char* ContainerFormatOf(const unsigned char* start, size_t size) {
  for (const Signature& signature : kSignatures) {
    if (HasAt(start, size, 0, signature.start) &&
        (signature.form == nullptr || HasAt(start, size, kFormOffset, signature.form))) {
      return signature.name;
    }
  }
  return nullptr;
}
