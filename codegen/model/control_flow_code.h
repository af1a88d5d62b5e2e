#ifndef KORVEX_CODEGEN_MODEL_CONTROL_FLOW_CODE_H_
#define KORVEX_CODEGEN_MODEL_CONTROL_FLOW_CODE_H_

// The control flow between blocks of layers, on the scalar core: a
// BRANCH_OP jumps to one of two target layers on a condition in scalar
// memory, a JUMP_OP to one target layer, and a BLOCK_ENTRANCE starts a
// block and, heading a loop of the layer graph, loads the loop's count.
// Jumps are emitted with offset 0 under a label
// ("<layer>::taken_jmp", "::non_taken_jmp", "::jmp") that names their
// target layer; model code generation resolves them once every layer's
// program exists.

#include <cstdint>

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/model/layer_generator_table.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// A barrier, the argument copies guarded by the condition, then the
// condition (input 0's scalar-memory buffer, masked to its bytes) tested
// against 0: a jump to the taken layer when it is not 0, else to the other.
// A branch that is a loop's latch frees the loop registers. UNIMPLEMENTED
// "Call of LoadParametersForLoop is not implemented." for a branch back to
// the header of a loop that contains it, and for a condition wider than 4
// bytes; the other failures as the Parts they come from say.
absl::Status GenerateBranchCode(ModelCodeGenerator& context,
                                const Layer& layer);

// A barrier, a back edge's loop parameters, the argument copies into the
// target block and the jump.
absl::Status GenerateJumpCode(ModelCodeGenerator& context, const Layer& layer,
                              const ModelCodeOperations& operations);

// The counter resets of a new block, and at a loop's header the loop
// registers (O, then C) with C loaded from the scalar-memory buffer of the
// input of the loop's counter increment. INTERNAL "Offset register is
// allocated already." / "Loop iteration count register is allocated
// already." while a loop holds them; INTERNAL "Induction varaible def not
// found." for an increment without exactly one input.
absl::Status GenerateBlockEntranceCode(ModelCodeGenerator& context,
                                       const Layer& layer);

// The AND mask of a condition of `bytes` bytes: 0xFF, 0xFFFF, 0xFFFFFF, then
// 0xFFFFFFFF; UNIMPLEMENTED above 4 bytes.
absl::StatusOr<uint32_t> ConditionMask(int64_t bytes);

// Registers the three generators in the table (the jump's loop parameters
// through the built operations).
void AddControlFlowGenerators(LayerGeneratorTable& table);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_MODEL_CONTROL_FLOW_CODE_H_
