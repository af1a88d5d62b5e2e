/*
 * Moves cached parameter rows between the ring and the tile that holds them, with one road for a
 * cache in wide memory and another for a cache in narrow memory. Each road builds a loop nest over
 * the region's rows, places its sync point, and hands the nest to an emitter with the tiles or
 * virtual channels that take part. Receives are emitted here; sends only fill the caller's
 * instruction and answer a token count. A send waits on the holder's token counter as the
 * context's mirror has it at that moment, so the tokens of earlier sends must be recorded before
 * the next send is built.
 */
#include "codegen/layers/parameters/cached_parameter_transfers.h"

#include <optional>
#include <vector>

#include "codegen/core/fences.h"
#include "codegen/core/instruction_group_flush.h"
#include "codegen/core/programs.h"
#include "codegen/layers/parameters/parameter_infeed.h"
#include "codegen/movement/movement_conditions.h"
#include "codegen/movement/ring_to_wide_for_all_channels.h"
#include "codegen/movement/staging_buffers.h"
#include "codegen/transfers/parameter_dma.h"
#include "emit/tensor_movement_code_generator.h"
#include "emit/virtual_channel_manager.h"
#include "loops/buffers/buffer_views.h"
#include "loops/builders/layer_loop_builders.h"
#include "loops/builders/row_transfer_builders.h"
#include "loops/builders/split_builders.h"
#include "loops/compute/parameter_window_sizes.h"
#include "model/graph/layer_size_queries.h"
#include "model/numeric/integer_helpers.h"
#include "model/shapes/index_range.h"
#include "program/memory_buffer_initializers.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

// The scalar core's ring tokens of the two parameter channels.
constexpr int32_t kChannelZeroTokens = 17;
constexpr int32_t kChannelOneTokens = 18;

// The rows of a tensor buffer one after the other, each step signalling.
tiles::LoopNest RowCopy(const model::TensorMemoryBuffer& buffer) {
  tiles::LoopNest nest = tiles::InitCopyByRow(buffer);
  tiles::AddRowLoop(nest, buffer);
  // The position is resolved against the loops the nest has at this moment, so the mark comes
  // after the row loop is added.
  MarkSyncProduceAt(nest, tiles::kInnermostLoopPosition);
  return nest;
}

// The narrow rows of a cached region, walked as the ring moves them: one
// parameter row's share of each lane per step.
tiles::LoopNest NarrowRowWalk(const ModelCodeGenerator& context,
                              const executable::TileCachingRegion& region) {
  model::MemoryBuffer cached(0, 0, model::TensorLayout());
  // Region bounds are inclusive at both ends, hence the + 1: rows 4 to 7 give a buffer of 4 rows.
  program::InitRangeMemoryBuffer(context.memory_geometry(), region.rows.first,
                                 region.rows.last - region.rows.first + 1,
                                 cached);
  // The parameter row is shared evenly by the lanes: a row of 64 bytes over 16 lanes would move 4
  // per step.
  const int32_t rows =
      ExactDivide(context.parameter_row_bytes(), context.lane_count());
  tiles::RingLoopNest nest;
  tiles::InitNestByRow(nest, cached);
  tiles::AddSourceTileLoops(nest, cached, rows, std::nullopt, false, false);
  // Only the base part of the ring nest leaves here, since the return type is the plain LoopNest.
  // ReceiveIntoNarrowMemory copies it back into a ring nest of its own; the send uses it as it is.
  return nest;
}

