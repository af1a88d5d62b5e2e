/*
 * Emits the code of an image interpolation layer: each work item's share of the output becomes one
 * or more neighbour operations that read the item's first input buffer. When the output is larger
 * than the input along y or x, the input's edge is first copied into the padding behind it, and a
 * fence separates those copies from the operations. Work items are then cut into pieces, whose
 * group number selects the instruction group, the source range and the coordinate records.
 * Operations are collected and flushed together, and a fence precedes the relocation of the output
 * for a concatenation.
 */
#include "codegen/layers/image_interpolation_code.h"

#include <optional>

#include "codegen/core/fences.h"
#include "codegen/core/instruction_group_flush.h"
#include "codegen/subgen/narrow_to_narrow_interface.h"
#include "codegen/transfers/relocation.h"
#include "emit/instruction_emitter.h"
#include "emit/instruction_list.h"
#include "loops/buffers/memory_geometry.h"
#include "loops/builders/elementwise_nests.h"
#include "loops/builders/layer_loop_builders.h"
#include "model/graph/layer_query_support.h"
#include "model/layers/image_interpolation_layer.h"
#include "model/layers/layer_kinds.h"
#include "model/numeric/integer_helpers.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

constexpr int32_t kBilinear = 2;
// The counter the operations signal: each work item's output written.
constexpr int32_t kOutputCounter = 0;
// Slice dimensions.
constexpr int kX = 1;
constexpr int kY = 2;

// An empty box has volume 0, so tiles, work items and pieces without output are all skipped by
// this one test.
bool HoldsData(const model::TensorBox& box) { return model::Volume(box) > 0; }

// The tile's first input with its slice along `dimension` cut to the
// input's last position, or nothing when the slice does not reach it.
model::MemoryBuffer LastPositionSource(const TileInfo& tile, int dimension,
                                       int32_t size) {
  KORVEX_CHECK(!tile.input_buffers.empty());
  model::MemoryBuffer buffer = tile.input_buffers.front();
  const model::Interval& slice =
      dimension == kX ? buffer.slice().box.x : buffer.slice().box.y;
  // With size 8, a slice of 0..3 does not reach position 7 and gives the empty buffer, while a
  // slice of 4..9 passes and is cut to 7..7. Positions are counted from 0, so the last one is size
  // - 1.
  if (slice.first >= size || slice.last < size - 1) {
    return model::MemoryBuffer(0, 0, model::TensorLayout());
  }
  buffer.SetRange(dimension, {size - 1, size - 1});
  return buffer;
}

// The padding after the input's last position along `dimension`.
model::MemoryBuffer PaddingDestination(const TileInfo& tile, int dimension,
                                       int32_t size) {
  KORVEX_CHECK(!tile.input_buffers.empty());
  model::MemoryBuffer buffer = tile.input_buffers.front();
  const model::TensorBox& allocated = buffer.allocated().box;
  const int32_t last = dimension == kX ? allocated.x.last : allocated.y.last;
  // An allocation that ends inside the input has no padding here. With size 8, a last position of
  // 7 gives the empty buffer, and a last position of 9 gives the padding 8..9.
  if (last < size) return model::MemoryBuffer(0, 0, model::TensorLayout());
  // Only the chosen dimension is replaced by the padding range; the other keeps the buffer's own
  // slice, matching the source, which is cut along the same dimension only.
  buffer.mutable_slice().box.x =
      dimension == kX ? model::Interval{size, last} : buffer.slice().box.x;
  buffer.mutable_slice().box.y =
      dimension == kY ? model::Interval{size, last} : buffer.slice().box.y;
  return buffer;
}

// Copies each tile's last input column, then its last row, into the
// padding that follows them.
absl::Status EmitInterpolationEdgeReplication(ModelCodeGenerator& context,
                                              const Layer& layer,
                                              const LayerTileInfo& tiles) {
  const model::Region& input = layer.InputShape(0);
  for (const auto& [dimension, size] :
       {std::pair<int, int32_t>{kX, model::RangeSize(input.x)},
        std::pair<int, int32_t>{kY, model::RangeSize(input.y)}}) {
    KORVEX_RETURN_IF_ERROR(
        context.narrow_to_narrow_code_generator()->BroadcastCopy(
            layer.name(), false, tiles,
            [dimension, size](const TileInfo& tile) {
              return LastPositionSource(tile, dimension, size);
            },
            [dimension, size](const TileInfo& tile) {
              return PaddingDestination(tile, dimension, size);
            },
            0, 0, {}, {}, context.current_program()));
  }
  // The operations read the padding, so the copies have to be fenced off before any of them is
  // emitted.
  return OkOrInternalError(EmitFullFence(context, false).ok());
}

