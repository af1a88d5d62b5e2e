/*
 * Turns one lowered tensor graph into instructions of the current program, by one of two routes.
 * Graphs that touch memory type 11 go whole to the movement generator, which writes into the
 * program itself and reports its counter changes. Other graphs are scheduled into a list that is
 * completed, given operands, spread over the thread groups and then appended. Both routes work
 * with the context's sync flags, so calls must follow program order.
 */
#include "codegen/core/tensor_operation_program.h"

#include <vector>

#include "absl/status/statusor.h"
#include "codegen/core/programs.h"
#include "emit/tensor_movement_code_generator.h"
#include "model/layers/layer_data_types.h"
#include "model/layers/layer_kinds.h"
#include "model/schema/enum_conversions.h"
#include "program/instruction_operands.h"
#include "program/instruction_scheduler.h"
#include "support/check.h"
#include "support/status_macros.h"
#include "tiles/tensor_graph/object_queries.h"

namespace korvex::codegen {
namespace {

absl::Status MoveThroughRing(ModelCodeGenerator& context,
                             const tiles::TensorGraph& graph,
                             absl::Span<const int32_t> channels) {
  if (channels.empty()) return OkOrInternalError(false);
  emit::TensorMovementCodeGenerator* movement =
      context.tensor_movement_code_generator();
  if (movement == nullptr) return absl::UnimplementedError("Not implemented");
  Program& program = context.current_program();
  absl::StatusOr<tiles::SyncFlagDelta> delta =
      tiles::MemoryType11FeedsType8(graph)
          ? movement->EmitGraphScatter(graph.name(), graph, channels, program)
          : movement->MoveByGraph(graph.name(), graph, channels, program);
  if (!delta.ok()) return delta.status();
  // The counters are updated only after the movement succeeds, so later waits are computed from
  // what the program really signals.
  context.sync_flags().Apply(*delta);
  return absl::OkStatus();
}

}  // namespace

void ReplicateTileEnables(const Parallelism& parallelism, int32_t grid_columns,
                          isa::InstructionProto& instruction) {
  auto& enables = *instruction.mutable_tile_enables();
  const int32_t rows = parallelism.group_tile_rows();
  const int32_t columns = parallelism.group_tile_columns();
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < columns; ++c) {
      const int32_t first = r * grid_columns + c;
      // The size test also covers an instruction without enables: nothing is read or added, and
      // its list stays empty.
      if (first >= enables.size() || !enables[first]) continue;
      for (int32_t ty = 0; ty < parallelism.groups_y(); ++ty) {
        for (int32_t tx = 0; tx < parallelism.groups_x(); ++tx) {
          // With four grid columns and 2 x 2 groups of 2 x 2 tiles, enabled tile (0, 1) is index
          // 1, and its copies land on 1, 3, 9 and 11.
          const int32_t tile =
              (r + ty * rows) * grid_columns + (c + tx * columns);
          KORVEX_CHECK(tile < enables.size());
          // Copies are only ever set, never cleared, so a tile enabled outside the first group
          // stays enabled.
          enables[tile] = true;
        }
      }
    }
  }
}

absl::Status EmitTensorOperationProgram(ModelCodeGenerator& context,
                                        const Layer& layer,
                                        const tiles::TensorGraph& graph,
                                        bool moves_only,
                                        absl::Span<const int32_t> channels,
                                        const program::TileBaseGrid& bases) {
  // This test comes first because ring graphs bypass the scheduler; `moves_only` and `bases` have
  // no effect on them.
  if (tiles::HasMemoryType11Object(graph)) {
    return MoveThroughRing(context, graph, channels);
  }
  KORVEX_ASSIGN_OR_RETURN(std::vector<isa::InstructionProto> list,
                          program::ScheduleInstructions(
                              graph, moves_only, bases, &context.sync_flags(),
                              &context.vc_manager()));
  for (isa::InstructionProto& instruction : list) {
    if (!instruction.has_tensor_operation()) continue;
    // Checked ahead of the `moves_only` test, so it holds in both modes.
    KORVEX_CHECK(!LayerKindHasParameterArray(layer.kind()));
    if (moves_only) continue;
    const int32_t input_type =
        model::CheckEnumBelow6(LayerInputDataType(layer, 0));
    const int32_t output_type =
        model::CheckEnumBelow6(layer.layer_proto().output_type().data_type());
    KORVEX_RETURN_IF_ERROR(context.instruction_emitter().TensorOperationParts(
        layer, input_type, output_type, instruction));
  }
  // Operands are built once the tensor operations have their parts, and while the enables are
  // still those the scheduler gave. An error here returns before this call has appended anything
  // from the list.
  KORVEX_RETURN_IF_ERROR(program::BuildInstructionOperands(
      &context.config(), context.system(), list));
  const int32_t grid_columns = context.config().tile_config().tile_columns();
  for (isa::InstructionProto& instruction : list) {
    ReplicateTileEnables(context.parallelism(), grid_columns, instruction);
    CheckInstruction(context, instruction);
  }
  return absl::OkStatus();
}

}  // namespace korvex::codegen
