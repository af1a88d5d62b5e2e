#include "codegen/layers/io/input_tile_infeed.h"

#include <algorithm>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "codegen/core/fences.h"
#include "codegen/core/instruction_group_flush.h"
#include "codegen/core/program_merging.h"
#include "codegen/core/programs.h"
#include "codegen/layers/io/input_layer_code.h"
#include "codegen/layers/io/source_image_slicing.h"
#include "codegen/movement/ring_to_wide_for_all_channels.h"
#include "codegen/subgen/narrow_wide_code_generator.h"
#include "codegen/subgen/sync_point.h"
#include "codegen/subgen/tile_callbacks.h"
#include "emit/instruction_list.h"
#include "loops/builders/split_builders.h"
#include "model/graph/source_buffer_queries.h"
#include "model/layers/layer_data_types.h"
#include "model/layers/layer_kinds.h"
#include "model/numeric/integer_helpers.h"
#include "program/memory_buffer_initializers.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

namespace k = layer_kind;

// The interval's element count (0 when empty).
int32_t Span(const model::Interval& interval) {
  return static_cast<int32_t>(model::Extent(interval));
}

// Per-tile counters of the infeed.
constexpr int32_t kReleasedCounter = 0;
constexpr int32_t kSlicedCounter = 11;
constexpr int32_t kReceivedCounter = 14;
// Global counter 0 counts the scalar-memory rows the host delivered;
// global counter 1 the parameter rows the parameter stream filled.
constexpr int32_t kRowsArrivedCounter = 0;
constexpr int32_t kParameterRowsFilledCounter = 1;
// Counts the parameter rows the infeeds took, one for each step.
constexpr int32_t kParameterRowsSentCounter = 3;
// The slicing instructions share one id.
constexpr int32_t kSlicingInstructionId = 1;
// The slicing waits for the ring on the stream buffer's double-buffer
// loop.
constexpr int32_t kDoubleBufferAttribute = 2;
// The loop position of the double-buffer loop of a halves nest.
constexpr int kDoubleBufferPosition = 2;

bool HasEmptyInterval(const model::TensorBox& box) {
  return model::Volume(box) == 0;
}

int32_t LineElements(const Layer& layer, const std::vector<TileInfo>& row,
                     int32_t first, int32_t count) {
  int32_t elements = 0;
  for (int32_t c = first; c < first + count; ++c) {
    const TileInfo& tile = row.at(c);
    if (HasEmptyInterval(tile.output_buffer.slice().box)) continue;
    const model::TensorBox window = SourceWindow(layer, tile);
    elements += Span(window.x) * Span(window.z);
  }
  return elements;
}

struct InfeedGeometry {
  int32_t element_bytes = 1;
  int32_t wide_row = 0;
  int32_t lanes = 0;
  int32_t source_row = 0;
  int32_t stream_rows = 0;
  int32_t shard_offset = 0;
};

// Whether any tile of `columns` grid columns from `first_column` of `row`
// holds data.
bool AnyTileHoldsData(const std::vector<TileInfo>& row, int32_t first_column,
                      int32_t columns) {
  for (int32_t c = first_column; c < first_column + columns; ++c) {
    if (!HasEmptyInterval(row.at(c).output_buffer.slice().box)) return true;
  }
  return false;
}

// The scalar-memory byte the scalar core's send starts from for the
// stream of `columns` grid columns from `first_column` of `row`.
int32_t FirstSentByte(const Layer& layer, const InfeedGeometry& g,
                      const std::vector<TileInfo>& row, int32_t first_column,
                      int32_t columns) {
  const int32_t line_bytes =
      LineElements(layer, row, first_column, columns) * g.element_bytes;
  const model::TensorBox window = SourceWindow(layer, row.at(first_column));
  return g.shard_offset +
         (window.y.first * line_bytes / g.element_bytes + window.z.first) *
             g.element_bytes;
}

