#ifndef KORVEX_CODEGEN_CORE_TENSOR_OPERATION_PROGRAM_H_
#define KORVEX_CODEGEN_CORE_TENSOR_OPERATION_PROGRAM_H_

#include <cstdint>

#include "absl/status/status.h"
#include "absl/types/span.h"
#include "codegen/core/model_code_generator.h"
#include "model/layers/layer.h"
#include "program/move_lowering.h"
#include "tiles/tensor_graph/tensor_graph.h"

namespace korvex::codegen {

// Appends the instructions of one of the layer's lowered tensor graphs to
// the current program, in the order the graph decides.
//
// A graph that passes data through the ring's local memory (memory type 11)
// is the movement generator's: a scatter when that memory is read straight
// into wide memory, a graph broadcast otherwise, over the ring `channels`
// (which must not be empty: INTERNAL "Compiler internal error."); the
// mirror takes the movement's counter changes. The movement's failure comes
// back unchanged, UNIMPLEMENTED "Not implemented" when the chip has no
// movement generator.
//
// Any other graph is scheduled (`moves_only` leaves its compute nodes out,
// and `bases` are the per-tile bases of local copies), its tensor
// operations completed from the layer's data types, its operands built,
// each instruction's tile enables copied from the first thread's tiles to
// the same tiles of every thread, and each appended in order. A layer whose
// parameters are streamed or cached never has a tensor operation scheduled
// here (fatal); scheduling, emitter and operand failures come back
// unchanged, the instructions appended before staying.
absl::Status EmitTensorOperationProgram(ModelCodeGenerator& context,
                                        const Layer& layer,
                                        const tiles::TensorGraph& graph,
                                        bool moves_only,
                                        absl::Span<const int32_t> channels,
                                        const program::TileBaseGrid& bases);

// Sets, for every enabled tile of the first thread in the instruction's
// per-tile enable list, the same tile of every other thread.
void ReplicateTileEnables(const Parallelism& parallelism, int32_t grid_columns,
                          isa::InstructionProto& instruction);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_CORE_TENSOR_OPERATION_PROGRAM_H_
