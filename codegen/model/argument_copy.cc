/*
 * Copies a layer's output from the tiles into a scalar-memory buffer reserved under the layer's
 * name. GenerateArgumentCopyCode emits a fence, reserves the rows, picks one of two routes and
 * ends with the layer barrier. One route writes a program per tile group through the tensor
 * movement generator; the other lowers tile-to-scalar graphs into a single program. Both end each
 * copy with CloseCopy, which keeps the context's tracked sync flags in step with the emitted
 * token.
 */
#include "codegen/model/argument_copy.h"

#include <memory>
#include <string>
#include <vector>

#include "codegen/core/fences.h"
#include "codegen/core/programs.h"
#include "codegen/core/scalar_tile_graphs.h"
#include "emit/scalar_memory_allocator.h"
#include "emit/tensor_movement_code_generator.h"
#include "emit/virtual_channel_manager.h"
#include "loops/sync/sync_flags.h"
#include "model/graph/domain_queries.h"
#include "model/layers/layer_data_types.h"
#include "model/layers/layer_kinds.h"
#include "program/instruction_operands.h"
#include "program/instruction_scheduler.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"
#include "tiles/lowering/post_processing.h"
#include "tiles/lowering/tensor_graph_lowering.h"
#include "tiles/movement_graphs/graph_support.h"
#include "tiles/movement_graphs/host_graphs.h"

namespace korvex::codegen {
namespace {

// Pipeline 7's bit: the token that closes each copy to the scalar core.
constexpr uint32_t kScalarCopyPipelineMask = 128;
// The bit number of the mask above, 1 << 7 = 128; the two constants have to change together.
constexpr int32_t kScalarCopyCounter = 7;

// Picks the graph route for a batch above 1 or when a direct consumer is a SCALAR_OP. A batch of 1
// read only by other kinds goes group by group.
bool TakesScalarPath(const Layer& layer) {
  if (RangeSize(layer.output_region().batch) > 1) return true;
  for (const Layer* consumer : layer.outputs()) {
    if (consumer->kind() == layer_kind::kScalarOp) return true;
  }
  return false;
}

absl::Status CloseCopy(ModelCodeGenerator& context) {
  KORVEX_RETURN_IF_ERROR(
      OkOrInternalError(EmitGlobalSyncToken(context, kScalarCopyPipelineMask, 0,
                                            false, {}, {}, {}, 0)
                            .ok()));
  // The tracked counter is zeroed only after the token has been emitted; code generated later
  // relies on this state, so the two must not drift apart.
  context.sync_flags().ZeroGlobalCounters(1u << kScalarCopyCounter);
  return absl::OkStatus();
}

// Handed to both movement calls as the callback that picks the buffer each tile's piece is read
// from.
model::MemoryBuffer OutputOfTile(const TileInfo& tile) {
  return tile.EffectiveOutputBuffer();
}

absl::Status CopyGroupByGroup(ModelCodeGenerator& context, const Layer& layer,
                              const LayerTileInfo& tiles,
                              const model::ScalarMemoryBuffer& buffer) {
  emit::TensorMovementCodeGenerator* movement =
      context.tensor_movement_code_generator();
  KORVEX_RETURN_IF_ERROR(OkOrInternalError(movement != nullptr));
  // Chooses the source memory for all groups at once: narrow when the layer needs a tensor output,
  // wide otherwise.
  const bool from_narrow = NeedsTensorOutput(layer);
  tiles::SyncFlagDelta delta(context.config());
  for (int32_t group = 0; group < context.parallelism().group_count();
       ++group) {
    // Group 0 gets a new program too, so no part of the copy lands in the program that was open on
    // entry.
    context.programs().emplace_back();
    if (from_narrow) {
      KORVEX_ASSIGN_OR_RETURN(
          tiles::SyncFlagDelta group_delta,
          movement->EmitNarrowToScalar(layer.name(), tiles, group, OutputOfTile,
                                       buffer, context.current_program()));
      delta.Add(group_delta);
    } else {
      // The wide route accepts only activation function 1, tested before the movement is emitted.
      // Either failure gives the same internal error, and this route adds nothing to delta.
      if (!AssertionStatus(layer.layer_proto().actv_function() == 1,
                           "activation == 1")
               .ok() ||
          !movement
               ->EmitWideToScalar(layer.name(), tiles, group, OutputOfTile,
                                  buffer, context.current_program())
               .ok()) {
        return CompilerInternalError();
      }
    }
    KORVEX_RETURN_IF_ERROR(CloseCopy(context));
  }
  // The groups' flag changes are summed and reach the context once, after the last group; a
  // failure in the loop returns before this.
  context.sync_flags().Apply(delta);
  return absl::OkStatus();
}

// The tile-to-scalar graphs of the layer, lowered, scheduled and completed
// into a program of their own.
absl::Status CopyThroughGraphs(ModelCodeGenerator& context, const Layer& layer,
                               const LayerTileInfo& tiles,
                               const model::ScalarMemoryBuffer& buffer) {
  // TakesScalarPath looks only at the batch and the consumers, so the tensor output and the single
  // tile group are preconditions of this route. The address is needed because the graphs are built
  // for a fixed place in scalar memory.
  KORVEX_CHECK(NeedsTensorOutput(layer));
  KORVEX_CHECK(context.parallelism().group_count() == 1);
  KORVEX_CHECK(buffer.has_address());
  std::vector<std::unique_ptr<tiles::TensorGraph>> graphs =
      tiles::BuildTileToScalarGraph(layer, context.config(),
                                    ScalarAndTileWordBytes(context),
                                    buffer.address(), tiles);
  KORVEX_RETURN_IF_ERROR(AppendGraphsProgram(context, graphs));
  return CloseCopy(context);
}

}  // namespace

int32_t ArgumentCopyRows(const Layer& layer, int32_t row_bytes) {
  const model::Region& region = layer.output_region();
  const int64_t bytes = RangeSize(region.batch) * RangeSize(region.y) *
                        RangeSize(region.x) * RangeSize(region.z) *
                        LayerOutputElementBytes(layer);
  // Rounds up to whole rows: with rows of 512 bytes, 513 bytes give (513 + 511) / 512 = 2 and 512
  // give 1. The byte count stays in 64 bits until after the division; row_bytes must not be zero.
  return static_cast<int32_t>((bytes + row_bytes - 1) / row_bytes);
}

absl::Status GenerateArgumentCopyCode(ModelCodeGenerator& context,
                                      const Layer& layer,
                                      const LayerTileInfo& tiles) {
  KORVEX_RETURN_IF_ERROR(
      OkOrInternalError(EmitFence(context, 0, 0, 0, 0, false, true).ok()));
  emit::ScalarMemoryAllocator& memory = context.scalar_memory_allocator();
  // Reserved before the route is chosen, as both write into this buffer. A failed reservation ends
  // the function after the fence but before any copy.
  KORVEX_ASSIGN_OR_RETURN(
      model::ScalarMemoryBuffer buffer,
      memory.AllocateNamed(emit::ScalarMemoryAllocator::BufferName(
                               layer, emit::ScalarBufferKind::kOutput),
                           ArgumentCopyRows(layer, memory.row_width()),
                           emit::kTopPool));
  if (TakesScalarPath(layer)) {
    KORVEX_RETURN_IF_ERROR(CopyThroughGraphs(context, layer, tiles, buffer));
  } else {
    KORVEX_RETURN_IF_ERROR(CopyGroupByGroup(context, layer, tiles, buffer));
  }
  return OkOrInternalError(EmitLayerBarrier(context).ok());
}

}  // namespace korvex::codegen
