// The row quantiser on AVX2, from the cell table with gathers. This file
// alone is compiled for AVX2 and runs only where the processor has it.

#include "driver/quantiser_kernel.h"
#include "platform/vector_avx2.h"

void QuantiseRowAvx2(const float* coefficients, uint8_t* row) {
  quantiser::QuantiseRowByCells<Avx2>(coefficients, row);
}
