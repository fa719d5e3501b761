#include "platform/streams.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

// write() until everything is out or it fails.
IoResult WriteAll(int fd, const unsigned char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {done, errno};
    }
    if (n == 0) return {done, EIO};
    done += static_cast<size_t>(n);
  }
  return {done, 0};
}

bool DescriptorIsOpen(int fd) {
  return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

}  // namespace

IoResult StdinSource::ReadBlock(unsigned char* dst, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(STDIN_FILENO, dst + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {done, errno};
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return {done, 0};
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

int OutputFile::Create(const char* path) {
  fd_ = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
  return fd_ < 0 ? errno : 0;
}

int OutputFile::CheckRepositionable() const {
  return ::lseek(fd_, 0, SEEK_CUR) < 0 ? errno : 0;
}

IoResult OutputFile::Append(const unsigned char* data, size_t size) {
  return WriteAll(fd_, data, size);
}

int OutputFile::RewriteStart(const unsigned char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

int OutputFile::Truncate(uint64_t size) {
  struct stat info;
  if (::fstat(fd_, &info) != 0) return errno;
  if (!S_ISREG(info.st_mode)) return 0;  // devices keep nothing to cut
  if (::lseek(fd_, static_cast<off_t>(size), SEEK_SET) < 0) return errno;
  return ::ftruncate(fd_, static_cast<off_t>(size)) != 0 ? errno : 0;
}

int OutputFile::Close() {
  const int fd = fd_;
  fd_ = -1;
  return ::close(fd) != 0 ? errno : 0;
}

void SetStdinBinaryMode() {}

int CheckStandardStreams() {
  const bool stdin_closed = !DescriptorIsOpen(STDIN_FILENO);
  // open() takes the lowest free descriptor, so this fills the closed ones in
  // order and keeps them taken: no file opened later is read as input or
  // receives the progress line.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (!DescriptorIsOpen(fd)) {
      const int null_fd = ::open("/dev/null", O_RDWR);
      if (null_fd >= 0 && null_fd != fd) ::close(null_fd);
    }
  }
  return stdin_closed ? EBADF : 0;
}

bool StdinIsTerminal() {
  return ::isatty(STDIN_FILENO) == 1;
}

void OpenAndKeep(const char* path) {
  // Never closed: the descriptor lives as long as the process. Non-blocking,
  // so that naming a FIFO without a writer cannot hang the run, and no
  // terminal named here becomes the controlling one.
  ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

std::string ErrorText(int error) {
  return std::strerror(error);
}
