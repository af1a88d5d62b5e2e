#include "codegen/layers/fully_connected/fully_connected_input_broadcast.h"

#include <cstdint>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "codegen/core/fences.h"
#include "codegen/core/instruction_group_flush.h"
#include "codegen/layers/fully_connected/fully_connected_tile_plan.h"
#include "codegen/layers/parameters/work_item_parameters.h"
#include "codegen/movement/ring_to_wide_for_all_channels.h"
#include "emit/instruction_list.h"
#include "loops/buffers/buffer_views.h"
#include "loops/builders/buffer_walk_builders.h"
#include "loops/builders/layer_loop_builders.h"
#include "loops/builders/split_builders.h"
#include "model/shapes/tensor_layout.h"
#include "program/sync_effects.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

// Per-tile counters of the broadcast's handshakes.
constexpr int32_t kRingArrivalCounter = 11;
constexpr int32_t kSourceSentCounter = 13;
constexpr int32_t kReceivedCounter = 14;
constexpr int32_t kSourceCopiedCounter = 16;
// The double-buffer loop of the copy nests, where the waits attach.
constexpr int32_t kDoubleBufferPosition = 2;

// A wait on `counter` of the tile, `delta` from its current value, at the
// copies' double-buffer loop; no index of its own.
tiles::SyncFlagAccess TileWait(const ModelCodeGenerator& context,
                               int32_t counter, const emit::TileCoord& tile,
                               int32_t delta) {
  return TileCounterWait(context.sync_flags(), counter, tile, std::nullopt,
                         delta, tiles::kPosition2Kind);
}

// The source's input, cut to what the layer reads.
model::MemoryBuffer SourceInput(const Layer& layer, const TileInfo& source) {
  KORVEX_CHECK(!source.input_buffers.empty());
  model::MemoryBuffer input = source.input_buffers.front();
  input.SetSlice(model::ClampBoxToLayer(
      layer.layer_proto(), layer.InputShape(0), input.allocated()));
  return input;
}

// The copy between the two halves of the source's ring double buffer (the
// second half takes an odd row), `bytes` long.
tiles::RowAccessLoopNest HalvesCopy(const TileInfo& source, int32_t bytes) {
  const auto found =
      source.wide_buffers.find(WideMemoryBufferKind::kRingDoubleBuffered);
  KORVEX_CHECK(found != source.wide_buffers.end() && !found->second.empty());
  const model::TensorMemoryBuffer& ring = found->second.front();
  const int32_t rows = ring.RequiredRows();
  return tiles::InitForCopy(tiles::SplitRows(ring, 0, rows / 2),
                            tiles::SplitRows(ring, rows / 2, rows - rows / 2),
                            bytes);
}

// The bytes the narrow input nest walks: the input's z in whole narrow rows,
// for every row of it (each batch of a batched input). The wide halves
// carry as many.
int32_t NarrowInputBytes(const model::MemoryBuffer& input) {
  const model::TensorBox& slice = input.slice().box;
  const int64_t z_rows = tiles::CeilDivide(
      int64_t{model::Extent(slice.z)} * input.element_bytes, input.row_width);
  const int64_t rows = z_rows * model::Extent(slice.x) *
                       model::Extent(slice.y) * model::Extent(slice.batch);
  return static_cast<int32_t>(rows * input.row_width);
}

// The input's rows in narrow memory, signalling per innermost pass.
tiles::LoopNest NarrowInputNest(const model::MemoryBuffer& input) {
  tiles::LoopNest nest;
  tiles::InitNestByRow(nest, input);
  tiles::AddLoopsFromBuffer(nest, input, 1);
  nest.MoveMarker(tiles::kSyncProduceKind, tiles::kInnermostLoopPosition);
  return nest;
}

