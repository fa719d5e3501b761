/*
 * Reports the widest vector level: AVX-512 needs F, BW and DQ together; otherwise AVX2, otherwise
 * scalar.
 */
#include "platform/cpu_features.h"

VectorLevel DetectVectorLevel() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  // This must run before the supports queries.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512dq")) {
    return VectorLevel::kAvx512;
  }
  if (__builtin_cpu_supports("avx2")) return VectorLevel::kAvx2;
#endif
  return VectorLevel::kScalar;
}
