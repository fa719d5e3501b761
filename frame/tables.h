#ifndef MDCTGRAM_FRAME_TABLES_H_
#define MDCTGRAM_FRAME_TABLES_H_

// Everything a frame path reads besides the frame: the window, the MDCT's
// and the quantiser's tables. An object of this type is built when it is
// made, so no path can run before its tables exist; after that it is only
// read, and any number of conversions may share it. It is large (about
// 170 KB): give it static storage.

#include "frame/mdct_tables.h"
#include "frame/quantiser.h"
#include "frame/window.h"

struct FrameTables {
  FrameTables();
  FrameTables(const FrameTables&) = delete;
  FrameTables& operator=(const FrameTables&) = delete;

  WindowTable window;
  MdctTables mdct;
  QuantiserTables quantiser;
};

#endif  // MDCTGRAM_FRAME_TABLES_H_
