/*
 * Passes the command line to RunMdctgram and returns its result as the exit status.
 */
#include "driver/command_line.h"

int main(int argc, char** argv) {
  return RunMdctgram(argc, argv);
}
