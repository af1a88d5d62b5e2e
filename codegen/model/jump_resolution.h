#ifndef KORVEX_CODEGEN_MODEL_JUMP_RESOLUTION_H_
#define KORVEX_CODEGEN_MODEL_JUMP_RESOLUTION_H_

// After every layer's code: jumps are emitted with offset 0 and named by a
// label; here each gets its offset, counted in instructions over the
// concatenated programs, and the programs a jump spans become one program
// (a jump only moves within a program).

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"

namespace korvex::codegen {

// Every jump-target name becomes a label of its target layer's program
// (a target layer without a program is fatal); every jump named by a label
// gets the distance from itself to the first instruction of the label's
// program, or of the next non-empty program after it. A jump named by a
// jump-target name also records (its program, the target's program) as a
// range to merge. A label with no non-empty program from its own on is
// INTERNAL "Compiler internal error.".
absl::Status ResolveJumpTargets(ModelCodeGenerator& context);

// The programs every recorded range spans (overlapping ranges together)
// become one program each; the jump tables are cleared and no loop is
// open afterwards.
void MergeJumpRangePrograms(ModelCodeGenerator& context);

// Physical registers for every program, from the last to the first, each
// with the liveness carried from the program after it.
void AllocateProgramRegisters(ModelCodeGenerator& context);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_MODEL_JUMP_RESOLUTION_H_
