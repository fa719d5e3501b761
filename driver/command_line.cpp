#include "driver/command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "driver/container_format.h"
#include "driver/converter.h"
#include "driver/shown_name.h"
#include "platform/signals.h"
#include "platform/startup.h"
#include "platform/streams.h"
#include "platform/ticks.h"

namespace {

constexpr const char* kShortUsage =
    "usage: mdctgram INPUT OUTPUT.tga < samples.raw\n"
    "       mdctgram --help | --version\n";

// What --help prints after the short usage.
constexpr const char* kUsageDetails =
    "\n"
    "Reads raw signed 16-bit little-endian mono samples from standard input and\n"
    "writes their spectrogram to OUTPUT.tga: an uncompressed 8-bit TGA image,\n"
    "1024 pixels wide, one row per 400 samples, low frequencies on the left.\n"
    "INPUT names the source for the record and is not read; pass - as usual.\n"
    "OUTPUT - is standard output, which must be a regular file. -- ends the\n"
    "options, for names that start with -.\n"
    "\n"
    "  sox in.wav -t raw -e signed -b 16 -L -c 1 - | mdctgram - out.tga\n"
    "\n"
    "Exit status: 0 success, 1 input, output or length error, 2 wrong usage;\n"
    "130, 143 or 129 when interrupted (the image keeps every sample read).\n"
    "See mdctgram(1) for the image, its scale and every message.\n";

constexpr const char* kTryHelp = "Try 'mdctgram --help'.\n";

constexpr const char* kVersion = "mdctgram " MDCTGRAM_VERSION "\n";

constexpr const char* kStandardOutputName = "-";

constexpr long kMaxSamples = static_cast<long>(kMaxRows) * kHop;

class SystemClock : public TickSource {
 public:
  uint32_t NowMs() override { return TickCountMs(); }
};

// Messages are formatted into fixed storage: a run that has made its image
// still reports on it when no memory is left to allocate.
char message_buffer[2 * kShownNameSize + 512];

// The image's name as messages show it, and room for one other argument.
char image_name[kShownNameSize];
char argument_name[kShownNameSize];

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

void WriteText(const char* text) {
  WriteToStandardError(text, std::strlen(text));
}

const char* ShownArgument(const char* argument) {
  return ShowName(argument, argument_name, sizeof argument_name);
}

bool IsHelp(const char* arg) {
  return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

bool IsOption(const char* arg) {
  return arg[0] == '-' && arg[1] != '\0';
}

int PrintToStandardOutput(const char* text) {
  std::fputs(text, stdout);
  return std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
}

int RefuseUsage(const char* format, const char* argument) {
  Complain(format, argument);
  WriteText(kShortUsage);
  return kExitUsage;
}

// The two names of a conversion, or the status of a run that ends at the
// command line (help, version, wrong usage).
struct Arguments {
  const char* input = nullptr;
  const char* output = nullptr;
  int status = -1;  // -1: convert
};

// Options come before "--"; an argument that starts with '-' there is one,
// except "-" itself, which names standard input or output.
Arguments ParseArguments(int argc, char** argv) {
  Arguments parsed;
  const char* names[2] = {nullptr, nullptr};
  int count = 0;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!options_ended && IsOption(arg)) {
      if (std::strcmp(arg, "--") == 0) {
        options_ended = true;
      } else if (IsHelp(arg)) {
        std::fputs(kShortUsage, stdout);
        parsed.status = PrintToStandardOutput(kUsageDetails);
        return parsed;
      } else if (std::strcmp(arg, "--version") == 0) {
        parsed.status = PrintToStandardOutput(kVersion);
        return parsed;
      } else {
        Complain("unknown option '%s'", ShownArgument(arg));
        WriteText(kTryHelp);
        parsed.status = kExitUsage;
        return parsed;
      }
      continue;
    }
    if (count == 2) {
      parsed.status = RefuseUsage("extra argument '%s'", ShownArgument(arg));
      return parsed;
    }
    names[count++] = arg;
  }
  if (count < 2) {
    parsed.status = RefuseUsage("%s", count == 0 ? "missing INPUT and OUTPUT" : "missing OUTPUT");
    return parsed;
  }
  parsed.input = names[0];
  parsed.output = names[1];
  return parsed;
}

void RefuseOutput(const char* reason) {
  Complain("cannot write the image to %s: %s", image_name, reason);
}

constexpr const char* kNotRepositionable =
    "it cannot be repositioned to fill in its height (a pipe or terminal?)";

// Opens the named image file, reporting why not. A path that names a FIFO
// without a reader fails with ENXIO, and so does a socket.
bool OpenNamedImageFile(OutputFile& image, const char* output_path) {
  const int error = image.Open(output_path);
  if (error == 0) return true;
  if (error == ENXIO && IsFifo(output_path)) {
    RefuseOutput(kNotRepositionable);
  } else if (error == EWOULDBLOCK) {
    // Where opening takes the lock: another run, or the file standard
    // input reads.
    RefuseOutput("it is in use by another program");
  } else {
    Complain("cannot create %s: %s", image_name, ErrorText(error));
  }
  return false;
}

// Standard output as the image: only a regular file can take the header's
// rewrite at its start.
bool OpenStandardOutputImage(OutputFile& image) {
  if (const int error = image.OpenStandardOutput()) {
    Complain("cannot write the image to standard output: %s", ErrorText(error));
    return false;
  }
  if (!image.IsRegularFile()) {
    RefuseOutput(kNotRepositionable);
    return false;
  }
  if (image.AppendsOnly()) {
    RefuseOutput("it is open for appending only (>>), so its height cannot be filled in");
    return false;
  }
  return true;
}

