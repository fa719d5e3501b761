// Runs one stage of one frame path a given number of times on a fixed
// frame, for counting the instructions a stage executes on a platform that
// cannot be timed here (under qemu, subtracting a run with 0 repetitions):
//   stage_once UNIT STAGE REPETITIONS     UNIT: reference plain avx2 avx512 neon
//                                         STAGE: window mdct quantise

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/converter.h"
#include "driver/frame_path.h"

namespace {

int16_t samples[4096];
float frame[4096];
float coefficients[2048];
uint8_t row[1024];

const FramePath* PathNamed(const char* name) {
  if (std::strcmp(name, "reference") == 0) return &ReferencePath();
  for (VectorUnit unit : kEveryVectorUnit) {
    if (std::strcmp(name, VectorUnitName(unit)) == 0) return PathOfUnit(unit);
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: stage_once UNIT STAGE REPETITIONS\n", stderr);
    return 2;
  }
  PrepareConversion();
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
  path->window(samples, frame);
  path->mdct(frame, coefficients);
  const int repetitions = std::atoi(argv[3]);
  for (int i = 0; i < repetitions; ++i) {
    if (std::strcmp(argv[2], "window") == 0) path->window(samples, frame);
    if (std::strcmp(argv[2], "mdct") == 0) path->mdct(frame, coefficients);
    if (std::strcmp(argv[2], "quantise") == 0) path->quantise(coefficients, row);
  }
  std::printf("%d\n", row[0] + static_cast<int>(coefficients[0]));
  return 0;
}
