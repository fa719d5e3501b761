#ifndef MDCTGRAM_FRAME_SCRATCH_H_
#define MDCTGRAM_FRAME_SCRATCH_H_

// The storage one conversion's frames go through: the windowed frame, its
// coefficients and the MDCT's scratch. Every frame overwrites it; it carries
// nothing from one frame to the next. Each conversion has its own.

#include "frame/constants.h"
#include "frame/mdct_tables.h"

struct FrameScratch {
  alignas(64) float frame[kFrameLength];
  alignas(64) float coefficients[kCoefficientCount];
  MdctScratch mdct;
};

#endif  // MDCTGRAM_FRAME_SCRATCH_H_
