#ifndef MDCTGRAM_DRIVER_FRAME_CONSTANTS_H_
#define MDCTGRAM_DRIVER_FRAME_CONSTANTS_H_

#include <cstdint>

constexpr int kFrameLog2 = 12;
constexpr int kFrameLength = 1 << kFrameLog2;        // samples per frame (4096)
constexpr int kCoefficientCount = kFrameLength / 2;  // MDCT output (2048)
constexpr int kBinsPerRow = 1024;                    // coefficients kept: the bins of one row
constexpr int kHop = 400;                            // samples between frame starts
constexpr int kBufferSamples = 65536;                // the sample buffer
constexpr int kMaxRows = 65535;                      // the header's 16-bit height

#endif  // MDCTGRAM_DRIVER_FRAME_CONSTANTS_H_
