#include "driver/command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "driver/converter.h"
#include "driver/frame_constants.h"
#include "platform/streams.h"
#include "platform/ticks.h"

namespace {

constexpr const char* kUsage =
    "usage: mdctgram INPUT OUTPUT.tga < samples.raw\n"
    "       mdctgram --help | --version\n"
    "\n"
    "Reads raw signed 16-bit little-endian mono samples from standard input and\n"
    "writes their spectrogram to OUTPUT.tga: an uncompressed 8-bit TGA image,\n"
    "1024 pixels wide, one row per 400 samples, low frequencies on the left.\n"
    "INPUT names the source for the record and is not read; pass - as usual.\n"
    "\n"
    "  sox in.wav -t raw -e signed -b 16 -L -c 1 - | mdctgram - out.tga\n"
    "\n"
    "Exit status: 0 success, 1 input, output or length error, 2 wrong usage;\n"
    "130, 143 or 129 when interrupted (the image keeps its whole rows).\n"
    "See mdctgram(1) for the image, its scale and every message.\n";

constexpr const char* kVersion = "mdctgram " MDCTGRAM_VERSION "\n";

constexpr long kMaxSamples = static_cast<long>(kMaxRows) * kHop;

class SystemClock : public TickSource {
 public:
  uint32_t NowMs() override { return TickCountMs(); }
};

// Messages are formatted into fixed storage: a run that has made its image
// still reports on it when no memory is left to allocate.
char message_buffer[8192];

// False when standard error is the image file itself: then nothing may be
// written there, not even a message.
bool messages_enabled = true;

__attribute__((format(printf, 1, 2))) void Complain(const char* format, ...) {
  if (!messages_enabled) return;
  constexpr char kPrefix[] = "mdctgram: ";
  constexpr size_t kPrefixLength = sizeof kPrefix - 1;
  std::memcpy(message_buffer, kPrefix, kPrefixLength);
  std::va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(message_buffer + kPrefixLength,
                                    sizeof message_buffer - kPrefixLength - 1, format, args);
  va_end(args);
  if (length < 0) return;
  size_t end = kPrefixLength +
               std::min(static_cast<size_t>(length), sizeof message_buffer - kPrefixLength - 2);
  message_buffer[end++] = '\n';
  WriteToStandardError(message_buffer, end);
}

bool IsHelp(const char* arg) {
  return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

void RefuseOutput(const char* output_path, const char* reason) {
  Complain("cannot write the image to %s: %s", output_path, reason);
}

constexpr const char* kNotRepositionable =
    "it cannot be repositioned to fill in its height (a pipe or terminal?)";

// Opens the image file and makes it empty, but only once it is known to be
// a file of its own that can take an image: never standard input's file,
// never one that another run is writing, never a pipe or terminal. Returns
// false after reporting why not.
bool OpenImageFile(OutputFile& image, const char* output_path) {
  if (const int error = image.Open(output_path)) {
    if (error == ENXIO && IsFifo(output_path)) {
      RefuseOutput(output_path, kNotRepositionable);
    } else if (error == EWOULDBLOCK) {
      // Where opening takes the lock: another run, or the file standard
      // input reads.
      RefuseOutput(output_path, "it is in use by another program");
    } else {
      Complain("cannot create %s: %s", output_path, ErrorText(error));
    }
    return false;
  }
  if (image.IsSameFileAs(kStdinDescriptor) && !image.IsCharacterDevice()) {
    RefuseOutput(output_path, "it is the file standard input reads the samples from");
    return false;
  }
  if (image.CheckRepositionable() != 0) {
    RefuseOutput(output_path, kNotRepositionable);
    return false;
  }
  if (image.LockExclusive() == EWOULDBLOCK) {
    RefuseOutput(output_path, "another run is writing it");
    return false;
  }
  if (const int error = image.Truncate(0)) {
    Complain("cannot create %s: %s", output_path, ErrorText(error));
    return false;
  }
  return true;
}

// Every fault of a finished conversion, one line each. Returns the status.
int ReportConversion(const ConversionResult& result, const char* output_path) {
  int status = kExitSuccess;
  // The progress line ends with a carriage return; start messages on a line of their own.
  const bool failed =
      result.read_error != 0 || result.write_error != 0 || result.too_long || result.stopped;
  if (failed && messages_enabled) WriteToStandardError("\n", 1);
  if (result.read_error != 0) {
    Complain("error reading standard input: %s; %s holds the %u rows made before it",
             ErrorText(result.read_error), output_path, static_cast<unsigned>(result.rows));
    status = kExitFailure;
  }
  if (result.write_error != 0) {
    Complain("error writing %s: %s", output_path, ErrorText(result.write_error));
    status = kExitFailure;
  }
  if (result.too_long) {
    Complain(
        "input longer than one image can hold (%ld samples, %d rows); %s holds the first %u rows",
        kMaxSamples, kMaxRows, output_path, static_cast<unsigned>(result.rows));
    status = kExitFailure;
  }
  if (result.stopped) {
    Complain("interrupted: %s holds %u rows", output_path, static_cast<unsigned>(result.rows));
    status = kExitFailure;
  }
  return status;
}

}  // namespace

int RunMdctgram(int argc, char** argv) {
  const int stdin_error = CheckStandardStreams();

  if (argc == 2 && (IsHelp(argv[1]) || std::strcmp(argv[1], "--version") == 0)) {
    std::fputs(IsHelp(argv[1]) ? kUsage : kVersion, stdout);
    return std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
  }
  if (argc != 3) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  const char* input_name = argv[1];
  const char* output_path = argv[2];

  if (stdin_error != 0) {
    Complain("standard input: %s", ErrorText(stdin_error));
    return kExitFailure;
  }
  if (StdinIsTerminal()) {
    Complain("standard input is a terminal; pipe raw 16-bit samples into it");
    return kExitFailure;
  }

  CatchSignals();
  PrepareConversion();
  SetStdinBinaryMode();
  EnlargeStdinPipe();
  OpenAndKeep(input_name);

  OutputFile image;
  if (!OpenImageFile(image, output_path)) return kExitFailure;
  // Standard error redirected into the image file would put text among the
  // rows: the run stays silent instead.
  messages_enabled = !image.IsSameFileAs(kStderrDescriptor);

  StdinSource input;
  SystemClock clock;
  const ConversionResult result =
      ConvertSamples(input, image, clock, messages_enabled ? stderr : nullptr, CaughtSignal());
  const int status = ReportConversion(result, output_path);
  if (result.stopped) EndBySignal(CaughtSignal());
  return status;
}