// Chips with the tile mesh cache in narrow memory: the region's tile (the
// same tile of every thread for rows used in place) takes its rows off the
// ring on the channels bound to it.
absl::Status ReceiveIntoNarrowMemory(
    ModelCodeGenerator& context, const executable::TileCachingRegion& region,
    emit::TileSet tiles) {
  // The tile's coordinates are reduced to its place within a thread's group, and the bitmap of
  // that place in every group replaces the single tile set by the caller. With groups of 4 tile
  // rows, tile row 6 becomes row 2 of each group.
  if (region.in_place) {
    const Parallelism& groups = context.parallelism();
    const TileBitmap every_thread = context.MakeTileBitmap(
        {region.tile.row % groups.group_tile_rows(),
         region.tile.column % groups.group_tile_columns()});
    for (int32_t t = 0; t < context.grid_tile_count(); ++t) {
      tiles[t] = every_thread[t];
    }
  }
  // The lookup uses the widened set, so it has to follow the in-place step. When no channel
  // matches, the function returns before any instruction is built.
  KORVEX_ASSIGN_OR_RETURN(const std::vector<int32_t> channels,
                          ChannelsBoundToTiles(context, tiles));
  tiles::RingLoopNest nest;
  static_cast<tiles::LoopNest&>(nest) = NarrowRowWalk(context, region);
  isa::InstructionProto instruction;
  KORVEX_RETURN_IF_ERROR(context.instruction_emitter().RingToNarrow(
      "", false, nest, instruction, channels, {}));
  emit::SetInstructionId(1, instruction);
  // One instruction is filed, under the region's own tile, even when `tiles` names that tile of
  // every thread; the other tiles count only in the choice of channels.
  context.instruction_groups().Add(
      0, {{region.tile.row, region.tile.column}, 0}, instruction);
  FlushInstructionGroups(context);
  return absl::OkStatus();
}

// The send of cached rows out of narrow memory on the channels bound to
// the consumers, one ring token for the whole send.
absl::StatusOr<int32_t> SendFromNarrowMemory(
    ModelCodeGenerator& context, const executable::TileCachingRegion& rows,
    const emit::TileSet& consumers, const emit::SyncFlagAccess& paced,
    isa::InstructionProto& instruction) {
  KORVEX_ASSIGN_OR_RETURN(const std::vector<int32_t> channels,
                          ChannelsBoundToTiles(context, consumers));
  tiles::LoopNest nest = NarrowRowWalk(context, rows);
  // Here the sync point lies outside the loops together with the ring-token point. The wide-memory
  // send differs: it keeps the sync point on the innermost loop and moves only the token point
  // out.
  MarkSyncProduceAt(nest, tiles::kOutsideLoopPosition);
  MoveRingTokenPoint(nest, tiles::kOutsideLoopPosition);
  KORVEX_RETURN_IF_ERROR(context.instruction_emitter().NarrowToRing(
      "", nest, channels, consumers,
      NarrowSendConditions(context, {rows.tile.row, rows.tile.column}, paced),
      instruction));
  return RingTokensOfSend(nest);
}

}  // namespace

// Starts from `paced` and adds a wait on flag 17 unless `paced` is already on that flag, so a
// channel 0 send has one condition and a channel 1 send has two, flag 18 first. The added value is
// the holder's mirrored counter at the time of the call, so tokens recorded later are not waited
// for. It takes over the loop attribute of `paced`, which ties both waits to the same point of the
// nest.
std::vector<emit::SyncFlagAccess> NarrowSendConditions(
    const ModelCodeGenerator& context, const TileCoord& holder,
    const emit::SyncFlagAccess& paced) {
  std::vector<emit::SyncFlagAccess> conditions = {paced};
  if (paced.counter != kChannelZeroTokens) {
    const tiles::SyncFlags& flags = context.sync_flags();
    conditions.push_back(TileFlagCondition(
        flags, kChannelZeroTokens,
        flags.tile_counters().At(kChannelZeroTokens, holder.first,
                                 holder.second, 0),
        1, paced.loop_attribute));
  }
  return conditions;
}

absl::StatusOr<std::vector<int32_t>> ChannelsBoundToTiles(
    ModelCodeGenerator& context, const emit::TileSet& tiles) {
  const emit::VirtualChannelManager& manager = context.vc_manager();
  emit::EndpointSet endpoints = manager.EmptyEndpointSet();
  for (int32_t t = 0; t < context.grid_tile_count(); ++t) {
    // `tiles` may be shorter than the grid, and tiles past its end count as absent. An entry
    // beyond the grid, such as the extra last one in the sets built here, is never looked at.
    if (t < static_cast<int32_t>(tiles.size()) && tiles[t]) endpoints.Set(t);
  }
  // Whatever owner bound them: the receives and infeeds to these tiles
  // take the same channels.
  std::vector<int32_t> channels = manager.FindChannels(endpoints, std::nullopt);
  if (channels.empty()) {
    return absl::FailedPreconditionError(
        "No virtual channel is bound to the tiles of the cached rows.");
  }
  return channels;
}

