/*
 * Reads the steady clock in milliseconds and keeps the low 32 bits, so the count wraps.
 */
#include "platform/ticks.h"

#include <chrono>

uint32_t TickCountMs() {
  const auto since_start = std::chrono::steady_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_start).count();
  return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}
