/*
 * Finds the parameter rows that each work item of a tile reads and sets up the loop nest that
 * loads them. An item's rows come either from the tile's wide parameter buffer, narrowed to the
 * item's z range, or from the rows the caching plan reserves for the tile, counted in z-out
 * blocks. UseMergedParameterWait builds on the narrowed buffer of the first non-empty tile to
 * choose the form of waiting, and the remaining helpers supply row and block counts for the loops.
 */
#include "codegen/layers/parameters/work_item_parameters.h"

#include "absl/status/statusor.h"
#include "codegen/core/parameter_caching.h"
#include "codegen/core/tile_queries.h"
#include "codegen/subgen/tile_callbacks.h"
#include "executable/parameter_caching_info.h"
#include "loops/builders/layer_loop_builders.h"
#include "loops/builders/split_builders.h"
#include "model/layers/layer_kinds.h"
#include "model/numeric/integer_helpers.h"
#include "program/memory_buffer_initializers.h"
#include "support/check.h"

namespace korvex::codegen {

using model::Extent;

bool HoldsData(const model::MemoryBuffer& buffer) {
  return !buffer.slice().box.empty();
}

// A tile without input regions counts as zero, and items with an empty slice are passed over, so
// the result can be smaller than the list of regions.
int32_t NonEmptyWorkItemCount(const TileInfo& tile) {
  if (!tile.input_regions.has_value()) return 0;
  int32_t count = 0;
  for (const TileInputRegion& item : *tile.input_regions) {
    if (HoldsData(item.buffer)) ++count;
  }
  return count;
}

model::TensorMemoryBuffer WorkItemParameterBuffer(const Layer& layer,
                                                  const TileInfo& tile,
                                                  int32_t item) {
  const model::TensorMemoryBuffer& parameters =
      WideBuffer(tile, WideMemoryBufferKind::kParameter);
  // A sole non-empty item reads the whole buffer, so it is returned as it stands and `item` is not
  // looked at. With zero or several such items the checks below apply.
  if (NonEmptyWorkItemCount(tile) == 1) return parameters;
  KORVEX_CHECK(tile.input_regions.has_value());
  KORVEX_CHECK(item >= 0 &&
               item < static_cast<int32_t>(tile.input_regions->size()));
  KORVEX_CHECK(LayerKindHasWeights(layer.kind()));
  model::ParameterTensorLayout layout = parameters.layout;
  // The batch interval of a parameter tensor holds its output channels, so the item's z range
  // replaces it; the other intervals stay those of the tile.
  layout.tensor.box.batch = (*tile.input_regions)[item].buffer.slice().box.z;
  model::TensorMemoryBuffer result(parameters.row_width, parameters.data_type,
                                   parameters.line_bytes, layout);
  // The constructor takes no address. Each item's buffer keeps the start of the tile's buffer and
  // differs from it in the layout.
  result.byte_address = parameters.byte_address;
  return result;
}

const tiles::ZOutBlockLayout& FirstZOutBlockLayout(
    const ModelCodeGenerator& context, const Layer& layer) {
  const tiles::LayerCompileRecord& record =
      context.compile_target().Record(layer);
  // The first thread's block layout stands for the whole layer. An absent or empty list falls
  // through to the single layout, which must then exist.
  if (record.thread_parameter_layouts.has_value() &&
      !record.thread_parameter_layouts->empty()) {
    return record.thread_parameter_layouts->front().z_out_block;
  }
  KORVEX_CHECK(record.parameter_layout.has_value());
  return record.parameter_layout->z_out_block;
}

model::MemoryBuffer CachedWorkItemParameterSource(
    const ModelCodeGenerator& context, const Layer& layer, const TileInfo& tile,
    int32_t item) {
  const model::TensorMemoryBuffer& parameters =
      WideBuffer(tile, WideMemoryBufferKind::kParameter);
  // A buffer with an empty interval has no z blocks to count.
  KORVEX_CHECK(parameters.LayoutIsComplete());
  // The plan keeps its rows per z-out block of the layer's layout (not per
  // cell of inputs: that would read past the tile's piece).
  const int64_t block = FirstZOutBlockLayout(context, layer).z_out_elements;
  KORVEX_CHECK(block > 0);
  KORVEX_CHECK(tile.input_regions.has_value());
  KORVEX_CHECK(item >= 0 &&
               item < static_cast<int32_t>(tile.input_regions->size()));
  const model::Interval z = (*tile.input_regions)[item].buffer.slice().box.z;
  // Item ranges are positions in the whole layer while the cached region starts at the tile, so
  // the tile's first z is subtracted below.
  const int64_t tile_first_z = tile.output_buffer.slice().box.z.first;

  const executable::ParameterCachingInfo* info =
      context.parameter_caching_info();
  KORVEX_CHECK(info != nullptr);
  const absl::StatusOr<int32_t> rows_per_block =
      info->RowsPerZOutBlock(layer, executable::TileCoord{tile.y, tile.x});
  KORVEX_CHECK(rows_per_block.ok());
  // For a tile starting at z 64, an item of 32 channels from z 96 and blocks of 16, this gives
  // first block 2 and 2 blocks. At 10 rows per block and a region starting at row 100, the source
  // is 20 rows from row 120. The count relies on items starting at a block boundary.
  const int64_t first_block = (z.first - tile_first_z) / block;
  const int64_t blocks = model::CeilDivide<int64_t>(Extent(z), block);
  const executable::TileCachingRegion& region =
      CachedTileRegion(context, layer, TileCoord(tile.y, tile.x));

  model::MemoryBuffer source(1, 0, model::TensorLayout());
  program::InitRangeMemoryBuffer(
      context.memory_geometry(),
      static_cast<int32_t>(region.rows.first + *rows_per_block * first_block),
      static_cast<int32_t>(*rows_per_block * blocks), source);
  return source;
}

bool UseMergedParameterWait(const ModelCodeGenerator& context,
                            const Layer& layer, const LayerTileInfo& tiles,
                            bool in_plan, bool allow_merged_wait) {
  // Returns before any tile is looked up, so layers outside the plan need no parameter buffer
  // here.
  if (!in_plan || !allow_merged_wait) return false;
  const TileInfo& first = FirstNonEmptySlice(context.parallelism(), tiles);
  const model::TensorMemoryBuffer parameters =
      WorkItemParameterBuffer(layer, first, 0);
  KORVEX_CHECK(!first.input_buffers.empty());
  const int64_t input_z = Extent(first.input_buffers[0].slice().box.z);
  // Parameters that cover fewer input channels than the tile's input rule out a merged wait.
  if (Extent(parameters.layout.memory.z_in) < input_z) return false;
  // An incomplete layout has no loads to count, so it is answered before LoadsPerWorkItem is
  // asked.
  if (!parameters.LayoutIsComplete()) return true;
  return parameters.LoadsPerWorkItem() < 2;
}

int32_t SizePerLastIndex(const model::MemoryBufferBase& buffer) {
  // The static type hides which measure applies: tensor buffers answer with their rows per buffer,
  // other kinds with the rows they require.
  if (const auto* parameters =
          dynamic_cast<const model::TensorMemoryBuffer*>(&buffer)) {
    return parameters->RowsPerBuffer();
  }
  return buffer.RequiredRows();
}

int32_t ZOutBlockCount(const model::TensorMemoryBuffer& parameters,
                       int32_t block) {
  KORVEX_CHECK(block > 0);
  // An empty interval yields zero blocks. Otherwise a partial block counts as a whole one: 40
  // output channels in blocks of 16 make 3.
  if (!parameters.LayoutIsComplete()) return 0;
  return static_cast<int32_t>(model::CeilDivide<int64_t>(
      Extent(parameters.layout.tensor.box.batch), block));
}

// The prologue may be any kind of buffer, since SizePerLastIndex picks the row measure for it and
// for the parameters separately. The caller supplies `z_out_groups`, while the z-in block count is
// taken from the parameters.
tiles::LoopNest InitForParameterLoad(
    const model::MemoryBufferBase& prologue,
    const model::TensorMemoryBuffer& parameters, int32_t input_z,
    int32_t z_out_groups) {
  tiles::LoopNest nest;
  tiles::InitNestByRow(nest, parameters);
  nest.SetAttribute16(parameters.LayoutRowBytes());
  tiles::AddZOutXyOutLoops(
      nest, prologue, parameters, SizePerLastIndex(prologue),
      SizePerLastIndex(parameters), parameters.ZInBlockCount(), z_out_groups,
      input_z, false);
  return nest;
}

}  // namespace korvex::codegen
