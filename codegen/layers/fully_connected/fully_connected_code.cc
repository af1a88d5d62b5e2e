#include "codegen/layers/fully_connected/fully_connected_code.h"

#include <vector>

#include "codegen/core/fences.h"
#include "codegen/core/parameter_caching.h"
#include "codegen/core/spline_coefficients.h"
#include "codegen/layers/fully_connected/fully_connected_in_place.h"
#include "codegen/layers/fully_connected/fully_connected_input.h"
#include "codegen/layers/fully_connected/fully_connected_input_broadcast.h"
#include "codegen/layers/fully_connected/fully_connected_tile_code.h"
#include "codegen/transfers/relocation.h"
#include "model/layers/layer_kinds.h"
#include "support/check.h"
#include "support/error_context.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::codegen {

bool CoversFullyConnected(const ModelCodeGenerator& context,
                          const Layer& layer) {
  if (layer.kind() != layer_kind::kFullyConnected ||
      layer.inputs().size() != 1) {
    return false;
  }
  const LayerTileInfo& tiles = context.compile_target().TileInfoOf(layer);
  const FullyConnectedInputRoad road =
      PlanFullyConnectedInput(context, layer, tiles).road;
  // The stream road is the mesh chips' movement generator.
  const bool streams = context.config().interconnect().mesh_enabled() &&
                       context.tensor_movement_code_generator() != nullptr;
  return (road != FullyConnectedInputRoad::kStream || streams) &&
         road != FullyConnectedInputRoad::kGather &&
         (CoversInPlaceFullyConnected(context, layer, tiles) ||
          CoversFullyConnectedTileCode(context, layer, tiles));
}

absl::Status GenerateFullyConnectedCode(ModelCodeGenerator& context,
                                        const Layer& layer,
                                        const LayerTileInfo& tiles) {
  if (!EmitGlobalSyncReset(context, false).ok() ||
      !EmitFullFence(context, false).ok()) {
    return CompilerInternalError();
  }
  if (layer.HasSplineActivation() &&
      !EmitSplineCoefficients(context, layer, tiles).ok()) {
    return CompilerInternalError();
  }
  KORVEX_CHECK(layer.inputs().size() == 1);
  const FullyConnectedInputPlan input =
      PlanFullyConnectedInput(context, layer, tiles);
  switch (input.road) {
    case FullyConnectedInputRoad::kInPlace:
      break;
    case FullyConnectedInputRoad::kBroadcast:
      if (!BroadcastFullyConnectedInput(context, layer, tiles, input.source)
               .ok()) {
        return CompilerInternalError();
      }
      break;
    case FullyConnectedInputRoad::kStream:
      if (!context.config().interconnect().mesh_enabled()) {
        return CompilerInternalError();
      }
      KORVEX_RETURN_IF_ERROR(StreamFullyConnectedInput(context, layer, tiles));
      break;
    case FullyConnectedInputRoad::kGather:
      // Pieces on several tiles of a chip without ring channels: the
      // broadcast needs one tile holding the whole input.
      return CompilerInternalError();
  }
  // Parameters cached in place are read where they lie; all others come
  // into wide memory first.
  const absl::Status tile_code =
      HasParameterCachingEntry(context, layer)
          ? GenerateInPlaceFullyConnectedCode(context, layer, tiles,
                                              /*allow_merged_wait=*/false)
          : GenerateFullyConnectedTileCode(context, layer, tiles,
                                           /*allow_merged_wait=*/false);
  // A layer its tile code refuses goes back to the CPU.
  if (IsLayerRefusal(tile_code)) return tile_code;
  if (!tile_code.ok()) return CompilerInternalError();
  KORVEX_RETURN_IF_ERROR(EmitFullFence(context, false));
  // No z chunk of its own: the halo passes move the chip's cells per tile
  // at a time (a chunk of 0 would move nothing).
  KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(
      RelocateConcatenationInput(context, layer, tiles, nullptr)));
  KORVEX_RETURN_IF_ERROR(EmitFullFence(context, true));
  const TileIdSet all(context.tile_count(), true);
  return EmitGlobalSyncToken(context, 0, 0, false, {}, all, all, 1);
}

}  // namespace korvex::codegen
