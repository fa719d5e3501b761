#ifndef MDCTGRAM_FRAME_COMPLEX_F32_H_
#define MDCTGRAM_FRAME_COMPLEX_F32_H_

// One complex single-precision value, real part first. Arrays of it are the
// FFT's data and the MDCT's work array, so its layout is two plain floats.
struct ComplexF32 {
  float re;
  float im;
};

static_assert(sizeof(ComplexF32) == 8, "ComplexF32 must be two packed floats");

#endif  // MDCTGRAM_FRAME_COMPLEX_F32_H_