tiles::SyncFlagAccess TileWait(const ModelCodeGenerator& context,
                               const TileInfo& tile, int32_t counter,
                               int32_t ahead, int32_t attribute) {
  const tiles::SyncFlags& flags = context.sync_flags();
  tiles::SyncFlagAccess access;
  access.counter = counter;
  access.kind = 1;
  access.first_value =
      static_cast<int32_t>(
          (flags.tile_counters().At(counter, tile.y, tile.x, 0) + ahead)) &
      static_cast<int32_t>(flags.tile_mask());
  access.second_value = 1;
  access.loop_attribute = attribute;
  return access;
}

// Sets, in group 0, the tile's counter 11 `ahead` past that of grid tile
// (0, 0): the rows before the tile's slice count as taken, so that the
// stream buffer has room for the rows the tile reads.
absl::Status AppendSlicedCounterFence(ModelCodeGenerator& context,
                                      const TileInfo& tile, int32_t ahead) {
  const tiles::SyncFlags& flags = context.sync_flags();
  const uint32_t sub_units =
      AllBitsMask(context.config().tile_config().threads_per_tile());
  emit::FenceSettings fence;
  fence.flag_mask = 1u << kSlicedCounter;
  fence.flag_bank_mask = sub_units;
  fence.flag_value =
      (ahead + flags.tile_counters().At(kSlicedCounter, 0, 0, 0)) &
      static_cast<int32_t>(flags.tile_mask());
  fence.pipeline_bank_mask = sub_units;
  fence.clear_modes = true;
  isa::InstructionProto instruction;
  KORVEX_RETURN_IF_ERROR(
      context.instruction_emitter().Fence("", fence, instruction));
  context.instruction_groups().Add(0, {{tile.y, tile.x}, 0}, instruction);
  return absl::OkStatus();
}

// The row width the spatial slicing's start lane counts in: scalar-memory
// rows for host inputs, parameter rows for constants, wide rows otherwise.
int32_t SlicingRowWidth(const ModelCodeGenerator& context, const Layer& layer) {
  switch (layer.kind()) {
    case k::kConstant:
      return context.parameter_row_bytes();
    case k::kInput:
    case k::kInputShard:
    case k::kInterDieInput:
      return context.word_bytes_b();
    default:
      return layer.kind() == k::kScalarOp && layer.IsSourceKind()
                 ? context.word_bytes_b()
                 : context.wide_row_units();
  }
}

// The wide rows of the stream that hold a tile's lines, counting the lead-in
// bytes of its first scalar-memory row.
int32_t SliceRowsNeeded(const InfeedGeometry& g, const TileInfo& tile,
                        int32_t line_elements) {
  const model::TensorBox& box = tile.output_buffer.slice().box;
  const int32_t line_bytes = line_elements * g.element_bytes;
  const int32_t bytes =
      InfeedLeadInBytes(box.y.first, line_bytes, g.shard_offset, g.source_row) +
      line_bytes * Span(box.y);
  return model::CeilDivide(bytes, g.wide_row);
}

// The lane row of the stream buffer a spatial source's tile starts its
// slice at.
int32_t StartLaneRow(const ModelCodeGenerator& context, const Layer& layer,
                     const InfeedGeometry& g, const TileInfo& tile,
                     int32_t first_z) {
  const model::TensorBox window = SourceWindow(layer, tile);
  KORVEX_CHECK(!tile.input_buffers.empty());
  const int64_t e = tile.input_buffers.front().element_bytes;
  const int64_t output_x = model::RangeSize(layer.output_region().x);
  return static_cast<int32_t>(
      ((window.z.first - first_z + int64_t{Span(window.z)} * window.x.first) *
           e +
       (g.shard_offset + output_x * e * window.y.first * Span(window.z)) %
           SlicingRowWidth(context, layer)) /
      g.lanes);
}