// The coordinate record of output `index` along an axis: its phase, step
// and first source position.
emit::NeighbourRecord Coordinate(const ImageInterpolationLayer& layer,
                                 int32_t fraction_bits, bool x_axis,
                                 int32_t index) {
  const InterpolationStep step = ComputeInterpolationStep(
      fraction_bits, layer.Axis(x_axis), static_cast<uint32_t>(index));
  return {static_cast<int32_t>(step.fraction), static_cast<int32_t>(step.step),
          static_cast<int32_t>(step.integer)};
}

}  // namespace

// Cuts an item into a main box (group 0) and, on request, its last column (1), last row (2) and
// their corner (3). An edge is cut only if the item ends where the tile does and is more than one
// position long there, so the main box never becomes empty through a cut. For example, an item
// with y 0..3 and x 0..7 that ends the tile both ways gives y 0..2, x 0..6; y 0..2, x 7; y 3, x
// 0..6; and y 3, x 7.
std::vector<InterpolationPiece> InterpolationPieces(
    const model::TensorBox& item, const model::TensorBox& tile, bool split_rows,
    bool split_columns) {
  const bool rows =
      split_rows && item.y.last == tile.y.last && item.y.last > item.y.first;
  const bool columns =
      split_columns && item.x.last == tile.x.last && item.x.last > item.x.first;
  model::TensorBox main = item;
  if (rows) main.y.last -= 1;
  if (columns) main.x.last -= 1;
  std::vector<InterpolationPiece> pieces = {{main, 0}};
  // The right and bottom pieces start from the already shortened main box, so neither contains the
  // corner and no output position is written twice.
  if (columns) {
    model::TensorBox right = main;
    right.x = {item.x.last, item.x.last};
    pieces.push_back({right, 1});
  }
  if (rows) {
    model::TensorBox bottom = main;
    bottom.y = {item.y.last, item.y.last};
    pieces.push_back({bottom, 2});
  }
  if (rows && columns) {
    model::TensorBox corner = item;
    corner.x = {item.x.last, item.x.last};
    corner.y = {item.y.last, item.y.last};
    pieces.push_back({corner, 3});
  }
  return pieces;
}

// The batch and fraction bit limits match the ones the generator tests again itself, so a layer
// accepted here does not fail on them there.
bool CoversImageInterpolation(const ModelCodeGenerator& context,
                              const Layer& layer) {
  const int32_t fraction_bits = context.config().fixed_point().fraction_bits();
  return layer.kind() == layer_kind::kImageInterpolation &&
         model::RangeSize(layer.output_region().batch) == 1 &&
         (fraction_bits == 7 || fraction_bits == 16);
}

