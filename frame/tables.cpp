/*
 * Fills the window, MDCT and quantiser tables in place, in that order.
 */
#include "frame/tables.h"

FrameTables::FrameTables() {
  BuildWindowTable(&window);
  BuildMdctTables(&mdct);
  BuildQuantiserTables(&quantiser);
}
