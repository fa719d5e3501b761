// The real binary, run through the shell as a user would run it, or started
// by the test itself where the test paces its input and watches the run.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame/path.h"
#include "gtest/gtest.h"
#include "tests/test_support.h"

namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

std::vector<uint8_t> ReadBytes(const std::string& path) {
  const std::string text = ReadFileText(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mdctgram-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Runs `mdctgram ARGS` in the test folder, with `redirections` appended,
  // e.g. "< in.raw". `before` is put in front of the command, e.g. a pipe.
  Outcome Run(const std::string& args, const std::string& redirections,
              const std::string& before = "") {
    const std::string command = "cd '" + dir_ + "' && " + before + " '" MDCTGRAM_BINARY "' " +
                                args + " " + redirections + " >stdout.txt 2>stderr.txt";
    const int raw = std::system(("sh -c \"" + Escape(command) + "\"").c_str());
    Outcome outcome;
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    outcome.out = ReadFileText(Path("stdout.txt"));
    outcome.err = ReadFileText(Path("stderr.txt"));
    return outcome;
  }

  // Runs a shell command line in the test folder; MDCTGRAM stands for the binary.
  int RunShell(const std::string& command) {
    const std::string line =
        "cd '" + dir_ + "' && export MDCTGRAM='" MDCTGRAM_BINARY "' && " + command;
    const int raw = std::system(("sh -c \"" + Escape(line) + "\"").c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }

  static std::string Escape(const std::string& s) {
    std::string escaped;
    for (char c : s) {
      if (c == '"' || c == '\\' || c == '$' || c == '`') escaped += '\\';
      escaped += c;
    }
    return escaped;
  }

  // mdctgram ARGS, as a command for the runs the test starts itself.
  static std::vector<std::string> Converter(std::initializer_list<std::string> args) {
    std::vector<std::string> command = {MDCTGRAM_BINARY};
    command.insert(command.end(), args);
    return command;
  }

  std::string dir_;
};

// Runs that a test starts itself and watches through /proc. Every wait is
// for a state the test sees, looked for again and again until it holds; the
// bound only turns a run that never gets there into a failure instead of a
// hang. It is far beyond what any sound run takes on a loaded machine:
// nothing here judges how long a run takes.
constexpr std::chrono::seconds kPatience(60);

template <class Condition>
bool Eventually(Condition holds) {
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::string ProcessFile(pid_t pid, const char* name) {
  return ReadFileText("/proc/" + std::to_string(pid) + "/" + name);
}

// The scheduler's letter for a process: R running, S asleep in a wait that
// a signal ends, D in one it does not, T stopped, Z ended; '?' when there is
// no such process.
char ProcessState(pid_t pid) {
  const std::string stat = ProcessFile(pid, "stat");
  const size_t name_end = stat.rfind(')');  // the name may hold spaces and ')'
  return name_end == std::string::npos || name_end + 2 >= stat.size() ? '?' : stat[name_end + 2];
}

// The number after "NAME:" in a /proc/PID file ("status", "io"), read in
// `base`; UINT64_MAX when the file has no such line.
uint64_t ProcessField(pid_t pid, const char* file, const std::string& name, int base = 10) {
  const std::string text = "\n" + ProcessFile(pid, file);
  const size_t at = text.find("\n" + name + ":");
  if (at == std::string::npos) return UINT64_MAX;
  return std::strtoull(text.c_str() + at + name.size() + 2, nullptr, base);
}

// A signal sent to the process and not yet taken: neither acted on nor
// dropped as ignored.
bool SignalIsPending(pid_t pid, int signal) {
  const uint64_t bit = uint64_t{1} << (signal - 1);
  for (const char* set : {"ShdPnd", "SigPnd"}) {
    const uint64_t pending = ProcessField(pid, "status", set, 16);
    if (pending != UINT64_MAX && (pending & bit) != 0) return true;
  }
  return false;
}

// Starts `command` in `folder` with `input` and `error` as its standard input
// and error (and `output` as its standard output, unless it is -1),
// `environment` ("NAME=value") put in place of the same names in this
// process's, no signal blocked, and the interrupt signals and SIGPIPE at
// their default actions, or `ignored` ignored, as under nohup.
pid_t StartProgram(const std::string& folder, const std::vector<std::string>& command, int input,
                   int error, const std::vector<std::string>& environment = {}, int ignored = 0,
                   int output = -1) {
  std::vector<char*> arguments;
  arguments.reserve(command.size() + 1);
  for (const std::string& word : command) arguments.push_back(const_cast<char*>(word.c_str()));
  arguments.push_back(nullptr);
  std::vector<char*> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string entry = *variable;
    bool replaced = false;
    for (const std::string& own : environment) {
      replaced = replaced || entry.compare(0, own.find('=') + 1, own, 0, own.find('=') + 1) == 0;
    }
    if (!replaced) variables.push_back(*variable);
  }
  for (const std::string& own : environment) variables.push_back(const_cast<char*>(own.c_str()));
  variables.push_back(nullptr);

  const pid_t pid = fork();
  if (pid != 0) return pid;
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    ::signal(signal, signal == ignored ? SIG_IGN : SIG_DFL);
  }
  if (chdir(folder.c_str()) == 0 && dup2(input, STDIN_FILENO) >= 0 &&
      dup2(error, STDERR_FILENO) >= 0 && (output < 0 || dup2(output, STDOUT_FILENO) >= 0)) {
    execve(arguments[0], arguments.data(), variables.data());
  }
  _exit(127);
}

// Waits for the end of `pid`: its status as waitpid() gives it, or -1 for a
// run still going at the bound, which is killed then.
int AwaitEnd(pid_t pid) {
  if (pid <= 0) return -1;
  int status = 0;
  pid_t ended = 0;
  if (Eventually([&] { return (ended = waitpid(pid, &status, WNOHANG)) != 0; }) && ended == pid) {
    return status;
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// A run whose standard input is a pipe that the test holds and writes: the
// test paces the samples, sees when the run has taken every byte it was
// given and waits for more, and ends the input by closing its end.
class FedRun {
 public:
  // Standard error goes to `error`, a descriptor.
  FedRun(const std::string& folder, const std::vector<std::string>& command, int error,
         const std::vector<std::string>& environment = {}, int ignored = 0) {
    Start(folder, command, error, environment, ignored);
  }
  // Standard error goes to the file `error_file`, named from `folder`, and
  // standard output to `output` where it is not -1.
  FedRun(const std::string& folder, const std::vector<std::string>& command,
         const std::string& error_file, const std::vector<std::string>& environment = {},
         int ignored = 0, int output = -1) {
    const std::string path = error_file[0] == '/' ? error_file : folder + "/" + error_file;
    const int error = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (error < 0) return;
    Start(folder, command, error, environment, ignored, output);
    close(error);
  }
  FedRun(const FedRun&) = delete;
  FedRun& operator=(const FedRun&) = delete;
  ~FedRun() {
    EndInput();
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }

  // Writes bytes [from, to) of `bytes` in writes of `piece` bytes, waiting
  // for room in the pipe; false if the run stopped taking them.
  bool Feed(const std::vector<uint8_t>& bytes, size_t from, size_t to, size_t piece) {
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    for (size_t at = from; at < to;) {
      const ssize_t n = write(feed_, bytes.data() + at, std::min(piece, to - at));
      if (n > 0) {
        at += static_cast<size_t>(n);
        continue;
      }
      if (n == 0 || errno != EAGAIN || std::chrono::steady_clock::now() > give_up) return false;
      struct pollfd room = {feed_, POLLOUT, 0};
      poll(&room, 1, 100);
    }
    return true;
  }
  bool Feed(const std::vector<uint8_t>& bytes) { return Feed(bytes, 0, bytes.size(), 1 << 16); }

  // The run has read every byte written and waits for more: the pipe holds
  // nothing, and the process is asleep.
  bool WaitsForInput() const {
    int unread = -1;
    return pid_ > 0 && ioctl(feed_, FIONREAD, &unread) == 0 && unread == 0 &&
           ProcessState(pid_) == 'S';
  }
  bool AwaitWaitingForInput() const {
    return Eventually([this] { return WaitsForInput(); });
  }

  // Sends `signal` and waits until the run has taken it: acted on it, or
  // dropped it as ignored.
  bool Signal(int signal) const {
    return pid_ > 0 && kill(pid_, signal) == 0 && Eventually([&] {
             const char state = ProcessState(pid_);
             return state == 'Z' || state == '?' || !SignalIsPending(pid_, signal);
           });
  }

  void EndInput() {
    if (feed_ >= 0) close(feed_);
    feed_ = -1;
  }

  // The run's status as waitpid() gives it, or -1 for a run still going at
  // the bound.
  int AwaitEnd() {
    ended_ = true;
    return ::AwaitEnd(pid_);
  }

 private:
  void Start(const std::string& folder, const std::vector<std::string>& command, int error,
             const std::vector<std::string>& environment, int ignored, int output = -1) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    feed_ = ends[1];
    // Writes that would wait return, so that a run that stops reading cannot
    // hang the test: Feed waits for room, within the bound.
    fcntl(feed_, F_SETFL, O_NONBLOCK);
    // A run that stops taking samples fails the test, not the test program.
    signal(SIGPIPE, SIG_IGN);
    pid_ = StartProgram(folder, command, ends[0], error, environment, ignored, output);
    close(ends[0]);
  }

  pid_t pid_ = -1;
  int feed_ = -1;  // the pipe's end the test writes, -1 once closed
  bool ended_ = false;
};

// What a run waiting for input would change if it did not wait but polled
// or napped: the reads it has made (all of them, failed ones too), and the
// times it has gone to sleep.
struct WaitCounts {
  uint64_t reads;
  uint64_t sleeps;
  bool operator==(const WaitCounts& other) const {
    return reads == other.reads && sleeps == other.sleeps;
  }
};

WaitCounts CountsOf(pid_t pid) {
  return {ProcessField(pid, "io", "syscr"), ProcessField(pid, "status", "voluntary_ctxt_switches")};
}

// The text after the last carriage return: the final progress line, or the
// message lines after it.
std::string LastProgressLine(const std::string& err) {
  const size_t end = err.rfind('\r');
  if (end == std::string::npos) return "";
  const size_t start = err.rfind('\r', end - 1);
  return err.substr(start == std::string::npos || end == 0 ? 0 : start + 1,
                    end - (start == std::string::npos || end == 0 ? 0 : start + 1));
}

TEST_F(ProgramTest, LengthTable) {
  const struct {
    size_t bytes;
    size_t rows;
    const char* last_line;
  } cases[] = {{0, 0, "0 0 0"},
               {1, 0, "1 0 0"},
               {2, 1, "2 0 1"},
               {3, 1, "3 0 1"},
               {800, 1, "800 1 1"},
               {802, 2, "802 1 2"},
               {131072, 164, "131072 163 164"},
               {131073, 164, "131073 163 164"},
               {254272, 318, "254272 317 318"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::vector<uint8_t> input = SignalBytes(c.bytes, 9);
    WriteBytes(Path("in.raw"), input);
    const Outcome outcome = Run("- out.tga", "< in.raw");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    const std::vector<uint8_t> file = ReadBytes(Path("out.tga"));
    ASSERT_EQ(TgaImageRows(file), static_cast<long>(c.rows));
    EXPECT_EQ(ImageBody(file), ExpectedBody(input));
    EXPECT_EQ(LastProgressLine(outcome.err), c.last_line);
    EXPECT_EQ(outcome.err.back(), '\r');
    EXPECT_EQ(outcome.out, "");
  }
}

// Interleaved 16-bit samples of `channels` channels, `frames` sample
// frames, then `extra` bytes more.
std::vector<uint8_t> InterleavedBytes(uint32_t channels, size_t frames, size_t extra,
                                      uint32_t seed) {
  return SignalBytes(frames * channels * 2 + extra, seed);
}

// A channel picked out of interleaved input converts to the bytes of that
// channel extracted beforehand by sox, piped in alone: several channel
// counts and channels, lengths that are not whole hops or whole buffers of
// the interleaved input, and partial sample frames at the end (dropped, as
// sox drops them). The progress line counts the channel's samples.
TEST_F(ProgramTest, ChannelOfInterleavedInputTable) {
  if (RunShell("command -v sox >/dev/null") != 0) GTEST_SKIP() << "no sox";
  const struct {
    uint32_t channels;
    uint32_t channel;  // 1-based
    size_t frames;
    size_t extra;  // bytes of a partial last sample frame
  } cases[] = {{1, 1, 5001, 1},   {2, 1, 1, 0},       {2, 2, 4095, 0},  {2, 2, 200001, 3},
               {3, 2, 70001, 5},  {3, 3, 65536, 1},   {5, 1, 12345, 8}, {6, 6, 30000, 11},
               {64, 64, 3001, 0}, {64, 17, 2049, 127}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.channel) + "/" + std::to_string(c.channels) + " " +
                 std::to_string(c.frames) + "+" + std::to_string(c.extra));
    WriteBytes(Path("in.raw"), InterleavedBytes(c.channels, c.frames, c.extra, c.channels));
    const std::string raw = "-t raw -e signed -b 16 -L -r 44100 ";
    ASSERT_EQ(RunShell("sox -V1 " + raw + "-c " + std::to_string(c.channels) + " in.raw " + raw +
                       "-c 1 one.raw remix " + std::to_string(c.channel)),
              0);
    ASSERT_EQ(ReadBytes(Path("one.raw")).size(), c.frames * 2);
    ASSERT_EQ(Run("- mono.npy", "< one.raw").status, 0);
    const std::string choice = std::to_string(c.channel) + "/" + std::to_string(c.channels);
    const Outcome outcome = Run("--channel " + choice + " - picked.npy", "< in.raw");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(ReadBytes(Path("picked.npy")), ReadBytes(Path("mono.npy")));
    const size_t rows = (c.frames + 399) / 400;
    EXPECT_EQ(LastProgressLine(outcome.err), std::to_string(c.frames * 2) + " " +
                                                 std::to_string(c.frames / 400) + " " +
                                                 std::to_string(rows));
  }
}

// --frames reads that many sample frames and not one byte more: the rest of
// a regular file is still there for the next reader of the same open file
// (a WAV file's chunks after its samples). With fewer frames in the input
// it ends where the input ends.
TEST_F(ProgramTest, FrameLimitTable) {
  const struct {
    const char* options;
    uint32_t channels;
    uint32_t channel;  // 0-based
    size_t frames;     // in the input
    size_t extra;      // bytes after them
    size_t limit;
    size_t taken;  // frames converted
  } cases[] = {{"--frames 10000", 1, 0, 10000, 777, 10000, 10000},
               {"--frames=4001", 1, 0, 9000, 0, 4001, 4001},
               {"--channel 2/2 --frames 70001", 2, 1, 70001, 36, 70001, 70001},
               {"--frames 65537 --channel 1/2", 2, 0, 100000, 0, 65537, 65537},
               {"--channel 3/3 --frames 0", 3, 2, 500, 12, 0, 0},
               {"--channel 1/3 --frames 600", 3, 0, 500, 5, 600, 500},
               {"--channel 1/1 --frames 7", 1, 0, 8, 1, 7, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const std::vector<uint8_t> input = InterleavedBytes(c.channels, c.frames, c.extra, 3);
    WriteBytes(Path("in.raw"), input);
    std::vector<uint8_t> channel;
    for (size_t f = 0; f < c.taken; ++f) {
      const size_t at = (f * c.channels + c.channel) * 2;
      channel.insert(channel.end(), input.begin() + static_cast<long>(at),
                     input.begin() + static_cast<long>(at) + 2);
    }
    WriteBytes(Path("one.raw"), channel);
    ASSERT_EQ(Run("- mono.npy", "< one.raw").status, 0);
    ASSERT_EQ(RunShell("{ \"$MDCTGRAM\" " + std::string(c.options) +
                       " - limited.npy 2>err.txt; cat > rest.raw; } < in.raw"),
              0)
        << ReadFileText(Path("err.txt"));
    EXPECT_EQ(ReadBytes(Path("limited.npy")), ReadBytes(Path("mono.npy")));
    const size_t read = c.limit <= c.frames ? c.limit * c.channels * 2 : input.size();
    const std::vector<uint8_t> rest(input.begin() + static_cast<long>(read), input.end());
    EXPECT_EQ(ReadBytes(Path("rest.raw")), rest);
    EXPECT_EQ(LastProgressLine(ReadFileText(Path("err.txt"))),
              std::to_string(c.taken * 2) + " " + std::to_string(c.taken / 400) + " " +
                  std::to_string((c.taken + 399) / 400));
  }
}

// Small writes and a pause that the run waits through make the reads come
// back short: 5000 bytes in writes of 1000, taken before the rest comes in
// writes of 777.
TEST_F(ProgramTest, PipeDeliveringSmallPiecesGivesTheSameFileAsARegularFile) {
  const std::vector<uint8_t> input = SignalBytes(300001, 5);
  WriteBytes(Path("in.raw"), input);
  ASSERT_EQ(Run("- whole.tga", "< in.raw").status, 0);
  FedRun run(dir_, Converter({"-", "piped.tga"}), "stderr.txt");
  ASSERT_TRUE(run.Feed(input, 0, 5000, 1000));
  ASSERT_TRUE(run.AwaitWaitingForInput()) << "never took the first 5000 bytes and waited";
  ASSERT_TRUE(run.Feed(input, 5000, input.size(), 777));
  run.EndInput();
  const int status = run.AwaitEnd();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << status << " " << ReadFileText(Path("stderr.txt"));
  EXPECT_EQ(ReadBytes(Path("piped.tga")), ReadBytes(Path("whole.tga")));
}

TEST_F(ProgramTest, UsageErrorsAndHelp) {
  const std::string short_usage =
      "usage: mdctgram [--format tga|npy|stream] [--max-of K | --every K] [--path NAME]\n"
      "                [--channel K/N] [--frames COUNT] INPUT OUTPUT < samples.raw\n"
      "       mdctgram --help | --version\n";
  const std::string channel = "mdctgram: option '--channel' needs K/N, channel K of N (1 ... 64)";
  const std::string frames = "mdctgram: option '--frames' needs a count of sample frames";
  const std::string try_help = "Try 'mdctgram --help'.\n";
  const std::string max_of = "mdctgram: option '--max-of' needs a count of frames from 1 to 65536";
  const std::string every = "mdctgram: option '--every' needs a count of frames from 1 to 65536";
  const std::string both =
      "mdctgram: options '--max-of' and '--every' exclude each other: choose one\n";
  const struct {
    const char* args;
    int status;
    std::string err;  // empty: the usage on standard output
  } cases[] = {
      {"", 2, "mdctgram: missing INPUT and OUTPUT\n" + short_usage},
      {"- ", 2, "mdctgram: missing OUTPUT\n" + short_usage},
      {"- a.tga b.tga", 2, "mdctgram: extra argument 'b.tga'\n" + short_usage},
      {"--bogus a.tga", 2, "mdctgram: unknown option '--bogus'\n" + try_help},
      {"- -x a.tga", 2, "mdctgram: unknown option '-x'\n" + try_help},
      {"- a.tga -- b.tga", 2, "mdctgram: extra argument 'b.tga'\n" + short_usage},
      {"--format png - a.tga", 2,
       "mdctgram: unknown format 'png': choose tga, npy or stream\n" + try_help},
      {"--format=png - a.tga", 2,
       "mdctgram: unknown format 'png': choose tga, npy or stream\n" + try_help},
      {"--format= - a.tga", 2,
       "mdctgram: unknown format '': choose tga, npy or stream\n" + try_help},
      {"- a.tga --format", 2,
       "mdctgram: option '--format' needs a value: tga, npy or stream\n" + try_help},
      {"--formats npy - a.tga", 2, "mdctgram: unknown option '--formats'\n" + try_help},
      {"--max-of 0 - a.tga", 2, max_of + ", not '0'\n" + try_help},
      {"--max-of=65537 - a.tga", 2, max_of + ", not '65537'\n" + try_help},
      {"--max-of -3 - a.tga", 2, max_of + ", not '-3'\n" + try_help},
      {"--max-of 2x - a.tga", 2, max_of + ", not '2x'\n" + try_help},
      {"- a.tga --max-of", 2,
       "mdctgram: option '--max-of' needs a value: a count of frames from 1 to 65536\n" + try_help},
      {"--every 0 - a.tga", 2, every + ", not '0'\n" + try_help},
      {"--every=65537 - a.tga", 2, every + ", not '65537'\n" + try_help},
      {"--every 8k - a.tga", 2, every + ", not '8k'\n" + try_help},
      {"- a.tga --every", 2,
       "mdctgram: option '--every' needs a value: a count of frames from 1 to 65536\n" + try_help},
      {"--every 8 --max-of 2 - a.tga", 2, both + try_help},
      {"--max-of=1 - a.tga --every=1", 2, both + try_help},
      {"--channel 0/2 - a.tga", 2, channel + ", not '0/2'\n" + try_help},
      {"--channel 3/2 - a.tga", 2, channel + ", not '3/2'\n" + try_help},
      {"--channel=1/65 - a.tga", 2, channel + ", not '1/65'\n" + try_help},
      {"--channel 1/0 - a.tga", 2, channel + ", not '1/0'\n" + try_help},
      {"--channel 2 - a.tga", 2, channel + ", not '2'\n" + try_help},
      {"--channel /2 - a.tga", 2, channel + ", not '/2'\n" + try_help},
      {"--channel 1/ - a.tga", 2, channel + ", not '1/'\n" + try_help},
      {"--channel 1/2/3 - a.tga", 2, channel + ", not '1/2/3'\n" + try_help},
      {"--channel -1/2 - a.tga", 2, channel + ", not '-1/2'\n" + try_help},
      {"- a.tga --channel", 2,
       "mdctgram: option '--channel' needs a value: K/N, channel K of N (1 ... 64)\n" + try_help},
      {"--frames -1 - a.tga", 2, frames + ", not '-1'\n" + try_help},
      {"--frames= - a.tga", 2, frames + ", not ''\n" + try_help},
      {"--frames 1e6 - a.tga", 2, frames + ", not '1e6'\n" + try_help},
      {"--frames 99999999999999999999 - a.tga", 2,
       frames + ", not '99999999999999999999'\n" + try_help},
      {"- a.tga --frames", 2,
       "mdctgram: option '--frames' needs a value: a count of sample frames\n" + try_help},
      {"--help", 0, ""},
      {"-h", 0, ""},
      {"- a.tga --help", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome outcome = Run(c.args, "< /dev/null");
    EXPECT_EQ(outcome.status, c.status);
    if (c.err.empty()) {
      EXPECT_EQ(outcome.out.rfind(short_usage, 0), 0u) << outcome.out;
      EXPECT_EQ(outcome.err, "");
    } else {
      EXPECT_EQ(outcome.err, c.err);
      EXPECT_EQ(outcome.out, "");
    }
    EXPECT_NE(access(Path("a.tga").c_str(), F_OK), 0) << "wrote an image anyway";
    EXPECT_NE(access(Path("b.tga").c_str(), F_OK), 0) << "wrote an image anyway";
  }
}

// After "--" a name that starts with '-' is a name.
TEST_F(ProgramTest, DoubleDashEndsTheOptions) {
  const std::vector<uint8_t> input = SignalBytes(5000, 2);
  WriteBytes(Path("in.raw"), input);
  const Outcome outcome = Run("-- - -odd-name.tga", "< in.raw");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(ImageBody(ReadBytes(Path("-odd-name.tga"))), ExpectedBody(input));
}

// OUTPUT "-" is standard output, when that is a regular file whose start the
// header can be rewritten at.
TEST_F(ProgramTest, StandardOutputAsTheImage) {
  const std::vector<uint8_t> input = SignalBytes(300001, 6);
  WriteBytes(Path("in.raw"), input);
  const std::string refused = "mdctgram: cannot write the image to standard output: ";
  const std::string not_repositionable =
      refused + "it cannot be repositioned to fill in its height (a pipe or terminal?)\n";
  const struct {
    const char* standard_output;
    int status;
    std::string message;
  } cases[] = {
      {"> out.tga", 0, ""},
      {"| cat > out.tga", 1, not_repositionable},
      {"> /dev/null", 1, not_repositionable},
      {">> out.tga", 1,
       refused + "it is open for appending only (>>), so its height cannot be filled in\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.standard_output);
    unlink(Path("out.tga").c_str());
    RunShell(std::string("{ \"$MDCTGRAM\" - - < in.raw 2>stderr.txt; echo $? > status.txt; } ") +
             c.standard_output);
    const std::string err = ReadFileText(Path("stderr.txt"));
    EXPECT_EQ(ReadFileText(Path("status.txt")), std::to_string(c.status) + "\n");
    const std::vector<uint8_t> file = ReadBytes(Path("out.tga"));
    if (c.status == 0) {
      EXPECT_EQ(ImageBody(file), ExpectedBody(input));
      EXPECT_EQ(TgaImageRows(file), 375);
    } else {
      EXPECT_EQ(err, c.message);
      EXPECT_TRUE(file.empty());
    }
  }
}

TEST_F(ProgramTest, VersionGoesToStandardOutput) {
  const Outcome outcome = Run("--version", "< /dev/null");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out,
            std::string("mdctgram " MDCTGRAM_VERSION "\nframe path: ") + FastestPath().name + "\n");
  EXPECT_EQ(outcome.err, "");
}

// Text for standard output that does not get there fails the run with the
// reason, as coreutils' --help does; a closed standard output counts, though
// the run puts /dev/null in its place.
TEST_F(ProgramTest, HelpAndVersionThatCannotBeWrittenFail) {
  const struct {
    const char* args;
    const char* standard_output;
    int status;
    std::string err;
  } cases[] = {
      {"--help", ">&-", 1, "mdctgram: write error on standard output: Bad file descriptor\n"},
      {"--version", ">&-", 1, "mdctgram: write error on standard output: Bad file descriptor\n"},
      {"--help", "> /dev/full", 1,
       "mdctgram: write error on standard output: No space left on device\n"},
      {"--version", "> /dev/full", 1,
       "mdctgram: write error on standard output: No space left on device\n"},
      {"--help", "> /dev/null", 0, ""},
      {"--version", "> /dev/null", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.args) + " " + c.standard_output);
    const int status = RunShell(std::string("\"$MDCTGRAM\" ") + c.args + " < /dev/null " +
                                c.standard_output + " 2>stderr.txt");
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(ReadFileText(Path("stderr.txt")), c.err);
  }
}

// --path, else MDCTGRAM_PATH (set and not empty), else the processor's
// choice; --version names the path a conversion would take.
TEST_F(ProgramTest, PathIsForcedByOptionOrEnvironment) {
  std::string names;  // "avx512, avx2, scalar or definition"
  int count = 0;
  for (const FramePath* path : BuiltPaths()) {
    names += std::string(count++ == 0 ? "" : ", ") + path->name;
  }
  names += std::string(" or ") + DefinitionPath().name;
  const std::string fastest = FastestPath().name;
  const std::string try_help = "Try 'mdctgram --help'.\n";
  const struct {
    const char* environment;
    const char* args;
    int status;
    std::string out_or_err;  // the path --version names, or the message
  } cases[] = {
      {"", "--version", 0, fastest},
      {"MDCTGRAM_PATH=scalar", "--version", 0, "scalar"},
      {"MDCTGRAM_PATH=definition", "--version", 0, "definition"},
      {"MDCTGRAM_PATH=", "--version", 0, fastest},
      {"MDCTGRAM_PATH=scalar", "--path definition --version", 0, "definition"},
      {"MDCTGRAM_PATH=bogus", "--path=scalar --version", 0, "scalar"},
      {"MDCTGRAM_PATH=bogus", "--version", 2,
       "mdctgram: MDCTGRAM_PATH: unknown frame path 'bogus': choose " + names + "\n"},
      {"MDCTGRAM_PATH=bogus", "- a.tga", 2,
       "mdctgram: MDCTGRAM_PATH: unknown frame path 'bogus': choose " + names + "\n"},
      {"", "--path SCALAR - a.tga", 2,
       "mdctgram: --path: unknown frame path 'SCALAR': choose " + names + "\n" + try_help},
      {"", "- a.tga --path", 2,
       "mdctgram: option '--path' needs a value: a frame path's name\n" + try_help},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.environment) + " " + c.args);
    const Outcome outcome = Run(c.args, "< /dev/null", std::string("env ") + c.environment);
    EXPECT_EQ(outcome.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(outcome.out, "mdctgram " MDCTGRAM_VERSION "\nframe path: " + c.out_or_err + "\n");
      EXPECT_EQ(outcome.err, "");
    } else {
      EXPECT_EQ(outcome.err, c.out_or_err);
      EXPECT_EQ(outcome.out, "");
    }
    EXPECT_NE(access(Path("a.tga").c_str(), F_OK), 0) << "wrote an image anyway";
  }
}