// Opens the image file and makes it empty, but only once it is known to be
// a file of its own that can take an image: never the file standard input
// reads or the one named as the input, never one that another run is
// writing, never a pipe or terminal. Returns false after reporting why not.
bool OpenImageFile(OutputFile& image, const char* output_path, const FileIdentity& input) {
  const bool opened = std::strcmp(output_path, kStandardOutputName) == 0
                          ? OpenStandardOutputImage(image)
                          : OpenNamedImageFile(image, output_path);
  if (!opened) return false;
  // Devices are shared by nature: /dev/null may be input and output alike.
  if (!image.IsCharacterDevice()) {
    if (image.IsSameFileAs(kStdinDescriptor)) {
      RefuseOutput("it is the file standard input reads the samples from");
      return false;
    }
    if (SameFile(image.Identity(), input)) {
      RefuseOutput("it is the file named as the input");
      return false;
    }
  }
  if (const int error = image.CheckRepositionable()) {
    if (error == ESPIPE) {
      RefuseOutput(kNotRepositionable);
    } else {
      RefuseOutput(ErrorText(error));
    }
    return false;
  }
  if (image.LockExclusive() == EWOULDBLOCK) {
    RefuseOutput("another run is writing it");
    return false;
  }
  if (const int error = image.Truncate(0)) {
    Complain("cannot create %s: %s", image_name, ErrorText(error));
    return false;
  }
  return true;
}

// Standard input, with a warning when it starts like an audio file rather
// than raw samples: its header would become samples. The image and the
// status stay what they are.
class WarnedStdinSource : public ByteSource {
 public:
  IoResult ReadBlock(unsigned char* dst, size_t size) override {
    const IoResult got = stdin_.ReadBlock(dst, size);
    if (first_block_) {
      first_block_ = false;
      WarnOfContainer(dst, got.bytes);
    }
    return got;
  }

 private:
  static void WarnOfContainer(const unsigned char* start, size_t size) {
    const char* format = ContainerFormatOf(start, size);
    if (format == nullptr) return;
    Complain(
        "warning: standard input starts like %s, not raw samples: its header is read as "
        "samples; decode it first, e.g. ffmpeg -i FILE -f s16le -ac 1 - | mdctgram - OUT.tga",
        format);
  }

  StdinSource stdin_;
  bool first_block_ = true;
};

// The progress line on standard error.
class StandardErrorProgress : public ProgressOutput {
 public:
  void Write(const char* text, size_t size) override { WriteToStandardError(text, size); }
  bool EndsLastLine() const override { return StderrIsTerminal(); }
};

// Every fault of a finished conversion, one line each. Returns the status.
int ReportConversion(const ConversionResult& result) {
  int status = kExitSuccess;
  const unsigned rows = static_cast<unsigned>(result.rows);
  // Elsewhere than on a terminal the last progress line ends with a carriage
  // return; messages start on a line of their own.
  const bool failed =
      result.read_error != 0 || result.write_error != 0 || result.too_long || result.stopped;
  if (failed && messages_enabled && !StderrIsTerminal()) WriteToStandardError("\n", 1);
  if (result.read_error != 0) {
    Complain("error reading standard input: %s; %s holds the %u rows made before it",
             ErrorText(result.read_error), image_name, rows);
    status = kExitFailure;
  }
  if (result.write_error != 0) {
    Complain("error writing %s: %s; it holds %u rows", image_name, ErrorText(result.write_error),
             rows);
    status = kExitFailure;
  }
  if (result.too_long) {
    Complain(
        "input longer than one image can hold (%ld samples, %d rows); %s holds the first %u rows",
        kMaxSamples, kMaxRows, image_name, rows);
    status = kExitFailure;
  }
  if (result.stopped) {
    Complain("interrupted: %s holds %u rows", image_name, rows);
    status = kExitFailure;
  }
  return status;
}

}  // namespace

int RunMdctgram(int argc, char** argv, const FramePath& path) {
  const int stdin_error = CheckStandardStreams();

  const Arguments arguments = ParseArguments(argc, argv);
  if (arguments.status >= 0) return arguments.status;
  const bool to_standard_output = std::strcmp(arguments.output, kStandardOutputName) == 0;
  ShowName(to_standard_output ? "standard output" : arguments.output, image_name,
           sizeof image_name);

  if (stdin_error != 0) {
    Complain("standard input: %s", ErrorText(stdin_error));
    return kExitFailure;
  }
  if (StdinIsTerminal()) {
    Complain("standard input is a terminal; pipe raw 16-bit samples into it");
    return kExitFailure;
  }

  CatchSignals();
  // The frame tables are built here, once, before the first frame.
  static const FrameTables tables;
  static ConversionStorage storage;
  const ConversionSetup setup{path, tables, storage};
  SetStdinBinaryMode();
  EnlargeStdinPipe();
  const FileIdentity input = OpenAndKeep(arguments.input);

  OutputFile image;
  if (!OpenImageFile(image, arguments.output, input)) return kExitFailure;
  // Standard error redirected into the image file would put text among the
  // rows: the run stays silent instead.
  messages_enabled = !image.IsSameFileAs(kStderrDescriptor);

  WarnedStdinSource samples;
  SystemClock clock;
  StandardErrorProgress progress;
  const ConversionResult result = ConvertSamples(
      setup, samples, image, clock, messages_enabled ? &progress : nullptr, CaughtSignal());
  const int status = ReportConversion(result);
  if (result.stopped) EndBySignal(CaughtSignal());
  return status;
}
