/*
 * Chooses how the single input of a layer reaches the tiles that compute it, and carries out the
 * streamed way. Planning emits nothing and depends only on its arguments, so the coverage check
 * and the code generator can each call it and reach the same road. For a stream, the two buffer
 * functions serve as callbacks that tell the movement generator where each tile's piece lies and
 * where it has to arrive, and a fence follows the movement.
 */
#include "codegen/layers/fully_connected/fully_connected_input.h"

#include <vector>

#include "codegen/core/fences.h"
#include "codegen/core/tile_queries.h"
#include "codegen/layers/parameters/work_item_parameters.h"
#include "emit/tensor_movement_code_generator.h"
#include "model/graph/consumer_pattern_queries.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/tensor_layout.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::codegen {

namespace k = layer_kind;

// Compares addresses, not names. A layer that is not in the list gets the list's size and so ranks
// behind all that are.
int32_t LayerPositionInCompileTarget(const ModelCodeGenerator& context,
                                     const Layer& layer) {
  const std::vector<Layer*>& layers = context.compile_target().layers();
  for (size_t i = 0; i < layers.size(); ++i) {
    if (layers[i] == &layer) return static_cast<int32_t>(i);
  }
  return static_cast<int32_t>(layers.size());
}

// The rules are tried in order and the first that fits decides. Two of the early returns leave the
// source unset, so only a plan that reaches the end names a source tile.
FullyConnectedInputPlan PlanFullyConnectedInput(
    const ModelCodeGenerator& context, const Layer& layer,
    const LayerTileInfo& tiles) {
  KORVEX_CHECK(layer.inputs().size() == 1);
  FullyConnectedInputPlan plan;
  // Nothing is chosen here when a tensor movement already feeds the layer, or when it shares its
  // input and is not the cheapest of the sharers. The plan goes back as constructed.
  if (layer.inputs().front()->kind() == k::kTensorMovement ||
      IsNotCheapestSharedFullyConnected(layer, [&context](const Layer& other) {
        return LayerPositionInCompileTarget(context, other);
      })) {
    return plan;
  }
  // Looked up on the first tile only, which stands for the whole array.
  const bool concatenated = !tiles.rows.empty() && !tiles.rows[0].empty() &&
                            tiles.rows[0][0].slices.count(
                                NarrowMemorySliceKind::kZConcatenatedInput) > 0;
  const bool ring = !context.config().interconnect().mesh_enabled();
  // With several pieces no single tile can be the source. A concatenated input skips this test
  // however many slices are counted, as its source is fixed below.
  if (!concatenated && CountNonEmptySlices(context.parallelism(), tiles) > 1) {
    plan.road = ring ? FullyConnectedInputRoad::kGather
                     : FullyConnectedInputRoad::kStream;
    return plan;
  }
  plan.source = concatenated
                    ? emit::TileCoord{0, 0}
                    : FindTileRegion(context.parallelism(), tiles, layer);
  // Only the two named kinds are broadcast, and only without a mesh; any other combination
  // streams.
  plan.road =
      (layer.kind() == k::kFullyConnected || layer.kind() == k::kSfc) && ring
          ? FullyConnectedInputRoad::kBroadcast
          : FullyConnectedInputRoad::kStream;
  return plan;
}

// Each tile sends from its own first input buffer; a tile without one is fatal.
model::MemoryBuffer FullyConnectedInputSource(const LayerTileInfo& tiles,
                                              const emit::TileCoord& tile) {
  const TileInfo& record = tiles.rows.at(tile.first).at(tile.second);
  KORVEX_CHECK(!record.input_buffers.empty());
  return record.input_buffers.front();
}

// A tile without output receives an empty buffer. Any other takes the buffer of its group's first
// tile, so the whole group agrees on one place: in groups of 2 x 4, tile (3, 5) uses tile (2, 4).
model::MemoryBuffer FullyConnectedInputDestination(
    const ModelCodeGenerator& context, const Layer& layer,
    const LayerTileInfo& tiles, const emit::TileCoord& tile) {
  if (!HoldsData(tiles.rows.at(tile.first).at(tile.second).output_buffer)) {
    return model::MemoryBuffer(0, 0, model::TensorLayout());
  }
  const Parallelism& parallelism = context.parallelism();
  const int32_t rows = parallelism.group_tile_rows();
  const int32_t columns = parallelism.group_tile_columns();
  const TileInfo& first = tiles.rows.at(rows * (tile.first / rows))
                              .at(columns * (tile.second / columns));
  const auto merged =
      first.narrow_buffers.find(NarrowMemoryBufferKind::kMergedInputBuffer);
  // Returned by value, so setting the slice below leaves the tile record as it was. The merged
  // buffer, where there is one, goes before the input buffer.
  model::MemoryBuffer buffer = [&] {
    if (merged != first.narrow_buffers.end()) return merged->second;
    KORVEX_CHECK(!first.input_buffers.empty());
    return first.input_buffers.front();
  }();
  // The destination is to hold the whole input, not just the first tile's piece.
  buffer.SetSlice(model::ClampBoxToLayer(
      layer.layer_proto(), layer.InputShape(0), buffer.allocated()));
  return buffer;
}

absl::Status StreamFullyConnectedInput(ModelCodeGenerator& context,
                                       const Layer& layer,
                                       const LayerTileInfo& tiles) {
  // The movement generator must exist; CoversFullyConnected admits this road only where it does.
  emit::TensorMovementCodeGenerator* movement =
      context.tensor_movement_code_generator();
  KORVEX_CHECK(movement != nullptr);
  // Stream takes a delta, but nothing reads it afterwards or merges it into the context's sync
  // flags.
  tiles::SyncFlagDelta unused(context.config());
  KORVEX_RETURN_IF_ERROR(movement->Stream(
      layer.name(), tiles,
      [&](const emit::TileCoord& tile) {
        return FullyConnectedInputSource(tiles, tile);
      },
      [&](const emit::TileCoord& tile) {
        return FullyConnectedInputDestination(context, layer, tiles, tile);
      },
      unused,
      [](const model::MemoryBuffer&, const TileInfo&, isa::InstructionProto&,
         std::vector<isa::InstructionProto>&) { return absl::OkStatus(); },
      context.current_program()));
  // Keeps the movement apart from the tile code that is emitted next and reads its result.
  return EmitFence(context, 0, 0, 0, 0, false, true);
}

}  // namespace korvex::codegen
