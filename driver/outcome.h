#ifndef MDCTGRAM_DRIVER_OUTCOME_H_
#define MDCTGRAM_DRIVER_OUTCOME_H_

#include "driver/converter.h"
#include "driver/messages.h"
#include "driver/row_format.h"

// Reports every fault of a finished conversion into `format`, each row
// standing for `hops_per_row` hops of input (the frames it holds, or the
// stride between the frames made), one line each, through `messages`.
// Returns the exit status.
int ReportConversion(const ConversionResult& result, const RowFormat& format, uint32_t hops_per_row,
                     RunMessages& messages);

#endif  // MDCTGRAM_DRIVER_OUTCOME_H_
