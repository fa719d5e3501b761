#ifndef MDCTGRAM_FRAME_PROCESSOR_KIND_H_
#define MDCTGRAM_FRAME_PROCESSOR_KIND_H_

// What kind of x86 processor this is, where its instruction sets alone do
// not tell which path is fastest.

#include <cstdint>

// Whether a processor executes each 256-bit vector operation as two 128-bit
// halves (and its lane-crossing permutes and gathers slowly), from its
// CPUID vendor string (12 characters) and the signature of CPUID leaf 1
// (EAX: stepping, model, family and their extensions). Such cores run the
// 128-bit AVX kernels faster than the AVX2 ones.
//   AMD family 15h (Bulldozer to Excavator) and 16h (Jaguar, Puma);
//   AMD family 17h models 00h-2Fh (Zen, Zen+: Naples, Summit Ridge,
//     Raven Ridge, Pinnacle Ridge, Picasso, Dali); from model 30h on,
//     family 17h is Zen 2, whose vector units are 256 bits wide;
//   Hygon family 18h (Dhyana, a Zen core).
// Every other processor, Intel's included, counts as full width.
bool HalvesWideVectors(const char* vendor, uint32_t signature);

// The same for the processor running this (false where it is not x86).
bool ProcessorHalvesWideVectors();

#endif  // MDCTGRAM_FRAME_PROCESSOR_KIND_H_
