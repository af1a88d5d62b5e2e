#include "codegen/core/layer_prologue.h"

#include <algorithm>
#include <vector>

#include "codegen/core/fences.h"
#include "model/graph/consumer_pattern_queries.h"
#include "model/graph/layer_query_support.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/index_range.h"
#include "model/shapes/tensor_distribution.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

namespace k = layer_kind;

// The buffer with nothing in its slice: the tile takes no part.
model::MemoryBuffer Empty(model::MemoryBuffer buffer) {
  model::TensorBox& box = buffer.mutable_slice().box;
  box.z = box.x = box.y = box.batch = box.thread = model::kEmptyInterval;
  return buffer;
}

const model::MemoryBuffer& InputBuffer(const TileInfo& tile, size_t input) {
  KORVEX_CHECK(input < tile.input_buffers.size());
  return tile.input_buffers[input];
}

// Whether the layer's own code needs its z-split inputs gathered first.
bool NeedsGathering(ModelCodeGenerator& context, const Layer& layer,
                    const LayerTileInfo& tiles) {
  KORVEX_CHECK(!tiles.rows.empty() && !tiles.rows[0].empty());
  const TileInfo& first = tiles.rows[0][0];
  if (first.slices.count(NarrowMemorySliceKind::kIntermediateInputZConcat) ==
          0 &&
      layer.kind() != k::kConcatenation) {
    return false;
  }
  switch (layer.kind()) {
    case k::kConcatenation: {
      const auto mode = layer.layer_proto().concatenation().mode();
      if (mode == model::ConcatenationLayerParameters::Z &&
          AllInputsHaveUnitSpatialSize(layer)) {
        return false;
      }
      return mode != model::ConcatenationLayerParameters::BATCH;
    }
    case k::kSfc:
      return false;
    case k::kFullyConnected: {
      if (context.config().interconnect().mesh_enabled()) return false;
      // The cheapest of the layers sharing an input is the first in the
      // execution order, as the memory planner counts it.
      const std::vector<Layer*>& order = context.compile_target().layers();
      const auto position = [&order](const Layer& candidate) {
        return static_cast<int32_t>(
            std::find(order.begin(), order.end(), &candidate) - order.begin());
      };
      return !IsNotCheapestSharedFullyConnected(layer, position);
    }
    default:
      return true;
  }
}

// Input `i` of every tile gathered onto tile (0, 0) of its thread: the
// columns into column 0, a fence, the rows into row 0, the data fence.
absl::Status GatherInput(ModelCodeGenerator& context, const Layer& layer,
                         const LayerTileInfo& tiles, size_t i) {
  const int32_t rows = context.parallelism().group_tile_rows();
  const int32_t columns = context.parallelism().group_tile_columns();
  const std::string name = layer.name() + "::z_aggregate";
  MeshCodeGenerator& mesh = *context.mesh_code_generator();

  const TileBufferCallback own = [i](const TileInfo& tile) {
    return InputBuffer(tile, i);
  };
  // Column 0 widened to the largest z end of its row's other columns.
  const TileBufferCallback row_gathered = [&, i](const TileInfo& tile) {
    model::MemoryBuffer buffer = InputBuffer(tile, i);
    if (tile.x != 0) return Empty(buffer);
    model::TensorLayout slice = buffer.slice();
    for (int32_t column = 1; column < columns; ++column) {
      const model::TensorBox& box =
          InputBuffer(tiles.rows.at(tile.y).at(column), i).slice().box;
      if (!box.empty())
        slice.box.z.last = std::max(slice.box.z.last, box.z.last);
    }
    buffer.SetSlice(slice);
    return buffer;
  };
  for (int32_t column = 1; column < columns; ++column) {
    if (!mesh.MoveBetweenColumns(name, tiles, column, 0, own, row_gathered,
                                 context.current_program())
             .ok()) {
      return CompilerInternalError();
    }
  }
  if (!EmitFence(context, 0, 0, 0, 0, false, true).ok()) {
    return CompilerInternalError();
  }

  // Tile (0, 0) receives the whole of the input's output region.
  const model::Region whole = layer.inputs().at(i)->output_region();
  const TileBufferCallback gathered = [&, i](const TileInfo& tile) {
    model::MemoryBuffer buffer = InputBuffer(tile, i);
    if (tile.y != 0 || tile.x != 0) return Empty(buffer);
    model::TensorLayout slice = buffer.slice();
    slice.box.z = {0, static_cast<int32_t>(model::RangeSize(whole.z)) - 1};
    slice.box.x = {0, static_cast<int32_t>(model::RangeSize(whole.x)) - 1};
    slice.box.y = {0, static_cast<int32_t>(model::RangeSize(whole.y)) - 1};
    slice.box.batch = {0,
                       static_cast<int32_t>(model::RangeSize(whole.batch)) - 1};
    buffer.SetSlice(slice);
    return buffer;
  };
  for (int32_t row = 1; row < rows; ++row) {
    if (!mesh.MoveBetweenRows(name, tiles, row, 0, row_gathered, gathered,
                              context.current_program())
             .ok()) {
      return CompilerInternalError();
    }
  }
  return InternalErrorUnlessOk(EmitDataFenceAndReset(context));
}

}  // namespace

