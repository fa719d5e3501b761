// The row quantiser on AVX-512, by the series estimate of the logarithm
// (its exponent, mantissa and 16-entry lookups are single instructions
// here). This file alone is compiled for AVX-512 and runs only where the
// processor has it.

#include "driver/quantiser_kernel.h"
#include "platform/vector_avx512.h"

void QuantiseRowAvx512(const float* coefficients, uint8_t* row) {
  quantiser::QuantiseRowBySeries<Avx512>(coefficients, row);
}
