#ifndef MDCTGRAM_FRAME_ROUNDED_MATH_H_
#define MDCTGRAM_FRAME_ROUNDED_MATH_H_

// Single-precision sine, cosine and natural logarithm that give the same bits
// with every C library.
//
// The output is defined with the correctly rounded single-precision value of
// these functions. The C library's sinf/cosf/logf are only faithful (about one
// in 25 twiddles the MDCT reads comes out one bit off with glibc), so each is
// computed in double precision and rounded once to single.

// Pi rounded to single precision, 3.1415927410125732: the angle unit of
// every table and of the window.
constexpr float kPiF = 3.14159274f;

// Every single-precision operation must round to single precision before
// the next one uses it: no build that evaluates float expressions in a wider
// format (the x87 unit of 32-bit x86 without -mfpmath=sse) is allowed.
#include <cfloat>
#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error "float arithmetic must be evaluated in single precision (32-bit x86: -msse2 -mfpmath=sse)"
#endif

float RoundedSin(float x);
float RoundedCos(float x);
float RoundedLog(float x);

#endif  // MDCTGRAM_FRAME_ROUNDED_MATH_H_