bool LayerDistributionSplits(const tiles::ModelCompileState& compile_target,
                             const Layer& layer, int dimension) {
  const model::TensorDistribution& distribution =
      compile_target.Record(layer).output_distribution;
  return model::DistributionSplitsDimension(distribution, dimension,
                                            distribution.pieces.region());
}

absl::Status PrepareLayerCode(ModelCodeGenerator& context, const Layer& layer,
                              const LayerTileInfo& tiles) {
  if (!NeedsGathering(context, layer, tiles)) return absl::OkStatus();
  if (!EmitFullFence(context, false).ok()) return CompilerInternalError();
  for (size_t i = 0; i < layer.inputs().size(); ++i) {
    if (!LayerDistributionSplits(context.compile_target(), *layer.inputs()[i],
                                 0)) {
      continue;
    }
    if (!GatherInput(context, layer, tiles, i).ok()) {
      return CompilerInternalError();
    }
  }
  return absl::OkStatus();
}

std::vector<std::pair<int32_t, int32_t>> AllPairsOrder(int32_t count) {
  std::vector<std::pair<int32_t, int32_t>> pairs;
  for (int32_t to = 0; to < count; ++to) {
    for (int32_t from = to + 1; from < count; ++from) {
      pairs.emplace_back(from, to);
    }
  }
  for (int32_t to = count - 1; to >= 1; --to) {
    for (int32_t from = to - 1; from >= 0; --from) pairs.emplace_back(from, to);
  }
  return pairs;
}

absl::Status EmitAllPairsRowTransfers(ModelCodeGenerator& context,
                                      const std::string& name,
                                      const LayerTileInfo& tiles,
                                      const TileBufferCallback& source,
                                      const TileBufferCallback& destination) {
  MeshCodeGenerator& mesh = *context.mesh_code_generator();
  for (const auto& [from, to] :
       AllPairsOrder(context.parallelism().group_tile_rows())) {
    KORVEX_RETURN_IF_ERROR(mesh.MoveBetweenRows(
        name, tiles, from, to, source, destination, context.current_program()));
  }
  return absl::OkStatus();
}

absl::Status EmitAllPairsColumnTransfers(
    ModelCodeGenerator& context, const std::string& name,
    const LayerTileInfo& tiles, const TileBufferCallback& source,
    const TileBufferCallback& destination) {
  MeshCodeGenerator& mesh = *context.mesh_code_generator();
  for (const auto& [from, to] :
       AllPairsOrder(context.parallelism().group_tile_columns())) {
    KORVEX_RETURN_IF_ERROR(mesh.MoveBetweenColumns(
        name, tiles, from, to, source, destination, context.current_program()));
  }
  return absl::OkStatus();
}

}  // namespace korvex::codegen