// Every path the processor runs gives the image's bytes through --path; one
// it cannot run is refused before anything is written.
TEST_F(ProgramTest, ForcedPathConvertsOrIsRefused) {
  const std::vector<uint8_t> input = SignalBytes(40001, 3);
  WriteBytes(Path("in.raw"), input);
  std::vector<const FramePath*> paths(BuiltPaths().begin(), BuiltPaths().end());
  paths.push_back(&DefinitionPath());
  for (const FramePath* path : paths) {
    SCOPED_TRACE(path->name);
    unlink(Path("out.tga").c_str());
    const Outcome outcome = Run(std::string("--path ") + path->name + " - out.tga", "< in.raw");
    if (path->processor_runs()) {
      EXPECT_EQ(outcome.status, 0) << outcome.err;
      EXPECT_EQ(ImageBody(ReadBytes(Path("out.tga"))), ExpectedBody(input));
    } else {
      EXPECT_EQ(outcome.status, 2);
      EXPECT_EQ(outcome.err.rfind(std::string("mdctgram: --path: this processor cannot run the ") +
                                      path->name + " path",
                                  0),
                0u)
          << outcome.err;
      EXPECT_NE(access(Path("out.tga").c_str(), F_OK), 0);
    }
  }
}

TEST_F(ProgramTest, OutputThatCannotBeCreatedIsReportedBeforeReading) {
  const Outcome outcome = Run("- no/such/folder/out.tga", "< /dev/zero");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "mdctgram: cannot create no/such/folder/out.tga: No such file or directory\n");
}

