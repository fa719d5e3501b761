#ifndef MDCTGRAM_DRIVER_COMMAND_LINE_H_
#define MDCTGRAM_DRIVER_COMMAND_LINE_H_

// Exit statuses of the program.
constexpr int kExitSuccess = 0;  // the whole input became the image
constexpr int kExitFailure = 1;  // an input, output or length error; see the message
constexpr int kExitUsage = 2;    // wrong arguments

#include "frame/path.h"

// The whole program: command line in, exit status out, every frame on
// `path`. Messages go to standard error as "mdctgram: ...", the usage for
// --help to standard output.
int RunMdctgram(int argc, char** argv, const FramePath& path = FastestPath());

#endif  // MDCTGRAM_DRIVER_COMMAND_LINE_H_
