/*
 * Works out how the staging buffer of a source layer is laid out and how large it is, from region
 * extents, the output element size and the tile configuration. The queries keep no state. The
 * packing factor feeds the packed byte size, and the tiled byte size feeds the line count, so a
 * change to either carries over to the sizes built on it. Sizes are multiplied in 64 bits and
 * narrowed through CheckedInt32 on return.
 */
#include "model/graph/source_buffer_queries.h"

#include <algorithm>
#include <cstdint>

#include "absl/numeric/bits.h"
#include "absl/strings/str_format.h"
#include "isa/log2_ceiling.h"
#include "model/graph/layer_query_support.h"
#include "model/layers/input_layers.h"
#include "model/layers/layer_data_types.h"
#include "model/shapes/memory_buffer.h"
#include "model/shapes/region.h"
#include "support/check.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::RangeSize;

struct Extents {
  int64_t batch;
  int64_t y;
  int64_t x;
  int64_t z;
};

Extents ExtentsOf(const model::Region& region) {
  return {RangeSize(region.batch), RangeSize(region.y), RangeSize(region.x),
          RangeSize(region.z)};
}

Extents Own(const Layer& layer) { return ExtentsOf(layer.output_region()); }
Extents Input0(const Layer& layer) { return ExtentsOf(layer.InputShape(0)); }

const InputLayer& AsInputLayer(const Layer& layer) {
  const auto* input = dynamic_cast<const InputLayer*>(&layer);
  KORVEX_CHECK(input != nullptr);
  return *input;
}

// Needs q > 0: 16 gives 63 - 59 = 4, while 0 would give -1, so the caller handles zero first.
int64_t FloorLog2(int64_t q) { return 63 - absl::countl_zero(uint64_t(q)); }

// Capping the shift at floor(log2 q) keeps a positive q at 1 or more and the shift count below 64,
// where a shift would be undefined. With q = 12 and 5 zero bits the shift is 3 and the result 1.
int64_t HalveForZeroBits(int64_t q, int64_t zero_bits) {
  KORVEX_CHECK(q >= 0);
  if (q == 0) return 0;
  return q >> std::min(zero_bits, FloorLog2(q));
}

// The result is used as a divisor of remainders, so zero must stop here.
int64_t NarrowRowBytes(const ChipConfig& config) {
  const int64_t bytes = config.tile_config().narrow_memory_row_bytes();
  KORVEX_CHECK(bytes > 0);
  return bytes;
}

}  // namespace

bool IsSpatialSource(const Layer& layer) {
  const Extents own = Own(layer);
  return layer.IsSourceKind() && (!IsSinglePixel(layer) || own.batch > 1);
}

// Input 0 may have another depth than the layer's output, and the depth read is what counts. With
// z = 4, one-byte elements and rows of 32 bytes, 4 % 32 is not 0, so the answer is true.
bool SourceZBytesUnaligned(const Layer& layer, const ChipConfig& config) {
  if (!IsSpatialSource(layer)) return false;
  return Input0(layer).z * OutputElementSize(layer) % NarrowRowBytes(config) !=
         0;
}

bool InputRegionsDiffer(const Layer& layer) {
  // The kind test has to come first, because AsInputLayer is fatal for a layer that is not an
  // InputLayer.
  if (!IsKind(layer, k::kInput)) return false;
  return layer.SourceShape() != AsInputLayer(layer).TrimmedOutputRegion();
}

int64_t BoxPackingFactor(int64_t q, int64_t m) {
  KORVEX_CHECK(m >= 0);
  // m = 0 has every bit clear: the most halvings.
  const int64_t zero_bits = m == 0 ? 64 : absl::countr_zero(uint64_t(m));
  return HalveForZeroBits(q, zero_bits);
}

int64_t BoxPackingFactor(int64_t q, absl::Span<const model::Interval> box) {
  // The low zero bits of a product are those of its factors together,
  // which keeps a large box from overflowing.
  int64_t zero_bits = 0;
  for (const model::Interval& interval : box) {
    const int64_t length = interval.size();
    if (length == 0) return HalveForZeroBits(q, 64);
    // Lengths 2 and 6 add one zero bit each, the two that their product 12 has, so q = 16 becomes
    // 4.
    zero_bits += absl::countr_zero(uint64_t(length));
  }
  return HalveForZeroBits(q, zero_bits);
}

int32_t PowerOfTwoPackingFactor(const Layer& layer, int32_t bytes) {
  // Returns before the divisibility check below, so a single pixel accepts any byte count.
  if (IsSinglePixel(layer)) return 1;
  int64_t width;
  int64_t z_in;
  // An INPUT laid out differently from its source is packed by its output layout, so both width
  // and depth come from that side.
  if (InputRegionsDiffer(layer)) {
    width = Own(layer).x;
    z_in = RangeSize(AsInputLayer(layer).TrimmedOutputRegion().z);
  } else {
    width = layer.InputWidth();
    z_in = Input0(layer).z;
  }
  const int32_t e = OutputElementSize(layer);
  if (bytes % e != 0) {
    Fatal(absl::StrFormat("%d bytes are no multiple of the element size %d",
                          bytes, e));
  }
  // Negative sizes are clamped to 0, which BoxPackingFactor requires and which then halves the
  // most. For 16 one-byte elements over rows of 6 x 4, 24 has three zero bits and the factor is 16
  // >> 3 = 2.
  return CheckedInt32(BoxPackingFactor(
      bytes / e, std::max<int64_t>(width, 0) * std::max<int64_t>(z_in, 0)));
}