TEST_F(ProgramTest, OutputThatCannotBeRepositionedIsRefused) {
  WriteBytes(Path("in.raw"), SignalBytes(10000));
  RunShell(
      "{ \"$MDCTGRAM\" - /dev/stdout < in.raw 2>stderr.txt; echo $? > status.txt; }"
      " | cat > piped.tga");
  EXPECT_EQ(ReadFileText(Path("status.txt")), "1\n");
  const std::string err = ReadFileText(Path("stderr.txt"));
  EXPECT_EQ(err,
            "mdctgram: cannot write the image to /dev/stdout: it cannot be repositioned to fill "
            "in its height (a pipe or terminal?)\n");
  EXPECT_EQ(ReadBytes(Path("piped.tga")).size(), 0u);
}

TEST_F(ProgramTest, TerminalAsStandardInputIsRefused) {
  if (RunShell("command -v script >/dev/null") != 0) GTEST_SKIP() << "no script(1)";
  // script(1) runs the command on a pseudo-terminal.
  RunShell(
      "script -qec '\"$MDCTGRAM\" - out.tga; echo status=$?' /dev/null < /dev/null > tty.txt 2>&1");
  const std::string seen = ReadFileText(Path("tty.txt"));
  EXPECT_NE(seen.find("mdctgram: standard input is a terminal"), std::string::npos) << seen;
  EXPECT_NE(seen.find("status=1"), std::string::npos) << seen;
  EXPECT_NE(access(Path("out.tga").c_str(), F_OK), 0) << "created the output anyway";
}