absl::Status EmitCachedParameterBlock(ModelCodeGenerator& context,
                                      const std::string& name, int32_t bytes) {
  // The DMA and the transfer must both land in the fresh program, so it is appended before either
  // is emitted.
  AppendEmptyProgram(context);
  if (!EmitParameterDma(context, name, 0, bytes).ok()) {
    return CompilerInternalError();
  }
  return EmitModelParameterTransfer(context, bytes);
}

// Divides the region by the size of one block: 12 rows with 1 operand row and 3 compute rows make
// blocks of 4 rows, so 3 blocks. One of the two parts may be zero, but not both, as the block
// would then be empty.
InPlaceRowSplit SplitInPlaceRows(int32_t rows, int32_t operands,
                                 int32_t compute_rows) {
  const int32_t block = operands + compute_rows;
  KORVEX_CHECK(block > 0 && rows > 0 && rows % block == 0);
  return {operands, compute_rows, rows / block};
}

absl::Status EmitRingToNarrowTransfers(
    ModelCodeGenerator& context, const Layer& layer,
    const executable::TileCachingRegion& region) {
  const executable::ParameterCachingInfo* info =
      context.parameter_caching_info();
  KORVEX_CHECK(info != nullptr);
  const int32_t columns = context.config().tile_config().tile_columns();
  emit::TileSet tiles(context.grid_tile_count() + 1, false);
  // Tiles are numbered row by row: with 8 columns, the tile at row 2, column 3 is entry 19. The
  // set has one entry more than the grid, which stays false.
  tiles[region.tile.row * columns + region.tile.column] = true;
  if (!info->wide_memory_caching()) {
    return ReceiveIntoNarrowMemory(context, region, tiles);
  }

  const int32_t rows = region.rows.last - region.rows.first + 1;
  model::TensorMemoryBuffer cached(0, 0, 0, model::ParameterTensorLayout());
  program::InitLayoutMemoryBuffer(context.memory_geometry(), region.rows.first,
                                  rows, cached);
  tiles::LoopNest nest;
  if (!region.in_place) {
    nest = RowCopy(cached);
  } else {
    const int32_t z =
        static_cast<int32_t>(model::RangeSize(layer.InputShape(0).z));
    const int32_t compute_bytes =
        tiles::WindowParameterBytes(layer, context.config(), z);
    // Compute bytes are rounded up to whole rows of the unit's width: 100 bytes at a width of 32
    // take 4 rows. The split then checks that the region is a whole number of such blocks.
    const InPlaceRowSplit split =
        SplitInPlaceRows(rows, ParameterOperandCount(layer),
                         static_cast<int32_t>(tiles::CeilDivide(
                             compute_bytes, context.unit_width())));
    // With 1 operand row, 3 compute rows and 3 blocks, the region's rows 0 to 2 are operands and
    // rows 3 to 11 are compute rows.
    const model::TensorMemoryBuffer operands =
        tiles::SplitRows(cached, 0, split.operands * split.blocks);
    // Without compute rows the operand rows fill the whole region, so a plain row copy covers it
    // and no second buffer is needed.
    if (split.compute_rows == 0) {
      nest = RowCopy(operands);
    } else {
      const model::TensorMemoryBuffer compute =
          tiles::SplitRows(cached, split.operands * split.blocks,
                           rows - split.operands * split.blocks);
      nest = tiles::InitCopyByRow(compute);
      tiles::AddZOutXyOutLoops(nest, operands, compute, split.operands,
                               split.compute_rows, 1, split.blocks, 1, false);
      // Position 2 names a loop by its attribute, not by its depth. If the nest has no loop with
      // that attribute, MarkSyncProduceAt puts the point outside all loops.
      MarkSyncProduceAt(nest, 2);
    }
  }
  emit::TensorMovementCodeGenerator* movement =
      context.tensor_movement_code_generator();
  KORVEX_CHECK(movement != nullptr);
  KORVEX_ASSIGN_OR_RETURN(
      const tiles::SyncFlagDelta received,
      RingToWideForAllChannels(*movement, "", 0, nest, tiles, {},
                               context.current_program()));
  // The receive advances the tile's counter on the hardware; the mirror
  // follows it.
  context.sync_flags().Apply(received);
  return absl::OkStatus();
}

