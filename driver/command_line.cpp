#include "driver/command_line.h"

#include <cstdlib>

#include "driver/channel_source.h"
#include "driver/converter.h"
#include "driver/messages.h"
#include "driver/open_output.h"
#include "driver/outcome.h"
#include "driver/standard_streams.h"
#include "platform/signals.h"
#include "platform/startup.h"
#include "platform/streams.h"

namespace {

// The state of one run: its messages and the record of the interrupt it
// caught, which the signal handlers write while the run has them.
class ProgramRun {
 public:
  ProgramRun() = default;
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;
  ~ProgramRun() { ReleaseSignalRecord(caught_signal); }

  RunMessages messages;
  SignalRecord caught_signal = 0;
};

// The path a run takes: `forced`, else --path's, else MDCTGRAM_PATH's (a
// set but empty variable counts as unset), else the fastest this processor
// runs. Null after reporting a variable that names no path it runs.
const FramePath* PathOfRun(const FramePath* forced, const Arguments& arguments,
                           RunMessages& messages) {
  if (forced != nullptr) return forced;
  if (arguments.path != nullptr) return arguments.path;
  const char* named = std::getenv(kPathVariable);
  if (named != nullptr && named[0] != '\0') return PathForName(named, kPathVariable, messages);
  return &FastestPath();
}

}  // namespace

int RunMdctgram(int argc, char** argv, const FramePath* forced_path) {
  ProgramRun run;
  const StandardStreamsAtStart streams = CheckStandardStreams();

  const Arguments arguments = ParseArguments(argc, argv, run.messages);
  if (arguments.status >= 0) return arguments.status;
  if (arguments.show_help) return PrintHelp(streams.stdout_closed, run.messages);
  const FramePath* path = PathOfRun(forced_path, arguments, run.messages);
  if (path == nullptr) return kExitUsage;
  if (arguments.show_version) return PrintVersion(*path, streams.stdout_closed, run.messages);
  run.messages.NameOutput(arguments.output, IsStandardOutput(arguments.output),
                          arguments.format->noun);

  if (streams.stdin_error != 0) {
    run.messages.Complain("standard input: %s", ErrorText(streams.stdin_error));
    return kExitFailure;
  }
  if (StdinIsTerminal()) {
    run.messages.Complain("standard input is a terminal; pipe raw 16-bit samples into it");
    return kExitFailure;
  }

  CatchSignals(run.caught_signal);
  // The frame tables are built here, once, before the first frame.
  static const FrameTables tables;
  static ConversionStorage storage;
  const ConversionSetup setup{
      *arguments.format, *path, tables, storage, arguments.frames_per_row, arguments.frame_stride};
  SetStdinBinaryMode();
  EnlargeStdinPipe();
  const FileIdentity input = OpenAndKeep(arguments.input);

  OutputFile output;
  if (!OpenOutput(output, arguments.output, *arguments.format, input, run.messages)) {
    // A stream's wait for its FIFO's reader ends at an interrupt.
    if (run.caught_signal != 0) EndBySignal(run.caught_signal);
    return kExitFailure;
  }
  // Standard error redirected into the output file would put text among the
  // rows: the run stays silent instead.
  if (output.IsSameFileAs(kStderrDescriptor)) run.messages.Silence();

  WarnedStdinSource standard_input(run.caught_signal, run.messages);
  // A channel of interleaved input, or a limit, is read through its own
  // buffer; otherwise the converter reads standard input itself.
  static ChannelStorage channel_storage;
  ChannelSource channel(standard_input, arguments.channel, channel_storage);
  ByteSource& samples =
      arguments.channel.TakesEverything() ? static_cast<ByteSource&>(standard_input) : channel;
  SystemClock clock;
  StandardErrorProgress progress;
  const ConversionResult result =
      ConvertSamples(setup, samples, output, clock, run.messages.enabled() ? &progress : nullptr,
                     run.caught_signal);
  const int status = ReportConversion(
      result, *arguments.format, arguments.frames_per_row * arguments.frame_stride, run.messages);
  if (result.stopped) EndBySignal(run.caught_signal);
  return status;
}