// Three counts, one space between them, and a carriage return.
bool IsProgressLine(const std::string& text) {
  int counts = 0;
  bool in_count = false;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      counts += in_count ? 0 : 1;
      in_count = true;
    } else if (text[i] == ' ' && in_count) {
      in_count = false;
    } else {
      return false;
    }
  }
  return counts == 3 && in_count && text.back() == '\r';
}

// On a terminal the last progress line ends with a newline, so that the
// shell's prompt starts below it; the earlier lines keep overwriting each
// other. (The terminal shows each newline as "\r\n".) The first full pass
// is always reported; the second only when it ends half a second or more
// after the first report, as it may on a loaded machine.
TEST_F(ProgramTest, LastProgressLineOnATerminalEndsTheLine) {
  if (RunShell("command -v script >/dev/null") != 0) GTEST_SKIP() << "no script(1)";
  WriteBytes(Path("in.raw"), SignalBytes(300001, 3));
  RunShell(
      "script -qec '\"$MDCTGRAM\" - out.tga < in.raw; echo status=$?' /dev/null < /dev/null"
      " > tty.txt 2>&1");
  const std::string seen = ReadFileText(Path("tty.txt"));
  const std::string first = "131072 163 154\r";
  const std::string last = "300001 375 375\r\nstatus=0\r\n";
  ASSERT_GE(seen.size(), first.size() + last.size()) << seen;
  EXPECT_EQ(seen.substr(0, first.size()), first) << seen;
  EXPECT_EQ(seen.substr(seen.size() - last.size()), last) << seen;
  const std::string between = seen.substr(first.size(), seen.size() - first.size() - last.size());
  EXPECT_TRUE(between.empty() || IsProgressLine(between)) << seen;
}

// A background job writing to a terminal set to stop background writers
// (stty tostop) would be stopped at its first progress line: the report is
// dropped instead and the run goes on to the end. The script waits until
// the run has ended or stopped (its state in /proc: Z, gone, or T, not t,
// which LeakSanitizer's check at the end shows); a stopped run, or one
// still going after a minute, is killed (status 137).
TEST_F(ProgramTest, TerminalThatStopsBackgroundWritersStopsNothing) {
  if (RunShell("command -v script >/dev/null && command -v bash >/dev/null") != 0) {
    GTEST_SKIP() << "no script(1) or bash";
  }
  WriteBytes(Path("in.raw"), SignalBytes(300001, 3));
  ASSERT_EQ(Run("- reference.tga", "< in.raw").status, 0);
  RunShell(
      "script -qec \"bash -c 'stty tostop; set -m; \\\"$MDCTGRAM\\\" - out.tga < in.raw 2>/dev/tty "
      "&"
      " pid=\\$!; for i in \\$(seq 600); do s=; read -r _ _ s _ < /proc/\\$pid/stat;"
      " case x\\$s in xT|xZ|xX|x) break;; esac; sleep 0.1; done 2>/dev/null;"
      " kill -KILL \\$pid 2>/dev/null; wait \\$pid; echo status=\\$? > status.txt'\" /dev/null"
      " < /dev/null > tty.txt 2>&1");
  EXPECT_EQ(ReadFileText(Path("status.txt")), "status=0\n") << ReadFileText(Path("tty.txt"));
  EXPECT_EQ(ReadBytes(Path("out.tga")), ReadBytes(Path("reference.tga")));
}

TEST_F(ProgramTest, FirstArgumentIsNotReadFrom) {
  WriteBytes(Path("in.raw"), SignalBytes(5000, 2));
  WriteBytes(Path("other.raw"), SignalBytes(9000, 3));
  ASSERT_EQ(Run("- a.tga", "< in.raw").status, 0);
  ASSERT_EQ(Run("other.raw b.tga", "< in.raw").status, 0);
  ASSERT_EQ(Run("no-such-file c.tga", "< in.raw").status, 0);
  EXPECT_EQ(ReadBytes(Path("a.tga")), ReadBytes(Path("b.tga")));
  EXPECT_EQ(ReadBytes(Path("a.tga")), ReadBytes(Path("c.tga")));
}

}  // namespace

// The fault matrix: each row asserts the status, the one message line that
// names the cause, and what the output file holds afterwards (nothing, or a
// valid image whose header matches its rows).
namespace {

// Standard error after the progress lines: exactly one message line.
std::string MessageAfterProgress(const std::string& err) {
  const size_t cr = err.rfind('\r');
  const std::string tail = cr == std::string::npos ? err : err.substr(cr + 1);
  return tail.empty() || tail[0] != '\n' ? tail : tail.substr(1);
}

bool IsOneLine(const std::string& text) {
  return !text.empty() && text.back() == '\n' && text.find('\n') == text.size() - 1;
}

TEST_F(ProgramTest, OutputThatIsAFolderIsRefused) {
  mkdir(Path("out.tga").c_str(), 0755);
  const Outcome outcome = Run("- out.tga", "< /dev/zero");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "mdctgram: cannot create out.tga: Is a directory\n");
}

// Root may write anywhere, so as root (CI) the program runs as nobody here.
TEST_F(ProgramTest, OutputWithoutWritePermissionIsRefused) {
  std::string as_user;
  if (geteuid() == 0) {
    if (RunShell("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "root without setpriv";
    chmod(dir_.c_str(), 0755);
    as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups";
  }
  WriteBytes(Path("out.tga"), {1, 2, 3});
  chmod(Path("out.tga").c_str(), 0444);
  const Outcome outcome = Run("- out.tga", "< /dev/zero", as_user);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "mdctgram: cannot create out.tga: Permission denied\n");
  EXPECT_EQ(ReadBytes(Path("out.tga")), (std::vector<uint8_t>{1, 2, 3}));
}

// Past the limit the write fails with EFBIG, whether SIGXFSZ keeps its
// default action (which would kill the process) or is ignored.
TEST_F(ProgramTest, FileSizeLimitPartWayLeavesTheWholeRows) {
  const std::vector<uint8_t> input = SignalBytes(400000, 6);  // 500 rows, 512 KiB
  WriteBytes(Path("in.raw"), input);
  const std::vector<uint8_t> expected = ExpectedBody(input);
  for (const char* signal_setup : {"", "trap '' XFSZ;"}) {
    SCOPED_TRACE(signal_setup);
    // The limit is 200 blocks of 512 or 1024 bytes, depending on the shell.
    const int status = RunShell(std::string(signal_setup) +
                                " ulimit -f 200; \"$MDCTGRAM\" - out.tga < in.raw 2>stderr.txt");
    EXPECT_EQ(status, 1);
    const std::string err = ReadFileText(Path("stderr.txt"));
    const std::vector<uint8_t> file = ReadBytes(Path("out.tga"));
    const long rows = TgaImageRows(file);
    EXPECT_EQ(MessageAfterProgress(err),
              "mdctgram: error writing out.tga: File too large; it holds " + std::to_string(rows) +
                  " rows\n")
        << err;
    EXPECT_GT(rows, 90);
    EXPECT_LT(rows, 500);
    EXPECT_TRUE(BodyStartsLike(file, expected));
  }
}

TEST_F(ProgramTest, FullDeviceLeavesNothing) {
  WriteBytes(Path("in.raw"), SignalBytes(1000));
  const Outcome outcome = Run("- /dev/full", "< in.raw");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(MessageAfterProgress(outcome.err),
            "mdctgram: error writing /dev/full: No space left on device; it holds 0 rows\n");
}

TEST_F(ProgramTest, OneByteAtATimeAndAHalfSampleAtTheEnd) {
  const std::vector<uint8_t> input = SignalBytes(3001, 7);  // ends in the middle of a sample
  WriteBytes(Path("in.raw"), input);
  const Outcome piped = Run("- piped.tga", "", "dd if=in.raw bs=1 status=none |");
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(LastProgressLine(piped.err), "3001 3 4");
  const std::vector<uint8_t> file = ReadBytes(Path("piped.tga"));
  EXPECT_EQ(TgaImageRows(file), 4);
  EXPECT_EQ(ImageBody(file), ExpectedBody(input));
}

TEST_F(ProgramTest, StandardInputErrorsAreOneLineEach) {
  mkdir(Path("folder").c_str(), 0755);
  const struct {
    const char* redirection;
    const char* message;
    bool creates_image;
  } cases[] = {
      {"< folder",
       "mdctgram: error reading standard input: Is a directory; out.tga holds the 0 rows made "
       "before it\n",
       true},
      {"<&-", "mdctgram: standard input: Bad file descriptor\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.redirection);
    unlink(Path("out.tga").c_str());
    const Outcome outcome = Run("- out.tga", c.redirection);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(MessageAfterProgress(outcome.err), c.message);
    EXPECT_TRUE(IsOneLine(MessageAfterProgress(outcome.err)));
    const std::vector<uint8_t> file = ReadBytes(Path("out.tga"));
    if (c.creates_image) {
      EXPECT_EQ(TgaImageRows(file), 0);
    } else {
      EXPECT_TRUE(file.empty());
    }
  }
}

// 26,214,000 samples fill the image exactly; one sample more is refused
// with the full image kept.
TEST_F(ProgramTest, ImageLimit) {
  const long most = 65535L * 400 * 2;
  const struct {
    long bytes;
    int status;
    const char* message;
  } cases[] = {
      {most, 0, ""},
      {most + 1, 0, ""},  // half a sample more makes no frame
      {most + 2, 1,
       "mdctgram: input longer than one image can hold (26214000 samples, 65535 rows); out.tga "
       "holds the first 65535 rows\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const int status = RunShell("head -c " + std::to_string(c.bytes) +
                                " /dev/zero | \"$MDCTGRAM\" - out.tga 2>stderr.txt");
    EXPECT_EQ(status, c.status);
    const std::string err = ReadFileText(Path("stderr.txt"));
    EXPECT_EQ(MessageAfterProgress(err), c.message);
    const std::vector<uint8_t> file = ReadBytes(Path("out.tga"));
    EXPECT_EQ(TgaImageRows(file), 65535);
    EXPECT_EQ(LastProgressLine(err).substr(LastProgressLine(err).rfind(' ')), " 65535");
  }
}

// Surroundings that scripts and terminals produce: the input is never
// destroyed, nothing hangs, and no signal leaves an image whose header lies.

// Every name of the file that feeds standard input, and of the file named as
// the input, is refused as the output before anything is written; a
// character device may be both.
TEST_F(ProgramTest, OutputThatIsTheInputIsRefused) {
  const std::vector<uint8_t> input = SignalBytes(20000, 4);
  WriteBytes(Path("x.raw"), input);
  WriteBytes(Path("other.raw"), SignalBytes(30000, 5));
  ASSERT_EQ(symlink("x.raw", Path("symlink.raw").c_str()), 0);
  ASSERT_EQ(link(Path("x.raw").c_str(), Path("hardlink.raw").c_str()), 0);
  const std::string from_stdin = ": it is the file standard input reads the samples from\n";
  const std::string named = ": it is the file named as the input\n";
  const struct {
    std::string input;
    const char* output;
    const char* redirection;
    const std::string& reason;
  } cases[] = {
      {"-", "x.raw", "< x.raw", from_stdin},
      {"-", "./x.raw", "< x.raw", from_stdin},
      {"-", "symlink.raw", "< x.raw", from_stdin},
      {"-", "hardlink.raw", "< x.raw", from_stdin},
      {"x.raw", "x.raw", "< other.raw", named},
      {"symlink.raw", "hardlink.raw", "< other.raw", named},
      {"x.raw", "symlink.raw", "< /dev/null", named},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input + " " + c.output);
    const Outcome outcome = Run(c.input + " " + c.output, c.redirection);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err,
              std::string("mdctgram: cannot write the image to ") + c.output + c.reason);
    EXPECT_EQ(ReadBytes(Path("x.raw")), input);
  }
  EXPECT_EQ(Run("- /dev/null", "< /dev/null").status, 0);
  EXPECT_EQ(Run("/dev/null /dev/null", "< x.raw").status, 0);
}

