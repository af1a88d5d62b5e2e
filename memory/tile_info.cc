/*
 * Edits the buffers and slices recorded for one tile, and turns a layer's grid of such tiles into
 * distributions, address ranges and text. The two effective-output methods follow the same
 * precedence, so they agree on the box a tile really outputs. The grid conversions index tiles as
 * [y][x] and take the column count from the first row, so the rows must be equally long. They stop
 * with Fatal on a tile without the requested wide buffer, whereas the text tables print a
 * placeholder for an absent input.
 */
#include "memory/tile_info.h"

#include <algorithm>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "model/shapes/region_2d.h"
#include "support/check.h"

namespace korvex {
namespace {

using model::Interval;
using model::MemoryBuffer;
using model::TensorBox;
using model::TensorLayout;

// Shrinks both layouts to one batch and leaves the other dimensions alone. The layouts are copied
// out first because the buffer is then replaced as a whole, and the slice is set last so that it
// lands on the new buffer.
void NarrowBufferToBatch(MemoryBuffer& buffer, int32_t batch) {
  TensorLayout slice = buffer.slice();
  TensorLayout allocated = buffer.allocated();
  slice.box.batch = Interval{batch, batch};
  allocated.box.batch = Interval{batch, batch};
  buffer = model::CopyMemoryBufferWithBox(buffer, 0, allocated);
  buffer.SetSlice(slice);
}

// `text` cut or padded with spaces to exactly 30 characters.
std::string Cell(std::string text) {
  text.resize(30, ' ');
  return text;
}

std::string BoxCell(const TensorBox& box) {
  return Cell(model::RegionToString(model::TensorBoxToRegion(box)));
}

// Each grid row becomes one line of cells, and a blank line closes the table. A grid without rows
// therefore still gives a single newline.
template <typename CellOf>
std::string Table(const LayerTileInfo& info, CellOf cell_of) {
  std::string text;
  for (size_t y = 0; y < info.rows.size(); ++y) {
    std::vector<std::string> cells;
    for (const TileInfo& tile : info.rows[y]) cells.push_back(cell_of(tile));
    absl::StrAppendFormat(&text, "y = %d: %s\n", y, absl::StrJoin(cells, " "));
  }
  text += "\n";
  return text;
}

}  // namespace

// The output buffer, the wide buffers and the tile's position stay as they are.
void TileInfo::ClearBuffers() {
  input_buffers.clear();
  narrow_buffers.clear();
  slices.clear();
}

// The assignment takes over everything in the other tile, wide buffers and output included, so
// this tile's position has to be saved before it and put back after.
void TileInfo::CopyBuffersFrom(const TileInfo& other) {
  const int32_t own_y = y;
  const int32_t own_x = x;
  *this = other;
  y = own_y;
  x = own_x;
}

// Of the narrow buffers only the broadcast scratch is narrowed; the others, and the wide buffers,
// keep their batch range. The old range is overwritten, not intersected: with batch 2, a box over
// batches 0 to 3 becomes 2 to 2.
void TileInfo::NarrowToBatch(int32_t batch) {
  for (MemoryBuffer& buffer : input_buffers) NarrowBufferToBatch(buffer, batch);
  for (auto& [kind, box] : slices) box.batch = Interval{batch, batch};
  NarrowBufferToBatch(output_buffer, batch);
  auto scratch =
      narrow_buffers.find(NarrowMemoryBufferKind::kVectorBroadcastScratch);
  if (scratch != narrow_buffers.end()) {
    NarrowBufferToBatch(scratch->second, batch);
  }
}

// A no-padding slice wins over the merge buffer's slice, which wins over the output buffer's. The
// reference points into this tile, so a write through it changes whichever entry was chosen, and
// one taken from the maps dangles after ClearBuffers.
TensorBox& TileInfo::EffectiveOutputSlice() {
  auto no_padding = slices.find(NarrowMemorySliceKind::kOutputNoPaddingSlice);
  if (no_padding != slices.end()) return no_padding->second;
  auto merge = narrow_buffers.find(NarrowMemoryBufferKind::kMergeOutputBuffer);
  if (merge != narrow_buffers.end()) return merge->second.mutable_slice().box;
  return output_buffer.mutable_slice().box;
}

// Returns a copy, so changes to it do not reach the tile. Memory and slice are chosen separately:
// when a tile has both a merge buffer and a no-padding slice, the result is the merge buffer
// carrying the no-padding box.
MemoryBuffer TileInfo::EffectiveOutputBuffer() const {
  auto merge = narrow_buffers.find(NarrowMemoryBufferKind::kMergeOutputBuffer);
  MemoryBuffer result =
      merge != narrow_buffers.end() ? merge->second : output_buffer;
  auto no_padding = slices.find(NarrowMemorySliceKind::kOutputNoPaddingSlice);
  if (no_padding != slices.end()) {
    TensorLayout slice;
    slice.box = no_padding->second;
    result.SetSlice(slice);
  }
  return result;
}

// Looks at the output buffers' own slices, not the effective ones, so merge buffers and no-padding
// slices have no influence here.
bool LayerTileInfo::IsContiguousSplit() const {
  std::vector<std::vector<TensorLayout>> slices;
  for (const std::vector<TileInfo>& row : rows) {
    std::vector<TensorLayout>& out = slices.emplace_back();
    for (const TileInfo& tile : row) out.push_back(tile.output_buffer.slice());
  }
  return model::AreTensorBoxesContiguous(slices);
}

model::TensorDistribution DistributionFromTileInfo(const LayerTileInfo& info,
                                                   WideMemoryBufferKind kind) {
  const int32_t rows = static_cast<int32_t>(info.rows.size());
  const int32_t columns =
      rows == 0 ? 0 : static_cast<int32_t>(info.rows[0].size());
  // With no rows both intervals run from 0 to -1 and the loops below do nothing.
  model::TensorDistribution distribution(model::Region2DFromIntervals(
      Interval{0, rows - 1}, Interval{0, columns - 1}));
  for (int32_t y = 0; y < rows; ++y) {
    for (int32_t x = 0; x < columns; ++x) {
      const TileInfo& tile = info.rows[y][x];
      const TensorBox& slice = tile.output_buffer.slice().box;
      // A tile with an empty slice gets no piece, but it still needs a wide buffer and still
      // records an address.
      if (!slice.empty()) {
        distribution.pieces.At(y, x).push_back(model::TensorBoxToRegion(slice));
      }
      auto found = tile.wide_buffers.find(kind);
      // Fatal must not return, since the address is read from the first buffer of this kind right
      // after.
      if (found == tile.wide_buffers.end() || found->second.empty()) {
        Fatal("DistributionFromTileInfo: tile lacks the buffer kind");
      }
      distribution.memory_offsets.At(y, x) = found->second.front().address();
    }
  }
  return distribution;
}

model::TileGrid<Interval> WideBufferRangesFromTileInfo(
    const LayerTileInfo& info, WideMemoryBufferKind kind) {
  const int32_t rows = static_cast<int32_t>(info.rows.size());
  const int32_t columns =
      rows == 0 ? 0 : static_cast<int32_t>(info.rows[0].size());
  model::TileGrid<Interval> grid(
      model::Region2DFromIntervals(Interval{0, rows - 1},
                                   Interval{0, columns - 1}),
      model::kEmptyInterval);
  for (int32_t y = 0; y < rows; ++y) {
    for (int32_t x = 0; x < columns; ++x) {
      const auto& wide = info.rows[y][x].wide_buffers;
      auto found = wide.find(kind);
      if (found == wide.end() || found->second.empty()) {
        Fatal("WideBufferRangesFromTileInfo: tile lacks the buffer kind");
      }
      const model::TensorMemoryBuffer& buffer = found->second.front();
      const int32_t width = buffer.row_width;
      // Row numbers are scaled by the row width, and the interval's end is inclusive. Start row 3
      // with 2 rows of width 8 gives start 24 and size 16, hence 24 to 39.
      const int32_t start = buffer.StartRow() * width;
      const int32_t size = buffer.RequiredRows() * width;
      grid.At(y, x) = Interval{start, start + size - 1};
    }
  }
  return grid;
}

std::string InputDistributionTable(const LayerTileInfo& info, int32_t input) {
  // A negative index has to be caught here, because the cast to size_t below would make it huge
  // and print it as N/A.
  KORVEX_CHECK(input >= 0);
  return Table(info, [input](const TileInfo& tile) {
    if (static_cast<size_t>(input) >= tile.input_buffers.size()) {
      return Cell("N/A");
    }
    return BoxCell(tile.input_buffers[input].slice().box);
  });
}

std::string OutputDistributionTable(const LayerTileInfo& info) {
  return Table(info, [](const TileInfo& tile) {
    return BoxCell(tile.output_buffer.slice().box);
  });
}

// Shows the allocated box where OutputDistributionTable shows the slice, so the two tables differ
// wherever a tile's allocation is not the same box as its slice.
std::string AllocationDistributionTable(const LayerTileInfo& info) {
  return Table(info, [](const TileInfo& tile) {
    return BoxCell(tile.output_buffer.allocated().box);
  });
}

std::string PrintLayerTileInfo(const Layer& layer, const LayerTileInfo& info) {
  std::string text = absl::StrFormat("Layer %s tile info:\n", layer.name());
  // The count comes from the layer, not the tiles, so an input that a tile has no buffer for shows
  // up as N/A.
  for (size_t i = 0; i < layer.inputs().size(); ++i) {
    absl::StrAppendFormat(&text, "Input %d distribution:\n%s", i,
                          InputDistributionTable(info, i));
  }
  absl::StrAppendFormat(&text, "Output distribution:\n%s",
                        OutputDistributionTable(info));
  absl::StrAppendFormat(&text, "Allocation distribution:\n%s",
                        AllocationDistributionTable(info));
  return text;
}

std::string TileBufferDumpLine(const TileInfo& tile) {
  std::string line = absl::StrFormat("Tile[%d][%d]: ", tile.y, tile.x);
  for (size_t i = 0; i < tile.input_buffers.size(); ++i) {
    absl::StrAppendFormat(&line, "input_buffer[%d]: %s, ", i,
                          model::MemoryBufferToString(tile.input_buffers[i]));
  }
  absl::StrAppendFormat(&line, "output_buffer: %s, ",
                        model::MemoryBufferToString(tile.output_buffer));
  for (const auto& [kind, buffer] : tile.narrow_buffers) {
    absl::StrAppendFormat(&line, ", %s: %s", NarrowMemoryBufferKindName(kind),
                          model::MemoryBufferToString(buffer));
  }
  for (const auto& [kind, box] : tile.slices) {
    absl::StrAppendFormat(&line, ", %s: %s", NarrowMemorySliceKindName(kind),
                          model::TensorBoxToString(box));
  }
  for (const auto& [kind, buffers] : tile.wide_buffers) {
    for (size_t j = 0; j < buffers.size(); ++j) {
      // Skipped buffers still use up their index, so the number printed is the position in the
      // tile's list: if buffer 0 is incomplete, the first one shown is [1].
      if (!buffers[j].LayoutIsComplete()) continue;
      absl::StrAppendFormat(&line, ", %s[%d]: %s",
                            WideMemoryBufferKindName(kind), j,
                            model::ParameterLayoutToString(buffers[j]));
    }
  }
  return line;
}

}  // namespace korvex
