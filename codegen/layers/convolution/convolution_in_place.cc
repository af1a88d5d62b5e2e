#include "codegen/layers/convolution/convolution_in_place.h"

#include <cstdint>
#include <optional>

#include "codegen/core/parameter_caching.h"
#include "codegen/layers/parameters/cached_parameter_transfers.h"
#include "codegen/layers/parameters/parameter_infeed.h"
#include "codegen/subgen/tile_callbacks.h"
#include "loops/compute/parameter_window_sizes.h"
#include "model/graph/layer_size_queries.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/index_range.h"
#include "program/memory_buffer_initializers.h"
#include "support/check.h"
#include "tiles/compile_state/compile_state_queries.h"
#include "tiles/instructions/uop_builder.h"

namespace korvex::codegen {
namespace {

namespace k = layer_kind;

// The per-block row counts of the layer's in-place regions: g operand rows
// and u compute rows, as the caching program's receive splits a region.
struct BlockRows {
  int32_t operands = 0;
  int32_t compute = 0;
  int32_t sync = 0;
  int32_t z_out_elements = 0;
};

BlockRows RowsOfABlock(const ModelCodeGenerator& context, const Layer& layer) {
  const tiles::PackedParameterLayout& layout =
      LayerParameterLayout(context, layer);
  const int32_t z =
      static_cast<int32_t>(model::RangeSize(layer.InputShape(0).z));
  BlockRows rows;
  rows.operands = ParameterOperandCount(layer);
  rows.compute = static_cast<int32_t>(
      tiles::CeilDivide(tiles::WindowParameterBytes(layer, context.config(), z),
                        context.unit_width()));
  rows.sync =
      static_cast<int32_t>(model::RangeSize(layout.z_out_block.row_region.y));
  rows.z_out_elements = layout.z_out_block.z_out_elements;
  return rows;
}

int32_t TileBlocks(const TileInfo& tile, int32_t z_out_elements) {
  return static_cast<int32_t>(tiles::CeilDivide(
      model::Extent(tile.output_buffer.slice().box.z), z_out_elements));
}

const TileInfo& TileOfCompute(const ModelCodeGenerator& context,
                              const Layer& layer,
                              const tiles::TensorGraphCompute& compute) {
  KORVEX_CHECK(!compute.outputs.empty() &&
               compute.outputs[0].object != nullptr);
  const std::optional<TileCoord>& tile =
      compute.outputs[0].object->location.tile;
  KORVEX_CHECK(tile.has_value());
  const LayerTileInfo& tile_info = context.compile_target().TileInfoOf(layer);
  return tile_info.rows.at(tile->first).at(tile->second);
}

// The tile's in-place region, when it has one holding exactly `blocks`
// blocks of `rows`.
const executable::TileCachingRegion* InPlaceRegionOf(
    const ModelCodeGenerator& context, const Layer& layer, const TileInfo& tile,
    const BlockRows& rows, int32_t blocks) {
  const executable::ParameterCachingInfo* info =
      context.parameter_caching_info();
  if (info == nullptr) return nullptr;
  const absl::StatusOr<const executable::TileCachingRegion*> region =
      info->TileRegion(layer, {tile.y, tile.x});
  if (!region.ok() || !(*region)->in_place ||
      (*region)->rows.size() !=
          int64_t{blocks} * (rows.operands + rows.compute)) {
    return nullptr;
  }
  return *region;
}

// Makes `loop` walk `trips` passes of `step` address units from the
// walk's base, as a plain addressed loop.
void WalkRegion(tiles::Loop& loop, int32_t step) {
  const int32_t trips = loop.Trip();
  loop.ClearSlot(tiles::kDoubleSlot);
  loop.addressed = true;
  loop.begin = 0;
  loop.step = step;
  loop.end = trips * step;
}

}  // namespace

std::optional<tiles::TensorTraversalLoops> InPlaceParameterLoops(
    const ModelCodeGenerator& context, const Layer& layer,
    const tiles::TensorGraphCompute& compute) {
  const int slot = compute.compute_type == 6 ? 1 : tiles::kComputeParamSlot;
  if (static_cast<int>(compute.inputs.size()) <= slot ||
      compute.inputs[slot].object == nullptr) {
    return std::nullopt;
  }
  const BlockRows rows = RowsOfABlock(context, layer);
  const TileInfo& tile = TileOfCompute(context, layer, compute);
  const int32_t blocks = TileBlocks(tile, rows.z_out_elements);
  const executable::TileCachingRegion* region =
      InPlaceRegionOf(context, layer, tile, rows, blocks);
  if (region == nullptr || rows.sync <= 0 || rows.compute % rows.sync != 0) {
    return std::nullopt;
  }
  const model::TensorMemoryBuffer& buffer =
      WideBuffer(tile, WideMemoryBufferKind::kParameter);
  if (!buffer.byte_address.has_value()) return std::nullopt;
  const int32_t row_units = buffer.AddressRowWidth();

  tiles::TensorTraversalLoops loops = compute.inputs[slot].loops;
  // A walk that starts inside the streamed buffer reads a part of what the
  // buffer holds; in place that part has no place of its own.
  if (loops.base != *buffer.byte_address) return std::nullopt;
  const std::optional<int> sync =
      loops.FindLoopWithAttribute(tiles::kParamSyncSlot);
  if (!sync.has_value()) return std::nullopt;
  // Passes over sync blocks of one z-out block, and over z-out blocks.
  int64_t sync_passes = 1;
  int64_t block_passes = 1;
  for (int i = *sync; i < loops.size(); ++i) {
    tiles::Loop& loop = loops.At(i);
    const bool z_out = loop.Has(tiles::kZOutBlockSlot);
    if (i != *sync && !z_out) {
      // Outer loops that keep re-reading the same weights stay as they
      // are; one that moves would read something the region does not hold.
      if (loop.addressed && loop.Trip() > 1) return std::nullopt;
      continue;
    }
    if (loop.alternate_end.has_value()) return std::nullopt;
    if (z_out) {
      block_passes *= loop.Trip();
      WalkRegion(loop, rows.compute * row_units);
    } else {
      sync_passes *= loop.Trip();
      WalkRegion(loop, rows.sync * row_units);
    }
  }
  // The walk reads each of the tile's blocks once, every sync block of
  // each (one sync block per z-out block when the sync loop is the z-out
  // loop).
  const int64_t syncs_per_block = rows.compute / rows.sync;
  const bool sync_is_block = loops.At(*sync).Has(tiles::kZOutBlockSlot);
  if (block_passes != blocks ||
      (sync_is_block ? syncs_per_block != 1 : sync_passes != syncs_per_block)) {
    return std::nullopt;
  }
  loops.base = (region->rows.first + blocks * rows.operands) * row_units;
  return loops;
}

bool CoversInPlaceConvolution(const ModelCodeGenerator& context,
                              const Layer& layer) {
  if ((layer.kind() != k::kConvolution &&
       layer.kind() != k::kDepthwiseConvolution) ||
      context.config().interconnect().mesh_enabled() ||
      !HasParameterCachingEntry(context, layer)) {
    return false;
  }
  const tiles::ModelCompileState& state = context.compile_target();
  const tiles::LayerCompileRecord& record = state.Record(layer);
  if (!record.parameter_layout.has_value() || record.graphs.empty() ||
      record.graphs.size() > 2) {
    return false;
  }
  const tiles::PackedParameterLayout& layout = *record.parameter_layout;
  const BlockRows rows = RowsOfABlock(context, layer);
  // Packed rows that fill whole wide rows, each block's operand rows and
  // compute rows as the caching receive splits the region.
  if (model::RangeSize(layout.z_out_block.row_region.x) !=
          context.wide_row_units() ||
      layout.z_out_block.prolog_rows != rows.operands ||
      layout.z_out_block.parameter_rows != rows.compute ||
      rows.z_out_elements <= 0) {
    return false;
  }
  // The caching program fills the regions one after the other from the
  // layer's one stream: together they hold each block once.
  int64_t blocks = 0;
  for (const auto& row : state.TileInfoOf(layer).rows) {
    for (const TileInfo& tile : row) {
      if (tile.output_buffer.slice().box.empty()) continue;
      const int32_t tile_blocks = TileBlocks(tile, rows.z_out_elements);
      if (InPlaceRegionOf(context, layer, tile, rows, tile_blocks) == nullptr) {
        return false;
      }
      blocks += tile_blocks;
    }
  }
  if (blocks != layout.NumZOutBlocks()) return false;
  for (const auto& node : record.graphs.front()->nodes()) {
    if (node->IsCompute() &&
        !InPlaceParameterLoops(context, layer, *node->AsCompute())
             .has_value()) {
      return false;
    }
  }
  return true;
}

model::TensorMemoryBuffer InPlaceOperandRows(const ModelCodeGenerator& context,
                                             const Layer& layer,
                                             const TileInfo& tile,
                                             int32_t blocks) {
  const executable::TileCachingRegion& region =
      CachedTileRegion(context, layer, {tile.y, tile.x});
  KORVEX_CHECK(region.in_place);
  model::TensorMemoryBuffer rows(0, 0, 0, model::ParameterTensorLayout());
  program::InitLayoutMemoryBuffer(context.memory_geometry(), region.rows.first,
                                  blocks * ParameterOperandCount(layer), rows);
  return rows;
}

void ReadParametersInPlace(const ModelCodeGenerator& context,
                           const Layer& layer,
                           const tiles::TensorGraphCompute& compute,
                           isa::TensorOperationProto& op) {
  const std::optional<tiles::TensorTraversalLoops> loops =
      InPlaceParameterLoops(context, layer, compute);
  KORVEX_CHECK(loops.has_value() && op.has_wide_memory_read_for_parameters());
  tiles::UopBuilder(&context.config(), *loops, 0,
                    op.mutable_wide_memory_read_for_parameters());
}

}  // namespace korvex::codegen
