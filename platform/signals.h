#ifndef MDCTGRAM_PLATFORM_SIGNALS_H_
#define MDCTGRAM_PLATFORM_SIGNALS_H_

// The interrupts a run meets, caught and recorded rather than obeyed at
// once, so that the conversion can end its output in order.

#include <csignal>

// Where one run's interrupts are recorded: 0, or the number of the first
// interrupting signal caught while the run had it.
using SignalRecord = volatile std::sig_atomic_t;

// Sets up the signals a conversion meets: broken pipes and the file-size
// limit become write errors (EPIPE, EFBIG) instead of killing the process;
// interrupt, termination and hang-up only record their number in `record`,
// unless they were ignored when the program started (nohup). A signal
// handler can only reach the run through a global: it holds a pointer to
// `record` until ReleaseSignalRecord, so each run has a record of its own.
void CatchSignals(SignalRecord& record);
// Points the handlers away from `record`, whose run is over: a signal
// caught later reaches no run's record.
void ReleaseSignalRecord(SignalRecord& record);
// Ends the process the way `signal` would have without a handler, so that
// the parent sees the conventional status (128 + its number in a shell).
[[noreturn]] void EndBySignal(int signal);

// For the system files: makes `record` the one that RecordCaughtSignal
// writes.
void PointSignalsAt(SignalRecord& record);
// Records `signal` in the current run's record unless one was caught there
// before. Safe in a signal handler: it reads a lock-free atomic pointer and
// reads and writes a volatile sig_atomic_t.
void RecordCaughtSignal(int signal);

#endif  // MDCTGRAM_PLATFORM_SIGNALS_H_