// A batch of 2 or more is never packed. In mode 1 with unaligned depth, a whole row of x times z
// must fill narrow-memory rows exactly: at z = 4 and 32-byte rows, x = 8 packs and x = 6 does not.
bool UsesPackedSourceBuffer(const Layer& layer, const ChipConfig& config,
                            const SourceRowSplit& split) {
  if (Own(layer).batch >= 2) return false;
  if (split.mode != 1 || !SourceZBytesUnaligned(layer, config)) return true;
  const Extents in = Input0(layer);
  return in.z * in.x * OutputElementSize(layer) % NarrowRowBytes(config) == 0;
}

int32_t PackedSourceBufferBytes(const Layer& layer, int32_t bytes,
                                int32_t minimum) {
  const Extents in = Input0(layer);
  // The minimum applies to one buffer, before doubling: 48 bytes against a minimum of 100 gives
  // 200, not 100.
  const int64_t v =
      std::max<int64_t>(OutputElementSize(layer) * in.z * in.x * in.batch *
                            PowerOfTwoPackingFactor(layer, bytes),
                        minimum);
  return CheckedInt32(2 * v);
}

// Measures from the first element to the last, so an extent of 1 spans 0. Extent 4 with stride 2
// and one-byte elements spans 3 x 2 = 6.
int64_t PackedSourceReadSpan(const Layer& layer, int position) {
  KORVEX_CHECK(position >= 0 && position < 4);
  const model::StridedBox box =
      layer.output_region().box.is_set()
          ? layer.output_region().box
          : model::MakeStridedBox(layer.output_region());
  return (model::Extent(box.intervals[position]) - 1) *
         int64_t{box.strides[position]} * LayerOutputElementBytes(layer);
}

// For 100 bytes the logarithm rounds up to 7 and the reach is 127.
int64_t NarrowAddressReach(int64_t narrow_bytes) {
  if (narrow_bytes <= 0) return -1;
  return (int64_t{1} << isa::Log2Ceiling(static_cast<uint64_t>(narrow_bytes))) -
         1;
}

int32_t UnpackedSourceBufferBytes(const Layer& layer, const ChipConfig& config,
                                  const SourceRowSplit& split) {
  const Extents own = Own(layer);
  const int64_t e = OutputElementSize(layer);
  // A batched source holds its whole output region, and the row split plays no part.
  if (own.batch >= 2) {
    return CheckedInt32(own.batch * own.y * own.x * own.z * e);
  }
  const TileArrayConfig& tile = config.tile_config();
  const Extents in = Input0(layer);
  // One wide-memory line of the tile plus the input rows of one split, with a partial split
  // rounded up: 4 x 64 + 24 x ceil(4 / 3) = 304.
  return CheckedInt32(
      int64_t{tile.wide_memory_bytes_per_cell()} * tile.cells_per_tile() +
      in.batch * in.x * in.z * e * CeilDivide(in.y, split.row_count));
}

int32_t TiledSourceBufferBytes(const Layer& layer, int32_t row_count,
                               int32_t alignment) {
  const Extents own = Own(layer);
  const int64_t rows =
      OutputElementSize(layer) * own.z * own.x * CeilDivide(own.y, row_count);
  return CheckedInt32(2 * int64_t{alignment} +
                      RoundUpToPowerOfTwoMultiple(rows, alignment));
}

int32_t SourceBufferLines(const Layer& layer, const ChipConfig& config,
                          const SourceRowSplit& split) {
  const TileArrayConfig& tile = config.tile_config();
  const int64_t line =
      int64_t{tile.cells_per_tile()} * tile.wide_memory_bytes_per_cell();
  const LoopLink* forward = FirstLoopLink(layer, 1);
  // The tiled layout applies when the layer itself starts the link found, or when mode 1 splits
  // the rows more than once.
  if ((forward != nullptr && forward->first == &layer) ||
      (split.mode == 1 && split.count > 1)) {
    const int64_t bytes =
        TiledSourceBufferBytes(layer, split.row_count, CheckedInt32(line));
    if (bytes % line != 0) {
      Fatal(absl::StrFormat("%d bytes are no multiple of the line size %d",
                            bytes, line));
    }
    // Rounds an odd line count up to even, so that it divides into two equal halves: 3 becomes 4
    // and 4 stays 4.
    return CheckedInt32((bytes / line + 1) & ~int64_t{1});
  }
  const Extents in = Input0(layer);
  // Each of the two buffers is rounded up to whole lines before doubling, so 24 bytes on 256-byte
  // lines take 2 lines, not 1.
  return CheckedInt32(
      2 * CeilDivide(in.z * in.x * in.batch * OutputElementSize(layer), line));
}

}  // namespace korvex
