// mdctgram with every frame on the definition's own path, step by step: the
// baseline that the end-to-end benchmark compares against. Same output bytes.

#include "driver/command_line.h"

int main(int argc, char** argv) {
  return RunMdctgram(argc, argv, &DefinitionPath());
}
