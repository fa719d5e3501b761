#ifndef MDCTGRAM_PLATFORM_AVX512_H_
#define MDCTGRAM_PLATFORM_AVX512_H_

// The AVX-512 intrinsics and the attribute that compiles one function for
// them; the rest of the file stays portable and the choice is made at run
// time (DetectVectorLevel). Defines MDCTGRAM_AVX512 only where available.

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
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
#define MDCTGRAM_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq")))
#endif

#endif  // MDCTGRAM_PLATFORM_AVX512_H_
