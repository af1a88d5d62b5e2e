/*
 * Works out how many parameter-memory rows a layer needs and how wide they are. The dense and
 * sparse builders derive this from a finished loop nest, which must carry a z-out block loop and a
 * parameter sync loop; the constant and flat builders need no loops. The size functions then
 * multiply rows, row width and block count, after checking the row layout. Block counts come from
 * the batch range of the shape, since that is where the parameters keep their output channels.
 */
#include "loops/compute/packed_parameter_layout.h"

#include <algorithm>
#include <memory>

#include "absl/strings/str_format.h"
#include "loops/compute/compute_loops.h"
#include "loops/nests/traversal_regions.h"
#include "model/layers/sparse_weights.h"
#include "model/shapes/index_range.h"
#include "model/shapes/typed_array.h"
#include "support/check.h"

namespace korvex::tiles {
namespace {

model::IndexRange CountRange(int64_t n) {
  model::IndexRange range;
  // A count of 4 becomes the interval 0 to 3. Zero or a negative count leaves the range without
  // segments rather than with an end of -1.
  if (n > 0) {
    range.segments.push_back(
        model::IndexSegment{false, 0, static_cast<int32_t>(n - 1)});
  }
  return range;
}

model::Region2D RowRegion(int64_t sync_rows, int64_t row_entries) {
  model::Region2D region;
  region.y = CountRange(sync_rows);
  region.x = CountRange(row_entries);
  return region;
}

// The loops inside loop `index`, alternate ends that leave them dropped.
TensorTraversalLoops InnerNest(const TensorTraversalLoops& loops, int index) {
  TensorTraversalLoops inner;
  inner.base = loops.base;
  // Loop 0 has nothing inside it, so only the base is kept and no sub-range ending at -1 is
  // requested.
  if (index > 0) inner = loops.SubRange(0, index - 1);
  inner.DropDanglingAlternateEnds();
  return inner;
}

// Finds the loop carrying a slot; a nest without one is fatal, because the layout cannot be cut
// without it.
int RequiredLoop(const TensorTraversalLoops& loops, int slot) {
  const std::optional<int> found = loops.FindLoopWithAttribute(slot);
  KORVEX_CHECK(found.has_value());
  return *found;
}

int32_t RowBytes(const ChipConfig& config, bool cell_group) {
  const TileArrayConfig& tiles = config.tile_config();
  // A cell group treats the rows of its cells as one wide row: 4 cells of 64 bytes would give 256
  // bytes.
  return (cell_group ? tiles.cells_per_group() : 1) *
         tiles.wide_memory_bytes_per_cell();
}

model::Region ParameterShape(const TensorTraversalLoops& loops,
                             int32_t z_out_elements) {
  model::Region shape =
      CopyRegionKeepingValidStride(PerDimensionLoops(loops, kParamSlot));
  // Cross-checks the shape against the nest. An output range of 100 in blocks of 32 needs 4
  // blocks, and the block loop must agree, or sizes taken from the shape would not match what the
  // loops walk.
  KORVEX_CHECK(CeilDivide(model::RangeSize(shape.batch), z_out_elements) ==
               ZOutBlockCount(loops));
  return shape;
}

}  // namespace

void CheckRowLayout(const ZOutBlockLayout& block) {
  KORVEX_CHECK(!model::RangeHasPadding(block.row_region.y));
  KORVEX_CHECK(!model::RangeFrontIsPadding(block.row_region.x) &&
               !model::RangeIsFragmented(block.row_region.x));
}

int32_t PackedParameterLayout::NumZOutBlocks() const {
  const int64_t z_out = model::RangeSize(shape.batch);
  const int32_t per_block = z_out_block.z_out_elements;
  // A default layout has zero elements per block and stops here, before the division.
  KORVEX_CHECK(z_out > 0 && per_block > 0);
  return static_cast<int32_t>(CeilDivide(z_out, int64_t{per_block}));
}

int32_t PackedParameterLayout::Size() const {
  CheckRowLayout(z_out_block);
  // One prologue row and 3 parameter rows of 256 bytes, over 4 blocks, make (1 + 3) * 256 * 4 =
  // 4096 bytes.
  return static_cast<int32_t>(
      int64_t{z_out_block.prolog_rows + z_out_block.parameter_rows} *
      model::RangeSize(z_out_block.row_region.x) * NumZOutBlocks());
}

int32_t PackedParameterLayout::NumRows() const {
  CheckRowLayout(z_out_block);
  // Prologue rows are left out: 3 parameter rows of 256 bytes over 4 blocks give 3072.
  return static_cast<int32_t>(int64_t{z_out_block.parameter_rows} *
                              model::RangeSize(z_out_block.row_region.x) *
                              NumZOutBlocks());
}

std::string ZOutBlockLayoutToString(const ZOutBlockLayout& block) {
  return absl::StrFormat(
      "z_out_elements %d, prolog rows %d, parameter rows %d, sync block rows "
      "%d, row layout %s, loading count %d",
      block.z_out_elements, block.prolog_rows, block.parameter_rows,
      model::RangeSize(block.row_region.y),
      model::IndexRangeToString(block.row_region.x), block.loading_count);
}

std::string PackedParameterLayoutToString(const PackedParameterLayout& layout) {
  const ZOutBlockLayout& block = layout.z_out_block;
  // Logged before a layout is complete too, so no check here.
  const int64_t num = block.z_out_elements == 0
                          ? 0
                          : CeilDivide(model::RangeSize(layout.shape.batch),
                                       int64_t{block.z_out_elements});
  return absl::StrFormat(
      "PackedParameterLayout: z_out_block [num %d, layout %s], shape %s, cell "
      "group %d",
      num, ZOutBlockLayoutToString(block), model::RegionToString(layout.shape),
      layout.cell_group ? 1 : 0);
}

int64_t PackedParameterLayoutListSize(
    const std::vector<PackedParameterLayout>& layouts) {
  KORVEX_CHECK(!layouts.empty());
  int64_t per_block = 0;
  for (const PackedParameterLayout& layout : layouts) {
    CheckRowLayout(layout.z_out_block);
    const model::Region2D& rows = layout.z_out_block.row_region;
    // Rows are taken from the sync region, not from `parameter_rows`, so the two must agree for a
    // sparse list.
    per_block += model::RangeSize(rows.y) * model::RangeSize(rows.x);
  }
  const PackedParameterLayout& first = layouts.front();
  // The prologue is counted once per block, not once per layout. Two layouts of 3 rows by 64 bytes
  // with one prologue row give 384 + 64 = 448 bytes per block, or 1792 for 4 blocks.
  per_block += model::RangeSize(first.z_out_block.row_region.x) *
               first.z_out_block.prolog_rows;
  return int64_t{first.NumZOutBlocks()} * per_block;
}

// Starts from a fresh region and carries over just the four ranges and a box that is set.
model::Region CopyRegionKeepingValidStride(const model::Region& region) {
  model::Region copy;
  for (int d = 0; d < 4; ++d) copy.range(d) = region.range(d);
  if (region.box.is_set()) copy.box = region.box;
  return copy;
}

PackedParameterLayout BuildComputeParameterLayout(
    const TensorTraversalLoops& loops, const ChipConfig& config,
    bool cell_group, int32_t prolog_rows, int32_t element_bytes) {
  const int z = RequiredLoop(loops, kZOutBlockSlot);
  const int p = RequiredLoop(loops, kParamSyncSlot);
  const int32_t e = ZOutBlockStep(loops);
  PackedParameterLayout layout;
  ZOutBlockLayout& block = layout.z_out_block;
  block.z_out_elements = e;
  block.prolog_rows = prolog_rows;
  // Only the loops inside the z-out block loop count, which gives the rows of one block rather
  // than of the whole layer.
  block.parameter_rows =
      ParameterRows(InnerNest(loops, z), config, cell_group, element_bytes);
  block.loading_count = loops.LoadingCount();
  // The same count taken inside the sync loop gives the rows between two parameter syncs. The
  // width covers every output element of the block: 64-byte rows and 32 elements make 2048
  // entries.
  block.row_region = RowRegion(
      ParameterRows(InnerNest(loops, p), config, cell_group, element_bytes),
      int64_t{RowBytes(config, cell_group)} * e);
  layout.shape = ParameterShape(loops, e);
  layout.cell_group = cell_group;
  return layout;
}

std::vector<PackedParameterLayout> BuildSparseParameterLayouts(
    const TensorTraversalLoops& loops, const ChipConfig& config,
    bool cell_group, int32_t prolog_rows, int32_t /*element_bytes*/,
    const Layer& layer) {
  // Called only for the check; the loop indices are not needed here.
  RequiredLoop(loops, kZOutBlockSlot);
  RequiredLoop(loops, kParamSyncSlot);
  const TileArrayConfig& tiles = config.tile_config();
  const int32_t v = cell_group ? tiles.cells_per_group() : 1;
  const int32_t row_bytes = v * tiles.wide_memory_bytes_per_cell();
  const int32_t e = ZOutBlockStep(loops);
  int32_t height = ScaledCeilSplit(
      static_cast<int32_t>(model::RangeSize(layer.InputShape(0).z)),
      ParameterElementSizeBytes(layer), tiles.wide_memory_bytes_per_cell(),
      16 * v);
  // Rounds the height up to a multiple of the narrow transfer, so 70 would become 96 with 32-byte
  // transfers. It must happen before the bitmap is split by this height.
  if (cell_group) {
    height =
        static_cast<int32_t>(RoundUp(height, tiles.narrow_transfer_bytes()));
  }
  KORVEX_CHECK(layer.parameter_store() != nullptr);
  const RowBitmap* bitmap =
      layer.parameter_store()->FindBitmap(layer.parameter_key());
  KORVEX_CHECK(bitmap != nullptr);
  const std::vector<std::unique_ptr<RowBitmap>> blocks =
      SplitRowBitmap(*bitmap, height, /*uniform=*/false);
  // With cell groups every block is padded to the fullest cell's rows.
  int32_t kept_by_cell = 0;
  if (cell_group) {
    for (const std::unique_ptr<RowBitmap>& block : blocks) {
      for (const std::unique_ptr<RowBitmap>& part :
           DistributeRowBitmapColumns(*block, tiles.cells_per_group(),
                                      tiles.narrow_transfer_bytes())) {
        // The maximum runs over all blocks, not per block, so every block is sized by the same
        // fullest cell. Without cell groups it stays 0 and goes unused.
        kept_by_cell = std::max(kept_by_cell, part->padded_length());
      }
    }
  }
  const int32_t loading_count = loops.LoadingCount();
  std::vector<PackedParameterLayout> layouts;
  layouts.reserve(blocks.size());
  for (const std::unique_ptr<RowBitmap>& block : blocks) {
    // One bit per group of block() rows.
    const int64_t bitmap_row_bytes =
        CeilDivide(CeilDivide(block->row_length(), block->block()), 8);
    PackedParameterLayout layout;
    ZOutBlockLayout& z_out = layout.z_out_block;
    // The factor e appears on both sides and cancels, so this is the bitmap bytes divided by the
    // row bytes, rounded up: 4 bytes in a 64-byte row take 1 row.
    z_out.bitmap_rows = static_cast<int32_t>(
        CeilDivide(e * bitmap_row_bytes, int64_t{e} * row_bytes));
    // With a cell group each of the v cells is charged the fullest cell's length; otherwise the
    // block's own padded length counts.
    const int64_t values =
        int64_t{cell_group ? kept_by_cell * v : block->padded_length()} *
        block->element_size();
    // Values and bitmap do not share a row: 300 bytes in 256-byte rows take 2 rows, and one bitmap
    // row makes 3.
    const int32_t rows =
        static_cast<int32_t>(CeilDivide(values, row_bytes)) + z_out.bitmap_rows;
    z_out.z_out_elements = e;
    z_out.prolog_rows = prolog_rows;
    z_out.parameter_rows = rows;
    z_out.loading_count = loading_count;
    z_out.row_region = RowRegion(rows, int64_t{e} * row_bytes);
    layout.shape = ParameterShape(loops, e);
    layout.cell_group = cell_group;
    layouts.push_back(std::move(layout));
  }
  // The receives and the product walk every block with the rows of one
  // (and find its bitmap in its last rows): the blocks keep the rows of the
  // fullest.
  int32_t fullest = 0;
  for (const PackedParameterLayout& layout : layouts) {
    fullest = std::max(fullest, layout.z_out_block.parameter_rows);
  }
  for (PackedParameterLayout& layout : layouts) {
    ZOutBlockLayout& z_out = layout.z_out_block;
    // Both row counts change together, since PackedParameterLayoutListSize reads the region while
    // Size reads `parameter_rows`. Blocks needing 3 and 5 rows both end with 5.
    z_out.parameter_rows = fullest;
    z_out.row_region.y = CountRange(fullest);
  }
  return layouts;
}

PackedParameterLayout BuildConstantParameterLayout(const ChipConfig& /*config*/,
                                                   const model::Region& region,
                                                   int32_t element_bytes) {
  const int64_t n = model::RegionSize(region);
  PackedParameterLayout layout;
  ZOutBlockLayout& block = layout.z_out_block;
  // The whole region forms one z-out block in a single row without a prologue. Twelve elements of
  // 2 bytes give a row of 24 entries.
  block.z_out_elements = static_cast<int32_t>(n);
  block.parameter_rows = 1;
  block.loading_count = 1;
  block.row_region = RowRegion(1, n * element_bytes);
  layout.shape = region;
  return layout;
}

PackedParameterLayout BuildFlatParameterLayout(const ChipConfig& config,
                                               int32_t count,
                                               int32_t z_out_elements,
                                               int32_t prolog_rows) {
  PackedParameterLayout layout;
  // `parameter_rows` keeps its default of 0 and the sync range is empty, so the prologue rows
  // alone contribute to the size.
  ZOutBlockLayout& block = layout.z_out_block;
  block.z_out_elements = z_out_elements;
  block.prolog_rows = prolog_rows;
  block.loading_count = 1;
  block.row_region =
      RowRegion(0, int64_t{z_out_elements} *
                       config.tile_config().wide_memory_bytes_per_cell());
  layout.shape = model::DenseRegion(count, 1, 1, 1);
  return layout;
}

}  // namespace korvex::tiles
