// What the platform layer does the same way on every system: the record of
// the caught interrupt and the text of an error code.

#include <cstring>

#include "platform/signals.h"
#include "platform/streams.h"

namespace {

volatile std::sig_atomic_t caught_signal = 0;

}  // namespace

void RecordCaughtSignal(int signal) {
  if (caught_signal == 0) caught_signal = signal;
}

const volatile std::sig_atomic_t& CaughtSignal() {
  return caught_signal;
}

const char* ErrorText(int error) {
  return std::strerror(error);
}