// Standard error redirected into the image file: no text among the rows,
// whether the run succeeds or fails (here on a read error, with the image
// of its 0 rows).
TEST_F(ProgramTest, StandardErrorThatIsTheOutputStaysSilent) {
  WriteBytes(Path("in.raw"), SignalBytes(300001, 3));
  mkdir(Path("folder").c_str(), 0755);
  ASSERT_EQ(Run("- reference.tga", "< in.raw").status, 0);
  const std::vector<uint8_t> empty_image = {0, 0, 2, 0, 0, 0, 0, 0, 0,
                                            0, 0, 0, 0, 4, 0, 0, 8, 0x20};
  const struct {
    const char* input;
    const char* redirection;
    int status;
  } cases[] = {
      {"in.raw", "2>", 0}, {"in.raw", "2>>", 0}, {"folder", "2>", 1}, {"folder", "2>>", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " " + c.redirection);
    unlink(Path("out.tga").c_str());
    EXPECT_EQ(RunShell(std::string("\"$MDCTGRAM\" - out.tga < ") + c.input + " " + c.redirection +
                       " out.tga"),
              c.status);
    EXPECT_EQ(ReadBytes(Path("out.tga")),
              c.status == 0 ? ReadBytes(Path("reference.tga")) : empty_image);
  }
}

// Names are shown with control bytes and invalid UTF-8 escaped: a message
// stays one line whatever the name holds.
TEST_F(ProgramTest, NamesInMessagesAreEscaped) {
  const int status = RunShell(
      "\"$MDCTGRAM\" - \"$(printf 'a\\nb\\377\\303\\251/x.tga')\" < /dev/null 2>stderr.txt");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(ReadFileText(Path("stderr.txt")),
            "mdctgram: cannot create a\\x0ab\\xff\xc3\xa9/x.tga: No such file or directory\n");
}

// A WAV file piped in undecoded: one warning line before the progress, and
// the image and status of any other samples.
TEST_F(ProgramTest, AudioFileOnStandardInputIsWarnedOf) {
  std::vector<uint8_t> input = SignalBytes(20000, 4);
  const char header[] = "RIFF\x24\x4e\0\0WAVEfmt ";
  std::copy(header, header + 16, input.begin());
  WriteBytes(Path("in.wav"), input);
  const Outcome outcome = Run("- out.tga", "< in.wav");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err,
            "mdctgram: warning: standard input starts like WAV, not raw samples: its header is "
            "read as samples; decode it first, e.g. ffmpeg -i FILE -f s16le -ac 1 - | mdctgram - "
            "OUT.tga\n20000 25 25\r");
  EXPECT_EQ(ImageBody(ReadBytes(Path("out.tga"))), ExpectedBody(input));
}

// The progress line's reader is gone before the first line (the pipe's
// reading end is closed before the run starts): the image and the status
// are those of a normal run.
TEST_F(ProgramTest, StandardErrorWithoutReaderCostsNothing) {
  WriteBytes(Path("in.raw"), SignalBytes(300001, 3));
  ASSERT_EQ(Run("- reference.tga", "< in.raw").status, 0);
  int report[2];
  ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
  close(report[0]);
  const int input = open(Path("in.raw").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(input, 0);
  const pid_t pid = StartProgram(dir_, Converter({"-", "out.tga"}), input, report[1]);
  close(input);
  close(report[1]);
  const int status = AwaitEnd(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ReadBytes(Path("out.tga")), ReadBytes(Path("reference.tga")));
}

TEST_F(ProgramTest, FifoAsOutputIsRefusedWithoutWaiting) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
  WriteBytes(Path("in.raw"), SignalBytes(10000));
  // timeout only keeps a hanging run from hanging the suite.
  const int status = RunShell("timeout 60 \"$MDCTGRAM\" - fifo < in.raw 2>stderr.txt");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(ReadFileText(Path("stderr.txt")),
            "mdctgram: cannot write the image to fifo: it cannot be repositioned to fill in its "
            "height (a pipe or terminal?)\n");
}

// A producer that delivers 300000 bytes and then stalls, keeping its end of
// the pipe open: the run has made the rows of its two full passes and waits
// for the third. The signal arrives during that wait and ends the input
// there: the image is that of all 300000 bytes, as a run over exactly those
// bytes makes it, and the run ends at once, with the producer's end still
// open. A signal ignored when the program started (as under nohup) stays
// ignored: the run goes on waiting, and ends with the producer's end.
TEST_F(ProgramTest, InterruptEndsTheInputAtTheBytesRead) {
  const std::vector<uint8_t> input = SignalBytes(300000, 5);
  const std::vector<uint8_t> expected = ExpectedBody(input);
  const struct {
    int signal;
    bool ignored;
  } cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGHUP, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.ignored ? " ignored" : ""));
    unlink(Path("out.tga").c_str());
    FedRun run(dir_, Converter({"-", "out.tga"}), "stderr.txt", {}, c.ignored ? c.signal : 0);
    ASSERT_TRUE(run.Feed(input));
    ASSERT_TRUE(run.AwaitWaitingForInput()) << "never took all 300000 bytes and waited";
    ASSERT_TRUE(run.Signal(c.signal));
    if (c.ignored) {
      EXPECT_TRUE(run.WaitsForInput()) << "the ignored signal ended the wait";
      run.EndInput();
    }
    const int status = run.AwaitEnd();
    ASSERT_NE(status, -1) << "still running long after the signal";
    if (c.ignored) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
    }
    const std::vector<uint8_t> file = ReadBytes(Path("out.tga"));
    EXPECT_EQ(TgaImageRows(file), 375);
    EXPECT_EQ(ImageBody(file), expected);
    const std::string err = ReadFileText(Path("stderr.txt"));
    EXPECT_EQ(LastProgressLine(err), "300000 375 375");
    if (!c.ignored) {
      EXPECT_EQ(MessageAfterProgress(err), "mdctgram: interrupted: out.tga holds 375 rows\n");
    }
  }
}

// Standard error is a pipe that is full and never read. The samples come
// from a producer that stalls with its end open; an interrupt ends the run
// at once all the same, with the image of every byte read.
TEST_F(ProgramTest, FullStandardErrorNeverHoldsTheRunUp) {
  const std::vector<uint8_t> input = SignalBytes(300000, 5);
  int report[2];
  ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
  // Fill the report pipe without waiting, then make it blocking again, as
  // a stream whose reader has stopped reading is.
  fcntl(report[1], F_SETFL, O_NONBLOCK);
  const std::string filler(4096, 'x');
  while (write(report[1], filler.data(), filler.size()) > 0) {
  }
  fcntl(report[1], F_SETFL, 0);

  FedRun run(dir_, Converter({"-", "out.tga"}), report[1]);
  ASSERT_TRUE(run.Feed(input));
  EXPECT_TRUE(run.AwaitWaitingForInput()) << "never took all 300000 bytes and waited";
  ASSERT_TRUE(run.Signal(SIGINT));
  const int status = run.AwaitEnd();
  close(report[0]);
  close(report[1]);
  EXPECT_NE(status, -1) << "still running long after the interrupt";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  const std::vector<uint8_t> file = ReadBytes(Path("out.tga"));
  EXPECT_EQ(TgaImageRows(file), 375);
  EXPECT_EQ(ImageBody(file), ExpectedBody(input));
}

