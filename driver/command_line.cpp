#include "driver/command_line.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "driver/converter.h"
#include "driver/frame_constants.h"
#include "platform/streams.h"
#include "platform/ticks.h"

namespace {

constexpr const char* kUsage =
    "usage: mdctgram INPUT OUTPUT.tga < samples.raw\n"
    "\n"
    "Reads raw signed 16-bit little-endian mono samples from standard input and\n"
    "writes their spectrogram to OUTPUT.tga: an uncompressed 8-bit TGA image,\n"
    "1024 pixels wide, one row per 400 samples, low frequencies on the left.\n"
    "INPUT names the source for the record and is not read; pass - as usual.\n"
    "\n"
    "  sox in.wav -t raw -e signed -b 16 -L -c 1 - | mdctgram - out.tga\n"
    "\n"
    "Exit status: 0 success, 1 input, output or length error, 2 wrong usage.\n";

constexpr long kMaxSamples = static_cast<long>(kMaxRows) * kHop;

class SystemClock : public TickSource {
 public:
  uint32_t NowMs() override { return TickCountMs(); }
};

void Complain(const std::string& message) {
  std::fprintf(stderr, "mdctgram: %s\n", message.c_str());
}

bool IsHelp(const char* arg) {
  return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

// Every fault of a finished conversion, one line each. Returns the status.
int ReportConversion(const ConversionResult& result, const char* output_path) {
  const std::string rows_held = std::string(output_path) + " holds the " +
                                std::to_string(result.rows) + " rows made before it";
  int status = kExitSuccess;
  // The progress line ends with a carriage return; start messages on a line of their own.
  const bool failed = result.read_error != 0 || result.write_error != 0 || result.too_long;
  if (failed) std::fputc('\n', stderr);
  if (result.read_error != 0) {
    Complain("error reading standard input: " + ErrorText(result.read_error) + "; " + rows_held);
    status = kExitFailure;
  }
  if (result.write_error != 0) {
    Complain("error writing " + std::string(output_path) + ": " + ErrorText(result.write_error));
    status = kExitFailure;
  }
  if (result.too_long) {
    Complain("input longer than one image can hold (" + std::to_string(kMaxSamples) + " samples, " +
             std::to_string(kMaxRows) + " rows); " + output_path + " holds the first " +
             std::to_string(result.rows) + " rows");
    status = kExitFailure;
  }
  return status;
}

}  // namespace

int RunMdctgram(int argc, char** argv) {
  const int stdin_error = CheckStandardStreams();

  if (argc == 2 && IsHelp(argv[1])) {
    std::fputs(kUsage, stdout);
    return std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
  }
  if (argc != 3) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  const char* input_name = argv[1];
  const char* output_path = argv[2];

  if (stdin_error != 0) {
    Complain("standard input: " + ErrorText(stdin_error));
    return kExitFailure;
  }
  if (StdinIsTerminal()) {
    Complain("standard input is a terminal; pipe raw 16-bit samples into it");
    return kExitFailure;
  }

  PrepareConversion();
  SetStdinBinaryMode();
  OpenAndKeep(input_name);

  OutputFile image;
  if (const int error = image.Create(output_path)) {
    Complain("cannot create " + std::string(output_path) + ": " + ErrorText(error));
    return kExitFailure;
  }
  if (image.CheckRepositionable() != 0) {
    Complain("cannot write the image to " + std::string(output_path) +
             ": it cannot be repositioned to fill in its height (a pipe or terminal?)");
    return kExitFailure;
  }

  StdinSource input;
  SystemClock clock;
  const ConversionResult result = ConvertSamples(input, image, clock, stderr);
  return ReportConversion(result, output_path);
}
