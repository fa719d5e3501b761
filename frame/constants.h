#ifndef MDCTGRAM_FRAME_CONSTANTS_H_
#define MDCTGRAM_FRAME_CONSTANTS_H_

// The sizes of one frame's road, each derived from the frame length's
// base-2 logarithm.
constexpr int kFrameLog2 = 12;
constexpr int kFrameLength = 1 << kFrameLog2;        // samples per frame (4096)
constexpr int kCoefficientCount = kFrameLength / 2;  // MDCT output (2048)
constexpr int kBinsPerRow = kCoefficientCount / 2;  // coefficients kept: the bins of one row (1024)
constexpr int kDeepRowLength = kCoefficientCount;   // deep levels per row: every coefficient
constexpr int kFftLog2 = kFrameLog2 - 2;            // the MDCT's FFT: a quarter of the frame
constexpr int kFftPoints = 1 << kFftLog2;           // its complex points (1024)

#endif  // MDCTGRAM_FRAME_CONSTANTS_H_
