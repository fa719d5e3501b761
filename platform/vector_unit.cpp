/*
 * Answers whether this processor runs each vector unit, and names it: x86 units are asked of the
 * processor at run time, NEON follows from compiling for aarch64, and a unit the build cannot
 * target reports false.
 */
#include "platform/vector_unit.h"

bool ProcessorRuns(VectorUnit unit) {
  switch (unit) {
    case VectorUnit::kPlain:
      return true;
    case VectorUnit::kAvx2:
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
      // __builtin_cpu_init fills the feature table that __builtin_cpu_supports reads, so it must
      // run first.
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
    case VectorUnit::kAvx512:
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512dq");
#else
      return false;
#endif
    case VectorUnit::kNeon:
#if defined(__aarch64__)
      return true;  // part of every aarch64 processor
#else
      return false;
#endif
  }
  return false;
}

const char* VectorUnitName(VectorUnit unit) {
  switch (unit) {
    case VectorUnit::kPlain:
      return "plain";
    case VectorUnit::kAvx2:
      return "avx2";
    case VectorUnit::kAvx512:
      return "avx512";
    case VectorUnit::kNeon:
      return "neon";
  }
  return "?";
}
