#ifndef MDCTGRAM_PLATFORM_WRITE_LOOP_H_
#define MDCTGRAM_PLATFORM_WRITE_LOOP_H_

// The one loop that writes until everything is out or the system fails,
// for every system call that may write less than it was given.

#include <cerrno>
#include <cstddef>

#include "platform/streams.h"

// What one system call wrote: its bytes, or 0 and the error that stopped it.
struct WriteStep {
  size_t bytes;
  int error;
};

// Calls write_some(data + done, size - done, done) until `size` bytes are
// written; a call that fails ends it with its error, one that writes
// nothing with EIO. write_some retries interrupted calls itself.
template <class WriteSome>
IoResult WriteEverything(const unsigned char* data, size_t size, WriteSome write_some) {
  size_t done = 0;
  while (done < size) {
    const WriteStep step = write_some(data + done, size - done, done);
    if (step.error != 0) return {done, step.error};
    if (step.bytes == 0) return {done, EIO};
    done += step.bytes;
  }
  return {done, 0};
}

#endif  // MDCTGRAM_PLATFORM_WRITE_LOOP_H_
