#ifndef MDCTGRAM_DRIVER_ARGUMENTS_H_
#define MDCTGRAM_DRIVER_ARGUMENTS_H_

#include <cstdint>
#include <cstring>

#include "driver/converter.h"
#include "driver/messages.h"
#include "driver/row_format.h"

// Exit statuses of the program.
constexpr int kExitSuccess = 0;  // the whole input became the output
constexpr int kExitFailure = 1;  // an input, output or length error; see the message
constexpr int kExitUsage = 2;    // wrong arguments

// The OUTPUT that names standard output.
inline bool IsStandardOutput(const char* output) {
  return std::strcmp(output, "-") == 0;
}

// The two names of a conversion and the format of its output, or the status
// of a run that ends at the command line (help, version, wrong usage).
struct Arguments {
  const char* input = nullptr;
  const char* output = nullptr;
  const RowFormat* format = nullptr;
  uint32_t frames_per_row = 1;  // --max-of
  int status = -1;              // -1: convert
};

// Reads the command line. Options come before "--"; an argument that starts
// with '-' there is one, except "-" itself, which names standard input or
// output. The format is --format's (npy or tga, "--format NAME" or
// "--format=NAME", the last one given), or else OUTPUT's extension: .npy in
// any case is the deep output, anything else (- included) the image.
// --max-of K (1 ... kMaxFramesPerRow) makes each row the loudest cells of K
// consecutive frames.
// --help and --version print to standard output; wrong usage is reported
// through `messages`.
Arguments ParseArguments(int argc, char** argv, RunMessages& messages);

#endif  // MDCTGRAM_DRIVER_ARGUMENTS_H_
