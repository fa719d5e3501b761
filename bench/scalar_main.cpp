// mdctgram with every frame on the plain scalar path: the baseline that the
// end-to-end benchmark compares against. Same output bytes.

#include "driver/command_line.h"
#include "driver/converter.h"

int main(int argc, char** argv) {
  ForceScalarPath(true);
  return RunMdctgram(argc, argv);
}
