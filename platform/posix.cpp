// The platform layer on POSIX systems: the tick counter, the standard
// streams, the output file and the signals.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/signals.h"
#include "platform/startup.h"
#include "platform/streams.h"
#include "platform/ticks.h"
#include "platform/write_loop.h"

namespace {

constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

void RecordSignal(int signal) {
  RecordCaughtSignal(signal);
}

sigset_t InterruptSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kInterruptSignals) sigaddset(&set, signal);
  return set;
}

// Waits until standard input has something to read (data, the end or an
// error), or an interrupt is caught. The interrupt signals are blocked from
// the check of the flag until pselect() unblocks them atomically, so a signal
// that arrives in between still ends the wait.
void WaitForInput(const volatile std::sig_atomic_t& interrupt) {
  const sigset_t interrupts = InterruptSignalSet();
  sigset_t unblocked;
  if (::sigprocmask(SIG_BLOCK, &interrupts, &unblocked) != 0) return;
  if (interrupt == 0) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(STDIN_FILENO, &readable);
    ::pselect(STDIN_FILENO + 1, &readable, nullptr, nullptr, nullptr, &unblocked);
  }
  ::sigprocmask(SIG_SETMASK, &unblocked, nullptr);
}

// A regular file never makes a read wait for a writer, so there is no wait
// for an interrupt to cut short: its reads skip WaitForInput's three system
// calls. Whatever standard input is stays so for the whole run.
bool StdinNeverWaits() {
  static const bool regular_file = [] {
    struct stat info;
    return ::fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode);
  }();
  return regular_file;
}

// One write() or pwrite() as a step of WriteEverything: -1 with EINTR is
// tried again.
template <class Call>
WriteStep StepOf(Call call) {
  ssize_t n;
  do {
    n = call();
  } while (n < 0 && errno == EINTR);
  return n < 0 ? WriteStep{0, errno} : WriteStep{static_cast<size_t>(n), 0};
}

int FdOf(intptr_t native) {
  return static_cast<int>(native);
}

