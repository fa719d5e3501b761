#ifndef MDCTGRAM_PLATFORM_CPU_FEATURES_H_
#define MDCTGRAM_PLATFORM_CPU_FEATURES_H_

// The widest vector unit this processor offers that the fast paths use.
enum class VectorLevel {
  kScalar,  // plain code only
  kAvx512,  // AVX-512 F, with BW and DQ
};

VectorLevel DetectVectorLevel();

#endif  // MDCTGRAM_PLATFORM_CPU_FEATURES_H_
