#ifndef MDCTGRAM_PLATFORM_TICKS_H_
#define MDCTGRAM_PLATFORM_TICKS_H_

#include <cstdint>

// Milliseconds from an arbitrary fixed start, as an unsigned 32-bit value that
// wraps modulo 2^32. Only differences and the unit are meaningful.
uint32_t TickCountMs();

#endif  // MDCTGRAM_PLATFORM_TICKS_H_
