#ifndef MDCTGRAM_PLATFORM_VECTOR_INTRINSICS_H_
#define MDCTGRAM_PLATFORM_VECTOR_INTRINSICS_H_

// The x86 vector intrinsics and the attributes that compile one function for
// AVX2 or AVX-512; the rest of the file stays portable and the choice is made
// at run time (DetectVectorLevel). Defines MDCTGRAM_X86_VECTORS only where
// they are available.

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MDCTGRAM_X86_VECTORS 1
// GCC 12's AVX-512 headers start some results from an undefined vector and
// warn about it in every caller; the warning is about the header, not us.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#define MDCTGRAM_TARGET_AVX2 __attribute__((target("avx2")))
#define MDCTGRAM_TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq")))
#endif

#endif  // MDCTGRAM_PLATFORM_VECTOR_INTRINSICS_H_
