/*
 * Turns a slice into moves by giving each mover two views of a tile: its first input buffer as the
 * source, and its output buffer restated in input coordinates as the destination. With both in one
 * coordinate system, the movers can tell which data belongs where without knowing about the slice.
 * GenerateSliceCode picks the road from the slice mode, and every road that succeeds ends in
 * CloseSlice. SliceCodeCovers and GenerateSliceCode share one predicate, so the check made
 * beforehand and the emitted code agree on when the movement generator is needed.
 */
#include "codegen/layers/movement/slice_layer_code.h"

#include "codegen/core/fences.h"
#include "codegen/core/layer_prologue.h"
#include "codegen/layers/io/input_layer_code.h"
#include "codegen/transfers/mesh_routes.h"
#include "codegen/transfers/relocation.h"
#include "emit/tensor_movement_code_generator.h"
#include "model/shapes/tensor_layout.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

// GenerateSliceCode compares the mode with this value only; any other mode takes the row and
// column exchanges.
constexpr int32_t kZSlice = 1;

model::MemoryBuffer SliceSource(const TileInfo& tile) {
  // A tile without an input buffer is fatal here, so the tile grid has to give each tile asked
  // about at least one, even if it holds no data.
  KORVEX_CHECK(!tile.input_buffers.empty());
  return tile.input_buffers.front();
}

// The closing of every road: relocation between fences.
absl::Status CloseSlice(ModelCodeGenerator& context, const Layer& layer,
                        const LayerTileInfo& tile_info) {
  if (!EmitFullFence(context, false).ok()) return CompilerInternalError();
  KORVEX_RETURN_IF_ERROR(RefusalOrInternalError(
      RelocateConcatenationInput(context, layer, tile_info, {})));
  // This last fence names no pipeline: in the x and y test, all 19 flags of its mask are false.
  return EmitFence(context, 0, 0, 0, 0, false, true);
}

}  // namespace

model::MemoryBuffer SliceDestination(const Layer& layer, const TileInfo& tile) {
  const model::Region& input = layer.InputShape(0);
  // With a slice start of 4, a tile whose output is 0-1 gets the box 4-5 while its address stays
  // the same, so input index 4 lands where output index 0 belongs.
  model::MemoryBuffer buffer = model::CopyMemoryBufferWithBox(
      tile.output_buffer, 0,
      model::ClampBoxToLayer(layer.layer_proto(), input,
                             tile.output_buffer.allocated()));
  // The copy above took only the allocated box. The slice can be smaller, so it is shifted
  // separately, and after the allocation because it must lie inside it.
  buffer.SetSlice(model::ClampBoxToLayer(layer.layer_proto(), input,
                                         tile.output_buffer.slice()));
  return buffer;
}

namespace {

// A direct z slice of one thread on a mesh chip moves whole tile buffers.
bool MovesTileBuffers(const ModelCodeGenerator& context, const Layer& layer,
                      const LayerTileInfo& tile_info) {
  // If one of these conditions fails, a z slice goes through PlanMeshRoutes instead. Change them
  // only here, since SliceCodeCovers relies on the same answer.
  return context.config().interconnect().mesh_enabled() &&
         layer.layer_proto().slice().mode() == kZSlice &&
         context.parallelism().group_count() == 1 &&
         IsDirectZSlice(context, layer, tile_info);
}

// Every tile's input piece to the tiles whose output needs part of it.
absl::Status MoveTileBuffers(ModelCodeGenerator& context, const Layer& layer,
                             const LayerTileInfo& tile_info) {
  if (!AppendPipelineFence(context, true).ok()) return CompilerInternalError();
  emit::TensorMovementCodeGenerator* movement =
      context.tensor_movement_code_generator();
  // SliceCodeCovers already turns such a layer down when there is no movement generator; this
  // repeats the check for callers that did not ask.
  if (movement == nullptr) return CompilerInternalError();
  const auto record =
      [&tile_info](const emit::TileCoord& tile) -> const TileInfo& {
    return tile_info.rows.at(tile.first).at(tile.second);
  };
  return movement->EmitUnicast(
      layer.name(), tile_info,
      [&](const emit::TileCoord& tile) { return SliceSource(record(tile)); },
      [&](const emit::TileCoord& tile) {
        return SliceDestination(layer, record(tile));
      },
      [](const model::MemoryBuffer&, const TileInfo&, isa::InstructionProto&,
         std::vector<isa::InstructionProto>&) { return absl::OkStatus(); },
      context.current_program());
}

}  // namespace

bool IsDirectZSlice(const ModelCodeGenerator& context, const Layer& layer,
                    const LayerTileInfo& tile_info) {
  const model::Region& output = layer.output_region();
  const int64_t y = model::RangeSize(output.y);
  const int64_t x = model::RangeSize(output.x);
  // A single pixel is direct whatever the partitioner, the batch or the split.
  if (y == 1 && x == 1) return true;
  // A 1 by 8 row with batch 1 and a contiguous split is direct, but not with the flexible
  // partitioner on; a 2 by 8 output never is.
  return !context.compiler_options().use_flexible_partitioner() &&
         model::RangeSize(output.batch) == 1 && y == 1 && x != 1 &&
         tile_info.IsContiguousSplit();
}

bool SliceCodeCovers(const ModelCodeGenerator& context, const Layer& layer) {
  if (!MovesTileBuffers(context, layer,
                        context.compile_target().TileInfoOf(layer))) {
    // The other roads do not use the movement generator, so nothing more has to be asked.
    return true;
  }
  const emit::TensorMovementCodeGenerator* movement =
      context.tensor_movement_code_generator();
  return movement != nullptr &&
         movement->CanEmitUnicast(context.compile_target().TileInfoOf(layer));
}

absl::Status GenerateSliceCode(ModelCodeGenerator& context, const Layer& layer,
                               const LayerTileInfo& tile_info) {
  const TileBufferCallback source = SliceSource;
  const TileBufferCallback destination = [&layer](const TileInfo& tile) {
    return SliceDestination(layer, tile);
  };
  if (layer.layer_proto().slice().mode() == kZSlice) {
    if (MovesTileBuffers(context, layer, tile_info)) {
      KORVEX_RETURN_IF_ERROR(MoveTileBuffers(context, layer, tile_info));
    } else if (!PlanMeshRoutes(context, layer.name(), tile_info, source,
                               destination)
                    .ok()) {
      return CompilerInternalError();
    }
    return CloseSlice(context, layer, tile_info);
  }
  // The conditions run in order and stop at the first failure, so no exchange is emitted after a
  // failed fence or a failed exchange.
  if (!EmitFullFence(context, false).ok() ||
      !EmitAllPairsRowTransfers(context, layer.name(), tile_info, source,
                                destination)
           .ok() ||
      !EmitAllPairsColumnTransfers(context, layer.name(), tile_info, source,
                                   destination)
           .ok()) {
    return CompilerInternalError();
  }
  // The exchanges bring what other tiles hold; this copies what a tile already has. In the test,
  // the second tile holds input 4-7 at byte 512 and needs 6-7, so it copies from 512 + 2 * 4 =
  // 520.
  KORVEX_RETURN_IF_ERROR(context.narrow_to_narrow_code_generator()->Copy(
      layer.name(), tile_info, source, destination,
      [](const TileInfo&) { return std::vector<emit::SyncFlagAccess>(); },
      [](const TileInfo&) { return false; }, context.current_program()));
  return CloseSlice(context, layer, tile_info);
}

}  // namespace korvex::codegen
