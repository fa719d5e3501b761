/*
 * Finds an output format by its name, in any letter case, or picks one from the extension of an
 * output file's name. Both searches read only the three formats listed in kFormats.
 */
#include "driver/row_format.h"

#include <cctype>
#include <cstring>

namespace {

// The order in which FormatNamed tries the names; the first name that matches wins.
const RowFormat* const kFormats[] = {&kTgaFormat, &kNpyFormat, &kStreamFormat};

bool SameIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) !=
        std::tolower(static_cast<unsigned char>(*b))) {
      return false;
    }
  }
  // The loop stops at the end of either string, so the two match only if both end together: "tg"
  // or "tgas" does not match "tga".
  return *a == *b;
}

}  // namespace

const char* const kFormatNames = "tga, npy or stream";

const RowFormat* FormatNamed(const char* name) {
  for (const RowFormat* format : kFormats) {
    if (SameIgnoringCase(name, format->name)) return format;
  }
  return nullptr;
}

const RowFormat& FormatOfFileName(const char* path) {
  const char* const dot = std::strrchr(path, '.');
  // Only the text after the last dot counts: "out.NPY" gives the deep levels, while "a.npy.tga",
  // "dir.npy/out" and a name with no dot give the image.
  if (dot != nullptr && SameIgnoringCase(dot + 1, kNpyFormat.name)) return kNpyFormat;
  return kTgaFormat;
}