// A socket cannot be opened as a file (ENXIO, as a FIFO without a reader):
// it is reported as what it is, not as a FIFO.
TEST_F(ProgramTest, SocketAsOutputIsReportedAsItself) {
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string path = Path("sock");
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
  const Outcome outcome = Run("- sock", "< /dev/null");
  close(sock);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "mdctgram: cannot create sock: No such device or address\n");
}

// SIGKILL can be neither caught nor ignored: what the image holds then is
// what the run wrote. A producer delivers 300000 bytes and stalls: the run
// has made the 308 rows of two full passes and written the first 256 (rows
// go out 256 at a time), each write followed by the header that counts it.
TEST_F(ProgramTest, KilledRunLeavesAHeaderThatCountsItsRows) {
  const std::vector<uint8_t> input = SignalBytes(300000, 5);
  FedRun run(dir_, Converter({"-", "out.tga"}), "/dev/null");
  ASSERT_TRUE(run.Feed(input));
  ASSERT_TRUE(run.AwaitWaitingForInput()) << "never took all 300000 bytes and waited";
  ASSERT_TRUE(run.Signal(SIGKILL));
  const int status = run.AwaitEnd();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  const std::vector<uint8_t> file = ReadBytes(Path("out.tga"));
  EXPECT_EQ(TgaImageRows(file), 256);
  EXPECT_TRUE(BodyStartsLike(file, ExpectedBody(input)));
}

// A pipe left non-blocking by the parent is waited for, not an error, and
// without spinning: the producer stalls after 5000 bytes, and while it does
// the waiting run neither reads nor wakes up. (The stall only gives a run
// that polls or naps the time to show it; a run that waits shows no change
// however long the stall or slow the machine.)
TEST_F(ProgramTest, NonBlockingStandardInputIsWaitedFor) {
  const std::vector<uint8_t> input = SignalBytes(300001, 5);
  WriteBytes(Path("in.raw"), input);
  ASSERT_EQ(Run("- whole.tga", "< in.raw").status, 0);
  FedRun run(dir_, {NONBLOCKING_STDIN_LAUNCHER, MDCTGRAM_BINARY, "-", "piped.tga"}, "stderr.txt");
  ASSERT_TRUE(run.Feed(input, 0, 5000, 1000));
  ASSERT_TRUE(run.AwaitWaitingForInput()) << "never took the first 5000 bytes and slept";
  const WaitCounts waiting = CountsOf(run.pid());
  ASSERT_NE(waiting.sleeps, UINT64_MAX);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the producer's stall
  const WaitCounts stalled = CountsOf(run.pid());
  EXPECT_EQ(stalled.reads, waiting.reads) << "reads made while nothing came";
  EXPECT_EQ(stalled.sleeps, waiting.sleeps) << "wake-ups while nothing came";
  ASSERT_TRUE(run.Feed(input, 5000, input.size(), 777));
  run.EndInput();
  const int status = run.AwaitEnd();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << status << " " << ReadFileText(Path("stderr.txt"));
  EXPECT_EQ(ReadBytes(Path("piped.tga")), ReadBytes(Path("whole.tga")));
}

// A non-blocking standard input may answer EAGAIN even after select() or
// poll() called it readable: the run waits and reads on, and no read error
// is reported. The preloaded library answers EAGAIN to every other read, on
// input that a writer delivers with a pause midway. (ASan would insist on
// coming first among the libraries.)
TEST_F(ProgramTest, StandardInputAnsweringEagainIsWaitedFor) {
  const std::vector<uint8_t> input = SignalBytes(300001, 7);
  WriteBytes(Path("in.raw"), input);
  ASSERT_EQ(Run("- whole.tga", "< in.raw").status, 0);
  const char* const asan_options = std::getenv("ASAN_OPTIONS");
  FedRun run(
      dir_, {NONBLOCKING_STDIN_LAUNCHER, MDCTGRAM_BINARY, "-", "piped.tga"}, "stderr.txt",
      {std::string("ASAN_OPTIONS=") +
           (asan_options != nullptr && *asan_options != '\0' ? std::string(asan_options) + ":"
                                                             : std::string()) +
           "verify_asan_link_order=0",
       "LD_PRELOAD=" SPURIOUS_EAGAIN_LIBRARY});
  ASSERT_TRUE(run.Feed(input, 0, 5000, 1000));
  ASSERT_TRUE(run.AwaitWaitingForInput()) << "never took the first 5000 bytes and waited";
  ASSERT_TRUE(run.Feed(input, 5000, input.size(), 777));
  run.EndInput();
  const int status = run.AwaitEnd();
  const std::string err = ReadFileText(Path("stderr.txt"));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << err;
  EXPECT_EQ(err.find("error"), std::string::npos) << err;
  EXPECT_EQ(ReadBytes(Path("piped.tga")), ReadBytes(Path("whole.tga")));
}

// A second run on the output that the first is still writing is refused and
// leaves the first run's image alone. The first run holds its output (its
// header written) until the second has ended, however slow the machine.
TEST_F(ProgramTest, SecondRunOnTheSameOutputIsRefused) {
  const std::vector<uint8_t> input = SignalBytes(300000, 2);
  WriteBytes(Path("in.raw"), input);
  WriteBytes(Path("other.raw"), SignalBytes(50000, 3));
  RunShell(
      "mkfifo feed; \"$MDCTGRAM\" - out.tga < feed 2>first.txt & pid=$!;"
      " (head -c 150000 in.raw;"
      "  for i in $(seq 1200); do [ -e second-status.txt ] && break; sleep 0.05; done;"
      "  tail -c +150001 in.raw) > feed &"
      " for i in $(seq 1200); do [ -s out.tga ] && break; sleep 0.05; done;"
      " \"$MDCTGRAM\" - out.tga < other.raw 2>second.txt; echo $? > second-status.txt;"
      " wait $pid; echo $? > first-status.txt");
  EXPECT_EQ(ReadFileText(Path("second-status.txt")), "1\n");
  EXPECT_EQ(ReadFileText(Path("second.txt")),
            "mdctgram: cannot write the image to out.tga: another run is writing it\n");
  EXPECT_EQ(ReadFileText(Path("first-status.txt")), "0\n");
  const std::vector<uint8_t> file = ReadBytes(Path("out.tga"));
  ASSERT_EQ(TgaImageRows(file), 375);
  EXPECT_EQ(ImageBody(file), ExpectedBody(input));
}

}  // namespace