// A spatial source's tile that needs more rows than its stream buffer
// holds starts counter 11 ahead by the rows before its slice's half; it
// is set before the stream's receives, which wait on it for room.
absl::Status SetSlicedCounterAhead(ModelCodeGenerator& context,
                                   const Layer& layer, const InfeedGeometry& g,
                                   const TileInfo& tile, int32_t line_elements,
                                   int32_t first_z) {
  if (!IsSpatialSource(layer) ||
      SliceRowsNeeded(g, tile, line_elements) <= g.stream_rows) {
    return absl::OkStatus();
  }
  const int32_t half = g.stream_rows * g.wide_row / g.lanes / 2;
  const int32_t ahead =
      std::max(StartLaneRow(context, layer, g, tile, first_z) - half, 0);
  KORVEX_CHECK(ahead <=
               static_cast<int64_t>(context.sync_flags().tile_half_mask()));
  return AppendSlicedCounterFence(context, tile, ahead);
}

// One tile's slice of the stream buffer into its narrow output.
absl::Status SliceTile(ModelCodeGenerator& context, const Layer& layer,
                       const InfeedGeometry& g, const TileInfo& tile,
                       int32_t line_elements, int32_t first_z) {
  const tiles::SyncFlags& flags = context.sync_flags();
  KORVEX_CHECK(flags.tile_half_mask() >= 1);
  const int32_t rows = SliceRowsNeeded(g, tile, line_elements);
  const model::Region& output = layer.output_region();
  const tiles::SyncFlagAccess received =
      TileWait(context, tile, kReceivedCounter, 1, kDoubleBufferAttribute);
  const tiles::SyncFlagAccess released =
      TileWait(context, tile, kReleasedCounter, -1, 0);
  const model::TensorMemoryBuffer& stream =
      WideBuffer(tile, WideMemoryBufferKind::kInputStreamDoubleBuffered);
  isa::InstructionProto instruction;
  if (IsSpatialSource(layer)) {
    const model::TensorBox window = SourceWindow(layer, tile);
    const tiles::LoopNest read =
        NarrowWideCodeGenerator::HalvesNest(stream, rows * g.wide_row);
    emit::ImageSliceRows slice;
    slice.block = rows;
    slice.row_offset = StartLaneRow(context, layer, g, tile, first_z);
    slice.read_accesses = {&received, 1};
    slice.write_accesses = {&released, 1};
    slice.instruction = &instruction;
    // The rows land in the tile's input buffer, a ring of row blocks that
    // the window moves then take apart.
    const model::MemoryBuffer& rows_ring = tile.input_buffers.front();
    const emit::InstructionEmitter& emitter = context.instruction_emitter();
    KORVEX_RETURN_IF_ERROR(SourceRowsPacked(context, layer)
                               ? emitter.WideToNarrowForImageSlicing(
                                     layer, read, rows_ring, window, slice)
                               : emitter.WideToNarrowForImageSlicingRows(
                                     layer, read, rows_ring, window, slice));
  } else {
    KORVEX_CHECK(rows <= g.stream_rows && model::RangeSize(output.y) == 1 &&
                 model::RangeSize(output.x) == 1);
    KORVEX_RETURN_IF_ERROR(
        context.instruction_emitter().WideToNarrowFor1DImageSlicing(
            "", stream, tile.output_buffer, rows, first_z, {&received, 1},
            {&released, 1}, instruction));
  }
  emit::SetInstructionId(kSlicingInstructionId, instruction);
  context.instruction_groups().Add(0, {{tile.y, tile.x}, 0}, instruction);
  return absl::OkStatus();
}