// Takes the count from the nest itself, so it must be called on the finished nest that was given
// to the emitter.
int32_t RingTokensOfSend(const tiles::LoopNest& nest) {
  return static_cast<int32_t>(
      nest.IterationsFromAttribute(tiles::kOutsideLoopPosition));
}

absl::StatusOr<int32_t> EmitToRingTransfers(
    ModelCodeGenerator& context, int32_t channel,
    const executable::TileCachingRegion& rows, const TileBitmap& consumers,
    isa::InstructionProto& instruction) {
  const executable::ParameterCachingInfo* info =
      context.parameter_caching_info();
  KORVEX_CHECK(info != nullptr);
  KORVEX_CHECK(channel == 0 || channel == 1);
  const int32_t flag = channel == 0 ? kChannelZeroTokens : kChannelOneTokens;
  const int32_t extent = rows.rows.last - rows.rows.first + 1;
  KORVEX_CHECK(extent >= 1);
  const TileCoord holder{rows.tile.row, rows.tile.column};
  const tiles::SyncFlags& flags = context.sync_flags();
  // The value is read from the mirror now and fixed into the instruction. A send built before the
  // previous one's tokens are recorded would not wait for them.
  const emit::SyncFlagAccess paced = TileFlagCondition(
      flags, flag,
      flags.tile_counters().At(flag, holder.first, holder.second, 0), 1,
      tiles::kSecondSyncProduceKind);
  emit::TileSet targets(context.grid_tile_count() + 1, false);
  for (int32_t t = 0; t < context.grid_tile_count(); ++t) {
    targets[t] = consumers[t];
  }
  // The narrow road learns of `channel` only through the flag in `paced`; the virtual channels it
  // sends on are found from the consumers.
  if (!info->wide_memory_caching()) {
    return SendFromNarrowMemory(context, rows, targets, paced, instruction);
  }
  model::TensorMemoryBuffer cached(0, 0, 0, model::ParameterTensorLayout());
  program::InitLayoutMemoryBuffer(context.memory_geometry(), rows.rows.first,
                                  extent, cached);
  tiles::LoopNest nest = tiles::InitCopyByRow(cached);
  tiles::AddRowLoop(nest, cached);
  MarkSyncProduceAt(nest, tiles::kInnermostLoopPosition);
  // Only the token point moves out; the sync point stays on the innermost loop. A send of 5 rows
  // thus still gives one ring token.
  MoveRingTokenPoint(nest, tiles::kOutsideLoopPosition);
  KORVEX_RETURN_IF_ERROR(context.instruction_emitter().WideToRing(
      "", nest, targets, channel, {paced}, instruction));
  return RingTokensOfSend(nest);
}

CachedRowsToRing CachedRowsOverTheRing() {
  CachedRowsToRing ring;
  ring.transfer = EmitToRingTransfers;
  ring.advance = [](ModelCodeGenerator& context, int32_t channel,
                    const executable::TileCachingRegion& rows,
                    const TileBitmap& consumers, int32_t value,
                    int32_t group) -> absl::Status {
    const executable::ParameterCachingInfo* info =
        context.parameter_caching_info();
    KORVEX_CHECK(info != nullptr);
    std::vector<bool> participants(context.grid_tile_count() + 1, false);
    for (int32_t t = 0; t < context.grid_tile_count(); ++t) {
      participants[t] = consumers[t];
    }
    // A local copy, so whatever UpdateScalarCoreSync does to the group number does not reach the
    // caller.
    int32_t next_group = group;
    // The mode is 1 for a cache in wide memory and 0 for one in narrow memory, the same choice by
    // which EmitToRingTransfers picks its road. The two must agree for the bookkeeping to match
    // the send.
    return UpdateScalarCoreSync(context, info->wide_memory_caching() ? 1 : 0,
                                channel == 1, {rows.tile.row, rows.tile.column},
                                participants, value, next_group);
  };
  return ring;
}

}  // namespace korvex::codegen
