// Runs one stage of one frame path a given number of times on a fixed
// frame, for counting the instructions a stage executes on a platform that
// cannot be timed here (under qemu, subtracting a run with 0 repetitions):
//   stage_once PATH STAGE REPETITIONS     PATH: definition scalar avx128 avx2 avx512 neon
//                                         STAGE: window mdct quantise

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/path.h"

namespace {

alignas(64) int16_t samples[kFrameLength];
alignas(64) uint8_t row[kBinsPerRow];
FrameScratch work;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: stage_once PATH STAGE REPETITIONS\n", stderr);
    return 2;
  }
  static const FrameTables tables;
  const FramePath* path = PathNamed(argv[1]);
  if (path == nullptr) {
    std::fprintf(stderr, "stage_once: no path %s here\n", argv[1]);
    return 1;
  }
  uint32_t state = 1;
  for (int16_t& s : samples) {
    state = state * 1664525u + 1013904223u;
    s = static_cast<int16_t>(state >> 16);
  }
  MakeRow(*path, tables, work, samples, row);
  const int repetitions = std::atoi(argv[3]);
  for (int i = 0; i < repetitions; ++i) {
    if (std::strcmp(argv[2], "window") == 0) path->window(tables.window, samples, work.frame);
    if (std::strcmp(argv[2], "mdct") == 0) {
      path->mdct(tables.mdct, work.mdct, work.frame, work.coefficients);
    }
    if (std::strcmp(argv[2], "quantise") == 0) {
      path->quantise(tables.quantiser, work.coefficients, row);
    }
  }
  std::printf("%d\n", row[0] + static_cast<int>(work.coefficients[0]));
  return 0;
}
