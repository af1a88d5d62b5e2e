/*
 * Turns the output pieces held by a layer's tiles into an ordered list of slices, each with a
 * clipped shape, strides and a byte offset into the gathered data. AddSliceLayouts collects,
 * merges and clips the pieces, takes alignment and element size from the helpers here, and appends
 * to the caller's record. SliceLayoutsTotalBytes walks such a record again and checks its offsets,
 * so it should get the element size and alignment used for appending, and offsets that begin at 0.
 */
#include "codegen/layer_pieces/output_slice_layouts.h"

#include <algorithm>
#include <vector>

#include "executable/tensor_layout.h"
#include "model/layers/argument_resolution.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/region_tiling.h"
#include "model/shapes/tensor_layout.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::codegen {
namespace {

using executable::TensorLayoutRecord;

// Changes the region in place, so AddSliceLayouts shifts its own copies of the layer's regions and
// leaves the layer as it was.
void Shift(model::Region& region, const std::array<int32_t, 4>& offset) {
  model::RangeShift(&region.batch, offset[0]);
  model::RangeShift(&region.y, offset[1]);
  model::RangeShift(&region.x, offset[2]);
  model::RangeShift(&region.z, offset[3]);
}

}  // namespace

std::vector<executable::format::Range> RangesOf(
    const std::array<model::Interval, 4>& intervals) {
  std::vector<executable::format::Range> ranges;
  for (const model::Interval& interval : intervals) {
    ranges.emplace_back(interval.first, interval.last);
  }
  return ranges;
}

int64_t RoundUpToPowerOfTwo(int64_t value, int64_t alignment) {
  // The mask below works only for a single set bit: with alignment 8, 10 becomes 17 and clearing
  // the low three bits gives 16. Multiples, 0 included, stay as they are.
  KORVEX_CHECK(alignment > 0 && (alignment & (alignment - 1)) == 0);
  return (value + alignment - 1) & ~(alignment - 1);
}

int32_t OutputElementBytes(const Layer& layer) {
  return executable::BytesPerElement(
      layer.layer_proto().output_type().data_type());
}

int32_t OutputAlignment(const ChipConfig& config, const Layer& layer,
                        const CompilerOptions& options) {
  // This test comes first, so these layers stay at 1 even with the flexible partitioner on.
  if (IsFedByControlOrScalarLayer(layer) ||
      layer.kind() == layer_kind::kOutputShard) {
    return 1;
  }
  if (!options.use_flexible_partitioner() &&
      model::RangeSize(layer.output_region().batch) <= 1) {
    return 1;
  }
  // The width is in bits. The quotient has to be a power of two, or RoundUpToPowerOfTwo fails its
  // check.
  return config.host_interface().transfer_width_bits() / 8;
}

int32_t OutputRecordAlignment(const ChipConfig& config) {
  return std::max(config.scalar_core().scalar_memory_row_bits(),
                  config.scalar_core().streamed_parameter_transfer_bits()) /
         8;
}

TensorLayoutRecord SliceLayout(const std::array<model::Interval, 4>& intervals,
                               const std::array<model::Interval, 4>& shape) {
  TensorLayoutRecord layout = executable::MakeTensorLayout(RangesOf(intervals));
  // Only the shape is replaced; the strides still follow `intervals`. A piece 6 deep and 2 rows
  // high, cut to 4 deep and 1 row, keeps strides 12/6/6/1.
  layout.shape = RangesOf(shape);
  return layout;
}

void AddSliceLayouts(const Layer& layer, const LayerTileInfo& tiles,
                     const ChipConfig& config, const CompilerOptions& options,
                     const std::array<int32_t, 4>& offset, int32_t start,
                     executable::SliceLayoutsRecord& slices) {
  std::vector<model::Region> pieces;
  for (const std::vector<TileInfo>& row : tiles.rows) {
    for (const TileInfo& tile : row) {
      model::Region piece =
          model::TensorBoxToRegion(tile.EffectiveOutputBuffer().slice().box);
      // A tile that holds no output adds no slice.
      if (!model::RegionIsValid(piece)) continue;
      Shift(piece, offset);
      pieces.push_back(piece);
    }
  }
  // The pieces are already shifted, so the regions they are merged and clipped against must move
  // by the same offset.
  model::Region out = layer.output_region();
  Shift(out, offset);
  model::Region written = layer.WrittenRegion();
  Shift(written, offset);
  const int32_t alignment = OutputAlignment(config, layer, options);
  const int32_t element_bytes = OutputElementBytes(layer);
  KORVEX_VLOG(5) << "Addling slice layouts: layer " << layer.name()
                 << ", output shape " << model::RegionToString(written)
                 << ", bytes per element " << element_bytes
                 << ", output alignment " << alignment;
  // Merging depends on whole memory granules: with granules of 4 bytes, two batches 12 bytes deep
  // join into one piece, while two of 10 bytes stay apart.
  model::MergeTileRegions(written,
                          config.tile_config().narrow_memory_row_bytes(),
                          element_bytes, pieces);
  // Here the tiles' boxes do not describe the output's own layout. The merge must leave one piece
  // with as many elements as the output region, which then takes its place: 2 x 2 x 4 becomes one
  // row of 16.
  if (layer.ChangesLayout()) {
    KORVEX_CHECK(pieces.size() == 1);
    KORVEX_CHECK(model::RegionSize(pieces[0]) ==
                 model::RegionSize(layer.output_region()));
    pieces = {layer.output_region()};
  }
  int64_t next = start;
  for (const model::Region& piece : pieces) {
    model::Region clipped = model::RegionWithoutBox(piece);
    model::RegionIntersect(&clipped, model::RegionWithoutBox(out));
    TensorLayoutRecord layout = SliceLayout(model::RegionToIntervals(piece),
                                            model::RegionToIntervals(clipped));
    KORVEX_VLOG(5) << "Slice shape " << model::RegionToString(clipped)
                   << ", layout " << model::RegionToString(piece) << ", offset "
                   << next;
    // The size counts the whole piece, not its clipped shape: the 6 x 2 piece takes 12 elements
    // although only 4 lie in the output. Widening before the multiplication keeps the product in
    // 64 bits.
    const int64_t bytes =
        int64_t{executable::TensorLayoutElementCount(layout)} * element_bytes;
    slices.layouts.push_back(std::move(layout));
    slices.byte_offsets.push_back(static_cast<int32_t>(next));
    next += RoundUpToPowerOfTwo(bytes, alignment);
  }
}

int32_t SliceLayoutsTotalBytes(const executable::SliceLayoutsRecord& slices,
                               const ChipConfig& config, int32_t element_bytes,
                               int32_t alignment) {
  KORVEX_CHECK(slices.layouts.size() == slices.byte_offsets.size());
  int64_t sum = 0;
  for (size_t i = 0; i < slices.layouts.size(); ++i) {
    // The sum starts at 0, so a record whose first slice was appended at another `start` fails
    // here.
    KORVEX_CHECK(slices.byte_offsets[i] == sum);
    sum += RoundUpToPowerOfTwo(
        int64_t{executable::TensorLayoutElementCount(slices.layouts[i])} *
            element_bytes,
        alignment);
  }
  // The second rounding pads the end of the record only: slices of 10 and 3 unaligned bytes sum to
  // 13, which a record alignment of 8 makes 16.
  return static_cast<int32_t>(
      RoundUpToPowerOfTwo(sum, OutputRecordAlignment(config)));
}

}  // namespace korvex::codegen
