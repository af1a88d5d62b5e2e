/*
 * Decides whether a VECTOR layer can be built on the tiles and emits its code. One predicate,
 * HasGenerator, answers the public query and also guards the generator, so the two agree on which
 * layers are taken. Generation then runs in a fixed order: opening fence, spline coefficients, the
 * operation, relocation, closing fence. What separates the operation from the relocation depends
 * on the z step the operation may return: with one, the relocation gets per-tile waits; without
 * one, a full fence comes first.
 */
#include "codegen/layers/elementwise/vector_layer_code.h"

#include <vector>

#include "codegen/core/fences.h"
#include "codegen/core/spline_coefficients.h"
#include "codegen/core/work_item_sync.h"
#include "codegen/layers/elementwise/batch_broadcast_elementwise_code.h"
#include "codegen/layers/elementwise/broadcast_input_reshaping.h"
#include "codegen/layers/elementwise/difference_sum_code.h"
#include "codegen/layers/elementwise/elementwise_add_code.h"
#include "codegen/layers/elementwise/elementwise_rescaling.h"
#include "codegen/layers/elementwise/vector_multiply_code.h"
#include "model/graph/layer_query_support.h"
#include "model/graph/movement_queries.h"
#include "model/layers/vector_layer.h"
#include "model/schema/enum_name.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::codegen {

namespace {

bool IsAddOrSubtract(int operation) {
  return operation == model::VectorLayerParameters::ADD ||
         operation == model::VectorLayerParameters::SUBTRACT;
}

bool IsDifferenceSum(int operation) {
  return operation == model::VectorLayerParameters::SUM_OF_SQUARED_DIFFERENCE ||
         operation == model::VectorLayerParameters::SUM_OF_ABSOLUTE_DIFFERENCE;
}

// The operations with a generator here, for this layer's operands.
bool HasGenerator(const ModelCodeGenerator& context, const Layer& layer) {
  const int operation = dynamic_cast<const VectorLayer&>(layer).operation();
  if (IsAddOrSubtract(operation)) {
    // Checked ahead of the operand shapes: without scaling constants for the data types, no form
    // of ADD or SUBTRACT can be built.
    if (!BuildsElementWiseRescaling(context, layer)) return false;
    const std::optional<int32_t> movement = MovementInputIndex(layer);
    if (!movement.has_value()) return true;
    // Read through the reshaping of the other operand. Through wide memory
    // it fills the scratch's two x columns, each across the broadcast
    // operand's batches: with more than one batch a column is no run of
    // rows that its copy can fill.
    const Layer& broadcast = InputAt(layer, *movement);
    // The two broadcast roads have different limits. An operand that does not duplicate the batch
    // is limited only by the reshaping: two batches pass when it does not go through wide memory
    // and fail when it does.
    if (!DuplicatesBatch(broadcast)) {
      return !ReshapesThroughWideMemory(context) ||
             model::RangeSize(broadcast.output_region().batch) == 1;
    }
    // Computed per tile, one operation covers one batch; the generator
    // refuses more.
    return (context.config().tile_config().tensor_op_option_112() ||
            model::RangeSize(layer.output_region().batch) == 1) &&
           CoversBatchBroadcastElementWise(context, layer);
  }
  if (IsDifferenceSum(operation)) return DifferenceSumCovers(context, layer);
  return operation == model::VectorLayerParameters::MULTIPLY &&
         VectorMultiplyCovers(context, layer);
}

// The generator of an operation other than ADD and SUBTRACT; every failure
// is an internal error.
absl::Status EmitOtherOperation(ModelCodeGenerator& context, const Layer& layer,
                                const LayerTileInfo& tiles) {
  // Call this only after HasGenerator has accepted the layer: whatever is not a difference sum is
  // handed to the multiply generator, without a further look at the operation.
  const int operation = dynamic_cast<const VectorLayer&>(layer).operation();
  return InternalErrorUnlessOk(
      IsDifferenceSum(operation)
          ? GenerateDifferenceSumCode(context, layer, tiles)
          : GenerateVectorMultiplyCode(context, layer, tiles));
}

}  // namespace

bool VectorCodeCovers(const ModelCodeGenerator& context, const Layer& layer) {
  return HasGenerator(context, layer);
}

RelocationSyncHook TileSyncWaits(const ModelCodeGenerator& context,
                                 const LayerTileInfo& tiles) {
  const tiles::SyncFlags* flags = &context.sync_flags();
  const LayerTileInfo* records = &tiles;
  // The hook keeps pointers, so the context and the tile records must outlive it. Counters are
  // read when the hook runs, not when it is made: an item whose counter stands at 0 then gets a
  // wait for 1, and one standing at the mask gets a wait for 0.
  return [flags, records](const TileCoord& tile,
                          std::vector<tiles::SyncFlagAccess>& waits) {
    KORVEX_CHECK(flags->tile_half_mask() >= 1);
    const TileInfo& record = records->rows.at(tile.first).at(tile.second);
    // Waits are appended, so those the caller has already collected for this tile stay in place.
    for (const tiles::SyncFlagAccess& wait :
         WorkItemProgressWaits(*flags, record)) {
      waits.push_back(wait);
    }
  };
}

absl::Status GenerateVectorCode(ModelCodeGenerator& context, const Layer& layer,
                                const LayerTileInfo& tiles) {
  const int operation = dynamic_cast<const VectorLayer&>(layer).operation();
  // Refused before the opening fence, so nothing is emitted.
  if (!HasGenerator(context, layer)) {
    return absl::UnimplementedError(
        "Vector operation " +
        (model::VectorLayerParameters::VectorOperation_IsValid(operation)
             ? model::VectorOperationName(operation)
             : std::to_string(operation)) +
        " of " + layer.name() + " is not implemented.");
  }
  KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(EmitFullFence(context, false)));
  if (layer.HasSplineActivation()) {
    KORVEX_RETURN_IF_ERROR(
        InternalErrorUnlessOk(EmitSplineCoefficients(context, layer, tiles)));
  }
  // Stays empty for MULTIPLY and the difference sums, and also when the add generator reports no
  // step. The choices below test this value and not the operation.
  std::optional<uint32_t> step;
  if (IsAddOrSubtract(operation)) {
    KORVEX_ASSIGN_OR_RETURN(step,
                            EmitElementWiseAddCode(context, layer, tiles));
  } else {
    KORVEX_RETURN_IF_ERROR(EmitOtherOperation(context, layer, tiles));
  }
  RelocationSyncHook hook;
  // Exactly one of the two protects the relocation from reading unfinished results: the hook's
  // waits, or a full fence with the hook left empty.
  if (step.has_value()) {
    hook = TileSyncWaits(context, tiles);
  } else {
    KORVEX_RETURN_IF_ERROR(
        InternalErrorUnlessOk(EmitFullFence(context, false)));
  }
  // The relocation moves data in the same z steps the operation signals in, so a step of 16 is
  // passed on as a chunk of 16. No step leaves the chunk unset.
  std::optional<int32_t> z_chunk;
  if (step.has_value()) z_chunk = static_cast<int32_t>(*step);
  KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(
      RelocateConcatenationInput(context, layer, tiles, hook, z_chunk)));
  return InternalErrorUnlessOk(EmitFullFence(context, false));
}

}  // namespace korvex::codegen
