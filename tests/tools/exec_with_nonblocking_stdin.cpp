// Runs a program with O_NONBLOCK set on its standard input, as some
// launchers leave it: exec_with_nonblocking_stdin PROGRAM [ARGS...]

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: exec_with_nonblocking_stdin PROGRAM [ARGS...]\n", stderr);
    return 2;
  }
  const int flags = fcntl(STDIN_FILENO, F_GETFL);
  if (flags < 0 || fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK) != 0) {
    std::perror("exec_with_nonblocking_stdin: standard input");
    return 1;
  }
  execv(argv[1], argv + 1);
  std::perror("exec_with_nonblocking_stdin: exec");
  return 1;
}
