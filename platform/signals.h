#ifndef MDCTGRAM_PLATFORM_SIGNALS_H_
#define MDCTGRAM_PLATFORM_SIGNALS_H_

// The interrupts a run meets, caught and recorded rather than obeyed at
// once, so that the conversion can end its image in order.

#include <csignal>

// Sets up the signals a conversion meets: broken pipes and the file-size
// limit become write errors (EPIPE, EFBIG) instead of killing the process;
// interrupt, termination and hang-up only record their number in
// CaughtSignal(), unless they were ignored when the program started (nohup).
void CatchSignals();
// 0, or the number of the first interrupting signal caught.
const volatile std::sig_atomic_t& CaughtSignal();
// Ends the process the way `signal` would have without a handler, so that
// the parent sees the conventional status (128 + its number in a shell).
[[noreturn]] void EndBySignal(int signal);

// Records `signal` as the caught one unless one was caught before. Safe in
// a signal handler: it only reads and writes a volatile sig_atomic_t.
void RecordCaughtSignal(int signal);

#endif  // MDCTGRAM_PLATFORM_SIGNALS_H_