// The ring receive of one grid row's stream and the scalar core's send.
absl::Status StreamRow(ModelCodeGenerator& context, const Layer& layer,
                       const InfeedGeometry& g, const LayerTileInfo& tile_info,
                       int32_t block_row, int32_t grid_row,
                       int32_t first_column, int32_t columns,
                       tiles::SyncFlagDelta& deliveries) {
  const std::vector<TileInfo>& row = tile_info.rows.at(grid_row);
  if (!AnyTileHoldsData(row, first_column, columns)) return absl::OkStatus();
  emit::TileSet bitmap(static_cast<size_t>(context.grid_tile_count() + 1),
                       false);
  const int32_t grid_columns = static_cast<int32_t>(row.size());
  for (int32_t c = first_column; c < first_column + columns; ++c) {
    if (HasEmptyInterval(row.at(c).output_buffer.slice().box)) continue;
    bitmap[grid_row * grid_columns + c] = true;
  }
  const int32_t line_bytes =
      LineElements(layer, row, first_column, columns) * g.element_bytes;
  const model::TensorBox window = SourceWindow(layer, row.at(first_column));
  const int32_t y_extent = Span(window.y);
  const int32_t stream_bytes =
      (y_extent * line_bytes + g.wide_row - 1 +
       InfeedLeadInBytes(window.y.first, line_bytes, g.shard_offset,
                         g.source_row)) /
      g.wide_row * g.wide_row;
  const int32_t credits =
      std::min<int64_t>(int64_t{g.wide_row} * (g.stream_rows / 2) / g.lanes,
                        context.sync_flags().tile_half_mask());

  const model::TensorMemoryBuffer& stream =
      WideBuffer(row.at(0), WideMemoryBufferKind::kInputStreamDoubleBuffered);
  tiles::LoopNest receive =
      NarrowWideCodeGenerator::HalvesNest(stream, stream_bytes);
  MoveSyncPoint(receive, kDoubleBufferPosition);
  tiles::SyncFlagRef room;
  room.flag = kSlicedCounter;
  room.delta = -credits;
  room.count = (g.wide_row / g.lanes) * (g.stream_rows / 2);
  room.loop_attribute = kDoubleBufferAttribute;
  KORVEX_ASSIGN_OR_RETURN(
      const tiles::SyncFlagDelta received,
      RingToWideForAllChannels(*context.tensor_movement_code_generator(),
                               layer.name(), 0, receive, bitmap, {&room, 1},
                               context.current_program()));
  deliveries.Add(received);

  if (layer.kind() == k::kConstant) return absl::OkStatus();
  // The scalar core sends the rows from scalar memory, each once the host
  // delivered it.
  const int32_t q = FirstSentByte(layer, g, row, first_column, columns);
  const int32_t first_row = q / g.source_row;
  const int32_t rows =
      model::CeilDivide(q + y_extent * line_bytes, g.source_row) - first_row;
  model::RowMemoryBuffer source(0, 0);
  program::InitRowsMemoryBufferA(context.memory_geometry(), first_row, source);
  tiles::LoopNest send;
  tiles::InitNestByRow(send, source);
  send.AddDoubleBufferLoop(source, rows * source.row_width, g.wide_row);
  MoveSyncPoint(send, tiles::kInnermostLoopPosition);
  const tiles::SyncFlags& flags = context.sync_flags();
  KORVEX_CHECK(first_row + 1 <= static_cast<int64_t>(flags.global_half_mask()));
  tiles::SyncFlagAccess arrived;
  arrived.counter = kRowsArrivedCounter;
  arrived.kind = 0;
  arrived.first_value = static_cast<int32_t>(
      (flags.global_counters().at(kRowsArrivedCounter) + first_row + 1) &
      flags.global_mask());
  arrived.second_value = 1;
  arrived.loop_attribute = tiles::kSyncProduceKind;
  return context.tensor_movement_code_generator()->EmitActivationInfeed(
      absl::StrCat(layer.name(), "::y_", block_row), send, bitmap, 0, 1,
      {&arrived, 1}, context.current_program());
}