// The deep output (.npy) beside the image: chosen by the output's name or
// by --format, and read by numpy as it is.
namespace {

// Which format a finished file is in, by its header and size.
const char* FormatOfFile(const std::vector<uint8_t>& file) {
  if (TgaImageRows(file) >= 0) return "tga";
  if (NpyRows(file) >= 0) return "npy";
  if (file.size() >= 8 && std::memcmp(file.data(), "MDCTDEEP", 8) == 0) return "stream";
  return "neither";
}

TEST_F(ProgramTest, FormatFollowsTheNameUnlessChosen) {
  const std::vector<uint8_t> input = SignalBytes(20001, 3);
  WriteBytes(Path("in.raw"), input);
  const struct {
    const char* args;
    const char* file;
    const char* format;
  } cases[] = {
      {"- out.npy", "out.npy", "npy"},
      {"- OUT.NPY", "OUT.NPY", "npy"},
      {"- out.tga", "out.tga", "tga"},
      {"- out.data", "out.data", "tga"},
      {"--format npy - out.data", "out.data", "npy"},
      {"--format=NPY - out.tga", "out.tga", "npy"},
      {"--format tga - out.npy", "out.npy", "tga"},
      {"- out.npy --format=tga", "out.npy", "tga"},
      {"--format tga --format npy - out.x", "out.x", "npy"},
      {"--format npy -- - -odd.raw", "-odd.raw", "npy"},
      {"- out.stream", "out.stream", "tga"},
      {"--format stream - out.npy", "out.npy", "stream"},
      {"--format=STREAM - out.tga", "out.tga", "stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    unlink(Path(c.file).c_str());
    const Outcome outcome = Run(c.args, "< in.raw");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(LastProgressLine(outcome.err), "20001 25 25");
    const std::vector<uint8_t> file = ReadBytes(Path(c.file));
    ASSERT_STREQ(FormatOfFile(file), c.format);
    if (std::strcmp(c.format, "npy") == 0) {
      EXPECT_EQ(NpyRows(file), 25);
      EXPECT_TRUE(std::equal(file.begin() + 128, file.end(), ExpectedDeepBody(input).begin()));
    } else if (std::strcmp(c.format, "stream") == 0) {
      EXPECT_EQ(file.size(), 16 + 25 * 4096 + 16);
      EXPECT_TRUE(std::equal(file.begin() + 16, file.end() - 16, ExpectedDeepBody(input).begin()));
    } else {
      EXPECT_EQ(ImageBody(file), ExpectedBody(input));
    }
  }
  // Standard output is the image unless --format says otherwise.
  EXPECT_EQ(RunShell("\"$MDCTGRAM\" - - < in.raw > plain 2>/dev/null"), 0);
  EXPECT_STREQ(FormatOfFile(ReadBytes(Path("plain"))), "tga");
  EXPECT_EQ(RunShell("\"$MDCTGRAM\" --format npy - - < in.raw > deep 2>/dev/null"), 0);
  EXPECT_STREQ(FormatOfFile(ReadBytes(Path("deep"))), "npy");
}

// The refusals, errors and interrupts of the image, worded for an array.
TEST_F(ProgramTest, DeepOutputMeetsTheSameSurroundings) {
  WriteBytes(Path("x.raw"), SignalBytes(300000, 5));
  ASSERT_EQ(mkfifo(Path("fifo.npy").c_str(), 0644), 0);
  const struct {
    const char* args;
    const char* redirection;
    int status;
    const char* message;
  } cases[] = {
      {"- x.raw --format npy", "< x.raw", 1,
       "mdctgram: cannot write the array to x.raw: it is the file standard input reads the "
       "samples from\n"},
      {"- fifo.npy", "< x.raw", 1,
       "mdctgram: cannot write the array to fifo.npy: it cannot be repositioned to fill in its "
       "height (a pipe or terminal?)\n"},
      {"- /dev/full --format npy", "< x.raw", 1,
       "mdctgram: error writing /dev/full: No space left on device; it holds 0 rows\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome outcome = Run(c.args, c.redirection);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(MessageAfterProgress(outcome.err), c.message);
  }
  EXPECT_EQ(ReadBytes(Path("x.raw")), SignalBytes(300000, 5));
}

// numpy reads the deep output with no options, memory-mapped too: a
// finished file, and the file of a run killed by SIGKILL while it waited
// for input after writing its first 256 rows (the header counts them, and
// they are right). Interrupted by SIGTERM instead, the file holds all rows.
TEST_F(ProgramTest, NumpyLoadsFinishedAndKilledRuns) {
  if (RunShell("'" NUMPY_PYTHON "' -c 'import numpy' 2>/dev/null") != 0) {
    GTEST_SKIP() << "no Python with numpy";
  }
  const std::vector<uint8_t> input = SignalBytes(300000, 5);
  WriteBytes(Path("in.raw"), input);
  const std::vector<uint8_t> expected = ExpectedDeepBody(input);
  ASSERT_EQ(Run("- whole.npy", "< in.raw").status, 0);
  const struct {
    const char* file;
    int signal;
  } stops[] = {{"killed.npy", SIGKILL}, {"stopped.npy", SIGTERM}};
  for (const auto& stop : stops) {
    SCOPED_TRACE(stop.file);
    FedRun run(dir_, Converter({"-", stop.file}), "/dev/null");
    ASSERT_TRUE(run.Feed(input));
    ASSERT_TRUE(run.AwaitWaitingForInput()) << "never took all 300000 bytes and waited";
    ASSERT_TRUE(run.Signal(stop.signal));
    const int status = run.AwaitEnd();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == stop.signal) << status;
  }
  const struct {
    const char* file;
    size_t rows;
  } cases[] = {{"whole.npy", 375}, {"killed.npy", 256}, {"stopped.npy", 375}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> file = ReadBytes(Path(c.file));
    ASSERT_GE(file.size(), 128 + c.rows * 4096);
    EXPECT_TRUE(
        std::equal(file.begin() + 128, file.begin() + 128 + c.rows * 4096, expected.begin()));
    // numpy's own view: the shape, the dtype, and the sum of every level
    // against the bytes' (the file holds its rows in little-endian order).
    uint64_t sum = 0;
    for (size_t i = 0; i < c.rows * 4096; i += 2) sum += expected[i] | (expected[i + 1] << 8);
    for (const char* mode : {"None", "'r'"}) {
      SCOPED_TRACE(mode);
      const int status = RunShell(
          std::string("'" NUMPY_PYTHON "' -c \"import numpy, sys; a = numpy.load('") + c.file +
          "', mmap_mode=" + mode + "); sys.exit(0 if a.shape == (" + std::to_string(c.rows) +
          ", 2048) and a.dtype == numpy.dtype('<u2') and a.flags.c_contiguous and"
          " int(a.sum(dtype=numpy.uint64)) == " +
          std::to_string(sum) + " else 3)\" 2>py.txt");
      EXPECT_EQ(status, 0) << ReadFileText(Path("py.txt"));
    }
  }
}

// The stream: a reader at the other end of a pipe, which a thread of the
// test drains as the run writes it, so that a run never waits on the test.
class StreamReader {
 public:
  StreamReader() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    read_end_ = ends[0];
    write_end_ = ends[1];
  }
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;
  ~StreamReader() {
    CloseWriteEnd();
    if (thread_.joinable()) {
      // A run still writing is killed by its owner first; the end comes.
      thread_.join();
    }
    if (read_end_ >= 0) close(read_end_);
  }

  // The end a run writes its stream to, as its standard output.
  int write_end() const { return write_end_; }

  // Starts draining, once the run holds its own copy of the write end: the
  // test's is closed, so that the stream ends with the run's.
  void Start() {
    CloseWriteEnd();
    thread_ = std::thread([this] { Drain(); });
  }

  // Waits until `size` bytes have come (false if the stream ends first or
  // never gets there).
  bool AwaitBytes(size_t size) const {
    return Eventually([&] { return Size() >= size || Ended(); }) && Size() >= size;
  }
  // Waits for the end of the stream: every writer has closed it.
  bool AwaitEnd() const {
    return Eventually([&] { return Ended(); });
  }

  size_t Size() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return bytes_.size();
  }
  bool Ended() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
  }
  std::vector<uint8_t> Bytes() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
  }

 private:
  void CloseWriteEnd() {
    if (write_end_ >= 0) close(write_end_);
    write_end_ = -1;
  }

  void Drain() {
    std::vector<uint8_t> piece(1 << 16);
    for (;;) {
      const ssize_t n = read(read_end_, piece.data(), piece.size());
      if (n < 0 && errno == EINTR) continue;
      const std::lock_guard<std::mutex> lock(mutex_);
      if (n <= 0) {
        ended_ = true;
        return;
      }
      bytes_.insert(bytes_.end(), piece.begin(), piece.begin() + n);
    }
  }

  int read_end_ = -1;
  int write_end_ = -1;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<uint8_t> bytes_;
  bool ended_ = false;
};

constexpr size_t kStreamHeaderBytes = 16;
constexpr size_t kStreamMarkBytes = 16;
constexpr size_t kDeepRowBytes = 4096;

// The stream's header, the same in every stream.
const std::vector<uint8_t> kStreamHeader = {'M', 'D', 'C', 'T', 'D', 'E', 'E', 'P',
                                            1,   0,   0,   0,   0,   8,   0,   0};

// A stream as a reader sees it at its end: the header, the whole rows, and
// what follows the last whole row, which is either nothing (the stream was
// cut) or the end mark: its word ("MDCTDONE", "MDCTSTOP") and the rows it
// counts.
struct ReadStream {
  bool header_right = false;
  std::vector<uint8_t> rows;
  size_t after_rows = 0;  // bytes after the last whole row
  std::string mark;       // empty: no end mark
  uint64_t counted = 0;
};

ReadStream ReadStreamBytes(const std::vector<uint8_t>& bytes) {
  ReadStream stream;
  if (bytes.size() < kStreamHeaderBytes) return stream;
  stream.header_right = std::equal(kStreamHeader.begin(), kStreamHeader.end(), bytes.begin());
  const size_t body = bytes.size() - kStreamHeaderBytes;
  // An end mark never reads as the start of a row: "MD" is the level 17485,
  // which no row holds.
  const bool marked = body % kDeepRowBytes == kStreamMarkBytes;
  const size_t row_bytes = body - (marked ? kStreamMarkBytes : body % kDeepRowBytes);
  stream.rows.assign(bytes.begin() + kStreamHeaderBytes,
                     bytes.begin() + kStreamHeaderBytes + row_bytes);
  stream.after_rows = body - row_bytes;
  if (marked) {
    const uint8_t* mark = bytes.data() + bytes.size() - kStreamMarkBytes;
    stream.mark.assign(mark, mark + 8);
    for (int i = 7; i >= 0; --i) stream.counted = stream.counted << 8 | mark[8 + i];
  }
  return stream;
}

std::vector<uint8_t> NpyBody(const std::vector<uint8_t>& file) {
  return file.size() < 128 ? std::vector<uint8_t>()
                           : std::vector<uint8_t>(file.begin() + 128, file.end());
}

// A producer delivers 300000 bytes and stalls with its end of the pipe open.
// The header comes before any sample; the rows of the two full passes (308)
// come while the input is still open, all of them, not held back for a
// larger write; the 67 rows of the last pass and the end mark only once the
// input has ended. The rows are the array's, and the end mark counts them.
TEST_F(ProgramTest, StreamRowsReachAPipeWhileTheInputIsOpen) {
  const std::vector<uint8_t> input = SignalBytes(300000, 5);
  const std::vector<uint8_t> expected = ExpectedDeepBody(input);
  StreamReader reader;
  FedRun run(dir_, Converter({"--format", "stream", "-", "-"}), "stderr.txt", {}, 0,
             reader.write_end());
  reader.Start();
  ASSERT_TRUE(reader.AwaitBytes(kStreamHeaderBytes)) << "no header before the first sample";
  EXPECT_EQ(reader.Size(), kStreamHeaderBytes);
  ASSERT_TRUE(run.Feed(input));
  const size_t passes_made = kStreamHeaderBytes + 308 * kDeepRowBytes;
  ASSERT_TRUE(reader.AwaitBytes(passes_made)) << "only " << reader.Size() << " bytes came";
  ASSERT_TRUE(run.AwaitWaitingForInput()) << "never took all 300000 bytes and waited";
  EXPECT_EQ(reader.Size(), passes_made) << "rows beyond the full passes before the input ended";
  EXPECT_FALSE(reader.Ended());
  run.EndInput();
  const int status = run.AwaitEnd();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << status << " " << ReadFileText(Path("stderr.txt"));
  ASSERT_TRUE(reader.AwaitEnd());
  const ReadStream stream = ReadStreamBytes(reader.Bytes());
  EXPECT_TRUE(stream.header_right);
  EXPECT_EQ(stream.rows, expected);
  EXPECT_EQ(stream.mark, "MDCTDONE");
  EXPECT_EQ(stream.counted, 375u);
  EXPECT_EQ(LastProgressLine(ReadFileText(Path("stderr.txt"))), "300000 375 375");
}

