#ifndef MDCTGRAM_DRIVER_OPEN_OUTPUT_H_
#define MDCTGRAM_DRIVER_OPEN_OUTPUT_H_

#include "driver/messages.h"
#include "driver/row_format.h"
#include "platform/streams.h"

// Opens the output file (`path`, or standard output for -) and makes it
// empty, but only once it is known to be a file of its own that can take a
// file of rows, whose header is rewritten at its start: never the file
// standard input reads or `input`, the file named as the input; never one
// that another run is writing; never a pipe, FIFO or terminal. A stream
// (`format` streams) may also go to a pipe or FIFO (whose reader it waits
// for), but not to a terminal. Returns false after reporting why not
// through `messages`, which names the output.
bool OpenOutput(OutputFile& file, const char* path, const RowFormat& format,
                const FileIdentity& input, RunMessages& messages);

#endif  // MDCTGRAM_DRIVER_OPEN_OUTPUT_H_
