#include "codegen/model/argument_copy.h"

#include <string>

#include "codegen/core/fences.h"
#include "emit/scalar_memory_allocator.h"
#include "emit/tensor_movement_code_generator.h"
#include "loops/sync/sync_flags.h"
#include "model/graph/domain_queries.h"
#include "model/layers/layer_data_types.h"
#include "model/layers/layer_kinds.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

// Pipeline 7's bit: the token that closes each copy to the scalar core.
constexpr uint32_t kScalarCopyPipelineMask = 128;
constexpr int32_t kScalarCopyCounter = 7;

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
  context.sync_flags().ZeroGlobalCounters(1u << kScalarCopyCounter);
  return absl::OkStatus();
}

model::MemoryBuffer OutputOfTile(const TileInfo& tile) {
  return tile.EffectiveOutputBuffer();
}

absl::Status CopyGroupByGroup(ModelCodeGenerator& context, const Layer& layer,
                              const LayerTileInfo& tiles,
                              const model::ScalarMemoryBuffer& buffer) {
  emit::TensorMovementCodeGenerator* movement =
      context.tensor_movement_code_generator();
  KORVEX_RETURN_IF_ERROR(OkOrInternalError(movement != nullptr));
  const bool from_narrow = NeedsTensorOutput(layer);
  tiles::SyncFlagDelta delta(context.config());
  for (int32_t group = 0; group < context.parallelism().group_count();
       ++group) {
    context.programs().emplace_back();
    if (from_narrow) {
      KORVEX_ASSIGN_OR_RETURN(
          tiles::SyncFlagDelta group_delta,
          movement->EmitNarrowToScalar(layer.name(), tiles, group, OutputOfTile,
                                       buffer, context.current_program()));
      delta.Add(group_delta);
    } else {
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
  context.sync_flags().Apply(delta);
  return absl::OkStatus();
}

}  // namespace

int32_t ArgumentCopyRows(const Layer& layer, int32_t row_bytes) {
  const model::Region& region = layer.output_region();
  const int64_t bytes = RangeSize(region.batch) * RangeSize(region.y) *
                        RangeSize(region.x) * RangeSize(region.z) *
                        LayerOutputElementBytes(layer);
  return static_cast<int32_t>((bytes + row_bytes - 1) / row_bytes);
}

absl::Status GenerateArgumentCopyCode(ModelCodeGenerator& context,
                                      const Layer& layer,
                                      const LayerTileInfo& tiles) {
  KORVEX_RETURN_IF_ERROR(
      OkOrInternalError(EmitFence(context, 0, 0, 0, 0, false, true).ok()));
  emit::ScalarMemoryAllocator& memory = context.scalar_memory_allocator();
  KORVEX_ASSIGN_OR_RETURN(
      model::ScalarMemoryBuffer buffer,
      memory.AllocateNamed(emit::ScalarMemoryAllocator::BufferName(
                               layer, emit::ScalarBufferKind::kOutput),
                           ArgumentCopyRows(layer, memory.row_width()),
                           emit::kTopPool));
  if (TakesScalarPath(layer)) {
    // The tile-to-scalar graphs need the memories' word sizes from the
    // movement generator, which does not answer them yet.
    return absl::UnimplementedError(
        "The scalar path of the argument copy is not implemented yet.");
  }
  KORVEX_RETURN_IF_ERROR(CopyGroupByGroup(context, layer, tiles, buffer));
  return OkOrInternalError(EmitLayerBarrier(context).ok());
}

}  // namespace korvex::codegen
