/*
 * Connects standard input, standard error and the tick counter to the interfaces the converter
 * reads from and reports to. Input is passed on as read, and only its first block is checked for a
 * container header.
 */
#include "driver/standard_streams.h"

#include "driver/container_format.h"
#include "platform/ticks.h"

IoResult WarnedStdinSource::ReadBlock(unsigned char* dst, size_t size) {
  const IoResult got = stdin_.ReadBlock(dst, size);
  if (first_block_) {
    first_block_ = false;
    // Only the bytes the first read returned are checked, which may be fewer than `size`; later
    // blocks are never looked at.
    if (const char* format = ContainerFormatOf(dst, got.bytes)) {
      messages_.Complain(
          "warning: standard input starts like %s, not raw samples: its header is read as "
          "samples; decode it first, e.g. ffmpeg -i FILE -f s16le -ac 1 - | mdctgram - OUT.tga",
          format);
    }
  }
  // The block is returned unchanged whether or not a warning was given.
  return got;
}

void StandardErrorProgress::Write(const char* text, size_t size) {
  WriteToStandardError(text, size);
}

bool StandardErrorProgress::EndsLastLine() const {
  return StderrIsTerminal();
}

uint32_t SystemClock::NowMs() {
  return TickCountMs();
}
