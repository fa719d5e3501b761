#ifndef MDCTGRAM_PLATFORM_STARTUP_H_
#define MDCTGRAM_PLATFORM_STARTUP_H_

// What the program repairs before anything else: standard streams that its
// parent left closed.

// How the standard streams were when the program started.
struct StandardStreamsAtStart {
  int stdin_error = 0;         // 0, or the error standard input gives if it is closed
  bool stdout_closed = false;  // standard output was closed (it is on the null device now)
};

// Makes sure standard output and standard error are open (on /dev/null, or
// NUL on Windows, if they were closed), so that no file opened later takes
// their place and a report to them goes nowhere instead of failing; says
// which were closed.
StandardStreamsAtStart CheckStandardStreams();

#endif  // MDCTGRAM_PLATFORM_STARTUP_H_