absl::Status BroadcastInGroup(ModelCodeGenerator& context, const Layer& layer,
                              const LayerTileInfo& tiles,
                              const emit::TileCoord& origin,
                              const emit::TileCoord& source) {
  const Parallelism& parallelism = context.parallelism();
  const isa::IdManager& ids = context.id_manager();
  emit::TileSet receivers(ids.rows() * ids.columns() + 1, false);
  bool any = false;
  for (int32_t r = 0; r < parallelism.group_tile_rows(); ++r) {
    for (int32_t c = 0; c < parallelism.group_tile_columns(); ++c) {
      const int32_t row = origin.first + r;
      const int32_t column = origin.second + c;
      const TileInfo& tile = tiles.rows.at(row).at(column);
      if (!HoldsData(tile.output_buffer) ||
          emit::TileCoord{row, column} == source) {
        continue;
      }
      receivers[row * ids.columns() + column] = true;
      any = true;
    }
  }
  if (!any) return absl::OkStatus();

  const TileInfo& source_tile = tiles.rows.at(source.first).at(source.second);
  const model::MemoryBuffer input = SourceInput(layer, source_tile);
  const int32_t bytes = NarrowInputBytes(input);

  // In the order the data flows, so that every wait follows the movement
  // that releases it. The source: its narrow input into one half of its
  // ring double buffer, from there onto the ring.
  tiles::RowAccessLoopNest send = HalvesCopy(source_tile, bytes);
  send.MoveMarker(tiles::kSyncProduceKind, kDoubleBufferPosition);
  tiles::LoopNest narrow_source = NarrowInputNest(input);
  // The read side of a narrow/wide copy never signals.
  narrow_source.MoveMarker(tiles::kSyncProduceKind,
                           tiles::kInvalidLoopPosition);
  isa::InstructionProto to_wide;
  if (!context.instruction_emitter()
           .NarrowToWide("", narrow_source, std::nullopt, send, {},
                         {TileWait(context, kSourceCopiedCounter, source, -1)},
                         0, to_wide)
           .ok()) {
    return CompilerInternalError();
  }
  emit::SetInstructionId(1, to_wide);
  context.instruction_groups().Add(0, {source, 0}, to_wide);
  send.MoveMarker(tiles::kSyncProduceKind, tiles::kInnermostLoopPosition);
  isa::InstructionProto to_ring;
  if (!context.instruction_emitter()
           .WideToRing("", send, receivers, 0,
                       {TileWait(context, kSourceSentCounter, source, 1)},
                       to_ring)
           .ok()) {
    return CompilerInternalError();
  }
  // The send gives every tile's flag 17 and the scalar core's counter 5 its
  // ring tokens; later waits on them (the output sends' chain, the layer
  // barrier) count from the mirror.
  program::ApplyRingSendTokens(to_ring, ids, context.sync_flags());
  emit::SetInstructionId(1, to_ring);
  context.instruction_groups().Add(1, {source, 0}, to_ring);
  FlushInstructionGroups(context);

  // Each receiver's copy out waits for the first pass of the receive.
  std::vector<tiles::SyncFlagAccess> arrived(context.tile_count());
  for (int32_t id = 0; id < context.tile_count(); ++id) {
    if (!receivers[id]) continue;
    const isa::IdManager::Tile position = ids.SplitId(id);
    arrived[id] = TileWait(context, kReceivedCounter,
                           {position.first, position.second}, 1);
  }

  // The receivers take it into the other half, waiting for the ring to
  // deliver a wide row's worth of narrow words.
  tiles::RowAccessLoopNest halves = HalvesCopy(source_tile, bytes);
  halves.MoveMarker(tiles::kSyncProduceKind, kDoubleBufferPosition);
  const int32_t row_bytes = context.wide_row_units();
  KORVEX_CHECK(row_bytes % context.lane_count() == 0);
  const int32_t words = row_bytes / context.lane_count();
  const tiles::SyncFlagRef arrival{kRingArrivalCounter, std::nullopt, -words,
                                   words, tiles::kPosition2Kind};
  KORVEX_ASSIGN_OR_RETURN(
      tiles::SyncFlagDelta received,
      RingToWideForAllChannels(*context.tensor_movement_code_generator(),
                               absl::StrCat(layer.name(), "::activation"), 0,
                               halves, receivers, {arrival},
                               context.current_program()));
  context.sync_flags().Apply(received);

  // And each copies it into its narrow input.
  halves.MoveMarker(tiles::kSyncProduceKind, tiles::kInvalidLoopPosition);
  const tiles::LoopNest narrow = NarrowInputNest(input);
  for (int32_t id = 0; id < context.tile_count(); ++id) {
    if (!receivers[id]) continue;
    const isa::IdManager::Tile position = ids.SplitId(id);
    const emit::TileCoord tile{position.first, position.second};
    isa::InstructionProto instruction;
    KORVEX_RETURN_IF_ERROR(context.instruction_emitter().WideToNarrow(
        "", halves, narrow, {arrived[id]}, {}, instruction));
    emit::SetInstructionId(1, instruction);
    context.instruction_groups().Add(0, {tile, 0}, instruction);
  }
  FlushInstructionGroups(context);
  return absl::OkStatus();
}

}  // namespace

absl::Status BroadcastFullyConnectedInput(ModelCodeGenerator& context,
                                          const Layer& layer,
                                          const LayerTileInfo& tiles,
                                          const emit::TileCoord& source) {
  KORVEX_CHECK(source.second >= 0);
  const Parallelism& parallelism = context.parallelism();
  const int32_t rows = parallelism.group_tile_rows();
  const int32_t columns = parallelism.group_tile_columns();
  KORVEX_CHECK(source.first >= 0 && source.first < rows &&
               source.second < columns);
  for (int32_t g = 0; g < parallelism.groups_y(); ++g) {
    for (int32_t h = 0; h < parallelism.groups_x(); ++h) {
      const emit::TileCoord origin{rows * g, columns * h};
      KORVEX_RETURN_IF_ERROR(BroadcastInGroup(
          context, layer, tiles, origin,
          {origin.first + source.first, origin.second + source.second}));
    }
  }
  if (!EmitFullFence(context, false).ok() ||
      !EmitWaitUnitsFence(context, /*clearing=*/true).ok()) {
    return CompilerInternalError();
  }
  return absl::OkStatus();
}

}  // namespace korvex::codegen