// Nearly every failure is turned into the compiler internal error, whatever its cause; only an
// unsupported number of fraction bits returns its own message. The layer must really be an
// ImageInterpolationLayer, which is checked after the cast.
absl::Status GenerateImageInterpolationCode(ModelCodeGenerator& context,
                                            const Layer& layer,
                                            const LayerTileInfo& tiles) {
  const auto* interpolation =
      dynamic_cast<const ImageInterpolationLayer*>(&layer);
  KORVEX_CHECK(interpolation != nullptr);
  if (model::RangeSize(layer.output_region().batch) != 1) {
    return CompilerInternalError();
  }
  if (!EmitFullFence(context, false).ok()) return CompilerInternalError();
  const model::Region& input = layer.InputShape(0);
  const model::Region& output = layer.output_region();
  // Growth along either axis triggers the replication for both; an axis without padding then
  // yields empty destinations.
  if (model::RangeSize(output.y) > model::RangeSize(input.y) ||
      model::RangeSize(output.x) > model::RangeSize(input.x)) {
    if (!EmitInterpolationEdgeReplication(context, layer, tiles).ok()) {
      return CompilerInternalError();
    }
  }
  const bool bilinear =
      layer.layer_proto().image_interpolation().mode() == kBilinear;
  // Bilinear interpolation combines a two by two neighbourhood, hence four taps per output; any
  // other mode reads a single source position.
  const int32_t taps = bilinear ? 4 : 1;
  const bool split = bilinear && SourceTypeIn3To5(layer);
  const tiles::MemoryGeometry geometry(context.config());
  const int32_t block_bytes =
      context.config().tile_config().narrow_transfer_bytes();
  // The row size is tested first because it is the divisor of the remainder that follows.
  KORVEX_CHECK(geometry.narrow_row_bytes > 0 &&
               block_bytes % geometry.narrow_row_bytes == 0);
  const int32_t fraction_bits = context.config().fixed_point().fraction_bits();

  for (const std::vector<TileInfo>& row : tiles.rows) {
    for (const TileInfo& tile : row) {
      const model::TensorBox& tile_box = tile.output_buffer.slice().box;
      if (!HoldsData(tile_box)) continue;
      KORVEX_CHECK(tile.input_regions.has_value());
      const std::vector<TileInputRegion>& items = *tile.input_regions;
      // k is the item's list position and serves as both group key and counter index. Empty items
      // are skipped without renumbering the later ones.
      for (int32_t k = 0; k < static_cast<int32_t>(items.size()); ++k) {
        const TileInputRegion& item = items[k];
        const model::TensorBox& box = item.buffer.slice().box;
        if (!HoldsData(box)) continue;
        if (fraction_bits != 16 && fraction_bits != 7) {
          return absl::InvalidArgumentError(
              "Unsupported number of fractional bits");
        }
        KORVEX_CHECK(!item.buffers.empty());
        const emit::NeighbourRecord y_first =
            Coordinate(*interpolation, fraction_bits, false, box.y.first);
        const emit::NeighbourRecord x_first =
            Coordinate(*interpolation, fraction_bits, true, box.x.first);
        const emit::NeighbourRecord y_last =
            Coordinate(*interpolation, fraction_bits, false, box.y.last);
        const emit::NeighbourRecord x_last =
            Coordinate(*interpolation, fraction_bits, true, box.x.last);
        // Both cuts depend on the coordinate record of the item's last position, so an item may be
        // cut along one axis and not the other.
        for (const InterpolationPiece& piece :
             InterpolationPieces(box, tile_box, split && y_last.first == 0,
                                 split && x_last.first == 0)) {
          if (!HoldsData(piece.box)) continue;
          const bool right = piece.group == 1 || piece.group == 3;
          const bool bottom = piece.group == 2 || piece.group == 3;
          model::MemoryBuffer source = item.buffers.front();
          // A right or bottom piece reads only the last column or row of the item's source slice;
          // the corner piece takes both cuts and reads a single position.
          if (right) {
            const int32_t last = source.slice().box.x.last;
            source.SetRange(kX, {last, last});
          }
          if (bottom) {
            const int32_t last = source.slice().box.y.last;
            source.SetRange(kY, {last, last});
          }
          // The destination keeps the item's allocation and only its slice shrinks, so the pieces
          // land at their places in the same output buffer.
          model::MemoryBuffer destination = item.buffer;
          destination.mutable_slice().box = piece.box;
          const int32_t element_bytes = destination.element_bytes;
          KORVEX_CHECK(element_bytes > 0 && block_bytes % element_bytes == 0);
          const tiles::LoopNest write = tiles::InitWithBufferStepLoops(
              destination, geometry.narrow_row_bytes,
              block_bytes / element_bytes);
          // The outer count is the number of transfer blocks the piece writes, with a partial
          // block in z rounded up. With 32-byte blocks, 40 one-byte channels take 2 blocks, so a
          // piece of 7 columns, 3 rows and batch 1 counts 2 * 7 * 3 = 42, each with `taps` inner
          // steps.
          tiles::LoopNest sums;
          sums.base = 3;
          tiles::AddInnerOuterLoops(
              sums, geometry.line_bytes, taps,
              static_cast<int32_t>(
                  model::CeilDivide<int64_t>(
                      model::Extent(piece.box.z) * element_bytes, block_bytes) *
                  model::Extent(piece.box.x) * model::Extent(piece.box.y) *
                  model::Extent(piece.box.batch)));
          isa::InstructionProto instruction;
          // An edge piece starts at the item's last row or column, so it takes that position's
          // record; the others start at the item's first.
          if (!context.instruction_emitter()
                   .NeighbourExchange("", layer, source, destination, sums,
                                      bottom ? y_last : y_first,
                                      right ? x_last : x_first, write, {},
                                      instruction)
                   .ok()) {
            return CompilerInternalError();
          }
          emit::SetInstructionId(0, instruction);
          context.instruction_groups().Add(piece.group, {{tile.y, tile.x}, k},
                                           instruction);
          // Pieces of one item add to the same counter, which therefore ends at the sum of their
          // writes. The mask wraps it: with a mask of 15, a counter at 14 advanced by 3 becomes 1.
          int32_t& written = context.sync_flags().mutable_tile_counters().At(
              kOutputCounter, tile.y, tile.x, k);
          written = static_cast<int32_t>(
              (written + write.IterationsFromAttribute10()) &
              context.sync_flags().tile_mask());
        }
      }
    }
  }
  // Replication is a property of the collected groups, so it is set before they are flushed.
  context.instruction_groups().replicate = true;
  FlushInstructionGroups(context);
  // The relocation works on what the operations wrote, so the fence goes first; if the fence
  // fails, the relocation is not attempted.
  if (!EmitFence(context, 0, 0, 0, 0, false, true).ok() ||
      !RelocateConcatenationInput(context, layer, tiles, {}).ok()) {
    return CompilerInternalError();
  }
  return OkOrInternalError(EmitFullFence(context, false).ok());
}

}  // namespace korvex::codegen
