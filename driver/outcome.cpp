#include "driver/outcome.h"

#include <cinttypes>

#include "driver/arguments.h"
#include "platform/streams.h"

int ReportConversion(const ConversionResult& result, const RowFormat& format, uint32_t hops_per_row,
                     RunMessages& messages) {
  int status = kExitSuccess;
  const char* const name = messages.output_name();
  // What the output holds: a file, the rows its header counts; a stream, the
  // rows that went out.
  const char* const holds = format.streams() ? "got" : "holds";
  const uint64_t rows = result.rows;
  // Elsewhere than on a terminal the last progress line ends with a carriage
  // return; messages start on a line of their own.
  const bool failed =
      result.read_error != 0 || result.write_error != 0 || result.too_long || result.stopped;
  if (failed && !StderrIsTerminal()) messages.Write("\n");
  if (result.read_error != 0) {
    messages.Complain("error reading standard input: %s; %s %s the %" PRIu64 " rows made before it",
                      ErrorText(result.read_error), name, holds, rows);
    status = kExitFailure;
  }
  if (result.write_error != 0) {
    messages.Complain("error writing %s: %s; it %s %" PRIu64 " rows", name,
                      ErrorText(result.write_error), holds, rows);
    status = kExitFailure;
  }
  if (result.too_long) {
    messages.Complain("input longer than one %s can hold (%" PRIu64 " samples, %" PRIu64
                      " rows); %s holds the first %" PRIu64 " rows",
                      format.noun, format.max_rows * hops_per_row * kHop, format.max_rows, name,
                      rows);
    status = kExitFailure;
  }
  if (result.stopped) {
    messages.Complain("interrupted: %s %s %" PRIu64 " rows", name, holds, rows);
    status = kExitFailure;
  }
  return status;
}
