#ifndef KORVEX_MEMORY_TILE_INFO_H_
#define KORVEX_MEMORY_TILE_INFO_H_

// Where a layer's data lives on each tile: one TileInfo per tile, naming
// the buffers of the layer's inputs and output, its further narrow-memory
// buffers by purpose, named slices of its output and its wide-memory
// buffers by purpose. The tensor-graph pipeline fills the grid; code
// generation reads and prints it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "memory/buffer_kinds.h"
#include "model/layers/layer.h"
#include "model/shapes/memory_buffer.h"
#include "model/shapes/region.h"
#include "model/shapes/tensor_distribution.h"
#include "model/shapes/tensor_layout.h"

namespace korvex {

struct TileInputRegion {
  std::vector<model::MemoryBuffer> buffers;
  model::MemoryBuffer buffer{1, 0, model::TensorLayout()};
  model::Region region;
};

// One tile's record. The maps iterate in kind order, which keeps the dumps
// stable.
struct TileInfo {
  // Empties the input buffers, the narrow-memory buffers and the slices.
  void ClearBuffers();
  // Every field of `other` but the position.
  void CopyBuffersFrom(const TileInfo& other);
  // Narrows the batch interval of the input and output buffers (allocation
  // and slice), of every slice and of the "vector_broadcast_scratch" buffer
  // to [batch : batch].
  void NarrowToBatch(int32_t batch);
  // The slice consumers read: "output_no_padding_slice", else the
  // "merge_output_buffer"'s slice, else the output buffer's.
  model::TensorBox& EffectiveOutputSlice();
  // A copy of the "merge_output_buffer" or else the output buffer, sliced by
  // "output_no_padding_slice" when there is one.
  model::MemoryBuffer EffectiveOutputBuffer() const;

  int32_t y = 0;
  int32_t x = 0;
  std::vector<model::MemoryBuffer> input_buffers;
  // One-byte elements, no address, allocation and slice empty.
  model::MemoryBuffer output_buffer{1, 0, model::TensorLayout()};
  std::map<NarrowMemoryBufferKind, model::MemoryBuffer> narrow_buffers;
  std::map<NarrowMemorySliceKind, model::TensorBox> slices;
  std::map<WideMemoryBufferKind, std::vector<model::TensorMemoryBuffer>>
      wide_buffers;
  std::optional<std::vector<TileInputRegion>> input_regions;
  uint64_t compute_estimate = 0;
  int32_t thread_count = 1;
};

// A layer's tile records, row index = tile y, column index = tile x; every
// row has the length of row 0.
struct LayerTileInfo {
  // Whether the output buffers' slices, row by row, are consecutive z
  // ranges from 0 on over at least two tiles (empty slices are skipped).
  bool IsContiguousSplit() const;

  std::vector<std::vector<TileInfo>> rows;
};

// Per tile, the bytes [start, start + size - 1] of the first wide-memory
// buffer of `kind`. A tile without the kind is fatal.
model::TileGrid<model::Interval> WideBufferRangesFromTileInfo(
    const LayerTileInfo& info, WideMemoryBufferKind kind);

// The layer's output spread over the tile array as the tile info places it:
// each tile holding output keeps its output slice as its one piece, and
// its base offset is the byte address of its first wide-memory buffer of
// `kind` (the table a tile's copies through the compute array read, for
// "one_hot"). A tile without the kind is fatal.
model::TensorDistribution DistributionFromTileInfo(const LayerTileInfo& info,
                                                   WideMemoryBufferKind kind);

// "Layer %s tile info:\n", each input's, the output's and the allocation's
// table.
std::string PrintLayerTileInfo(const Layer& layer, const LayerTileInfo& info);
// One line "y = %d: ..." per tile row with a 30-character cell per tile,
// then "\n". A tile without input `input` shows "N/A"; a negative index is
// fatal.
std::string InputDistributionTable(const LayerTileInfo& info, int32_t input);
std::string OutputDistributionTable(const LayerTileInfo& info);
std::string AllocationDistributionTable(const LayerTileInfo& info);

// "Tile[%d][%d]: ", the input and output buffers, then ", <kind>: <value>"
// for every narrow buffer, slice and wide buffer whose layout is complete.
std::string TileBufferDumpLine(const TileInfo& tile);

}  // namespace korvex

#endif  // KORVEX_MEMORY_TILE_INFO_H_
