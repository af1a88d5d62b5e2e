#include "codegen/transfers/mesh_routes.h"

#include <vector>

#include "codegen/core/fences.h"
#include "codegen/subgen/narrow_to_narrow_interface.h"
#include "emit/mesh_route.h"
#include "model/layers/layer_kinds.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::codegen {

absl::Status PlanMeshRoutes(ModelCodeGenerator& context,
                            const std::string& name,
                            const LayerTileInfo& tile_info,
                            const TileBufferCallback& source,
                            const TileBufferCallback& destination) {
  KORVEX_CHECK(source != nullptr && destination != nullptr);
  KORVEX_RETURN_IF_ERROR(
      InternalErrorUnlessOk(EmitFence(context, 0, 0, 0, 0, false, true)));
  NarrowToNarrowCodeGeneratorInterface* copies =
      context.narrow_to_narrow_code_generator();
  KORVEX_CHECK(copies != nullptr);
  KORVEX_RETURN_IF_ERROR(copies->Copy(
      name, tile_info, source, destination,
      [](const TileInfo&) { return std::vector<emit::SyncFlagAccess>(); },
      [](const TileInfo&) { return false; }, context.current_program()));
  auto record = [&](const TileCoord& tile) -> const TileInfo& {
    return tile_info.rows.at(tile.first).at(tile.second);
  };
  return emit::MeshRoute::Plan(
      *context.tile_code_generator(), name,
      [&](const TileCoord& tile) { return source(record(tile)); },
      [&](const TileCoord& tile, const model::MemoryBuffer&) {
        return destination(record(tile));
      },
      [&](const TileCoord& tile) {
        return NarrowBuffer(record(tile),
                            NarrowMemoryBufferKind::kRelayTemporary);
      },
      context.current_program());
}

absl::Status EmitDynamicSliceRowMovement(ModelCodeGenerator& context,
                                         const Layer& layer,
                                         const LayerTileInfo& tile_info,
                                         int32_t slice_index) {
  (void)tile_info;
  (void)slice_index;
  if (layer.kind() != layer_kind::kDynamicSlice ||
      layer.layer_proto().dynamic_slice().mode() != model::DIMENSION_MODE_Y) {
    return absl::InternalError("Expecting layer is dynamic slice y.");
  }
  if (!context.config().tile_config().narrow_to_narrow_variant()) {
    return absl::InternalError("Narrow-to-narrow is not available.");
  }
  return absl::UnimplementedError(
      "The row stream of a dynamic slice needs a tensor-movement generator "
      "with parameter streams.");
}

}  // namespace korvex::codegen
