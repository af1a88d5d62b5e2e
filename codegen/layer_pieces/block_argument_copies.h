#ifndef KORVEX_CODEGEN_LAYER_PIECES_BLOCK_ARGUMENT_COPIES_H_
#define KORVEX_CODEGEN_LAYER_PIECES_BLOCK_ARGUMENT_COPIES_H_

// The operand copies of BRANCH_OP and JUMP_OP layers. An operand that
// lives in scalar memory (made by a scalar or control layer) becomes the
// target block's argument by a copy into the buffer of the ARGUMENT_COPY
// layer that reads that argument, before control passes to the block: all
// of a jump's operands, and of a branch the taken block's only when its
// condition is non-zero and the other block's only when it is zero. The
// callers emit the jumps to the blocks themselves.

#include <cstdint>

#include "absl/status/status.h"
#include "codegen/layer_pieces/scalar_program_context.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// Copies operands `first` to `last` of the layer (input indices, inclusive;
// none when last < first) to arguments 0, 1, ... of the target block
// entrance, creating the destination buffers (or reusing them by name). An
// operand already in place, or not in scalar memory, emits nothing.
// UNIMPLEMENTED "Not implemented yet" for an operand of more than one row.
absl::Status EmitBlockArgumentCopies(const ScalarProgramContext& context,
                                     ScalarProgram& program, const Layer& layer,
                                     int32_t first, int32_t last,
                                     const Layer& target);

// The copies of the BRANCH_OP context.layer, guarded by its condition: the
// taken block's when the condition is non-zero, the other block's when it
// is zero. Its two jumps are named "<layer>::jmp_to_non_taken" and
// "<layer>::jmp_to_merge". UNIMPLEMENTED naming the layer for a condition
// wider than one 4-byte row.
absl::Status EmitConditionalJumps(const ScalarProgramContext& context,
                                  ScalarProgram& program, const Layer& taken,
                                  const Layer& other);

// The copies of all operands of the JUMP_OP context.layer into its target.
absl::Status EmitJumpArgumentCopies(const ScalarProgramContext& context,
                                    ScalarProgram& program,
                                    const Layer& target);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYER_PIECES_BLOCK_ARGUMENT_COPIES_H_
