/*
 * Builds the executable's record of a model output in steps: the plain fields first, then tables
 * saying which tile holds each row and column, then slice layouts where the output is sliced or
 * written whole. Three entry points share these steps, for an output written by tiles, one in
 * scalar memory and one split by rows over shards. The tables are only appended to, so the order
 * of the loops and of the shards is the order of the entries. Broken preconditions end in
 * KORVEX_CHECK; no error is returned.
 */
#include "codegen/layer_pieces/output_layer_records.h"

#include <array>
#include <set>
#include <utility>

#include "codegen/layer_pieces/output_slice_layouts.h"
#include "executable/tensor_layout.h"
#include "model/graph/layer_size_queries.h"
#include "model/graph/vector_like_queries.h"
#include "model/layers/argument_resolution.h"
#include "model/layers/layer_kinds.h"
#include "model/layers/output_layers.h"
#include "model/schema/enum_conversions.h"
#include "model/shapes/region_tiling.h"
#include "model/shapes/tensor_layout.h"
#include "support/check.h"

namespace korvex::codegen {
namespace {

using executable::ExecutableLayerRecord;
using executable::OutputLayoutRecord;
using executable::SliceLayoutsRecord;
using executable::TileMapsRecord;
using model::RangeSize;

// Only these two kinds must come with layout kinds; ComputeOutputSliceLayout uses fixed ones for
// the rest.
bool IsOutput(const Layer& layer) {
  return layer.kind() == layer_kind::kOutput ||
         layer.kind() == layer_kind::kOutputShard;
}

// Leaves out `decision`, which ComputeOutputSliceLayout reads separately to choose between one
// slice and merged tile pieces. The shard path does not read it.
bool IsWholePiece(const OutputLayoutKinds& kinds) {
  return kinds.first_answer == 2 && kinds.second_answer == 2 && kinds.mode == 2;
}

// A shard's region and tile boxes count rows from the shard's own start; this is the shift that
// places them in the whole output.
int32_t ShardYOffset(const Layer& shard) {
  return shard.layer_proto().output_shard().sharded_y_out_begin();
}

// The piece of the output a tile holds; empty when it holds none.
model::TensorBox DataBox(const TileInfo& tile) {
  return tile.EffectiveOutputBuffer().slice().box;
}

void SetNumerics(const Layer& layer, ExecutableLayerRecord& record) {
  record.numerics =
      executable::NumericsRecord{layer.output_quantization().zero_point,
                                 layer.output_quantization().scale};
}

int32_t ExactDivide(int64_t a, int64_t b) {
  // A remainder would shift every later offset unnoticed, so it is fatal: 24 by 4 gives 6, while
  // 26 by 4 stops here.
  KORVEX_CHECK(b > 0 && a % b == 0);
  return static_cast<int32_t>(a / b);
}

// The x pass of a tile map: per output column, the first tile of the tile
// column that holds data and holds the column.
void AddTileColumnsToMap(const Layer& layer, const LayerTileInfo& tiles,
                         TileMapsRecord& map) {
  const int64_t columns_out = RangeSize(layer.output_region().x);
  const size_t grid_columns = tiles.rows.empty() ? 0 : tiles.rows[0].size();
  for (int32_t c = 0; c < columns_out; ++c) {
    for (size_t j = 0; j < grid_columns; ++j) {
      // One tile stands for its whole tile column, so the tiles with data in a tile column are
      // taken to share their x range.
      const TileInfo* holder = nullptr;
      for (const std::vector<TileInfo>& row : tiles.rows) {
        if (!DataBox(row[j]).empty()) {
          holder = &row[j];
          break;
        }
      }
      if (holder == nullptr) continue;
      const model::TensorBox box = DataBox(*holder);
      // The next tile column is tried. An output column that no tile column holds adds no entry,
      // so the vectors match the output columns one for one only when each column is held.
      if (c < box.x.first || c > box.x.last) continue;
      const int32_t z = static_cast<int32_t>(model::Extent(box.z));
      map.x_to_tile_column.push_back(static_cast<int32_t>(j));
      // Columns lie z elements apart, counted from the tile's own first column. For a tile with x
      // 2-3 and z 3, output column 3 gets offset 3 and row size 6.
      map.x_offsets.push_back(z * (c - box.x.first));
      map.x_row_sizes.push_back(z * static_cast<int32_t>(model::Extent(box.x)));
      // The first match wins, so a column held by two tile columns is still entered once.
      break;
    }
  }
}

}  // namespace

ExecutableLayerRecord MakeOutputLayerRecord(const ChipConfig& config,
                                            const Layer& layer, int32_t count,
                                            bool sliced) {
  const model::Region& out = layer.output_region();
  ExecutableLayerRecord record;
  record.name = layer.OutputTensorName();
  // This size stands for scalar and sharded outputs; ComputeOutputSliceLayout replaces it when it
  // adds slices.
  record.size_bytes = OutputByteSize(layer, config);
  record.iterations = count;
  record.z_dim = static_cast<int32_t>(RangeSize(out.z));
  if (layer.kind() == layer_kind::kOutput) {
    // The kind of the single input decides the size below, so an OUTPUT with none or several is
    // fatal.
    KORVEX_CHECK(layer.inputs().size() == 1);
    if (layer.inputs()[0]->kind() == layer_kind::kTopK) {
      // Three 4-byte values take 12 bytes and, at a record alignment of 16, are recorded as 16.
      // The product is formed in 64 bits and narrowed last.
      record.size_bytes = static_cast<int32_t>(
          RoundUpToPowerOfTwo(int64_t{record.z_dim} * OutputElementBytes(layer),
                              OutputRecordAlignment(config)));
    }
  }
  record.x_dim = static_cast<int32_t>(RangeSize(out.x));
  // The height comes from the output tensor and not from `out.y`, which for a shard covers just
  // the shard's rows.
  record.y_dim = layer.OutputTensorHeight();
  record.data_type =
      model::EnumByTable(layer.layer_proto().output_type().data_type());
  // The shape depends on `sliced` alone. A whole piece that is not sliced gets slices from the
  // caller but no shape.
  if (sliced) {
    record.shape = RangesOf(model::RegionToIntervals(
        layer.kind() == layer_kind::kOutputShard ? OutputShardFullRegion(layer)
                                                 : out));
  }
  return record;
}

model::Region OutputShardFullRegion(const Layer& shard) {
  model::Region region = shard.output_region();
  // Changes a copy, so the layer keeps its own region. Dimension 2 of a region is y, while the
  // interval arrays made from regions hold y at index 1.
  region.SetDimensionRange(2, shard.OutputTensorHeight());
  return region;
}

void AddTileRowsToMap(const Layer& layer, const LayerTileInfo& tiles,
                      const Parallelism& parallelism, int32_t base,
                      TileMapsRecord& map) {
  const int64_t rows_out = RangeSize(layer.output_region().y);
  const int32_t per_row = parallelism.group_tile_columns();
  // `r` counts the rows of this layer alone, as the tile boxes do. A shard's place in the whole
  // output comes from the order in which the caller appends shards.
  for (int32_t r = 0; r < rows_out; ++r) {
    for (size_t i = 0; i < tiles.rows.size(); ++i) {
      const TileInfo* first = nullptr;
      for (const TileInfo& tile : tiles.rows[i]) {
        if (!DataBox(tile).empty()) {
          first = &tile;
          break;
        }
      }
      // A tile row without data is passed over but still counts in `i`, so the ids of the tile
      // rows after it do not move.
      if (first == nullptr) continue;
      const model::TensorBox box = DataBox(*first);
      if (r < box.y.first || r > box.y.last) continue;
      // This is the id of the tile row's leftmost tile, even when the first tile with data lies
      // further right. With groups 2 tiles wide and a base of 4, tile row 1 gives 6.
      map.y_to_tile_base.push_back(static_cast<int32_t>(i) * per_row + base);
      map.y_to_local_row.push_back(r - box.y.first);
      break;
    }
  }
}

void AddTileOffsetsToMap(const Layer& layer, const LayerTileInfo& tiles,
                         const OutputLayoutKinds& kinds,
                         int32_t alignment_bytes, TileMapsRecord& map) {
  const int32_t element_bytes = OutputElementBytes(layer);
  // The running offset starts at the shard's place in the gathered output, turned from bytes into
  // elements.
  int64_t next = ExactDivide(OutputShardByteSize(layer, kinds.first_answer),
                             element_bytes);
  for (const std::vector<TileInfo>& row : tiles.rows) {
    for (const TileInfo& tile : row) {
      // Pushed before the test for data: an empty tile takes an entry too, equal to the next
      // tile's offset, which keeps the table in step with the row-major order of the tiles.
      map.tile_offsets.push_back(static_cast<int32_t>(next));
      const model::TensorBox box = DataBox(tile);
      if (box.empty()) continue;
      const int32_t step = ExactDivide(alignment_bytes, element_bytes);
      // The rounding is done in elements: with 1-byte elements and an alignment of 4 bytes, a tile
      // of 6 elements moves the offset by 8.
      next += RoundUpToPowerOfTwo(model::Volume(box), step);
    }
  }
}

TileMapsRecord BuildOutputTileMap(const Layer& layer,
                                  const LayerTileInfo& tiles,
                                  const Parallelism& parallelism,
                                  const OutputLayoutKinds& kinds,
                                  int32_t alignment_bytes) {
  TileMapsRecord map;
  // The three passes fill separate vectors. Tile ids start at 0 because this serves a lone output
  // or the first shard; later shards call the row pass with their own base.
  AddTileRowsToMap(layer, tiles, parallelism, 0, map);
  AddTileColumnsToMap(layer, tiles, map);
  AddTileOffsetsToMap(layer, tiles, kinds, alignment_bytes, map);
  return map;
}

ExecutableLayerRecord ComputeOutputSliceLayout(
    const ChipConfig& config, const Layer& layer, const LayerTileInfo& tiles,
    const Parallelism& parallelism, int32_t count,
    const CompilerOptions& options,
    const std::optional<OutputLayoutKinds>& kinds, int32_t alignment_bytes) {
  const model::Region& out = layer.output_region();
  // Beyond a request or several batches, a single row of several columns is sliced when its tiles
  // split it contiguously. The result also decides whether the record carries a shape.
  const bool sliced = options.force_slice_flag() || RangeSize(out.batch) > 1 ||
                      (RangeSize(out.batch) == 1 && RangeSize(out.y) == 1 &&
                       RangeSize(out.x) != 1 && tiles.IsContiguousSplit());
  ExecutableLayerRecord record =
      MakeOutputLayerRecord(config, layer, count, sliced);
  // Kinds for layers that are not outputs. The tile map reads only `first_answer` from them, for
  // its start offset.
  OutputLayoutKinds used{1, 2, 1, false};
  if (IsOutput(layer)) {
    KORVEX_CHECK(kinds.has_value());
    used = *kinds;
  }
  OutputLayoutRecord layout;
  layout.tile_maps =
      BuildOutputTileMap(layer, tiles, parallelism, used, alignment_bytes);
  // Reads the caller's kinds and not `used`, so (2, 2, 2) given for a layer that is not an output
  // counts here as well.
  const bool whole = kinds.has_value() && IsWholePiece(*kinds);
  if (whole || sliced) {
    const bool single = whole && kinds->decision;
    // Slice sizes follow this alignment; the parameter `alignment_bytes` only spaces the tile
    // offsets in the map.
    const int32_t alignment = OutputAlignment(config, layer, options);
    const int32_t element_bytes = OutputElementBytes(layer);
    SliceLayoutsRecord slices;
    if (single) {
      const std::array<model::Interval, 4> intervals =
          model::RegionToIntervals(out);
      slices.layouts.push_back(SliceLayout(intervals, intervals));
      slices.byte_offsets.push_back(0);
      record.size_bytes =
          SliceLayoutsTotalBytes(slices, config, element_bytes, alignment);
    } else {
      // No shift and no start offset are needed, as the boxes already count from the start of this
      // output.
      AddSliceLayouts(layer, tiles, config, options, {0, 0, 0, 0}, 0, slices);
      record.size_bytes =
          SliceLayoutsTotalBytes(slices, config, element_bytes, alignment);
      if (whole && slices.layouts.size() == 1) {
        // The last tile that holds data pads its piece to the alignment.
        int64_t last = 0;
        for (const std::vector<TileInfo>& row : tiles.rows) {
          for (const TileInfo& tile : row) {
            const model::TensorBox box = DataBox(tile);
            if (!box.empty()) last = model::Volume(box) * element_bytes;
          }
        }
        // `last` belongs to the last tile with data in row-major order. Pieces of 8 and 2 bytes
        // aligned to 8 give 16 for the merged slice plus 8 - 2 = 6 here, so 22.
        record.size_bytes +=
            static_cast<int32_t>(RoundUpToPowerOfTwo(last, alignment) - last);
      }
    }
    layout.slices = std::move(slices);
  }
  record.layout = std::move(layout);
  SetNumerics(layer, record);
  return record;
}

ExecutableLayerRecord ComputeScalarOutputSliceLayout(
    const ChipConfig& config, const Layer& layer, int32_t count,
    const CompilerOptions& options) {
  KORVEX_CHECK(IsFedByControlOrScalarLayer(layer));
  const model::Region& out = layer.output_region();
  // With one batch, row and column the tile map is enough, so slices are added only on request.
  const bool sliced = RangeSize(out.batch) > 1 || RangeSize(out.x) > 1 ||
                      RangeSize(out.y) > 1 || options.force_slice_flag();
  ExecutableLayerRecord record =
      MakeOutputLayerRecord(config, layer, count, sliced);
  const int32_t element_bytes = OutputElementBytes(layer);
  const int32_t x = static_cast<int32_t>(RangeSize(out.x));
  const int32_t z = static_cast<int32_t>(RangeSize(out.z));
  OutputLayoutRecord layout;
  TileMapsRecord& map = layout.tile_maps;
  for (int32_t r = 0; r < RangeSize(out.y); ++r) {
    map.y_to_tile_base.push_back(0);
    map.y_to_local_row.push_back(r);
  }
  for (int32_t c = 0; c < x; ++c) {
    map.x_to_tile_column.push_back(0);
    // With 3 columns of two 1-byte elements the offsets are 0, 2 and 4, and the row size is 6 for
    // each column.
    map.x_offsets.push_back(c * z * element_bytes);
    map.x_row_sizes.push_back(x * z * element_bytes);
  }
  map.tile_offsets.push_back(0);
  if (sliced) {
    SliceLayoutsRecord slices;
    slices.layouts.push_back(
        SliceLayout(model::RegionToIntervals(layer.InputShape(0)),
                    model::RegionToIntervals(out)));
    slices.byte_offsets.push_back(0);
    layout.slices = std::move(slices);
  }
  record.layout = std::move(layout);
  SetNumerics(layer, record);
  return record;
}

ExecutableLayerRecord ComputeShardSliceLayouts(
    const ChipConfig& config, const std::vector<OutputShard>& shards,
    const Parallelism& parallelism, int32_t count,
    const CompilerOptions& options, int32_t alignment_bytes) {
  KORVEX_CHECK(!shards.empty());
  // The first shard speaks for the whole output: the name, data type, dimensions, quantisation and
  // the choice to slice are read from it alone.
  const Layer& first = *shards[0].layer;
  const model::Region& first_out = first.output_region();
  const bool sliced =
      options.force_slice_flag() || RangeSize(first_out.batch) > 1 ||
      (RangeSize(first_out.batch) == 1 && RangeSize(first_out.y) == 1 &&
       RangeSize(first_out.x) != 1 && HasVectorLikeResult(first));
  ExecutableLayerRecord record =
      MakeOutputLayerRecord(config, first, count, sliced);
  KORVEX_CHECK(ShardYOffset(first) == 0);

  OutputLayoutRecord layout;
  // The column entries come from the first shard only. Later shards append rows and offsets, since
  // another column pass would enter each column again.
  layout.tile_maps = BuildOutputTileMap(first, *shards[0].tiles, parallelism,
                                        shards[0].kinds, alignment_bytes);
  // Shard k uses the ids of the k-th tile group: with groups of 2 x 2 tiles, shard 1 starts at id
  // 4.
  const int32_t tiles_per_group =
      parallelism.group_tile_columns() * parallelism.group_tile_rows();
  int64_t rows_before = RangeSize(first_out.y);
  for (size_t k = 1; k < shards.size(); ++k) {
    const Layer& shard = *shards[k].layer;
    // Row entries carry no row number, so a gap, an overlap or a swapped order would misplace the
    // rows that follow. After a first shard of 4 rows, a start at 4 passes and a start at 3 is
    // fatal.
    KORVEX_CHECK(ShardYOffset(shard) == rows_before);
    AddTileRowsToMap(shard, *shards[k].tiles, parallelism,
                     static_cast<int32_t>(k) * tiles_per_group,
                     layout.tile_maps);
    AddTileOffsetsToMap(shard, *shards[k].tiles, shards[k].kinds,
                        alignment_bytes, layout.tile_maps);
    rows_before += RangeSize(shard.output_region().y);
  }

  std::set<size_t> whole;
  for (size_t k = 0; k < shards.size(); ++k) {
    if (IsWholePiece(shards[k].kinds)) whole.insert(k);
  }
  // One whole shard is enough to give the output slices; shards that are not whole are then cut by
  // tile into the same list.
  if (sliced || !whole.empty()) {
    SliceLayoutsRecord slices;
    auto shifted = [](const Layer& shard) {
      model::Region region = shard.output_region();
      model::RangeShift(&region.y, ShardYOffset(shard));
      return region;
    };
    bool complete = false;
    if (whole.size() == shards.size()) {
      std::vector<model::Region> regions;
      for (const OutputShard& shard : shards) {
        regions.push_back(shifted(*shard.layer));
      }
      // Merges `regions` in place. What remains decides between one slice for the output and the
      // loop below, which lists the shards one by one.
      model::MergeTileRegions(OutputShardFullRegion(first), 1,
                              OutputElementBytes(first), regions);
      if (regions.size() == 1) {
        // The cast needs the first layer to be an OutputShardLayer, as static_cast does not check
        // it.
        const model::Region shard_region =
            static_cast<const OutputShardLayer&>(first).WholeOutputRegion();
        // The slice is written for the whole output, so the merged shards must cover just as much;
        // missing rows would make the sizes differ.
        KORVEX_CHECK(model::RegionSize(regions[0]) ==
                     model::RegionSize(shard_region));
        const std::array<model::Interval, 4> intervals =
            model::RegionToIntervals(shard_region);
        slices.layouts.push_back(SliceLayout(intervals, intervals));
        slices.byte_offsets.push_back(
            OutputShardByteSize(first, shards[0].kinds.first_answer));
        complete = true;
      }
    }
    // Skipped once the merged slice is in place, which would otherwise be followed by slices for
    // the same rows.
    for (size_t k = 0; !complete && k < shards.size(); ++k) {
      const Layer& shard = *shards[k].layer;
      const int32_t start =
          OutputShardByteSize(shard, shards[k].kinds.first_answer);
      if (whole.count(k) != 0) {
        const std::array<model::Interval, 4> intervals =
            model::RegionToIntervals(shifted(shard));
        slices.layouts.push_back(SliceLayout(intervals, intervals));
        slices.byte_offsets.push_back(start);
      } else {
        // The y shift and the start byte move each tile's piece below the shards before it: a tile
        // with rows 0-1 in a shard that starts at row 4 is listed as rows 4-5.
        AddSliceLayouts(shard, *shards[k].tiles, config, options,
                        {0, ShardYOffset(shard), 0, 0}, start, slices);
      }
    }
    layout.slices = std::move(slices);
  }
  record.layout = std::move(layout);
  SetNumerics(first, record);
  return record;
}

}  // namespace korvex::codegen
