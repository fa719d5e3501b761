#ifndef MDCTGRAM_DRIVER_SHOWN_NAME_H_
#define MDCTGRAM_DRIVER_SHOWN_NAME_H_

#include <cstddef>

// Room for any name as ShowName writes it: a path of 4096 bytes, each
// escaped, and the end.
constexpr size_t kShownNameSize = 4 * 4096 + 4;

// Writes `name` into `buffer` as a message may show it: control bytes and
// bytes that are not part of valid UTF-8 become \xHH, so that a name can
// neither split a message nor drive the terminal; valid UTF-8 and
// backslashes stay as they are. A name too long for the buffer ends in
// "...". Returns `buffer`.
const char* ShowName(const char* name, char* buffer, size_t size);

#endif  // MDCTGRAM_DRIVER_SHOWN_NAME_H_