// A constant's rows, sent once for every thread from the scalar core's
// parameter memory: for each tile row of a thread's block, to that row of
// every thread, each row once the parameter stream has filled it. Then the
// parameter rows' counters move past the constant: the filled count by its
// rows, the sent count by every row the infeeds took, which is more when
// several tile rows take the same row.
absl::Status SendConstantRows(ModelCodeGenerator& context, const Layer& layer,
                              const InfeedGeometry& g,
                              const LayerTileInfo& tile_info) {
  const Parallelism& threads = context.parallelism();
  const int32_t block_rows = threads.group_tile_rows();
  const int32_t block_columns = threads.group_tile_columns();
  const tiles::SyncFlags& flags = context.sync_flags();
  const int32_t filled = static_cast<int32_t>(
      flags.global_counters().at(kParameterRowsFilledCounter));
  int64_t sent = 0;
  for (int32_t r = 0; r < block_rows; ++r) {
    const std::vector<TileInfo>& row = tile_info.rows.at(r);
    const int32_t grid_columns = static_cast<int32_t>(row.size());
    emit::TileSet bitmap(static_cast<size_t>(context.grid_tile_count() + 1),
                         false);
    bool any = false;
    for (int32_t c = 0; c < block_columns; ++c) {
      if (HasEmptyInterval(row.at(c).output_buffer.slice().box)) continue;
      any = true;
      for (int32_t gr = r; gr < static_cast<int32_t>(tile_info.rows.size());
           gr += block_rows) {
        for (int32_t gc = c; gc < grid_columns; gc += block_columns) {
          bitmap[gr * grid_columns + gc] = true;
        }
      }
    }
    if (!any) continue;
    const int32_t line_bytes =
        LineElements(layer, row, 0, block_columns) * g.element_bytes;
    const model::TensorBox window = SourceWindow(layer, row.at(0));
    const int32_t y_extent = Span(window.y);
    const int32_t q0 =
        g.shard_offset +
        (window.y.first * line_bytes / g.element_bytes + window.z.first) *
            g.element_bytes;
    const int32_t q = q0 + filled * g.source_row;
    const int32_t first_row = q / g.source_row;
    const int32_t rows =
        model::CeilDivide(q + y_extent * line_bytes, g.source_row) - first_row;
    model::RowMemoryBuffer source(0, 0);
    program::InitRowsMemoryBufferB(context.memory_geometry(), first_row,
                                   source);
    tiles::LoopNest send;
    tiles::InitNestByRow(send, source);
    send.AddDoubleBufferLoop(source, rows * source.row_width, g.wide_row);
    MoveSyncPoint(send, tiles::kInnermostLoopPosition);
    KORVEX_CHECK(q0 / g.source_row + 1 <=
                 static_cast<int64_t>(flags.global_half_mask()));
    tiles::SyncFlagAccess arrived;
    arrived.counter = kParameterRowsFilledCounter;
    arrived.kind = 0;
    arrived.first_value = static_cast<int32_t>(
        (static_cast<uint32_t>(filled) + q0 / g.source_row + 1) &
        flags.global_mask());
    arrived.second_value = 1;
    arrived.loop_attribute = tiles::kSyncProduceKind;
    KORVEX_RETURN_IF_ERROR(
        context.tensor_movement_code_generator()->EmitParameterInfeed(
            absl::StrCat(layer.name(), "::y_", r), send, bitmap, 0, 1,
            {&arrived, 1}, context.current_program()));
    sent += send.IterationsFromAttribute10();
  }
  const model::Region& input = layer.InputShape(0);
  const int64_t bytes = model::RangeSize(input.z) * model::RangeSize(input.x) *
                        model::RangeSize(input.y) * g.element_bytes;
  const int32_t rows =
      static_cast<int32_t>(model::CeilDivide<int64_t>(bytes, g.source_row));
  CountTransferIncrements(context, rows);
  context.sync_flags().AdvanceGlobal(kParameterRowsSentCounter,
                                     static_cast<int32_t>(sent - rows));
  return absl::OkStatus();
}

