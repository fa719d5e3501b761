#ifndef MDCTGRAM_DRIVER_COMMAND_LINE_H_
#define MDCTGRAM_DRIVER_COMMAND_LINE_H_

#include "driver/arguments.h"
#include "frame/path.h"

// The whole program: command line in, exit status out, every frame on
// `path`, or where it is null on the path that --path names, else the one
// MDCTGRAM_PATH names, else the fastest this processor runs. Messages go to
// standard error as "mdctgram: ...", the usage for --help to standard
// output. Each call is a run of its own: nothing one run decides reaches
// the next.
int RunMdctgram(int argc, char** argv, const FramePath* path = nullptr);

#endif  // MDCTGRAM_DRIVER_COMMAND_LINE_H_