// How a stream ends, as its reader sees it. The producer delivers 300000
// bytes and stalls; once the rows of the full passes have come and the run
// waits for input, the input ends, or a signal comes. A caught signal ends
// the input at the bytes read: all 375 rows, then the stop mark. SIGKILL
// leaves the rows that had gone out and nothing after them.
TEST_F(ProgramTest, StreamEndMarkTellsHowTheRunEnded) {
  const std::vector<uint8_t> input = SignalBytes(300000, 5);
  const std::vector<uint8_t> expected = ExpectedDeepBody(input);
  const struct {
    int signal;  // 0: the input ends
    const char* mark;
    size_t rows;
    const char* message;
  } cases[] = {
      {0, "MDCTDONE", 375, ""},
      {SIGINT, "MDCTSTOP", 375, "mdctgram: interrupted: standard output got 375 rows\n"},
      {SIGTERM, "MDCTSTOP", 375, "mdctgram: interrupted: standard output got 375 rows\n"},
      {SIGHUP, "MDCTSTOP", 375, "mdctgram: interrupted: standard output got 375 rows\n"},
      {SIGKILL, "", 308, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal == 0 ? "end of input" : strsignal(c.signal));
    StreamReader reader;
    FedRun run(dir_, Converter({"--format", "stream", "-", "-"}), "stderr.txt", {}, 0,
               reader.write_end());
    reader.Start();
    ASSERT_TRUE(run.Feed(input));
    ASSERT_TRUE(reader.AwaitBytes(kStreamHeaderBytes + 308 * kDeepRowBytes));
    ASSERT_TRUE(run.AwaitWaitingForInput()) << "never took all 300000 bytes and waited";
    if (c.signal == 0) {
      run.EndInput();
    } else {
      ASSERT_TRUE(run.Signal(c.signal));
    }
    const int status = run.AwaitEnd();
    ASSERT_NE(status, -1) << "still running long after the input ended or the signal";
    if (c.signal == 0) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
    }
    ASSERT_TRUE(reader.AwaitEnd());
    const ReadStream stream = ReadStreamBytes(reader.Bytes());
    EXPECT_TRUE(stream.header_right);
    ASSERT_EQ(stream.rows.size(), c.rows * kDeepRowBytes);
    EXPECT_TRUE(std::equal(stream.rows.begin(), stream.rows.end(), expected.begin()));
    EXPECT_EQ(stream.mark, c.mark);
    if (!stream.mark.empty()) {
      EXPECT_EQ(stream.counted, c.rows);
    }
    EXPECT_EQ(stream.after_rows, stream.mark.empty() ? 0 : kStreamMarkBytes);
    if (c.signal != SIGKILL) {
      EXPECT_EQ(MessageAfterProgress(ReadFileText(Path("stderr.txt"))), c.message);
    }
  }
}

// A reader that goes away makes the next write fail: one line, status 1,
// and the run ends instead of waiting; whether it goes before the first
// byte or part way, while the run still has input to take.
TEST_F(ProgramTest, StreamWhoseReaderGoesAwayEndsWithAWriteError) {
  const std::vector<uint8_t> input = SignalBytes(2000000, 4);
  WriteBytes(Path("in.raw"), input);
  for (const size_t read_first : {size_t{0}, kStreamHeaderBytes + 3 * kDeepRowBytes}) {
    SCOPED_TRACE(read_first);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    if (read_first == 0) close(ends[0]);
    const int in = open(Path("in.raw").c_str(), O_RDONLY | O_CLOEXEC);
    const int err =
        open(Path("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid =
        StartProgram(dir_, Converter({"--format", "stream", "-", "-"}), in, err, {}, 0, ends[1]);
    close(in);
    close(err);
    close(ends[1]);
    if (read_first > 0) {
      std::vector<uint8_t> got(read_first);
      size_t done = 0;
      while (done < read_first) {
        const ssize_t n = read(ends[0], got.data() + done, read_first - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      EXPECT_EQ(done, read_first);
      EXPECT_TRUE(std::equal(kStreamHeader.begin(), kStreamHeader.end(), got.begin()));
      close(ends[0]);
    }
    const int status = AwaitEnd(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const std::string message = MessageAfterProgress(ReadFileText(Path("stderr.txt")));
    EXPECT_EQ(message.rfind("mdctgram: error writing standard output: Broken pipe; it got ", 0), 0u)
        << message;
    EXPECT_TRUE(IsOneLine(message)) << message;
    if (read_first == 0) {
      EXPECT_EQ(message, "mdctgram: error writing standard output: Broken pipe; it got 0 rows\n");
    }
  }
}

// The stream's rows are the array's, byte for byte, for every length (no
// row at all included) and with --max-of and --every, whether the stream
// goes through a pipe or into a file; the end mark counts them.
TEST_F(ProgramTest, StreamRowsAreTheArrays) {
  const size_t lengths[] = {0, 1, 802, 131072, 254272, 300001};
  const char* options[] = {"", "--max-of 3", "--every 4", "--max-of 200", "--every 1000"};
  for (const size_t length : lengths) {
    const std::vector<uint8_t> input = SignalBytes(length, 8);
    WriteBytes(Path("in.raw"), input);
    for (const char* option : options) {
      SCOPED_TRACE(std::to_string(length) + " " + option);
      const std::string args = std::string(option) + " --format ";
      ASSERT_EQ(RunShell("\"$MDCTGRAM\" " + args + "npy - out.npy < in.raw 2>/dev/null"), 0);
      const std::vector<uint8_t> array = ReadBytes(Path("out.npy"));
      const long rows = NpyRows(array);
      ASSERT_GE(rows, 0);
      // Through a pipe (the status kept apart from the pipeline's), into a
      // named file and into standard output that is a file.
      ASSERT_EQ(RunShell("{ \"$MDCTGRAM\" " + args +
                         "stream - - < in.raw 2>/dev/null; echo $? > status; } | cat > piped"),
                0);
      EXPECT_EQ(ReadFileText(Path("status")), "0\n");
      ASSERT_EQ(RunShell("\"$MDCTGRAM\" " + args + "stream - named < in.raw 2>/dev/null"), 0);
      ASSERT_EQ(RunShell("\"$MDCTGRAM\" " + args + "stream - - < in.raw > redirected 2>/dev/null"),
                0);
      for (const char* file : {"piped", "named", "redirected"}) {
        SCOPED_TRACE(file);
        const ReadStream stream = ReadStreamBytes(ReadBytes(Path(file)));
        EXPECT_TRUE(stream.header_right);
        EXPECT_EQ(stream.rows, NpyBody(array));
        EXPECT_EQ(stream.mark, "MDCTDONE");
        EXPECT_EQ(stream.counted, static_cast<uint64_t>(rows));
      }
    }
  }
}

// A FIFO named as the stream's output is waited on until its reader opens
// it, as a writer on the command line would; an interrupt ends the wait.
TEST_F(ProgramTest, StreamToAFifoWaitsForItsReader) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
  const std::vector<uint8_t> input = SignalBytes(20001, 3);
  WriteBytes(Path("in.raw"), input);
  for (const int signal : {0, SIGINT}) {
    SCOPED_TRACE(signal);
    const int in = open(Path("in.raw").c_str(), O_RDONLY | O_CLOEXEC);
    const int err =
        open(Path("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = StartProgram(dir_, Converter({"--format", "stream", "-", "fifo"}), in, err);
    close(in);
    close(err);
    // Asleep, in the open: the FIFO has a writer waiting, and nothing came.
    ASSERT_TRUE(Eventually([&] {
      return ProcessState(pid) == 'S' &&
             ProcessFile(pid, "wchan").find("partner") != std::string::npos;
    })) << ProcessFile(pid, "wchan");
    if (signal != 0) {
      ASSERT_EQ(kill(pid, signal), 0);
      const int status = AwaitEnd(pid);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
      EXPECT_EQ(ReadFileText(Path("stderr.txt")),
                "mdctgram: interrupted while waiting for a reader of fifo\n");
      continue;
    }
    const std::vector<uint8_t> got = ReadBytes(Path("fifo"));
    const int status = AwaitEnd(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const ReadStream stream = ReadStreamBytes(got);
    EXPECT_TRUE(stream.header_right);
    EXPECT_EQ(stream.rows, ExpectedDeepBody(input));
    EXPECT_EQ(stream.mark, "MDCTDONE");
    EXPECT_EQ(stream.counted, 25u);
  }
}

// Where the stream cannot go, and a file that fills part way: a stream cut
// by a failure ends at its last whole row, without an end mark.
TEST_F(ProgramTest, StreamRefusalsAndFailures) {
  const std::vector<uint8_t> input = SignalBytes(400000, 6);  // 500 rows, 2 MB
  WriteBytes(Path("in.raw"), input);
  const std::vector<uint8_t> expected = ExpectedDeepBody(input);
  const struct {
    const char* command;
    int status;
    const char* message;
  } cases[] = {
      {"\"$MDCTGRAM\" --format stream - in.raw < in.raw", 1,
       "mdctgram: cannot write the stream to in.raw: it is the file standard input reads the "
       "samples from\n"},
      {"\"$MDCTGRAM\" --format stream - - < in.raw >> appended", 1,
       "mdctgram: cannot write the stream to standard output: it is open for appending only "
       "(>>): a stream starts a file of its own\n"},
      {"\"$MDCTGRAM\" --format stream - /dev/full < in.raw", 1,
       "mdctgram: error writing /dev/full: No space left on device; it got 0 rows\n"},
      {"\"$MDCTGRAM\" --format stream - /dev/null < in.raw", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(RunShell(std::string(c.command) + " 2>stderr.txt"), c.status);
    EXPECT_EQ(MessageAfterProgress(ReadFileText(Path("stderr.txt"))), c.message);
  }
  EXPECT_EQ(ReadBytes(Path("in.raw")), input);
  // The limit is 200 blocks of 512 or 1024 bytes, depending on the shell.
  for (const char* signal_setup : {"", "trap '' XFSZ;"}) {
    SCOPED_TRACE(signal_setup);
    const int status = RunShell(std::string(signal_setup) +
                                " ulimit -f 200; \"$MDCTGRAM\" --format stream - limited < in.raw "
                                "2>stderr.txt");
    EXPECT_EQ(status, 1);
    const ReadStream stream = ReadStreamBytes(ReadBytes(Path("limited")));
    const size_t rows = stream.rows.size() / kDeepRowBytes;
    EXPECT_EQ(MessageAfterProgress(ReadFileText(Path("stderr.txt"))),
              "mdctgram: error writing limited: File too large; it got " + std::to_string(rows) +
                  " rows\n");
    EXPECT_TRUE(stream.header_right);
    EXPECT_GT(rows, 20u);
    EXPECT_LT(rows, 500u);
    EXPECT_TRUE(std::equal(stream.rows.begin(), stream.rows.end(), expected.begin()));
    EXPECT_EQ(stream.after_rows, 0u);
    EXPECT_EQ(stream.mark, "");
  }
}

}  // namespace
