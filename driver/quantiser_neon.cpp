// The row quantiser on NEON (aarch64), from the cell table; NEON has no
// gather, so each lane's cell is loaded on its own.

#include "driver/quantiser_kernel.h"
#include "platform/vector_neon.h"

void QuantiseRowNeon(const float* coefficients, uint8_t* row) {
  quantiser::QuantiseRowByCells<Neon>(coefficients, row);
}
