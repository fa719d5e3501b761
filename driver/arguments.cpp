/*
 * Turns mdctgram's command line into an Arguments value and prints its help, version and path-name
 * messages. Parser::Parse walks argv once: options go through TakeOption and the non-options
 * become INPUT and OUTPUT. It returns early for --help, --version or the first bad option, with
 * the status in Arguments. Reports go through RunMessages: a misused option ends with the pointer
 * to --help, and a wrong count of names ends with the short usage. The help text and every "choose
 * …" message share one list of paths from EveryPath and ListNames.
 */
#include "driver/arguments.h"

#include <cerrno>
#include <cstdio>

#include "platform/streams.h"

namespace {

// Printed at the top of --help and after each refusal of the names, where a pointer to --help
// alone would not show the expected shape.
constexpr const char* kShortUsage =
    "usage: mdctgram [--format tga|npy|stream] [--max-of K | --every K] [--path NAME]\n"
    "                [--channel K/N] [--frames COUNT] INPUT OUTPUT < samples.raw\n"
    "       mdctgram --help | --version\n";

// What --help prints after the short usage: a format, with this build's
// frame paths for its %s.
constexpr const char* kUsageDetails =
    "\n"
    "Reads raw signed 16-bit little-endian mono samples from standard input and\n"
    "writes their spectrogram to OUTPUT, one row per 400 samples, low\n"
    "frequencies on the left. OUTPUT.tga (any name but .npy) is an uncompressed\n"
    "8-bit TGA image, 1024 pixels wide; OUTPUT.npy (any case) is the deep\n"
    "output, a NumPy array of all 2048 coefficients' 16-bit deep levels per\n"
    "row. --format tga or --format npy chooses whatever the name. --format\n"
    "stream (never chosen by the name) is the deep levels for a program that\n"
    "reads them as they are made, from a pipe too: a 16-byte header (MDCTDEEP,\n"
    "version 1, 2048 cells a row), each pass's rows as soon as it has made\n"
    "them, then a 16-byte end mark (MDCTDONE, or MDCTSTOP when interrupted,\n"
    "and the row count); a stream without its end mark was cut.\n"
    "--max-of K makes each row the loudest cells of K consecutive frames\n"
    "(K = 1 ... 65536); --every K makes rows of frames 0, K, 2K, ... only,\n"
    "each the row of that frame, the frames between them not computed\n"
    "(K = 1 ... 65536). One run takes one of the two.\n"
    "--channel K/N reads N interleaved channels (N = 1 ... 64) and converts\n"
    "channel K (1 ... N) of them; a partial sample frame at the end is dropped.\n"
    "--frames COUNT reads at most COUNT sample frames (one sample of each\n"
    "channel), then ends as at the input's end: what follows is never read.\n"
    "The progress line's counts are of the samples converted: their bytes\n"
    "(2 a sample, of the one channel), hops, rows.\n"
    "--path NAME forces the frame path, as MDCTGRAM_PATH=NAME does, for\n"
    "benchmarks and bug reports (every path gives the same bytes; by default\n"
    "the fastest this processor runs): %s.\n"
    "INPUT names the source for the record and is not read; pass - as usual.\n"
    "OUTPUT - is standard output, which must be a regular file (an image unless\n"
    "--format npy), or for a stream a pipe too; a stream may also go to a FIFO,\n"
    "whose reader it waits for. -- ends the options, for names that start with -.\n"
    "\n"
    "  sox in.wav -t raw -e signed -b 16 -L -c 1 - | mdctgram - out.tga\n"
    "\n"
    "Exit status: 0 success, 1 input, output or length error, 2 wrong usage;\n"
    "130, 143 or 129 when interrupted (the output keeps every sample read).\n"
    "See mdctgram(1) for the formats, their scales and every message.\n";

// Written after every option report, including those that PathForName has already made.
constexpr const char* kTryHelp = "Try 'mdctgram --help'.\n";

constexpr const char* kFormatOption = "--format";
constexpr const char* kMaxOfOption = "--max-of";
constexpr const char* kEveryOption = "--every";
constexpr const char* kPathOption = "--path";
constexpr const char* kChannelOption = "--channel";
constexpr const char* kFramesOption = "--frames";

// The short form -h is accepted as well as --help.
bool IsHelp(const char* arg) {
  return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

// EveryPath keeps at most kMaxPaths - 1 built paths, so the definition's path always fits. The
// list of names is cut off at kNameListSize bytes, since snprintf truncates at the buffer's end.
constexpr int kMaxPaths = 16;
constexpr size_t kNameListSize = 160;

// The definition's path and those this build has, fastest first; their count.
int EveryPath(const FramePath* (&paths)[kMaxPaths]) {
  // Built paths keep the order BuiltPaths gives them, and the definition's path always comes last.
  int count = 0;
  for (const FramePath* path : BuiltPaths()) {
    if (count < kMaxPaths - 1) paths[count++] = path;
  }
  paths[count++] = &DefinitionPath();
  return count;
}

// The names of `paths` (only those this processor runs, if `runnable`) as
// "a, b or c".
void ListNames(const FramePath* const* paths, int count, bool runnable,
               char (&list)[kNameListSize]) {
  // Filtering comes first, so the separators go by what is actually listed. With three names a, b
  // and c the separators are "", ", " and " or ", which gives "a, b or c".
  const FramePath* listed[kMaxPaths];
  int listed_count = 0;
  for (int i = 0; i < count; ++i) {
    if (!runnable || paths[i]->processor_runs()) listed[listed_count++] = paths[i];
  }
  size_t used = 0;
  list[0] = '\0';
  for (int i = 0; i < listed_count && used < sizeof list; ++i) {
    const char* separator = i == 0 ? "" : (i == listed_count - 1 ? " or " : ", ");
    const int written =
        std::snprintf(list + used, sizeof list - used, "%s%s", separator, listed[i]->name);
    // snprintf returns the full length even when it truncates, so `used` can pass the buffer's
    // size, and the loop condition then stops any further writes.
    if (written > 0) used += static_cast<size_t>(written);
  }
}

// A lone "-" is not an option, so it stays a name for standard input or output.
bool IsOption(const char* arg) {
  return arg[0] == '-' && arg[1] != '\0';
}

// The status of what was printed to standard output: 1, after saying why,
// where it did not all get there.
int FinishStandardOutput(bool stdout_closed, RunMessages& messages) {
  const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  const int error = stdout_closed ? EBADF : errno;
  if (!stdout_closed && !failed) return kExitSuccess;
  messages.Complain("write error on standard output: %s", ErrorText(error));
  return kExitFailure;
}

class Parser {
 public:
  Parser(int argc, char** argv, RunMessages& messages)
      : argc_(argc), argv_(argv), messages_(messages) {}

  // Options and names may be mixed in any order. After "--", every argument is a name, even one
  // starting with '-'. --help and --version end the walk where they stand, so options before them
  // have already been checked and those after them never are.
  Arguments Parse() {
    const char* names[2] = {nullptr, nullptr};
    int count = 0;
    bool options_ended = false;
    const RowFormat* chosen = nullptr;
    FrameCounts counts;
    const FramePath* path = nullptr;
    ChannelChoice channel;
    for (int i = 1; i < argc_; ++i) {
      const char* arg = argv_[i];
      if (!options_ended && IsOption(arg)) {
        if (std::strcmp(arg, "--") == 0) {
          options_ended = true;
        } else if (IsHelp(arg)) {
          Arguments help;
          help.show_help = true;
          return help;
        } else if (std::strcmp(arg, "--version") == 0) {
          Arguments version;
          version.show_version = true;
          // Only a --path given before --version reaches the version line.
          version.path = path;
          return version;
        } else if (!TakeOption(i, chosen, counts, path, channel)) {
          return Ended(kExitUsage);
        }
        continue;
      }
      // A third name is refused as soon as it is seen, with the short usage.
      if (count == 2) return Refused("extra argument '%s'", messages_.Shown(arg));
      names[count++] = arg;
    }
    // The clash is checked only after the whole line, so each option's own value has already been
    // validated.
    if (counts.max_of_given && counts.every_given) {
      Misused("options '--max-of' and '--every' exclude each other: choose one");
      return Ended(kExitUsage);
    }
    if (count < 2) {
      return Refused("%s", count == 0 ? "missing INPUT and OUTPUT" : "missing OUTPUT");
    }
    Arguments parsed;
    parsed.input = names[0];
    parsed.output = names[1];
    // An explicit --format wins; otherwise OUTPUT's name decides.
    parsed.format = chosen != nullptr ? chosen : &FormatOfFileName(parsed.output);
    parsed.frames_per_row = counts.frames_per_row;
    parsed.frame_stride = counts.frame_stride;
    parsed.path = path;
    parsed.channel = channel;
    return parsed;
  }

 private:
  // --max-of's and --every's counts, and which of them were given.
  struct FrameCounts {
    // The defaults of 1 mean one frame per row and every frame computed, the same as --max-of 1 or
    // --every 1.
    uint32_t frames_per_row = 1;
    uint32_t frame_stride = 1;
    bool max_of_given = false;
    bool every_given = false;
  };

  // Takes the option at argv[i], which must be --format with a known
  // format (into `chosen`), --max-of or --every with a count of frames
  // (into `counts`) or --path with a path this processor runs (into
  // `path`) or --channel K/N or --frames COUNT (into `channel`), moving i
  // past its value. False after reporting why not.
  bool TakeOption(int& i, const RowFormat*& chosen, FrameCounts& counts, const FramePath*& path,
                  ChannelChoice& channel) {
    // In the separate-word form, the next argument is taken as the value even when it starts with
    // '-'. For example, "--format --help" asks for a format named "--help".
    const char* value = nullptr;
    if (IsOptionNamed(kFormatOption, i, value)) {
      if (value == nullptr) return Misused("option '--format' needs a value: %s", kFormatNames);
      chosen = FormatNamed(value);
      if (chosen == nullptr) {
        return Misused("unknown format '%s': choose %s", messages_.Shown(value), kFormatNames);
      }
      return true;
    }
    if (IsOptionNamed(kMaxOfOption, i, value)) {
      counts.max_of_given = true;
      return TakeFrameCount(kMaxOfOption, value, counts.frames_per_row);
    }
    if (IsOptionNamed(kEveryOption, i, value)) {
      counts.every_given = true;
      return TakeFrameCount(kEveryOption, value, counts.frame_stride);
    }
    if (IsOptionNamed(kPathOption, i, value)) {
      if (value == nullptr) return Misused("option '--path' needs a value: a frame path's name");
      path = PathForName(value, kPathOption, messages_);
      // PathForName has already complained, so only the pointer to --help is added here.
      if (path == nullptr) return Misused(nullptr);
      return true;
    }
    if (IsOptionNamed(kChannelOption, i, value)) return TakeChannel(value, channel);
    if (IsOptionNamed(kFramesOption, i, value)) return TakeFrameLimit(value, channel);
    // The message shows the whole argument, including any "=VALUE".
    return Misused("unknown option '%s'", messages_.Shown(argv_[i]));
  }

  // True if argv[i] is the option `name`, as "NAME VALUE" (moving i to the
  // value) or "NAME=VALUE"; `value` is then the value, or null where none
  // follows.
  bool IsOptionNamed(const char* name, int& i, const char*& value) const {
    const char* arg = argv_[i];
    const size_t length = std::strlen(name);
    if (std::strcmp(arg, name) == 0) {
      value = i + 1 < argc_ ? argv_[++i] : nullptr;
      return true;
    }
    if (std::strncmp(arg, name, length) == 0 && arg[length] == '=') {
      value = arg + length + 1;
      return true;
    }
    return false;
  }

  // The count of frames that the option `name` needs, from `value` (null:
  // none followed) into `count`. False after reporting why not.
  bool TakeFrameCount(const char* name, const char* value, uint32_t& count) {
    if (value == nullptr) {
      return Misused("option '%s' needs a value: a count of frames from 1 to %u", name,
                     kMaxFramesPerRow);
    }
    if (!ParseFrameCount(value, count)) {
      return Misused("option '%s' needs a count of frames from 1 to %u, not '%s'", name,
                     kMaxFramesPerRow, messages_.Shown(value));
    }
    return true;
  }

  // --channel's K/N from `value` (null: none followed) into `channel`.
  // False after reporting why not.
  bool TakeChannel(const char* value, ChannelChoice& channel) {
    if (value == nullptr) {
      return Misused("option '--channel' needs a value: K/N, channel K of N (1 ... %u)",
                     kMaxChannels);
    }
    // For "2/3", number is 2 and channels is 3, stored as channel index 1 of 3. "0/3", "4/3" and
    // "3/0" fail the range checks. "2/3/4" fails because the second parse runs to the string's end
    // and meets '/'.
    const char* slash = std::strchr(value, '/');
    uint64_t number = 0;
    uint64_t channels = 0;
    if (slash == nullptr || !ParseDecimal(value, slash, kMaxChannels, number) ||
        !ParseDecimal(slash + 1, nullptr, kMaxChannels, channels) || number == 0 ||
        number > channels) {
      return Misused("option '--channel' needs K/N, channel K of N (1 ... %u), not '%s'",
                     kMaxChannels, messages_.Shown(value));
    }
    // K is stored from zero, while the user gives it from one.
    channel.channel = static_cast<uint32_t>(number - 1);
    channel.channels = static_cast<uint32_t>(channels);
    channel.picked = true;
    return true;
  }

  // --frames's COUNT from `value` (null: none followed) into `channel`.
  // False after reporting why not.
  bool TakeFrameLimit(const char* value, ChannelChoice& channel) {
    if (value == nullptr) {
      return Misused("option '--frames' needs a value: a count of sample frames");
    }
    // Unlike the frame counts, zero is accepted here. The upper bound is kMaxSampleFrames.
    if (!ParseDecimal(value, nullptr, kMaxSampleFrames, channel.frame_limit)) {
      return Misused("option '--frames' needs a count of sample frames, not '%s'",
                     messages_.Shown(value));
    }
    channel.limited = true;
    return true;
  }

  // Decimal digits alone from `text` up to `end` (null: the string's end),
  // at most `largest`, into `number`.
  static bool ParseDecimal(const char* text, const char* end, uint64_t largest, uint64_t& number) {
    uint64_t parsed = 0;
    const char* c = text;
    for (; c != end && *c != '\0'; ++c) {
      if (*c < '0' || *c > '9') return false;
      parsed = parsed * 10 + static_cast<uint64_t>(*c - '0');
      if (parsed > largest) return false;
    }
    if (c == text) return false;
    number = parsed;
    return true;
  }

  // A count of frames: decimal digits alone, 1 ... kMaxFramesPerRow.
  static bool ParseFrameCount(const char* text, uint32_t& count) {
    uint64_t parsed = 0;
    if (!ParseDecimal(text, nullptr, kMaxFramesPerRow, parsed) || parsed == 0) return false;
    count = static_cast<uint32_t>(parsed);
    return true;
  }

  // Reports a misused option (a null format: already reported, but for the
  // pointer to --help). Always false.
  template <class... Arguments>
  bool Misused(const char* format, Arguments... arguments) {
    if (format == nullptr) {
      // Reported already.
    } else if constexpr (sizeof...(arguments) == 0) {
      // A message without arguments still goes through "%s", so a '%' in it is printed as is.
      messages_.Complain("%s", format);
    } else {
      messages_.Complain(format, arguments...);
    }
    messages_.Write(kTryHelp);
    return false;
  }

  static Arguments Ended(int status) {
    Arguments ended;
    ended.status = status;
    return ended;
  }

  // Used for mistakes in the names, not in the options, so it ends with the short usage instead of
  // kTryHelp.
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

// The help lists every path this build has, runnable or not, by filling kUsageDetails's single %s.
int PrintHelp(bool stdout_closed, RunMessages& messages) {
  const FramePath* paths[kMaxPaths];
  const int count = EveryPath(paths);
  char names[kNameListSize];
  ListNames(paths, count, false, names);
  std::fputs(kShortUsage, stdout);
  std::printf(kUsageDetails, names);
  return FinishStandardOutput(stdout_closed, messages);
}

int PrintVersion(const FramePath& path, bool stdout_closed, RunMessages& messages) {
  // MDCTGRAM_VERSION must be a string literal, since it is joined to the format at compile time.
  std::printf("mdctgram " MDCTGRAM_VERSION "\nframe path: %s\n", path.name);
  return FinishStandardOutput(stdout_closed, messages);
}

// The whole list is scanned, so if two paths share a name the later one wins. An unknown name is
// answered with every path's name. A known path that this processor cannot run is answered with
// only the runnable names. `origin` starts each message so that --path and MDCTGRAM_PATH can be
// told apart.
const FramePath* PathForName(const char* name, const char* origin, RunMessages& messages) {
  const FramePath* paths[kMaxPaths];
  const int count = EveryPath(paths);
  char names[kNameListSize];
  const FramePath* named = nullptr;
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(paths[i]->name, name) == 0) named = paths[i];
  }
  if (named == nullptr) {
    ListNames(paths, count, false, names);
    messages.Complain("%s: unknown frame path '%s': choose %s", origin, messages.Shown(name),
                      names);
    return nullptr;
  }
  if (named->processor_runs()) return named;
  ListNames(paths, count, true, names);
  messages.Complain(
      "%s: this processor cannot run the %s path, which needs instructions it lacks; "
      "it runs %s",
      origin, named->name, names);
  return nullptr;
}
