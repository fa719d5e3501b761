// The whole program in this process, with its standard streams redirected:
// after start-up no run allocates, whatever it has to report.

#include "driver/command_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/streams.h"
#include "tests/test_support.h"

namespace {

// Allocations through operator new while `counting` is set.
bool counting = false;
long allocations = 0;

}  // namespace

void* operator new(std::size_t size) {
  if (counting) ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

struct InProcessRun {
  int status;
  long allocations;
  std::string err;
};

// Runs the program with `args` after its name, standard input from `input`
// and standard error into a file (appended to), counting the allocations of
// the run itself.
InProcessRun RunProgram(const std::string& input, std::vector<std::string> args,
                        const std::string& err_path) {
  const int saved_in = dup(STDIN_FILENO);
  const int saved_err = dup(STDERR_FILENO);
  const int in = open(input.c_str(), O_RDONLY);
  const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  dup2(in, STDIN_FILENO);
  dup2(err, STDERR_FILENO);
  close(in);
  close(err);

  args.insert(args.begin(), "mdctgram");
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  allocations = 0;
  counting = true;
  const int status = RunMdctgram(static_cast<int>(args.size()), argv.data());
  counting = false;
  const long counted = allocations;

  dup2(saved_in, STDIN_FILENO);
  dup2(saved_err, STDERR_FILENO);
  close(saved_in);
  close(saved_err);
  return {status, counted, ReadFileText(err_path)};
}

// A new folder for one test's files ("" if none can be made).
std::string TemporaryFolder() {
  char pattern[] = "/tmp/mdctgram-cli-XXXXXX";
  return mkdtemp(pattern) != nullptr ? pattern : "";
}

// `bytes` bytes of the test signal in `dir`/in.raw; returns its path.
std::string WriteSamples(const std::string& dir, size_t bytes) {
  const std::string path = dir + "/in.raw";
  const std::vector<uint8_t> signal = SignalBytes(bytes, 3);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(signal.data()),
             static_cast<std::streamsize>(signal.size()));
  return path;
}

TEST(RunMdctgram, ReportsEveryOutcomeWithoutAllocating) {
  const std::string dir = TemporaryFolder();
  ASSERT_FALSE(dir.empty());
  const std::string samples = WriteSamples(dir, 300001);
  const struct {
    const char* what;
    std::string input;
    std::string output;
    int status;
    const char* message_start;
  } cases[] = {
      {"success", samples, dir + "/out.tga", 0, ""},
      {"full device", samples, "/dev/full", 1, "mdctgram: error writing /dev/full"},
      {"read error", dir, dir + "/out.tga", 1, "mdctgram: error reading standard input"},
      {"cannot create", samples, dir + "/no/such/out.tga", 1, "mdctgram: cannot create"},
      {"output is the input", samples, samples, 1, "mdctgram: cannot write the image to"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unlink((dir + "/stderr.txt").c_str());
    const InProcessRun run = RunProgram(c.input, {"-", c.output}, dir + "/stderr.txt");
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.allocations, 0);
    const size_t message = run.err.find("mdctgram: ");
    if (*c.message_start == '\0') {
      EXPECT_EQ(message, std::string::npos) << run.err;
    } else {
      ASSERT_NE(message, std::string::npos) << run.err;
      EXPECT_EQ(run.err.compare(message, std::string(c.message_start).size(), c.message_start), 0)
          << run.err;
    }
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

// A run whose standard error is its own output stays silent; the runs after
// it in the same process report as ever.
TEST(RunMdctgram, SilenceEndsWithItsRun) {
  const std::string dir = TemporaryFolder();
  ASSERT_FALSE(dir.empty());
  const std::string samples = WriteSamples(dir, 30000);
  const std::string silent = dir + "/silent.npy";
  EXPECT_EQ(RunProgram(samples, {"-", silent}, silent).status, 0);
  const std::string written = ReadFileText(silent);
  EXPECT_EQ(NpyRows(std::vector<uint8_t>(written.begin(), written.end())), 38)
      << "text among rows?";
  const std::string err = dir + "/stderr.txt";
  const InProcessRun usage = RunProgram(samples, {"-"}, err);
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.err.rfind("mdctgram: missing OUTPUT\n", 0), 0u) << usage.err;
  unlink(err.c_str());
  const InProcessRun missing = RunProgram(samples, {"-", dir + "/no/such.tga"}, err);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("mdctgram: cannot create ", 0), 0u) << missing.err;
  std::system(("rm -rf '" + dir + "'").c_str());
}

// Standard input from a pipe gets a larger pipe, so that a producer fills
// it in fewer, larger pieces (Linux).
TEST(EnlargeStdinPipe, GrowsThePipeToOneMebibyte) {
#if defined(F_GETPIPE_SZ)
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int before = fcntl(fds[0], F_GETPIPE_SZ);
  if (before < 0) GTEST_SKIP() << "pipe sizes cannot be read here";
  const int saved_in = dup(STDIN_FILENO);
  dup2(fds[0], STDIN_FILENO);
  EnlargeStdinPipe();
  const int after = fcntl(STDIN_FILENO, F_GETPIPE_SZ);
  dup2(saved_in, STDIN_FILENO);
  close(saved_in);
  close(fds[0]);
  close(fds[1]);
  EXPECT_LT(before, 1 << 20);
  EXPECT_EQ(after, 1 << 20);
#else
  GTEST_SKIP() << "no pipe sizes on this system";
#endif
}

}  // namespace
