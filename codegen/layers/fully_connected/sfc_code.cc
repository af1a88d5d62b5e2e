#include "codegen/layers/fully_connected/sfc_code.h"

#include "codegen/core/fences.h"
#include "codegen/core/parameter_caching.h"
#include "codegen/core/spline_coefficients.h"
#include "codegen/layers/fully_connected/fully_connected_input.h"
#include "codegen/layers/fully_connected/fully_connected_input_broadcast.h"
#include "codegen/layers/fully_connected/fully_connected_tile_code.h"
#include "codegen/layers/fully_connected/fully_connected_tile_plan.h"
#include "codegen/layers/fully_connected/sparse_multiplication_code.h"
#include "codegen/layers/parameters/cached_parameter_transfers.h"
#include "codegen/layers/parameters/parameter_loading.h"
#include "emit/tensor_movement_code_generator.h"
#include "isa/log2_ceiling.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/index_range.h"
#include "support/error_context.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::codegen {

bool CoversSfc(const ModelCodeGenerator& context, const Layer& layer) {
  if (layer.kind() != layer_kind::kSfc || layer.inputs().size() != 1 ||
      !context.config().tile_config().sparse_matmul_supported()) {
    return false;
  }
  const auto& layouts =
      context.compile_target().Record(layer).thread_parameter_layouts;
  if (!layouts.has_value() || layouts->empty()) return false;
  // In cell groups a narrow transfer wider than a narrow row is counted in
  // blocks only the tensor operations of tile option 112 carry, in a field
  // that holds as many blocks as a group has cells.
  const TileArrayConfig& chip = context.config().tile_config();
  if (context.compile_target().IsFitterSelectedLayer(layer) &&
      chip.narrow_memory_row_bytes() < chip.narrow_transfer_bytes()) {
    const int64_t blocks =
        chip.narrow_transfer_bytes() / chip.narrow_memory_row_bytes();
    if (!chip.tensor_op_option_112() ||
        blocks > (int64_t{1} << isa::FieldWidth(chip.cells_per_group()))) {
      return false;
    }
  }
  const LayerTileInfo& tiles = context.compile_target().TileInfoOf(layer);
  if (!SparseProductWalksTheLayoutBlocks(context, layer, tiles)) return false;
  // The receive fills bank 0 of a tile's parameter counter: one product
  // per tile.
  const FullyConnectedInputRoad road =
      PlanFullyConnectedInput(context, layer, tiles).road;
  // An input held by several tiles is streamed by the movement generator:
  // on chips without the mesh through the tiles' ring staging buffers.
  const emit::TensorMovementCodeGenerator* movement =
      context.tensor_movement_code_generator();
  const bool streams =
      movement != nullptr && (context.config().interconnect().mesh_enabled() ||
                              movement->CanEmitUnicast(tiles));
  if (ComputesSeveralWorkItems(tiles) ||
      ((road == FullyConnectedInputRoad::kStream ||
        road == FullyConnectedInputRoad::kGather) &&
       !streams)) {
    return false;
  }
  if (!HasCachingEntry(context, layer)) return true;
  // Cached parameters are read from the tiles' narrow memory, on mesh chips
  // only: in place, each computing tile's piece holding its rows; else
  // pieces the ring sends use up exactly.
  if (!context.config().interconnect().mesh_enabled()) return false;
  return IsCachedInPlaceOnMesh(context, layer)
             ? EachTileHoldsItsCachedRows(context, layer, tiles)
             : CachedPiecesFitTheRing(context, layer, tiles);
}

absl::Status GenerateSfcCode(ModelCodeGenerator& context, const Layer& layer,
                             const LayerTileInfo& tiles) {
  const model::Region& output = layer.output_region();
  if (model::RangeSize(output.y) != 1) {
    return absl::InternalError("Fully connected layer should have y_dim == 1.");
  }
  if (model::RangeSize(output.x) != 1) {
    return absl::InternalError("Fully connected layer should have x_dim == 1.");
  }
  if (!EmitFullFence(context, false).ok()) return CompilerInternalError();
  if (layer.HasSplineActivation() &&
      !EmitSplineCoefficients(context, layer, tiles).ok()) {
    return CompilerInternalError();
  }
  // Every tile computing a piece of the output reads the whole input at
  // the address its merged input buffer has on tile (0, 0).
  const FullyConnectedInputPlan input =
      PlanFullyConnectedInput(context, layer, tiles);
  switch (input.road) {
    case FullyConnectedInputRoad::kInPlace:
      break;
    case FullyConnectedInputRoad::kBroadcast:
      KORVEX_RETURN_IF_ERROR(
          BroadcastFullyConnectedInput(context, layer, tiles, input.source));
      break;
    case FullyConnectedInputRoad::kStream:
    case FullyConnectedInputRoad::kGather:
      KORVEX_RETURN_IF_ERROR(StreamFullyConnectedInput(context, layer, tiles));
      break;
  }
  const bool in_plan = HasCachingEntry(context, layer);
  const absl::Status product = PerformSparseMatrixMultiplication(
      context, layer, tiles, in_plan, /*allow_merged_wait=*/true);
  // A layer the product refuses goes back to the CPU.
  if (IsLayerRefusal(product)) return product;
  if (!product.ok()) return CompilerInternalError();
  // Rows cached in place were copied already; those cached on other tiles
  // go out of their narrow memory on the cache's channel, the others come
  // from the host.
  if (in_plan && IsCachedInPlaceOnMesh(context, layer)) {
    return absl::OkStatus();
  }
  const absl::Status supplied =
      in_plan ? StreamCachedParametersOverRing(context, layer, tiles, 1,
                                               CachedRowsOverTheRing())
              : LoadStreamedParameters(context, layer, tiles, 0,
                                       /*after_ring_sends=*/true);
  if (!supplied.ok()) return CompilerInternalError();
  return absl::OkStatus();
}

}  // namespace korvex::codegen