// Whether each tile's one-dimensional slice reads no more wide rows than
// the stream brings it: a source whose output z outgrows its data (padding
// written back onto it) would have the slice read past the stream.
bool OneDimensionalSlicesFit(const ModelCodeGenerator& context,
                             const Layer& layer, const LayerTileInfo& tile_info,
                             int32_t shard_offset) {
  InfeedGeometry g;
  g.element_bytes = LayerOutputElementBytes(layer);
  g.wide_row = context.wide_row_units();
  if (g.wide_row <= 0) return false;
  g.source_row = layer.kind() == k::kConstant ? context.parameter_row_bytes()
                                              : context.word_bytes_b();
  g.shard_offset = shard_offset;
  // The tiles and starts as EmitInputTileInfeed walks them.
  const Parallelism& threads = context.parallelism();
  const int32_t block_rows = threads.group_tile_rows();
  const int32_t block_columns = threads.group_tile_columns();
  for (int32_t i = 0; i < threads.groups_y(); ++i) {
    for (int32_t n = 0; n < threads.groups_x(); ++n) {
      const int32_t first = n * block_columns;
      for (int32_t r = 0; r < block_rows; ++r) {
        const size_t grid_row = static_cast<size_t>(i * block_rows + r);
        if (grid_row >= tile_info.rows.size()) return false;
        const std::vector<TileInfo>& row = tile_info.rows[grid_row];
        if (static_cast<int32_t>(row.size()) < first + block_columns) {
          return false;
        }
        const int32_t line = LineElements(layer, row, first, block_columns);
        const int32_t first_z = row[first].output_buffer.slice().box.z.first;
        for (int32_t c = first; c < first + block_columns; ++c) {
          const TileInfo& tile = row[c];
          if (HasEmptyInterval(tile.output_buffer.slice().box)) continue;
          if (SliceRowsNeeded(g, tile, line) <
              context.instruction_emitter().OneDimensionalImageSliceRows(
                  tile.output_buffer, first_z)) {
            return false;
          }
        }
      }
    }
  }
  return true;
}

}  // namespace

int32_t InfeedLeadInBytes(int32_t y0, int32_t line_bytes, int32_t shard_offset,
                          int32_t row_width) {
  return static_cast<int32_t>((int64_t{y0} * line_bytes + shard_offset) %
                              row_width);
}

bool InfeedWaitsFit(const ModelCodeGenerator& context, const Layer& layer,
                    const LayerTileInfo& tile_info, int32_t shard_offset) {
  if (layer.kind() == k::kConstant) return true;
  InfeedGeometry g;
  g.element_bytes = LayerOutputElementBytes(layer);
  g.source_row = context.word_bytes_b();
  g.shard_offset = shard_offset;
  const Parallelism& threads = context.parallelism();
  const int32_t block_rows = threads.group_tile_rows();
  const int32_t block_columns = threads.group_tile_columns();
  const int64_t reach = context.sync_flags().global_half_mask();
  for (int32_t i = 0; i < threads.groups_y(); ++i) {
    for (int32_t n = 0; n < threads.groups_x(); ++n) {
      const int32_t first_column = n * block_columns;
      for (int32_t r = 0; r < block_rows; ++r) {
        const size_t grid_row = static_cast<size_t>(i * block_rows + r);
        if (grid_row >= tile_info.rows.size()) return false;
        const std::vector<TileInfo>& row = tile_info.rows[grid_row];
        if (static_cast<int32_t>(row.size()) < first_column + block_columns) {
          return false;
        }
        if (!AnyTileHoldsData(row, first_column, block_columns)) continue;
        const int64_t first_row =
            FirstSentByte(layer, g, row, first_column, block_columns) /
            g.source_row;
        if (first_row + 1 > reach) return false;
      }
    }
  }
  return true;
}

