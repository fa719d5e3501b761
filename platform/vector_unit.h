#ifndef MDCTGRAM_PLATFORM_VECTOR_UNIT_H_
#define MDCTGRAM_PLATFORM_VECTOR_UNIT_H_

// The vector units that per-frame kernels are written for. A build holds the
// kernels of the units its compiler targets (one source file per unit and
// kernel family); start-up asks once which of them this processor runs.
// Units are named, not ranked: the preference among them is a list in the
// frame path's dispatch.
enum class VectorUnit {
  kPlain,   // no vector instructions: the plain code
  kAvx2,    // x86 AVX2, 8 floats per vector
  kAvx512,  // x86 AVX-512 F, BW and DQ, 16 floats per vector
  kNeon,    // aarch64 Advanced SIMD, 4 floats per vector
};

constexpr VectorUnit kEveryVectorUnit[] = {VectorUnit::kPlain, VectorUnit::kAvx2,
                                           VectorUnit::kAvx512, VectorUnit::kNeon};

// True if this processor executes the unit's instructions (kPlain always).
bool ProcessorRuns(VectorUnit unit);

// "plain", "avx2", "avx512", "neon".
const char* VectorUnitName(VectorUnit unit);

#endif  // MDCTGRAM_PLATFORM_VECTOR_UNIT_H_
