#ifndef MDCTGRAM_PLATFORM_STARTUP_H_
#define MDCTGRAM_PLATFORM_STARTUP_H_

// What the program repairs before anything else: standard streams that its
// parent left closed.

// Makes sure standard output and standard error are open (on /dev/null, or
// NUL on Windows, if they were closed), so that no file opened later takes
// their place and a report to them goes nowhere instead of failing. Returns
// 0, or the error that standard input gives if it is closed.
int CheckStandardStreams();

#endif  // MDCTGRAM_PLATFORM_STARTUP_H_
