// The kernels on NEON (aarch64): the templates instantiated with the Neon
// traits, in namespace neon. Every aarch64 processor has NEON, so nothing
// here needs a target of its own; the set is still sealed like the others
// (templates/prerequisites.h), its functions all its own. The quantiser
// works from the cell table (NEON has no gather: each lane's cell is loaded
// on its own).

#include <arm_neon.h>

#include "frame/templates/prerequisites.h"

namespace neon {

#include "frame/neon/traits.h"
using Traits = Neon;
#include "frame/templates/set_kernels.h"

}  // namespace neon
