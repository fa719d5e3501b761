#ifndef MDCTGRAM_DRIVER_ARGUMENTS_H_
#define MDCTGRAM_DRIVER_ARGUMENTS_H_

#include <cstdint>
#include <cstring>

#include "driver/channel_source.h"
#include "driver/converter.h"
#include "driver/messages.h"
#include "driver/row_format.h"
#include "frame/path.h"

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
  uint32_t frames_per_row = 1;      // --max-of
  uint32_t frame_stride = 1;        // --every
  ChannelChoice channel;            // --channel K/N and --frames COUNT
  const FramePath* path = nullptr;  // --path, or null: the environment's or the processor's choice
  bool show_help = false;           // --help: print the usage (PrintHelp)
  bool show_version = false;        // --version: print it, with the path a conversion takes
  int status = -1;                  // -1: convert (or show the version)
};

// Reads the command line. Options come before "--"; an argument that starts
// with '-' there is one, except "-" itself, which names standard input or
// output. The format is --format's (tga, npy or stream, "--format NAME" or
// "--format=NAME", the last one given), or else OUTPUT's extension: .npy in
// any case is the deep output, anything else (- included) the image; the
// stream is chosen only by --format.
// --max-of K (1 ... kMaxFramesPerRow) makes each row the loudest cells of K
// consecutive frames; --every K (the same range) makes only frames 0, K,
// 2K, ..., one row each; the two exclude each other. --channel K/N takes
// channel K (1 ... N) of N (1 ... kMaxChannels) interleaved channels;
// --frames COUNT (0 ... kMaxSampleFrames) reads at most COUNT sample
// frames. --path NAME forces a frame path (see
// PathForName).
// --help and --version end the options (their caller prints them:
// PrintHelp, PrintVersion); wrong usage is reported through `messages`.
Arguments ParseArguments(int argc, char** argv, RunMessages& messages);

// Print the usage, or the version and the name of `path`, to standard
// output and return the status: 1, after one line through `messages`, where
// standard output was closed at the start (`stdout_closed`) or fails (full,
// or a reader gone where SIGPIPE is ignored), as coreutils' programs do.
int PrintHelp(bool stdout_closed, RunMessages& messages);
int PrintVersion(const FramePath& path, bool stdout_closed, RunMessages& messages);

// The environment variable that forces a frame path, as --path does.
constexpr const char* kPathVariable = "MDCTGRAM_PATH";

// The frame path called `name` ("definition", "scalar", "avx2", ...: the
// paths this build has), for --path or MDCTGRAM_PATH, which `origin`
// names. Null after reporting through `messages` a name this build lacks or
// a path this processor cannot run, with the names it can.
const FramePath* PathForName(const char* name, const char* origin, RunMessages& messages);

#endif  // MDCTGRAM_DRIVER_ARGUMENTS_H_
