#include "codegen/layers/convolution/cached_parameter_broadcast.h"

#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include "codegen/core/fences.h"
#include "codegen/core/instruction_group_flush.h"
#include "codegen/core/parameter_caching.h"
#include "codegen/core/programs.h"
#include "codegen/core/work_item_sync.h"
#include "codegen/layers/convolution/relayed_rows.h"
#include "codegen/layers/parameters/cached_parameter_transfers.h"
#include "codegen/layers/parameters/parameter_infeed.h"
#include "codegen/layers/parameters/parameter_loading.h"
#include "codegen/movement/movement_conditions.h"
#include "codegen/movement/staging_buffers.h"
#include "emit/instruction_list.h"
#include "emit/tensor_movement_code_generator.h"
#include "loops/builders/layer_loop_builders.h"
#include "loops/builders/nest_initialisers.h"
#include "loops/builders/split_builders.h"
#include "loops/compute/parameter_window_sizes.h"
#include "loops/nests/ttu_config_loops.h"
#include "model/graph/layer_size_queries.h"
#include "model/layers/layer_data_types.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/index_range.h"
#include "program/memory_buffer_initializers.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"
#include "tiles/compile_state/compile_state_queries.h"

namespace korvex::codegen {
namespace {

namespace k = layer_kind;

// Per-tile ring tokens of the two channels, and the scalar core's global
// counters of the relay: rows its send took out of scalar memory onto the
// ring (4, which infeeds out of scalar memory signal and no other
// instruction touches), blocks pulled (5, 6) and rows its receive brought
// into scalar memory (7, which outfeeds signal). Counters 4 and 7 run on
// from relay to relay: a relay's receive refills the buffer only as far as
// the sends before it, its own and the previous relays', have emptied it.
constexpr int32_t kChannelZeroTokens = 17;
constexpr int32_t kChannelOneTokens = 18;
// The flag a tile's sends onto the ring count on.
constexpr int32_t kRingSendFlag = 16;

// A send counts its rows on its tile's send flag, which later sends from
// the tile wait on.
void CountSentRows(ModelCodeGenerator& context,
                   const executable::TileCoord& tile,
                   const isa::InstructionProto& send) {
  tiles::SyncFlags& flags = context.sync_flags();
  int32_t& sent =
      flags.mutable_tile_counters().At(kRingSendFlag, tile.row, tile.column, 0);
  sent = static_cast<int32_t>((static_cast<uint64_t>(sent) +
                               tiles::ProducerSignals(send.dma().read(), 0)) &
                              flags.tile_mask());
}
constexpr int32_t kRelaySent = 4;
constexpr int32_t kRelayPulledA = 5;
constexpr int32_t kRelayPulledB = 6;
constexpr int32_t kRelayReceived = 7;
// The position of the pull's loop over blocks of rows (the nest itself
// when one block holds them all).
constexpr int kPulledBlockPosition = 2;

TileBitmap ToBitmap(const ModelCodeGenerator& context,
                    const emit::TileSet& tiles) {
  TileBitmap bitmap;
  for (int32_t t = 0;
       t < context.grid_tile_count() && t < static_cast<int32_t>(tiles.size());
       ++t) {
    bitmap[t] = tiles[t];
  }
  return bitmap;
}

int32_t ElementBytesClass(int32_t data_type) {
  switch (data_type) {
    case 2:
    case 5:
      return 4;
    case 1:
    case 3:
    case 4:
      return 2;
    default:
      return 1;
  }
}

// Units of one packed parameter row per kernel position and block: what
// the compute reads from the relayed block.
int32_t RowsPerCopy(const ModelCodeGenerator& context, const Layer& layer) {
  const tiles::ModelCompileState& state = context.compile_target();
  const model::LayerProto& proto = layer.layer_proto();
  const int32_t window = proto.kernel_y_dim() * proto.kernel_x_dim();
  const int32_t unit = context.unit_width();
  if (layer.kind() == k::kDepthwiseConvolution) {
    const int32_t bytes = ElementBytesClass(LayerInputDataType(layer, 0));
    if (tiles::UsesParameterCaching(layer, context.config())) {
      return (window * bytes + unit - 1) / unit;
    }
    return bytes * window;
  }
  (void)state;
  const int64_t z_bytes = model::RangeSize(layer.InputShape(0).z) *
                          int64_t{LayerInputElementBytes(layer, 0)};
  return static_cast<int32_t>((z_bytes + unit - 1) / unit) * window;
}

// The bytes one row of the layout takes in the cache: its row layout in
// whole parameter rows.
int32_t LayoutRowBytes(const ModelCodeGenerator& context,
                       const tiles::ZOutBlockLayout& block) {
  const int64_t row = context.parameter_row_bytes();
  return static_cast<int32_t>((model::RangeSize(block.row_region.x) + row - 1) /
                              row * row);
}

// The cache's rows one row of the layout takes: one wide row, or in narrow
// memory (chips with the tile mesh) the narrow rows of its parameter rows.
int32_t CachedRowsPerLayoutRow(const ModelCodeGenerator& context,
                               const tiles::ZOutBlockLayout& block) {
  if (context.parameter_caching_info()->wide_memory_caching()) return 1;
  return ExactDivide(LayoutRowBytes(context, block),
                     context.memory_geometry().narrow_row_bytes);
}

// The rows of one z-out block in a cached region that holds whole blocks
// of the layout (its prologue and parameter rows, `row_rows` cached rows
// each), or none. The plan records a convolution it loads once as blocks
// of one row each; its regions still hold the layout's blocks, one after
// the other.
std::optional<int32_t> WholeBlockRows(const tiles::ZOutBlockLayout& block,
                                      int32_t row_rows, int32_t planned_rows,
                                      int32_t region_rows) {
  const int32_t rows = (block.prolog_rows + block.parameter_rows) * row_rows;
  if (rows <= 0 || (planned_rows != rows && planned_rows != 1) ||
      region_rows % rows != 0) {
    return std::nullopt;
  }
  return rows;
}

// A layer whose decision loads its parameters once (no decision, or a
// repeat count of 1) has its regions sent row by row as they lie: each
// row goes out once, in order, wherever a region ends.
bool SendsRowByRow(const tiles::ModelCompileState& state, const Layer& layer) {
  return tiles::DecisionRepeatCount(state, layer) == 1;
}

// The z-out blocks of one cached region, each sent as many times as the
// layer loads its parameters: its prologue rows, then its parameter rows,
// as the computing tiles' receive walks them. Answers the ring tokens the
// send produces.
absl::StatusOr<int32_t> SendRepeatedBlocks(
    ModelCodeGenerator& context, const Layer& layer, int32_t channel,
    const executable::TileCachingRegion& region, const emit::TileSet& tiles,
    isa::InstructionProto& instruction) {
  const executable::ParameterCachingInfo* info =
      context.parameter_caching_info();
  KORVEX_ASSIGN_OR_RETURN(
      const int32_t planned_rows,
      info->RowsPerZOutBlock(layer, {region.tile.row, region.tile.column}));
  const tiles::ZOutBlockLayout& block =
      LayerParameterLayout(context, layer).z_out_block;
  const int32_t rows = region.rows.last - region.rows.first + 1;
  const std::optional<int32_t> block_rows = WholeBlockRows(
      block, CachedRowsPerLayoutRow(context, block), planned_rows, rows);
  if (!block_rows.has_value()) return CompilerInternalError();
  const tiles::CachedBlockWalk walk{
      block.prolog_rows, block.parameter_rows, 1, rows / *block_rows,
      tiles::DecisionRepeatCount(context.compile_target(), layer)};
  const tiles::SyncFlags& flags = context.sync_flags();
  const int32_t tokens = channel == 0 ? kChannelZeroTokens : kChannelOneTokens;
  const emit::SyncFlagAccess paced = TileFlagCondition(
      flags, tokens,
      flags.tile_counters().At(tokens, region.tile.row, region.tile.column, 0),
      1, tiles::kSecondSyncProduceKind);
  if (!info->wide_memory_caching()) {
    // Out of narrow memory one ring line (a parameter row's share of each
    // lane) at a time, on the channels bound to exactly the consumers.
    model::MemoryBuffer cached(0, 0, model::TensorLayout());
    program::InitRangeMemoryBuffer(context.memory_geometry(), region.rows.first,
                                   rows, cached);
    tiles::LoopNest nest = tiles::InitXYOutZZOutCopyB(
        cached, walk, LayoutRowBytes(context, block),
        ExactDivide(context.parameter_row_bytes(), context.lane_count()));
    MarkSyncProduceAt(nest, tiles::kInnermostLoopPosition);
    MoveRingTokenPoint(nest, tiles::kOutsideLoopPosition);
    KORVEX_ASSIGN_OR_RETURN(const std::vector<int32_t> channels,
                            ChannelsBoundToTiles(context, tiles));
    KORVEX_RETURN_IF_ERROR(context.instruction_emitter().NarrowToRing(
        "", nest, channels, tiles,
        NarrowSendConditions(context, {region.tile.row, region.tile.column},
                             paced),
        instruction));
    return RingTokensOfSend(nest);
  }
  model::TensorMemoryBuffer cached(0, 0, 0, model::ParameterTensorLayout());
  program::InitLayoutMemoryBuffer(context.memory_geometry(), region.rows.first,
                                  rows, cached);
  tiles::LoopNest nest = tiles::InitXYOutZZOutCopy(cached, walk);
  MarkSyncProduceAt(nest, tiles::kInnermostLoopPosition);
  MoveRingTokenPoint(nest, tiles::kOutsideLoopPosition);
  KORVEX_RETURN_IF_ERROR(context.instruction_emitter().WideToRing(
      "", nest, tiles, channel, {paced}, instruction));
  return RingTokensOfSend(nest);
}

// What the relay moves: q units per parameter row, m wide rows per
// relayed block, p scalar rows per wide row, the scalar rows the layer
// needs and those its one cached region fills. None when the layer has
// other than one region or the region's rows do not match the need (it
// must cover it, with less than one wide row to spare).
struct RelayMeasures {
  int32_t q = 0;
  int32_t m = 0;
  int32_t p = 0;
  int64_t need = 0;
  int64_t available = 0;
  const executable::TileCachingRegion* region = nullptr;
};

std::optional<RelayMeasures> MeasureRelay(const ModelCodeGenerator& context,
                                          const Layer& layer) {
  const tiles::ModelCompileState& state = context.compile_target();
  const ChipConfig& config = context.config();
  const int32_t unit = context.unit_width();
  const int32_t w =
      ExactDivide(unit * 8, config.scalar_core().scalar_memory_row_bits());
  const int32_t e = config.tile_config().cells_per_tile();

  const tiles::PackedParameterLayout& layout =
      LayerParameterLayout(context, layer);
  tiles::CheckRowLayout(layout.z_out_block);
  RelayMeasures measures;
  measures.q = ExactDivide(
      static_cast<int32_t>(model::RangeSize(layout.z_out_block.row_region.x)),
      unit);

  const absl::StatusOr<const std::vector<executable::TileCachingRegion>*>
      regions = context.parameter_caching_info()->LayerRegion(layer);
  if (!regions.ok() || (*regions)->size() != 1) return std::nullopt;
  measures.region = &(*regions)->front();
  const int32_t region_rows =
      measures.region->rows.last - measures.region->rows.first + 1;
  KORVEX_CHECK(region_rows >= 1);

  measures.m = std::lcm(measures.q, e) / e;
  measures.p = e * w;
  int32_t groups = 1;
  if (layer.kind() == k::kDepthwiseConvolution) {
    const int32_t block = tiles::ZBlockCount(layer, state);
    KORVEX_CHECK(block > 0);
    const int64_t z = model::RangeSize(layer.output_region().z);
    groups = static_cast<int32_t>((z + block - 1) / block);
  }
  measures.need = int64_t{measures.q} * w * groups *
                  (RowsPerCopy(context, layer) + ParameterOperandCount(layer));
  measures.available = int64_t{measures.p} * region_rows;
  if (measures.available < measures.need ||
      measures.available - measures.need >= int64_t{w} * e) {
    return std::nullopt;
  }
  return measures;
}

// The pull of a relayed region off its tile: its rows in blocks of m
// (whole parameter rows), each row signalling, one ring token a block. A
// block of one row is the plain row walk.
tiles::LoopNest PullNest(const model::TensorMemoryBuffer& cached, int32_t m) {
  KORVEX_CHECK(m >= 1);
  tiles::LoopNest pull;
  if (m == 1) {
    pull = tiles::InitCopyByRow(cached);
    tiles::AddRowLoop(pull, cached);
  } else {
    pull = tiles::InitOuterRowCopy(cached, m);
  }
  MarkSyncProduceAt(pull, tiles::kInnermostLoopPosition);
  pull.MoveAttribute11(m == 1 ? tiles::kInnermostLoopPosition
                              : kPulledBlockPosition);
  return pull;
}

// The farthest a scalar-core token's staged wait reaches past the last
// count it waited for.
int64_t RelayCounterReach(const tiles::SyncFlags& flags) {
  return 2 * int64_t{flags.global_half_mask()};
}

}  // namespace

absl::Status RelayCachedParametersThroughScalarCore(
    ModelCodeGenerator& context, const Layer& layer, int32_t channel,
    const emit::TileSet& tiles) {
  if (!HasCachingEntry(context, layer)) return CompilerInternalError();
  KORVEX_CHECK(channel == 0 || channel == 1);
  const std::optional<RelayMeasures> measures = MeasureRelay(context, layer);
  if (!measures.has_value()) return CompilerInternalError();
  const int32_t unit = context.unit_width();
  const int32_t q = measures->q;
  const int32_t m = measures->m;
  const int32_t p = measures->p;
  const int64_t need = measures->need;
  const int64_t available = measures->available;
  const executable::TileCachingRegion& region = *measures->region;
  const int32_t region_rows = region.rows.last - region.rows.first + 1;
  tiles::SyncFlags& flags = context.sync_flags();
  auto global = [&](int32_t counter) -> int64_t {
    return flags.global_counters()[counter];
  };

  // Counters 4 and 7 count the rows sent and received; the scalar core's
  // waits for them (the relay's own, and any later one's) reach at most
  // twice half their range past what it waited for last, and only while
  // the count is no farther on than the wait. Before a relay that would
  // take a counter farther, the core waits until the earlier relays have
  // counted all of theirs.
  const int64_t reach = RelayCounterReach(flags);
  if (need > reach || available > reach) return CompilerInternalError();
  std::vector<emit::SyncFlagAccess> done;
  for (const auto& [counter, rows] :
       {std::pair<int32_t, int64_t>{kRelaySent, need},
        std::pair<int32_t, int64_t>{kRelayReceived, available}}) {
    if (flags.CountPastScalarCore(counter) + rows > reach) {
      done.push_back(GlobalCounterCondition(flags, counter, global(counter), 1,
                                            tiles::kOutsideLoopPosition));
    }
  }
  if (!done.empty()) {
    KORVEX_RETURN_IF_ERROR(EmitGlobalSyncTokenWaits(context, done));
  }

  emit::ScalarMemoryAllocator& allocator = context.scalar_memory_allocator();
  KORVEX_ASSIGN_OR_RETURN(
      const model::ScalarMemoryBuffer buffer,
      allocator.AllocateNamed(
          emit::ScalarMemoryAllocator::BufferName(
              layer, emit::ScalarBufferKind::kParameterCache),
          p * m * 2, emit::kBottomPool));
  const uint32_t global_mask = flags.global_mask();

  // Out of scalar memory onto the ring, each row once the receive has
  // brought it in, on the channel the computing tiles receive from (the
  // infeed's ring flag; its channel field is the parameter streams' 1).
  tiles::LoopNest send;
  tiles::InitNestByRow(send, buffer);
  send.AddDoubleBufferLoop(
      buffer, static_cast<int32_t>(buffer.row_width * need), unit * q);
  send.MoveAttribute11(2);
  MarkSyncProduceAt(send, tiles::kInnermostLoopPosition);
  KORVEX_CHECK(flags.global_half_mask() >= 1);
  std::vector<isa::InstructionProto>& program = context.current_program();
  KORVEX_RETURN_IF_ERROR(
      context.tensor_movement_code_generator()->EmitScalarMemoryInfeed(
          layer.name(), send, tiles, channel, /*channel=*/1,
          {GlobalCounterCondition(flags, kRelayReceived,
                                  global(kRelayReceived) + 1, 1,
                                  tiles::kSyncProduceKind)},
          program));

  // The receive starts again at the buffer's first row, while the earlier
  // relays' sends may still have up to P - 1 rows to take out. Where one
  // of those lies in a row the receive may write before the sends are
  // known past it (the previous relay left the buffer with a remainder of
  // 1 to P - 1 rows in a half), it first waits until they are all sent.
  std::vector<int32_t>& in_flight = context.relayed_rows_in_flight();
  if (OverwritesRowsInFlight(in_flight, buffer, p, available)) {
    const emit::SyncFlagAccess all_sent = GlobalCounterCondition(
        flags, kRelaySent, global(kRelaySent), 1, tiles::kOutsideLoopPosition);
    KORVEX_RETURN_IF_ERROR(EmitGlobalSyncTokenWaits(context, {&all_sent, 1}));
  }
  // Likewise, where it writes a row an earlier receive wrote past its
  // send, it first waits until the earlier receives are done: no send
  // orders that row's two writes.
  std::vector<int32_t>& never_sent = context.relayed_rows_never_sent();
  bool waited_for_every_receive = false;
  if (OverwritesRowsNeverSent(never_sent, buffer, available)) {
    waited_for_every_receive = true;
    const emit::SyncFlagAccess all_received =
        GlobalCounterCondition(flags, kRelayReceived, global(kRelayReceived), 1,
                               tiles::kOutsideLoopPosition);
    KORVEX_RETURN_IF_ERROR(
        EmitGlobalSyncTokenWaits(context, {&all_received, 1}));
    never_sent.clear();
  }
  RecordRowsInFlight(in_flight, buffer, p, need);
  RecordRowsNeverSent(never_sent, buffer, need, available);

  // Into scalar memory off the ring, each row once fewer than P rows
  // received before it still wait for the send.
  tiles::LoopNest receive;
  tiles::InitNestByRow(receive, buffer);
  receive.SplitForDoubleBuffer(
      buffer, static_cast<int32_t>(buffer.row_width * available));
  MarkSyncProduceAt(receive, tiles::kInnermostLoopPosition);
  KORVEX_CHECK(flags.global_half_mask() >=
               static_cast<uint32_t>(std::abs(1 - p)));
  isa::InstructionProto& outfeed = AppendInstructionToCurrentProgram(context);
  KORVEX_RETURN_IF_ERROR(context.instruction_emitter().OutfeedFromRing(
      "", receive,
      {GlobalCounterCondition(flags, kRelaySent, global(kRelaySent) - p + 1, 1,
                              tiles::kSyncProduceKind)},
      0, outfeed));
  emit::SetInstructionId(1, outfeed);

  // Pulled from the holding tile to the scalar core alone.
  emit::TileSet scalar_core(context.grid_tile_count() + 1, false);
  scalar_core.back() = true;
  model::TensorMemoryBuffer cached(0, 0, 0, model::ParameterTensorLayout());
  program::InitLayoutMemoryBuffer(context.memory_geometry(), region.rows.first,
                                  region_rows, cached);
  tiles::LoopNest pull = PullNest(cached, m);
  const int32_t back = channel == 1 ? 0 : 1;
  const int32_t tokens = channel == 0 ? kChannelZeroTokens : kChannelOneTokens;
  const int32_t returned = kChannelZeroTokens + back;
  std::vector<emit::SyncFlagAccess> paced = {
      TileFlagWait(flags, tokens, region.tile.row, region.tile.column,
                   std::nullopt, -1, tiles::kSecondSyncProduceKind),
      // The other channel's tokens do not move during the pull: every
      // block waits for the same value.
      TileFlagWait(flags, returned, region.tile.row, region.tile.column,
                   std::nullopt, 0, tiles::kSecondSyncProduceKind,
                   /*count=*/0)};
  // The scalar core takes lines as they arrive. Paced one token behind,
  // the first block does not wait for the last block of an earlier pull on
  // the same channel; from another tile the two could interleave, so it
  // waits for every token of the channel. (A pull from the same tile runs
  // after it on the same pipeline; one on the other channel in between
  // waited for them all already; so did the scalar core, when it waited
  // above for every earlier receive.)
  std::optional<ModelCodeGenerator::RelayPull>& last_pull =
      context.last_relay_pull();
  if (!waited_for_every_receive && last_pull.has_value() &&
      last_pull->channel == channel &&
      (last_pull->row != region.tile.row ||
       last_pull->column != region.tile.column) &&
      flags.tile_counters().At(tokens, region.tile.row, region.tile.column,
                               0) != 0) {
    paced.push_back(TileFlagWait(flags, tokens, region.tile.row,
                                 region.tile.column, std::nullopt, 0,
                                 tiles::kSecondSyncProduceKind,
                                 /*count=*/0));
  }
  isa::InstructionProto instruction;
  KORVEX_RETURN_IF_ERROR(context.instruction_emitter().WideToRing(
      "", pull, scalar_core, channel, paced, instruction));
  last_pull = ModelCodeGenerator::RelayPull{channel, region.tile.row,
                                            region.tile.column};
  CountSentRows(context, region.tile, instruction);
  emit::SetInstructionId(1, instruction);
  context.instruction_groups().Add(
      0, {{region.tile.row, region.tile.column}, 0}, instruction);
  FlushInstructionGroups(context);

  // The pull gives one ring token per block, on its own channel's token
  // flag and the global counter that mirrors it; the other channel's pair
  // stays where it is (barriers and the next relay's pull wait on both).
  const int32_t blocks = (region_rows + m - 1) / m;
  flags.Advance(tokens, blocks);
  flags.AdvanceGlobal(channel == 0 ? kRelayPulledA : kRelayPulledB, blocks);
  flags.AdvanceGlobal(kRelayReceived, static_cast<int32_t>(available));
  flags.AdvanceGlobal(kRelaySent, static_cast<int32_t>(need));
  (void)global_mask;
  allocator.ReleaseScalarBuffer(layer, emit::ScalarBufferKind::kParameterCache);
  return absl::OkStatus();
}

absl::Status EmitCachedParameterBroadcast(
    ModelCodeGenerator& context, const Layer& layer,
    const model::TensorMemoryBuffer& scale_bias,
    const model::TensorMemoryBuffer& parameters, int32_t channel,
    const emit::TileSet& tiles) {
  if (!HasCachingEntry(context, layer)) return CompilerInternalError();
  const tiles::ModelCompileState& state = context.compile_target();
  const bool single_load = tiles::SingleParameterLoad(state, layer);
  if (tiles::ZFitsConfigLimit(layer, state, true, single_load)) {
    return RelayCachedParametersThroughScalarCore(context, layer, channel,
                                                  tiles);
  }
  (void)scale_bias;
  (void)parameters;
  KORVEX_ASSIGN_OR_RETURN(
      const std::vector<executable::TileCachingRegion>* regions,
      context.parameter_caching_info()->LayerRegion(layer));
  const CachedRowsToRing ring = CachedRowsOverTheRing();
  const TileBitmap consumers = ToBitmap(context, tiles);
  const bool row_by_row = SendsRowByRow(state, layer);
  int32_t group = 0;
  for (const executable::TileCachingRegion& region : *regions) {
    isa::InstructionProto instruction;
    int32_t value = 0;
    if (row_by_row) {
      KORVEX_ASSIGN_OR_RETURN(value, ring.transfer(context, channel, region,
                                                   consumers, instruction));
    } else {
      KORVEX_ASSIGN_OR_RETURN(
          value, SendRepeatedBlocks(context, layer, channel, region, tiles,
                                    instruction));
    }
    CountSentRows(context, region.tile, instruction);
    emit::SetInstructionId(1, instruction);
    context.instruction_groups().Add(
        group, {{region.tile.row, region.tile.column}, 0}, instruction);
    ++group;
    KORVEX_RETURN_IF_ERROR(
        ring.advance(context, channel, region, consumers, value, group));
  }
  FlushInstructionGroups(context);
  return absl::OkStatus();
}

bool CoversCachedParameterBroadcast(const ModelCodeGenerator& context,
                                    const Layer& layer) {
  if (!HasCachingEntry(context, layer)) return false;
  const tiles::ModelCompileState& state = context.compile_target();
  const bool single_load = tiles::SingleParameterLoad(state, layer);
  if (tiles::ZFitsConfigLimit(layer, state, true, single_load)) {
    // A relay of more rows than its counters reach stays on the CPU.
    const std::optional<RelayMeasures> measures = MeasureRelay(context, layer);
    const int64_t reach = RelayCounterReach(context.sync_flags());
    return measures.has_value() && measures->need <= reach &&
           measures->available <= reach;
  }
  const executable::ParameterCachingInfo& info =
      *context.parameter_caching_info();
  const absl::StatusOr<const std::vector<executable::TileCachingRegion>*>
      regions = info.LayerRegion(layer);
  if (!regions.ok()) return false;
  const tiles::PackedParameterLayout& layout =
      LayerParameterLayout(context, layer);
  const tiles::ZOutBlockLayout& block = layout.z_out_block;
  const int32_t row_rows = CachedRowsPerLayoutRow(context, block);
  if (SendsRowByRow(state, layer)) {
    // Each row of the layout lies in the cache as it streams (one wide
    // row, or its parameter rows in narrow rows) and goes out once: the
    // regions together hold every z-out block's rows, however they are
    // cut.
    int64_t cached = 0;
    for (const executable::TileCachingRegion& region : **regions) {
      cached += int64_t{region.rows.last} - region.rows.first + 1;
    }
    return (!info.wide_memory_caching() ||
            model::RangeSize(block.row_region.x) <=
                context.memory_geometry().line_row_bytes) &&
           cached == int64_t{layout.NumZOutBlocks()} *
                         (block.prolog_rows + block.parameter_rows) * row_rows;
  }
  for (const executable::TileCachingRegion& region : **regions) {
    const absl::StatusOr<int32_t> planned =
        info.RowsPerZOutBlock(layer, {region.tile.row, region.tile.column});
    if (!planned.ok() ||
        !WholeBlockRows(block, row_rows, *planned,
                        region.rows.last - region.rows.first + 1)
             .has_value()) {
      return false;
    }
  }
  return true;
}

}  // namespace korvex::codegen
