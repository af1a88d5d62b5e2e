/*
 * Builds one instruction per tile that copies the tile's window of a source image from its input
 * buffer into its narrow output. Both emitters follow the same path: skip tiles with an empty
 * output, derive the window, count the narrow words that must have arrived, turn that count into a
 * sync access, have the instruction emitter build the move and queue it under the tile. One flush
 * after the loop over the tiles puts the queued moves into the program. Phases 0 and 1 are
 * separate calls that split a window's rows between them, so the rules for skipping a phase and
 * for narrowing its range have to agree.
 */
#include "codegen/layers/io/source_image_slicing.h"

#include <algorithm>
#include <cstdlib>

#include "codegen/core/instruction_group_flush.h"
#include "codegen/layers/io/input_layer_code.h"
#include "codegen/subgen/sync_point.h"
#include "codegen/subgen/tile_callbacks.h"
#include "emit/instruction_list.h"
#include "loops/builders/split_builders.h"
#include "loops/nests/loop_nest.h"
#include "model/graph/source_buffer_queries.h"
#include "model/layers/layer_data_types.h"
#include "model/layers/layer_kinds.h"
#include "model/numeric/integer_helpers.h"
#include "model/shapes/memory_buffer.h"
#include "model/shapes/region.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

namespace k = layer_kind;

// The interval's element count (0 when empty).
int32_t Span(const model::Interval& interval) {
  return static_cast<int32_t>(model::Extent(interval));
}

// The per-tile counter the window moves signal.
constexpr int32_t kSlicedCounter = 11;
// The position of a buffer walk's y loop.
constexpr int kImageRowPosition = 5;
// The moves of a source share one instruction id.
constexpr int32_t kWindowInstructionId = 2;

bool HasEmptyInterval(const model::TensorBox& box) {
  return model::Volume(box) == 0;
}

struct SourceGeometry {
  int32_t x = 0;      // input 0's x size
  int32_t z = 0;      // input 0's z size
  int32_t e = 1;      // element bytes
  int32_t row = 0;    // bytes of one input row
  int32_t lanes = 0;  // lane_count
};

SourceGeometry Geometry(const ModelCodeGenerator& context, const Layer& layer) {
  SourceGeometry g;
  const model::Region& input = layer.InputShape(0);
  g.x = static_cast<int32_t>(model::RangeSize(input.x));
  g.z = static_cast<int32_t>(model::RangeSize(input.z));
  g.e = LayerOutputElementBytes(layer);
  // A row counts the input's full x and z size, not the tile's window, because neighbouring rows
  // of a window lie this far apart in the input buffer.
  g.row = g.x * g.z * g.e;
  g.lanes = context.lane_count();
  return g;
}

tiles::SyncFlagAccess SlicedAccess(const ModelCodeGenerator& context,
                                   const TileInfo& tile, int32_t words,
                                   int32_t second) {
  const tiles::SyncFlags& flags = context.sync_flags();
  tiles::SyncFlagAccess access;
  access.counter = kSlicedCounter;
  access.kind = 1;
  // The wait is absolute: the counter's present value plus the words this move needs, wrapped by
  // the mask. With a mask of 0xFF, a counter at 250 and 10 words give 4.
  access.first_value =
      (words + flags.tile_counters().At(kSlicedCounter, tile.y, tile.x, 0)) &
      static_cast<int32_t>(flags.tile_mask());
  access.second_value = second;
  access.loop_attribute = 0;
  return access;
}

