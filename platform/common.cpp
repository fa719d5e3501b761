// What the platform layer does the same way on every system: the record of
// the caught interrupt and the text of an error code.

#include <atomic>
#include <cstring>

#include "platform/signals.h"
#include "platform/streams.h"

namespace {

// Signals caught between runs land here, where no run reads them.
SignalRecord no_run = 0;

// The record of the run under way: the one global a signal handler writes
// through.
std::atomic<SignalRecord*> current_record{&no_run};
static_assert(std::atomic<SignalRecord*>::is_always_lock_free,
              "a signal handler may only use lock-free atomics");

}  // namespace

void PointSignalsAt(SignalRecord& record) {
  current_record.store(&record);
}

void ReleaseSignalRecord(SignalRecord& record) {
  SignalRecord* expected = &record;
  current_record.compare_exchange_strong(expected, &no_run);
}

void RecordCaughtSignal(int signal) {
  SignalRecord* const record = current_record.load();
  if (*record == 0) *record = signal;
}

const char* ErrorText(int error) {
  return std::strerror(error);
}
