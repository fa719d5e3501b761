#ifndef MDCTGRAM_DRIVER_COMMAND_LINE_H_
#define MDCTGRAM_DRIVER_COMMAND_LINE_H_

#include "driver/arguments.h"
#include "frame/path.h"

// The whole program: command line in, exit status out, every frame on
// `path`. Messages go to standard error as "mdctgram: ...", the usage for
// --help to standard output. Each call is a run of its own: nothing one
// run decides reaches the next.
int RunMdctgram(int argc, char** argv, const FramePath& path = FastestPath());

#endif  // MDCTGRAM_DRIVER_COMMAND_LINE_H_