// A wide buffer seen as the plain buffer the primitives read.
model::MemoryBuffer PlainView(const model::TensorMemoryBuffer& wide) {
  model::TensorLayout rows;
  // The view describes a single row, row_width elements along z, whatever layout the wide buffer
  // has; the address is copied over separately below.
  rows.box = {{0, wide.row_width - 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
  model::MemoryBuffer view(wide.row_width, wide.data_type, rows);
  view.byte_address = wide.byte_address;
  return view;
}

void FileWindowMove(ModelCodeGenerator& context, const TileInfo& tile,
                    isa::InstructionProto& instruction) {
  emit::SetInstructionId(kWindowInstructionId, instruction);
  context.instruction_groups().Add(0, {{tile.y, tile.x}, 0}, instruction);
}

}  // namespace

bool SourceRowsPacked(const ModelCodeGenerator& context, const Layer& layer) {
  // ZeroPaddingReadFits and EmitSourceImageZeroPadding both ask here, so the address check covers
  // exactly the layers that take the double-buffered path.
  return UsesPackedSourceBuffer(
      layer, context.config(),
      SourceRowSplit{context.parallelism().group_count(), 1, 0});
}

bool ZeroPaddingReadFits(const ModelCodeGenerator& context,
                         const Layer& layer) {
  // Unpacked rows go through the streamed primitive, so the span limit does not apply to them.
  if (!SourceRowsPacked(context, layer)) return true;
  const int64_t reach = NarrowAddressReach(context.system().configured_size);
  // A negative reach leaves no span that fits.
  if (reach < 0) return false;
  for (int d = 0; d < 4; ++d) {
    // A span equal to the reach still fits; one loop beyond it rejects the whole read.
    if (PackedSourceReadSpan(layer, d) > reach) return false;
  }
  return true;
}

model::TensorBox SourceWindow(const Layer& layer, const TileInfo& tile) {
  // For example, with an input of z size 3 and an output of z size 4, a tile covering z 0 to 3
  // gets a window of z 0 to 2, since its last z exists only in the output.
  return model::ExtendBoxZToInput(layer.InputShape(0), layer.output_region(),
                                  tile.output_buffer.slice())
      .box;
}

int32_t ZeroPaddingWords(int32_t phase, const model::TensorBox& window,
                         int32_t row_bytes, int32_t packing,
                         int32_t element_bytes, int32_t start, int32_t lanes) {
  // The bytes of one row that the window really covers, which may be fewer than row_bytes. The
  // product is formed in 64 bits.
  const int64_t window_row =
      int64_t{Span(window.z)} * Span(window.x) * element_bytes;
  if (phase == 0) {
    // A window that begins `start` bytes into a word may end its first
    // group's last row in the word after the group's share of whole words:
    // the wait covers that word too.
    const int64_t last_row = window_row + int64_t{packing - 1} * row_bytes;
    // Rows of 13 bytes, packing 4, start 3 and 4 lanes: the share is 52 / 4 = 13 words, but the
    // last row ends at byte 13 + 39 + 3 = 55, which takes 14, so 14 wins. The share must divide
    // without remainder.
    return std::max(model::ExactDivide(row_bytes * packing, lanes),
                    static_cast<int32_t>(
                        model::CeilDivide<int64_t>(last_row + start, lanes)));
  }
  // The last row counts only up to the window's end, and the rows before it count in full. Eight
  // full rows of 13 bytes from start 3 on 4 lanes need 13 + 7 * 13 + 3 = 107 bytes, so 27 words.
  // The lower bound of -1 limits an empty y range to taking off one row.
  const int64_t bytes =
      window_row +
      int64_t{std::max(window.y.last - window.y.first, -1)} * row_bytes + start;
  return static_cast<int32_t>(model::CeilDivide<int64_t>(bytes, lanes));
}

absl::Status EmitSourceImageZeroPadding(ModelCodeGenerator& context,
                                        const Layer& layer, int32_t phase,
                                        const LayerTileInfo& tile_info) {
  KORVEX_INTERNAL_CHECK(layer.IsSourceKind());
  const SourceGeometry g = Geometry(context, layer);
  const int32_t packing = PowerOfTwoPackingFactor(layer, g.lanes);
  const int32_t shard = InputShardOffset(context, layer);
  const bool packed = SourceRowsPacked(context, layer);
  // Words in one packed group of rows. The packing factor has to make this exact: 13-byte rows on
  // 4 lanes need packing 4, giving 13 words.
  const int32_t second = model::ExactDivide(g.row * packing, g.lanes);
  for (const std::vector<TileInfo>& row : tile_info.rows) {
    for (const TileInfo& tile : row) {
      if (HasEmptyInterval(tile.output_buffer.slice().box)) continue;
      const model::TensorBox window = SourceWindow(layer, tile);
      // A window of at most one packed group is left wholly to phase 1, which has no such skip.
      // With packing 4, a window of 4 rows gets one move and a window of 5 rows gets two.
      if (phase == 0 && Span(window.y) <= packing) continue;
      // The byte within a narrow word at which the window begins. Without a shard offset, a window
      // from x 3 and y 0 with z size 3, one-byte elements and 4 lanes starts at 9 % 4 = 1.
      const int32_t start =
          (shard + window.x.first * g.z * g.e +
           (window.y.first * g.row) % context.word_bytes_b()) %
          g.lanes;
      const int32_t words =
          ZeroPaddingWords(phase, window, g.row, packing, g.e, start, g.lanes);
      if (phase == 0) {
        // The wait value wraps at the mask, so a bulk count above half of it must stop here rather
        // than be encoded.
        KORVEX_CHECK(
            std::abs(words) <=
            static_cast<int64_t>(context.sync_flags().tile_half_mask()));
      }
      const tiles::SyncFlagAccess access =
          SlicedAccess(context, tile, words, second);
      // These are the wide rows that EmitZeroPadParameter fills, so its move has to come earlier
      // in the program.
      const model::MemoryBuffer parameters =
          PlainView(WideBuffer(tile, WideMemoryBufferKind::kZeroPadParameter));
      KORVEX_CHECK(!tile.input_buffers.empty());
      // Only the first input buffer is read.
      const model::MemoryBuffer& source = tile.input_buffers.front();
      isa::InstructionProto instruction;
      if (packed) {
        // The operation keeps no sums; its sum stream's two words lie in the
        // parameter block, which nothing writes while the padding reads it,
        // where the ring deliveries of the image may land on other words.
        KORVEX_RETURN_IF_ERROR(
            context.instruction_emitter().DoubleBufferedImageZeroPadding(
                layer, phase, parameters, parameters.address(), source,
                tile.output_buffer, start, {&access, 1}, instruction));
      } else {
        // The streams hold pointers to the locals source, access and instruction, which must
        // therefore stay alive until the emitter returns.
        emit::PaddingStreams streams;
        streams.source = &source;
        streams.destination = &tile.output_buffer;
        streams.address_offset = start;
        streams.accesses = {&access, 1};
        streams.instruction = &instruction;
        KORVEX_RETURN_IF_ERROR(
            context.instruction_emitter().StreamedImageZeroPadding(
                layer, phase, parameters, 0, streams));
      }
      FileWindowMove(context, tile, instruction);
    }
  }
  FlushInstructionGroups(context);
  return absl::OkStatus();
}

absl::Status EmitSourceActivationSlicing(ModelCodeGenerator& context,
                                         const Layer& layer, int32_t phase,
                                         const LayerTileInfo& tile_info) {
  KORVEX_INTERNAL_CHECK(layer.IsSourceKind());
  const SourceGeometry g = Geometry(context, layer);
  const bool host_rows =
      layer.kind() == k::kInput || layer.kind() == k::kInputShard;
  // The row length at which a window's row offset wraps depends on the layer kind; it enters only
  // the start lane in the phase 1 word count.
  const int32_t width =
      host_rows ? context.word_bytes_b() : context.wide_row_units();
  const int32_t output_x =
      static_cast<int32_t>(model::RangeSize(layer.output_region().x));
  for (const std::vector<TileInfo>& row : tile_info.rows) {
    for (const TileInfo& tile : row) {
      if (HasEmptyInterval(tile.output_buffer.slice().box)) continue;
      const model::TensorBox window = SourceWindow(layer, tile);
      // A one-row window has nothing but its closing row, which phase 1 moves.
      if (phase == 0 && window.y.first >= window.y.last) continue;
      const int32_t e = tile.output_buffer.element_bytes;
      // Phase 0 waits for one input row, phase 1 for everything up to the window's last byte. With
      // 64-byte rows, 4 lanes and a full-width window of rows 3 to 6 starting on lane 0, that is
      // 16 words and then (64 + 3 * 64) / 4 = 64.
      const int32_t words =
          phase == 0 ? g.row / g.lanes
                     : static_cast<int32_t>(model::CeilDivide<int64_t>(
                           int64_t{Span(window.x)} * e * Span(window.z) +
                               int64_t{g.row} * (Span(window.y) - 1) +
                               (int64_t{e} * g.z * window.x.first +
                                (int64_t{window.y.first} * g.row) % width) %
                                   g.lanes,
                           g.lanes));
      const int32_t second = output_x * e * g.z / g.lanes;
      KORVEX_CHECK(!tile.input_buffers.empty());
      const model::MemoryBuffer& input = tile.input_buffers.front();
      model::TensorLayout window_box;
      // The read region spans the input's full z and x, so that its rows are spaced as they are
      // stored, but only as many rows as the window, renumbered from 0.
      window_box.box = {
          {0, g.z - 1}, {0, g.x - 1}, {0, Span(window.y) - 1}, {0, 0}, {0, 0}};
      model::MemoryBuffer region(g.lanes, tile.output_buffer.data_type,
                                 window_box);
      region.element_bytes = e;
      region.byte_address = input.byte_address;
      // A copy, so narrowing the range leaves the tile's own output buffer whole for the other
      // phase.
      model::MemoryBuffer narrow = tile.output_buffer;
      const int32_t y0 = narrow.slice().box.y.first;
      const int32_t y1 = narrow.slice().box.y.last;
      // Dimension 2 is y. Rows 3 to 6 split into 3 to 5 for phase 0 and row 6 for phase 1; the
      // skip above keeps phase 0 from getting an empty range here.
      narrow.SetRange(2, phase == 0 ? model::Interval{y0, y1 - 1}
                                    : model::Interval{y1, y1});
      // Tells the emitter that phase 0 moved an odd number of rows. Rows 3 to 5 leave two before
      // the last, so it is false; rows 3 to 6 leave three, so it is true and the read base moves
      // on by one row offset.
      const bool odd = phase == 1 && (y1 - y0) % 2 == 1;
      // The window's writes signal once per row of the image.
      tiles::LoopNest write;
      tiles::InitWithAttribute17(write, narrow);
      MoveSyncPoint(write, kImageRowPosition);
      if (phase == 0) {
        KORVEX_CHECK(
            std::abs(words) <=
            static_cast<int64_t>(context.sync_flags().tile_half_mask()));
      }
      const tiles::SyncFlagAccess access =
          SlicedAccess(context, tile, words, second);
      isa::InstructionProto instruction;
      KORVEX_RETURN_IF_ERROR(context.instruction_emitter().ActivationSlicing(
          layer, PlainView(WideBuffer(tile, WideMemoryBufferKind::kOneHot)),
          region, narrow, write, {&access, 1}, odd, instruction));
      FileWindowMove(context, tile, instruction);
    }
  }
  FlushInstructionGroups(context);
  return absl::OkStatus();
}

}  // namespace korvex::codegen
