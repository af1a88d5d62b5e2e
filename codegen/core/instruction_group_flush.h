#ifndef KORVEX_CODEGEN_CORE_INSTRUCTION_GROUP_FLUSH_H_
#define KORVEX_CODEGEN_CORE_INSTRUCTION_GROUP_FLUSH_H_

// Generators collect their per-tile instructions in the context's
// instruction groups; flushing turns what was collected into program text.

#include "codegen/core/model_code_generator.h"

namespace korvex::codegen {

// Files the context's instruction groups into its per-tile instruction list
// (replicated over the tile groups when the groups ask for it) and merges
// them at the end of the current program; the groups are empty afterwards
// and the replication request is cleared. Groups the merge refuses (tensor
// operations and DMAs under one instruction id) are a broken generator:
// fatal.
void FlushInstructionGroups(ModelCodeGenerator& context);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_CORE_INSTRUCTION_GROUP_FLUSH_H_