bool InfeedSlicesFit(const ModelCodeGenerator& context, const Layer& layer,
                     const LayerTileInfo& tile_info, int32_t shard_offset) {
  if (!IsSpatialSource(layer)) {
    return OneDimensionalSlicesFit(context, layer, tile_info, shard_offset);
  }
  if (!SourceRowsPacked(context, layer)) return true;
  for (const std::vector<TileInfo>& row : tile_info.rows) {
    for (const TileInfo& tile : row) {
      if (HasEmptyInterval(tile.output_buffer.slice().box)) continue;
      if (tile.input_buffers.empty() ||
          !context.instruction_emitter().ImageSliceBlockFitsDoubleBuffer(
              layer, tile.input_buffers.front().element_bytes,
              SourceWindow(layer, tile))) {
        return false;
      }
    }
  }
  return true;
}

absl::Status EmitInputTileInfeed(ModelCodeGenerator& context,
                                 const Layer& layer,
                                 const LayerTileInfo& tile_info) {
  const bool constant = layer.kind() == k::kConstant;
  KORVEX_CHECK(layer.IsSourceKind());
  InfeedGeometry g;
  g.element_bytes = LayerOutputElementBytes(layer);
  g.wide_row = context.wide_row_units();
  KORVEX_CHECK(g.wide_row > 0 && (g.wide_row & (g.wide_row - 1)) == 0);
  g.lanes = context.lane_count();
  g.source_row =
      constant ? context.parameter_row_bytes() : context.word_bytes_b();
  g.stream_rows = WideBuffer(tile_info.rows.at(0).at(0),
                             WideMemoryBufferKind::kInputStreamDoubleBuffered)
                      .RequiredRows();
  g.shard_offset = InputShardOffset(context, layer);

  const Parallelism& threads = context.parallelism();
  const int32_t block_rows = threads.group_tile_rows();
  const int32_t block_columns = threads.group_tile_columns();
  for (int32_t i = 0; i < threads.groups_y(); ++i) {
    for (int32_t n = 0; n < threads.groups_x(); ++n) {
      if (!constant) AppendEmptyProgram(context);
      const int32_t first_column = n * block_columns;
      // Each tile row's tiles: their line, and the z their row starts at.
      const auto for_each_tile = [&](const auto& visit) -> absl::Status {
        for (int32_t r = 0; r < block_rows; ++r) {
          const std::vector<TileInfo>& row =
              tile_info.rows.at(i * block_rows + r);
          const int32_t line =
              LineElements(layer, row, first_column, block_columns);
          const int32_t first_z =
              row.at(first_column).output_buffer.slice().box.z.first;
          for (int32_t c = first_column; c < first_column + block_columns;
               ++c) {
            const TileInfo& tile = row.at(c);
            if (HasEmptyInterval(tile.output_buffer.slice().box)) continue;
            KORVEX_RETURN_IF_ERROR(visit(tile, line, first_z));
          }
        }
        return absl::OkStatus();
      };
      // The counters set ahead come before the receives that wait on them;
      // the stream then goes before the slicing, so that each tile's
      // slicing follows the receives it waits for. All take their sync
      // targets from the counters as they stood before the stream, whose
      // deliveries reach the mirror after the slicing.
      KORVEX_RETURN_IF_ERROR(for_each_tile([&](const TileInfo& tile,
                                               int32_t line, int32_t first_z) {
        return SetSlicedCounterAhead(context, layer, g, tile, line, first_z);
      }));
      FlushInstructionGroups(context);
      tiles::SyncFlagDelta deliveries(context.config());
      for (int32_t r = 0; r < block_rows; ++r) {
        KORVEX_RETURN_IF_ERROR(StreamRow(context, layer, g, tile_info, r,
                                         i * block_rows + r, first_column,
                                         block_columns, deliveries));
      }
      KORVEX_RETURN_IF_ERROR(for_each_tile(
          [&](const TileInfo& tile, int32_t line, int32_t first_z) {
            return SliceTile(context, layer, g, tile, line, first_z);
          }));
      FlushInstructionGroups(context);
      context.sync_flags().Apply(deliveries);
    }
  }
  if (constant) return SendConstantRows(context, layer, g, tile_info);
  MergeThreadPrograms(context);
  return absl::OkStatus();
}

}  // namespace korvex::codegen