bool DescriptorIsOpen(int fd) {
  return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

FileIdentity IdentityOf(const struct stat& info) {
  return {true, static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

FileIdentity IdentityOfDescriptor(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return {false, 0, 0};
  return IdentityOf(info);
}

bool DescriptorHasMode(int fd, mode_t type) {
  struct stat info;
  return ::fstat(fd, &info) == 0 && (info.st_mode & S_IFMT) == type;
}

// Reports go out in pieces no larger than this, each only once poll() says
// the stream takes more: a pipe then has room for the whole piece (it is
// below PIPE_BUF) and a terminal's output queue is below this mark.
constexpr size_t kReportPiece = 256;

bool StandardErrorTakesMore() {
  struct pollfd stream = {STDERR_FILENO, POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&stream, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready == 1 && (stream.revents & POLLOUT) != 0 && (stream.revents & POLLERR) == 0;
}

// A background process that writes to a terminal with TOSTOP set is
// stopped by SIGTTOU until it is brought to the foreground.
bool WritingWouldStopThisProcess() {
  if (!StderrIsTerminal()) return false;
  const pid_t foreground = ::tcgetpgrp(STDERR_FILENO);
  if (foreground < 0 || foreground == ::getpgrp()) return false;
  struct termios modes;
  return ::tcgetattr(STDERR_FILENO, &modes) == 0 && (modes.c_lflag & TOSTOP) != 0;
}

}  // namespace

IoResult StdinSource::ReadBlock(unsigned char* dst, size_t size) {
  size_t done = 0;
  while (done < size) {
    if (!StdinNeverWaits()) WaitForInput(interrupt_);  // returns at once after an interrupt
    if (interrupt_ != 0) return {done, EINTR};
    const ssize_t n = ::read(STDIN_FILENO, dst + done, size - done);
    if (n < 0) {
      // A non-blocking stream that is empty for now is waited for again.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return {done, errno};
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return {done, 0};
}

OutputFile::~OutputFile() {
  if (native_ >= 0) ::close(static_cast<int>(native_));
}

int OutputFile::Open(const char* path) {
  // O_NONBLOCK only for the open itself: a FIFO or device cannot make it wait.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return errno;
  native_ = fd;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
  return 0;
}

int OutputFile::OpenWaitingForReader(const char* path) {
  // Without SA_RESTART on the interrupts (CatchSignals), a caught one ends
  // the wait with EINTR.
  const int fd = ::open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  native_ = fd;
  return 0;
}

int OutputFile::OpenStandardOutput() {
  // A descriptor of its own on the same open file, so that closing the image
  // leaves descriptor 1 taken.
  const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (fd < 0) return errno;
  native_ = fd;
  return 0;
}

int OutputFile::CheckRepositionable() const {
  return ::lseek(FdOf(native_), 0, SEEK_CUR) < 0 ? errno : 0;
}

FileIdentity OutputFile::Identity() const {
  return IdentityOfDescriptor(FdOf(native_));
}

bool OutputFile::IsCharacterDevice() const {
  return DescriptorHasMode(FdOf(native_), S_IFCHR);
}

bool OutputFile::IsRegularFile() const {
  return DescriptorHasMode(FdOf(native_), S_IFREG);
}

bool OutputFile::IsTerminal() const {
  return ::isatty(FdOf(native_)) == 1;
}

bool OutputFile::AppendsOnly() const {
  const int flags = ::fcntl(FdOf(native_), F_GETFL);
  return flags >= 0 && (flags & O_APPEND) != 0;
}

FileIdentity IdentityOfStream(int stream) {
  return IdentityOfDescriptor(stream);
}

int OutputFile::LockExclusive() {
  // Devices are shared by nature: two runs may both write to /dev/null.
  struct stat info;
  if (::fstat(FdOf(native_), &info) != 0) return errno;
  if (!S_ISREG(info.st_mode)) return 0;
  while (::flock(FdOf(native_), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

IoResult OutputFile::Append(const unsigned char* data, size_t size) {
  const int fd = FdOf(native_);
  return WriteEverything(data, size, [fd](const unsigned char* from, size_t count, size_t) {
    return StepOf([&] { return ::write(fd, from, count); });
  });
}

int OutputFile::Overwrite(uint64_t offset, const unsigned char* data, size_t size) {
  const int fd = FdOf(native_);
  return WriteEverything(data, size,
                         [fd, offset](const unsigned char* from, size_t count, size_t done) {
                           return StepOf([&] {
                             return ::pwrite(fd, from, count, static_cast<off_t>(offset + done));
                           });
                         })
      .error;
}

int OutputFile::Truncate(uint64_t size) {
  struct stat info;
  if (::fstat(FdOf(native_), &info) != 0) return errno;
  if (!S_ISREG(info.st_mode)) return 0;  // devices keep nothing to cut
  if (::lseek(FdOf(native_), static_cast<off_t>(size), SEEK_SET) < 0) return errno;
  return ::ftruncate(FdOf(native_), static_cast<off_t>(size)) != 0 ? errno : 0;
}

int OutputFile::Close() {
  const int fd = FdOf(native_);
  native_ = -1;
  return ::close(fd) != 0 ? errno : 0;
}

void SetStdinBinaryMode() {}

void EnlargeStdinPipe() {
#if defined(F_SETPIPE_SZ)
  struct stat info;
  if (::fstat(STDIN_FILENO, &info) != 0 || !S_ISFIFO(info.st_mode)) return;
  // The largest an unprivileged process may ask for by default; a failure
  // leaves the pipe as it was.
  constexpr int kPipeBytes = 1 << 20;
  ::fcntl(STDIN_FILENO, F_SETPIPE_SZ, kPipeBytes);
#endif
}

StandardStreamsAtStart CheckStandardStreams() {
  StandardStreamsAtStart streams;
  streams.stdin_error = DescriptorIsOpen(STDIN_FILENO) ? 0 : EBADF;
  streams.stdout_closed = !DescriptorIsOpen(STDOUT_FILENO);
  // open() takes the lowest free descriptor, so this fills the closed ones in
  // order and keeps them taken: no file opened later is read as input or
  // receives the progress line.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (!DescriptorIsOpen(fd)) {
      const int null_fd = ::open("/dev/null", O_RDWR);
      if (null_fd >= 0 && null_fd != fd) ::close(null_fd);
    }
  }
  return streams;
}

bool StdinIsTerminal() {
  return ::isatty(STDIN_FILENO) == 1;
}

bool StderrIsTerminal() {
  // What standard error is stays so for the whole run.
  static const bool terminal = ::isatty(STDERR_FILENO) == 1;
  return terminal;
}

FileIdentity OpenAndKeep(const char* path) {
  // Never closed: the descriptor lives as long as the process. Non-blocking,
  // so that naming a FIFO without a writer cannot hang the run, and no
  // terminal named here becomes the controlling one.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) return IdentityOfDescriptor(fd);
  // A file this process may not read may still be one it could overwrite.
  struct stat info;
  if (::stat(path, &info) != 0) return {false, 0, 0};
  return IdentityOf(info);
}

bool IsFifo(const char* path) {
  struct stat info;
  return ::stat(path, &info) == 0 && S_ISFIFO(info.st_mode);
}

void CatchSignals(SignalRecord& record) {
  PointSignalsAt(record);
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  for (const int signal : kInterruptSignals) {
    struct sigaction current;
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = RecordSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocking call returns EINTR
    ::sigaction(signal, &action, nullptr);
  }
}

void EndBySignal(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // not reached unless the signal is ignored
}

void WriteToStandardError(const char* text, size_t size) {
  if (WritingWouldStopThisProcess()) return;
  size_t done = 0;
  while (done < size && StandardErrorTakesMore()) {
    const ssize_t n = ::write(STDERR_FILENO, text + done, std::min(size - done, kReportPiece));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

uint32_t TickCountMs() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t ms =
      static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);  // wraps modulo 2^32
}
