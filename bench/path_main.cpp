// mdctgram with every frame on the path named by its first argument
// ("definition", "scalar", "avx128", "avx2", "avx512", "neon"), for timing each path
// end to end:  mdctgram_on_path PATH INPUT OUTPUT [options] < samples.raw
// Same output bytes on every path.

#include <cstdio>

#include "driver/command_line.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: mdctgram_on_path PATH [mdctgram's arguments]\n", stderr);
    return 2;
  }
  const FramePath* path = PathNamed(argv[1]);
  if (path == nullptr) {
    std::fprintf(stderr, "mdctgram_on_path: no path '%s' in this build or on this processor\n",
                 argv[1]);
    return 2;
  }
  argv[1] = argv[0];
  return RunMdctgram(argc - 1, argv + 1, path);
}
