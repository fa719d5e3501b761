// The NEON path of aarch64 (Advanced SIMD): its kernels (kernels.cpp). Every
// aarch64 processor runs them.

#include "frame/path.h"

namespace neon {

#include "frame/set_kernels.h"

}  // namespace neon

extern const FramePath kNeonPath = {
    "neon",         EveryProcessorRuns, neon::Window,      neon::Mdct,
    neon::Quantise, neon::MdctWhole,    neon::QuantiseDeep};
