#ifndef MDCTGRAM_FRAME_X86_INTRINSICS_H_
#define MDCTGRAM_FRAME_X86_INTRINSICS_H_

// The x86 vector intrinsics, for the kernel files that are compiled for one
// x86 instruction set (see avx2/traits.h, avx512/traits.h).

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

#endif  // MDCTGRAM_FRAME_X86_INTRINSICS_H_
