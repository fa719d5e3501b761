#ifndef MDCTGRAM_FRAME_TEMPLATES_PREREQUISITES_H_
#define MDCTGRAM_FRAME_TEMPLATES_PREREQUISITES_H_

// What the kernel templates use from outside them: the shared headers.
//
// An instruction set's kernels.cpp seals its code off from the rest of the
// program. It includes this file (and the set's intrinsics) first, at the
// top level, compiled plainly; then it chooses the set's target (#pragma
// GCC target, or clang's attribute pragma) and, inside a namespace of the
// set's own, includes its traits, the templates and rounded_steps.h, whose
// includes of the shared headers are then already done. Every function it
// compiles for the set is therefore the set's own: its templates' copies
// have the set's namespace in their names, and no inline function of the
// shared headers is compiled with the set's flags. Were one of them emitted
// by both a kernels object and another object, the linker would keep one
// copy for every caller, and a plain path could run the set's instructions
// on a processor without them. So the templates also call nothing inline
// from these headers: constants only, and functions defined out of line
// (QuantiseCoefficientOutOfLine, DeepLevel). tests/check_sealed_sets.sh
// checks a build for it.

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "frame/constants.h"
#include "frame/instruction_set.h"
#include "frame/mdct_tables.h"
#include "frame/path.h"
#include "frame/quantiser.h"
#include "frame/quantiser_tables.h"
#include "frame/window.h"

#endif  // MDCTGRAM_FRAME_TEMPLATES_PREREQUISITES_H_
