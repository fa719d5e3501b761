#include "driver/arguments.h"

#include <cstdio>

namespace {

constexpr const char* kShortUsage =
    "usage: mdctgram [--format tga|npy] INPUT OUTPUT < samples.raw\n"
    "       mdctgram --help | --version\n";

// What --help prints after the short usage.
constexpr const char* kUsageDetails =
    "\n"
    "Reads raw signed 16-bit little-endian mono samples from standard input and\n"
    "writes their spectrogram to OUTPUT, one row per 400 samples, low\n"
    "frequencies on the left. OUTPUT.tga (any name but .npy) is an uncompressed\n"
    "8-bit TGA image, 1024 pixels wide; OUTPUT.npy (any case) is the deep\n"
    "output, a NumPy array of all 2048 coefficients' 16-bit deep levels per\n"
    "row. --format tga or --format npy chooses whatever the name.\n"
    "INPUT names the source for the record and is not read; pass - as usual.\n"
    "OUTPUT - is standard output, which must be a regular file (an image unless\n"
    "--format npy). -- ends the options, for names that start with -.\n"
    "\n"
    "  sox in.wav -t raw -e signed -b 16 -L -c 1 - | mdctgram - out.tga\n"
    "\n"
    "Exit status: 0 success, 1 input, output or length error, 2 wrong usage;\n"
    "130, 143 or 129 when interrupted (the output keeps every sample read).\n"
    "See mdctgram(1) for both formats, their scales and every message.\n";

constexpr const char* kTryHelp = "Try 'mdctgram --help'.\n";

constexpr const char* kVersion = "mdctgram " MDCTGRAM_VERSION "\n";

constexpr char kFormatOption[] = "--format";
constexpr size_t kFormatOptionLength = sizeof kFormatOption - 1;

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

class Parser {
 public:
  Parser(int argc, char** argv, RunMessages& messages)
      : argc_(argc), argv_(argv), messages_(messages) {}

  Arguments Parse() {
    const char* names[2] = {nullptr, nullptr};
    int count = 0;
    bool options_ended = false;
    const RowFormat* chosen = nullptr;
    for (int i = 1; i < argc_; ++i) {
      const char* arg = argv_[i];
      if (!options_ended && IsOption(arg)) {
        if (std::strcmp(arg, "--") == 0) {
          options_ended = true;
        } else if (IsHelp(arg)) {
          std::fputs(kShortUsage, stdout);
          return Ended(PrintToStandardOutput(kUsageDetails));
        } else if (std::strcmp(arg, "--version") == 0) {
          return Ended(PrintToStandardOutput(kVersion));
        } else if (!TakeFormat(i, chosen)) {
          return Ended(kExitUsage);
        }
        continue;
      }
      if (count == 2) return Refused("extra argument '%s'", messages_.Shown(arg));
      names[count++] = arg;
    }
    if (count < 2) {
      return Refused("%s", count == 0 ? "missing INPUT and OUTPUT" : "missing OUTPUT");
    }
    Arguments parsed;
    parsed.input = names[0];
    parsed.output = names[1];
    parsed.format = chosen != nullptr ? chosen : &FormatOfFileName(parsed.output);
    return parsed;
  }

 private:
  // Takes the option at argv[i], which must be --format with a known
  // format, into `chosen`, moving i past its value. False after reporting
  // why not.
  bool TakeFormat(int& i, const RowFormat*& chosen) {
    const char* arg = argv_[i];
    const char* value = nullptr;
    if (std::strcmp(arg, kFormatOption) == 0) {
      if (i + 1 == argc_) return Misused("option '--format' needs a value: tga or npy");
      value = argv_[++i];
    } else if (std::strncmp(arg, kFormatOption, kFormatOptionLength) == 0 &&
               arg[kFormatOptionLength] == '=') {
      value = arg + kFormatOptionLength + 1;
    } else {
      return Misused("unknown option '%s'", messages_.Shown(arg));
    }
    chosen = FormatNamed(value);
    if (chosen == nullptr)
      return Misused("unknown format '%s': choose tga or npy", messages_.Shown(value));
    return true;
  }

  // Reports a misused option. Always false.
  bool Misused(const char* format, const char* argument = "") {
    messages_.Complain(format, argument);
    messages_.Write(kTryHelp);
    return false;
  }

  static Arguments Ended(int status) {
    Arguments ended;
    ended.status = status;
    return ended;
  }

  Arguments Refused(const char* format, const char* argument) {
    messages_.Complain(format, argument);
    messages_.Write(kShortUsage);
    return Ended(kExitUsage);
  }

  int argc_;
  char** argv_;
  RunMessages& messages_;
};

}  // namespace

Arguments ParseArguments(int argc, char** argv, RunMessages& messages) {
  return Parser(argc, argv, messages).Parse();
}
