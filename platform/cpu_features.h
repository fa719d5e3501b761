#ifndef MDCTGRAM_PLATFORM_CPU_FEATURES_H_
#define MDCTGRAM_PLATFORM_CPU_FEATURES_H_

// The vector units the fast paths can use, narrowest first.
enum class VectorLevel {
  kScalar,  // plain code only
  kAvx2,    // 8 floats per vector
  kAvx512,  // 16 floats per vector (AVX-512 F, BW and DQ)
};

// The widest level this processor runs; read once at start-up.
VectorLevel DetectVectorLevel();

#endif  // MDCTGRAM_PLATFORM_CPU_FEATURES_H_
