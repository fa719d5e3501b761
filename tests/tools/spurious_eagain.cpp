// Preloaded into a program (LD_PRELOAD): every other read() of its standard
// input fails with EAGAIN, as a non-blocking stream may answer even after
// select() or poll() called it readable (select(2) warns of it). A program
// that waits and reads again gets its whole input; one that takes EAGAIN for
// a read error fails.

#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" ssize_t read(int fd, void* buffer, size_t size) {
  static bool refuse_next = true;
  if (fd == STDIN_FILENO && size > 0) {
    const bool refuse = refuse_next;
    refuse_next = !refuse_next;
    if (refuse) {
      errno = EAGAIN;
      return -1;
    }
  }
  return syscall(SYS_read, fd, buffer, size);
}
