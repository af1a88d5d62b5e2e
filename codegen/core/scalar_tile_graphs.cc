/*
 * Supplies the word sizes for addressing data that moves between the tiles and the scalar core,
 * and turns a list of such tensor graphs into one new program. The graphs are lowered,
 * post-processed and scheduled one after another against the context's shared sync flags and
 * channel manager, so their order in the vector matters. Their instructions gather in a single
 * list, whose operands are built in one pass before the program is opened.
 */
#include "codegen/core/scalar_tile_graphs.h"

#include <utility>

#include "codegen/core/programs.h"
#include "isa/instruction_queries.h"
#include "program/instruction_operands.h"
#include "program/instruction_scheduler.h"
#include "support/error_context.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"
#include "tiles/lowering/post_processing.h"
#include "tiles/lowering/tensor_graph_lowering.h"
#include "tiles/movement_graphs/graph_support.h"

namespace korvex::codegen {

tiles::MemoryWordBytes ScalarAndTileWordBytes(ModelCodeGenerator& context) {
  const int32_t scalar_word = context.scalar_memory_allocator().row_width();
  const int32_t narrow_word = tiles::NarrowWordBytes(context.config());
  const int32_t host_word =
      context.config().host_interface().transfer_width_bits() / 8;
  // The sizes are captured by value, so the returned function does not depend on the context
  // staying alive. A 64-bit host transfer, for example, gives 64 / 8 = 8 bytes.
  return [scalar_word, narrow_word, host_word](int32_t memory_type) -> int32_t {
    if (memory_type == tiles::kScalarMemory) return scalar_word;
    if (memory_type == tiles::kHostInputMemory ||
        memory_type == tiles::kHostConstantMemory) {
      return host_word;
    }
    return narrow_word;
  };
}

absl::Status AppendGraphsProgram(
    ModelCodeGenerator& context,
    std::vector<std::unique_ptr<tiles::TensorGraph>>& graphs) {
  const ChipConfig& config = context.config();
  std::vector<isa::InstructionProto> list;
  for (std::unique_ptr<tiles::TensorGraph>& graph : graphs) {
    KORVEX_RETURN_IF_ERROR(OkOrInternalError(
        tiles::LowerTensorGraphAndCheck(config, graph.get()).ok()));
    tiles::PostProcessTensorGraph(config, *graph);
    absl::StatusOr<std::vector<isa::InstructionProto>> scheduled =
        program::ScheduleInstructions(*graph, /*moves_only=*/false, {},
                                      &context.sync_flags(),
                                      &context.vc_manager());
    // A layer refusal must be picked out before the next check, which would replace its status
    // with the general internal error.
    if (IsLayerRefusal(scheduled.status())) return scheduled.status();
    KORVEX_RETURN_IF_ERROR(OkOrInternalError(scheduled.ok()));
    for (isa::InstructionProto& instruction : *scheduled) {
      list.push_back(std::move(instruction));
    }
  }
  KORVEX_RETURN_IF_ERROR(OkOrInternalError(
      program::BuildInstructionOperands(&config, context.system(), list).ok()));
  // No error is returned from here on, so a call that fails has not opened a program.
  context.programs().emplace_back();
  for (isa::InstructionProto& instruction : list) {
    // The scheduler hands the scalar core's side of a graph (the outfeed
    // from the ring) the enables of the graph's tile: only the tiles'
    // instructions and the infeeds into them run per tile.
    if (!isa::InstructionIsTensorOp(instruction) && !instruction.has_infeed()) {
      instruction.clear_tile_enables();
    }
    CheckInstruction(context, instruction);
  }
  return absl::OkStatus();
}

}  // namespace korvex::codegen
