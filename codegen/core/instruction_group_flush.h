#ifndef KORVEX_CODEGEN_CORE_INSTRUCTION_GROUP_FLUSH_H_
#define KORVEX_CODEGEN_CORE_INSTRUCTION_GROUP_FLUSH_H_

#include "codegen/core/model_code_generator.h"

namespace korvex::codegen {

// Files the context's instruction groups into its per-tile lists and merges
// them into the current program, replicating the lists over their tile
// groups first when the groups ask for it; the groups are empty afterwards.
// The groups are the generators' own making, so a group the merge refuses
// is a broken contract (fatal).
void FlushInstructionGroups(ModelCodeGenerator& context);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_CORE_INSTRUCTION_GROUP_FLUSH_H_
