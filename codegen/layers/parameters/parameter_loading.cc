/*
 * Moves a layer's packed parameters to the tiles that hold its output, by one of three routes: a
 * copy from a tile's narrow to its wide memory, a ring transfer of rows cached on tiles, or a
 * stream from the host through the scalar core's parameter memory. The ring routes walk the first
 * group's tiles in row order, and that order decides which rows a tile gets, because a shared
 * cursor or the context's counters move on after every tile. The copy route instead collects its
 * arrivals in a sync flag delta that is returned to the caller. The remaining functions size rows
 * and lines, allocate virtual channels and test whether a cached region suits the ring.
 */
#include "codegen/layers/parameters/parameter_loading.h"

#include <algorithm>
#include <utility>

#include "absl/strings/str_cat.h"
#include "codegen/core/fences.h"
#include "codegen/core/instruction_group_flush.h"
#include "codegen/core/layer_prologue.h"
#include "codegen/layers/parameters/parameter_stream.h"
#include "codegen/layers/parameters/work_item_parameters.h"
#include "codegen/transfers/parameter_dma.h"
#include "emit/instruction_list.h"
#include "emit/tensor_movement_code_generator.h"
#include "emit/virtual_channel_manager.h"
#include "loops/buffers/buffer_views.h"
#include "loops/builders/layer_loop_builders.h"
#include "loops/builders/row_transfer_builders.h"
#include "loops/builders/split_builders.h"
#include "loops/compute/packed_parameter_layout.h"
#include "model/graph/layer_size_queries.h"
#include "model/graph/parameter_store.h"
#include "model/layers/layer_kinds.h"
#include "model/numeric/integer_helpers.h"
#include "model/shapes/index_range.h"
#include "model/shapes/tensor_distribution.h"
#include "model/shapes/typed_array.h"
#include "program/memory_buffer_initializers.h"
#include "support/check.h"
#include "support/error_context.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"
#include "tiles/compile_state/compile_state_queries.h"

namespace korvex::codegen {
namespace {

namespace k = layer_kind;
using model::CeilDivide;
using model::Extent;

// The per-tile counter of parameters arriving from the cache.
constexpr int32_t kCachedParameterArrivals = 13;
// Global counters of the scalar core's parameter memory: rows filled.
constexpr int32_t kRowsFilled = 1;
// The scalar core's counter of ring send tokens.
constexpr int32_t kRingSendTokens = 5;
// The loop position the moves signal from: the z-out group.
constexpr int32_t kZOutGroupPosition = 2;

// Both lookups are bounds-checked, so a group reaching past the tile array fails here instead of
// reading beyond a row.
const TileInfo& At(const LayerTileInfo& tiles, int32_t row, int32_t column) {
  return tiles.rows.at(row).at(column);
}

// The functions that sum cached rows and the one that sends them use this same test. Changing it
// in one place only would make their row totals disagree.
bool HoldsOutput(const TileInfo& tile) {
  return !tile.output_buffer.slice().box.empty();
}

// The tile at (`row`, `column`) of the first group and its copies in every
// other group, groups in row order.
template <typename Visit>
absl::Status ForEachGroupCopy(const ModelCodeGenerator& context,
                              const LayerTileInfo& tiles, int32_t row,
                              int32_t column, Visit visit) {
  // With groups of 2 by 4 tiles, two groups down and two across, place (1, 3) visits tiles (1, 3),
  // (1, 7), (3, 3) and (3, 7). The first failing visit ends the walk.
  const Parallelism& groups = context.parallelism();
  for (int32_t o = 0; o < groups.groups_y(); ++o) {
    for (int32_t t = 0; t < groups.groups_x(); ++t) {
      KORVEX_RETURN_IF_ERROR(
          visit(At(tiles, row + groups.group_tile_rows() * o,
                   column + groups.group_tile_columns() * t)));
    }
  }
  return absl::OkStatus();
}

// The tiles of every group at the places where the first group holds
// output: places in the group outer, groups inner.
template <typename Visit>
absl::Status ForEachTileLikeTheFirstGroup(const ModelCodeGenerator& context,
                                          const LayerTileInfo& tiles,
                                          Visit visit) {
  // Only the first group's output decides which places are visited. A copy in another group is
  // visited even if its own output is empty, so the visitor has to check for itself whether the
  // tile has work.
  const Parallelism& groups = context.parallelism();
  for (int32_t i = 0; i < groups.group_tile_rows(); ++i) {
    for (int32_t j = 0; j < groups.group_tile_columns(); ++j) {
      if (!HoldsOutput(At(tiles, i, j))) continue;
      KORVEX_RETURN_IF_ERROR(ForEachGroupCopy(context, tiles, i, j, visit));
    }
  }
  return absl::OkStatus();
}

// The rows of the first piece whose rows are all taken, one past its last.
bool UsedUp(const executable::TileCachingRegion& piece) {
  // Row ranges include their last row and taking rows moves only the first one. Rows 4 to 7 with
  // four taken become 8 to 7, which is the used-up state.
  return piece.rows.first > piece.rows.last;
}

// StreamCachedParametersOverRing recognises this failure by its text, so the message here and the
// comparison there have to change together.
absl::Status NotCachedProperly() {
  return absl::InternalError("Parameters are not cached properly.");
}

// The plan and the layer a cached copy can take: narrow memory, one copy.
absl::Status CheckCopiesFromNarrowMemory(const ModelCodeGenerator& context,
                                         const Layer& layer) {
  // A context without a caching plan is fatal, whereas a plan for wide memory or a replicated
  // layer comes back as an error status.
  const executable::ParameterCachingInfo* info =
      context.parameter_caching_info();
  KORVEX_CHECK(info != nullptr);
  if (info->wide_memory_caching()) {
    return absl::InternalError("Parameters must be cached in narrow memory");
  }
  if (context.compile_target().Record(layer).replication.copies != 1) {
    return absl::UnimplementedError("Not implemented yet");
  }
  return absl::OkStatus();
}

// The move of work item `u`'s cached rows on `tile` into instruction group
// 0; its arrivals go to `delta`.
absl::Status CopyCachedWorkItem(ModelCodeGenerator& context, const Layer& layer,
                                const TileInfo& tile, int32_t u,
                                const WorkItemNarrowSource& narrow_source,
                                const model::MemoryBufferBase& reference,
                                const WorkItemWideDestination& wide_destination,
                                const WorkItemWaits& waits,
                                bool truncate_to_input,
                                tiles::SyncFlagDelta& delta) {
  // The count depends on the tile as well as the layer, so it is looked up for every copy.
  KORVEX_ASSIGN_OR_RETURN(const int32_t rows_per_block,
                          context.parameter_caching_info()->RowsPerZOutBlock(
                              layer, executable::TileCoord{tile.y, tile.x}));
  // The narrow side walks one row per access.
  constexpr int32_t kRowStep = 1;
  model::TensorMemoryBuffer wide = wide_destination(tile, u);
  // The wide side is cut to the z extent of the tile's first input buffer before either nest is
  // built, so that both nests and the arrivals count describe the shortened destination.
  if (truncate_to_input) {
    KORVEX_CHECK(!tile.input_buffers.empty());
    wide = wide.TruncateZIn(
        static_cast<int32_t>(Extent(tile.input_buffers[0].slice().box.z)));
  }
  const model::MemoryBuffer narrow = narrow_source(tile, u);
  const tiles::LoopNest narrow_nest =
      tiles::InitForRepeatedCopy(narrow, kRowStep, wide, 1);
  // The cached rows must form whole z-out blocks: 12 rows at 4 per block give 3 blocks, while 10
  // rows would leave 2 over and be fatal.
  const int32_t rows = narrow.RequiredRows();
  KORVEX_CHECK(rows_per_block > 0 && rows % rows_per_block == 0);
  const int32_t blocks = rows / rows_per_block;

  tiles::LoopNest wide_nest;
  tiles::InitNestByRow(wide_nest, wide);
  wide_nest.SetAttribute16(wide.LayoutRowBytes());
  // A sparse layer's z-out block is its sync block rows, walked as its
  // receive from the ring walks them.
  const bool sparse = layer.kind() == k::kSfc;
  // A dense layer takes the rows of a block from the destination buffer itself, so a truncated
  // buffer is measured after its truncation.
  const int32_t block_rows =
      sparse ? static_cast<int32_t>(model::RangeSize(
                   FirstZOutBlockLayout(context, layer).row_region.y))
             : wide.RowsPerBuffer();
  tiles::AddZOutXyOutLoops(wide_nest, reference, wide,
                           SizePerLastIndex(reference), block_rows,
                           wide.ZInBlockCount(), blocks, 1, sparse);
  // The nest is final from here on. The emitted move and the arrivals added to the delta both come
  // from it, so a loop changed between the two would make waiters expect a different number of
  // signals than the move gives.
  wide_nest.MoveMarker(tiles::kSyncProduceKind, kZOutGroupPosition);

  isa::InstructionProto instruction;
  const std::vector<tiles::SyncFlagAccess> item_waits = waits(tile, u);
  // A failure returns before the instruction joins its group and before the delta changes, so
  // neither records a move that was not emitted.
  KORVEX_RETURN_IF_ERROR(
      InternalErrorUnlessOk(context.instruction_emitter().NarrowToWide(
          "", narrow_nest, std::nullopt, wide_nest, {}, item_waits, u,
          instruction)));
  emit::SetInstructionId(1, instruction);
  // The work item runs on the sub-unit of its position.
  context.instruction_groups().Add(0, {{tile.y, tile.x}, u}, instruction);
  // Added rather than assigned, so the slot of a tile and sub-unit keeps what earlier moves have
  // put there.
  delta.tile_counters().At(kCachedParameterArrivals, tile.y, tile.x, u) +=
      static_cast<int32_t>(wide_nest.IterationsFromAttribute10());
  return absl::OkStatus();
}

}  // namespace

// Gathers one move per work item that holds data, for every tile at a place where the first group
// has output, then flushes them together. The returned delta is not applied to the context's sync
// flags here; a later wait on these arrivals depends on the caller doing so.
absl::StatusOr<tiles::SyncFlagDelta> LoadCachedParameters(
    ModelCodeGenerator& context, const Layer& layer, const LayerTileInfo& tiles,
    const WorkItemNarrowSource& narrow_source,
    const model::MemoryBufferBase& reference,
    const WorkItemWideDestination& wide_destination, const WorkItemWaits& waits,
    bool truncate_to_input) {
  // All three callbacks are called for each work item without further tests, so a null one is
  // fatal before anything is emitted.
  KORVEX_CHECK(narrow_source != nullptr && wide_destination != nullptr &&
               waits != nullptr);
  KORVEX_RETURN_IF_ERROR(CheckCopiesFromNarrowMemory(context, layer));
  tiles::SyncFlagDelta delta(context.config());
  KORVEX_RETURN_IF_ERROR(ForEachTileLikeTheFirstGroup(
      context, tiles, [&](const TileInfo& tile) -> absl::Status {
        if (!tile.input_regions.has_value()) return absl::OkStatus();
        const auto& items = *tile.input_regions;
        for (int32_t u = 0; u < static_cast<int32_t>(items.size()); ++u) {
          // An item without data is skipped but keeps its index. The index is also the sub-unit
          // that runs the move and the slot its arrivals count in, so the items must not be
          // renumbered.
          if (!HoldsData(items[u].buffer)) continue;
          KORVEX_RETURN_IF_ERROR(CopyCachedWorkItem(
              context, layer, tile, u, narrow_source, reference,
              wide_destination, waits, truncate_to_input, delta));
        }
        return absl::OkStatus();
      }));
  // All the moves sit in instruction group 0, keyed by tile and item, so a single flush after the
  // walk covers them.
  FlushInstructionGroups(context);
  return delta;
}

// Does for one work item what LoadCachedParameters does for all of them, on one tile and its
// copies in the other groups. The given tile must lie in the first group, since whole group
// offsets are added to its row and column.
absl::StatusOr<tiles::SyncFlagDelta> LoadCachedWorkItemParameters(
    ModelCodeGenerator& context, const Layer& layer, const LayerTileInfo& tiles,
    const TileInfo& first_group_tile, int32_t item,
    const WorkItemNarrowSource& narrow_source,
    const model::MemoryBufferBase& reference,
    const WorkItemWideDestination& wide_destination, const WorkItemWaits& waits,
    bool truncate_to_input) {
  KORVEX_CHECK(narrow_source != nullptr && wide_destination != nullptr &&
               waits != nullptr);
  KORVEX_RETURN_IF_ERROR(CheckCopiesFromNarrowMemory(context, layer));
  tiles::SyncFlagDelta delta(context.config());
  KORVEX_RETURN_IF_ERROR(ForEachGroupCopy(
      context, tiles, first_group_tile.y, first_group_tile.x,
      [&](const TileInfo& tile) -> absl::Status {
        // The order of the tests matters: the regions must exist before their size is read, and
        // the item must be in range before its buffer is. A copy with fewer items than the first
        // group's tile is passed over without an error.
        if (!tile.input_regions.has_value() ||
            item >= static_cast<int32_t>(tile.input_regions->size()) ||
            !HoldsData((*tile.input_regions)[item].buffer)) {
          return absl::OkStatus();
        }
        return CopyCachedWorkItem(context, layer, tile, item, narrow_source,
                                  reference, wide_destination, waits,
                                  truncate_to_input, delta);
      }));
  FlushInstructionGroups(context);
  return delta;
}

// Over the distribution's own tiles: with data parallelism it covers one
// group, not the whole tile array.
bool OutputSplitsZ(const ModelCodeGenerator& context, const Layer& layer) {
  return LayerDistributionSplits(context.compile_target(), layer, 0);
}

// One entry per tile of the whole array plus a last one that stays false. For 2 rows of 4 columns
// that makes 9 entries: tile (1, 2) sets entry 1 * 4 + 2 = 6, and entry 8 is never set.
std::vector<bool> TileOutputBitmap(const ModelCodeGenerator& context,
                                   const LayerTileInfo& tiles) {
  const isa::IdManager& ids = context.id_manager();
  std::vector<bool> bitmap(ids.rows() * ids.columns() + 1, false);
  for (const std::vector<TileInfo>& row : tiles.rows) {
    for (const TileInfo& tile : row) {
      // The index comes from the tile's own coordinates and not from its position in the nested
      // vectors.
      if (HoldsOutput(tile)) bitmap[tile.y * ids.columns() + tile.x] = true;
    }
  }
  return bitmap;
}

// Layers of a kind without weights answer false before the parameter store is touched. For the
// other kinds a missing store, bitmap or array is fatal, not a false.
bool HasMultiDimensionalParameters(const Layer& layer) {
  if (!LayerKindHasWeights(layer.kind())) return false;
  KORVEX_CHECK(layer.parameter_store() != nullptr);
  // An SFC layer keeps its weights as a row bitmap of the source array.
  if (layer.kind() == layer_kind::kSfc) {
    const RowBitmap* bitmap =
        layer.parameter_store()->FindBitmap(layer.parameter_key());
    KORVEX_CHECK(bitmap != nullptr);
    return bitmap->dims().size() > 1;
  }
  const TypedArray* parameters =
      layer.parameter_store()->FindArray(layer.parameter_key());
  KORVEX_CHECK(parameters != nullptr);
  return parameters->dims().size() > 1;
}

// Walks the rows of the parameter operand, which is the last of the operands and so starts at row
// n - 1 of the buffer. The count matters only for a double-buffered buffer, where it sets the
// length of the copy in rows.
tiles::RowAccessLoopNest ParameterOperandWalk(
    const model::TensorMemoryBuffer& buffer, int32_t operands, int32_t count) {
  const int32_t n = operands;
  KORVEX_CHECK(n >= 1);
  // With three operands this is the single row 2; with one operand it is row 0.
  const model::TensorMemoryBuffer row = tiles::SplitRows(buffer, n - 1, 1);
  // The second half holds the same operand SizePerLastIndex rows further on. With two operands and
  // a size of 8, the walk alternates between rows 1 and 9.
  if (buffer.IsDoubleBuffered()) {
    const model::TensorMemoryBuffer second =
        tiles::SplitRows(buffer, n - 1 + SizePerLastIndex(buffer), 1);
    return tiles::InitForCopy(row, second, count * row.ParameterBytes());
  }
  tiles::RowAccessLoopNest nest;
  // Exactly one row per operand leaves a single parameter row, so no stride is needed.
  if (buffer.RequiredRows() == n) {
    tiles::InitNestByRow(nest, row);
    tiles::AddRowLoop(nest, row);
    return nest;
  }
  // The operands' rows are interleaved. With 2 operands in 8 rows, the view covers the 7 rows from
  // row 1 on, and a step of 2 visits rows 1, 3, 5 and 7.
  const model::TensorMemoryBuffer rows =
      tiles::SplitRows(buffer, n - 1, buffer.RequiredRows() - (n - 1));
  tiles::InitNestByRow(nest, rows);
  tiles::AddStrideLoop(nest, rows, /*count=*/1, /*step=*/n);
  return nest;
}

// A layer with at most one input gets no walk at all, which callers have to tell apart from an
// empty nest.
std::optional<tiles::RowAccessLoopNest> MakeParameterOperandLoopNest(
    const Layer& layer, const model::TensorMemoryBuffer& buffer,
    int32_t count) {
  if (layer.inputs().size() <= 1) return std::nullopt;
  return ParameterOperandWalk(buffer, ParameterOperandCount(layer), count);
}

// Puts the output tiles of all groups into one endpoint set, unlike AllocateLayerVirtualChannels,
// which makes a set per place in the group. Chips without the tile mesh are fatal here.
absl::Status AllocateParameterChannels(ModelCodeGenerator& context,
                                       const Layer& layer,
                                       const LayerTileInfo& tiles) {
  KORVEX_CHECK(context.config().interconnect().mesh_enabled());
  const std::vector<bool> bitmap = TileOutputBitmap(context, tiles);
  emit::EndpointSet endpoints(static_cast<int32_t>(bitmap.size()), false);
  for (size_t bit = 0; bit < bitmap.size(); ++bit) {
    if (bitmap[bit]) endpoints.Set(static_cast<int32_t>(bit));
  }
  const executable::ParameterCachingInfo* info =
      context.parameter_caching_info();
  // Two or more cached pieces select AllocateAll. A missing plan, a failed lookup and a single
  // piece all take the plain allocation, so a lookup error is not reported from here.
  bool pieces = false;
  if (info != nullptr) {
    const auto region = info->LayerRegion(layer);
    pieces = region.ok() && (*region)->size() >= 2;
  }
  // Every failure becomes an internal error here, a shortage of channels included, so callers
  // cannot turn it into a refusal of the layer.
  return InternalErrorUnlessOk(
      pieces ? context.vc_manager().AllocateAll(endpoints,
                                                context.current_program(), 0)
             : context.vc_manager().Allocate({endpoints},
                                             context.current_program(), 0));
}

// Builds one endpoint set for each place of the first group that holds output, in row order, and
// allocates them in a single call.
absl::Status AllocateLayerVirtualChannels(ModelCodeGenerator& context,
                                          const LayerTileInfo& tile_info) {
  KORVEX_CHECK(context.config().interconnect().mesh_enabled());
  const Parallelism& groups = context.parallelism();
  std::vector<emit::EndpointSet> sets;
  for (int32_t r = 0; r < groups.group_tile_rows(); ++r) {
    for (int32_t c = 0; c < groups.group_tile_columns(); ++c) {
      // The tile array may be smaller than the group. Both bounds are tested before the output
      // buffer is read, and places outside count as holding no output.
      if (r >= static_cast<int32_t>(tile_info.rows.size()) ||
          c >= static_cast<int32_t>(tile_info.rows[r].size()) ||
          tile_info.rows[r][c].output_buffer.slice().box.empty()) {
        continue;
      }
      const TileBitmap bitmap = context.MakeTileBitmap({r, c});
      emit::EndpointSet set = context.vc_manager().EmptyEndpointSet();
      // The set and the bitmap may differ in length. Endpoints beyond the bitmap stay clear, and
      // bitmap entries beyond the set are ignored.
      for (int32_t i = 0; i < set.size(); ++i) {
        if (i < static_cast<int32_t>(bitmap.size()) && bitmap.test(i)) {
          set.Set(i);
        }
      }
      sets.push_back(std::move(set));
    }
  }
  const absl::Status allocated =
      context.vc_manager().Allocate(sets, context.current_program());
  // Too few channels for the tiles is the layer's to refuse.
  if (absl::IsFailedPrecondition(allocated)) return allocated;
  // Any other failure loses its own message and becomes an internal error.
  return OkOrInternalError(allocated.ok());
}

// Rewords only a failed precondition, keeping its message inside the new text and attaching the
// layer's name. Every other status, OK included, passes through unchanged.
absl::Status RefuseUnlessChannelsReach(const Layer& layer,
                                       absl::string_view what,
                                       absl::Status bound) {
  if (!absl::IsFailedPrecondition(bound)) return bound;
  return AsLayerRefusal(absl::FailedPreconditionError(absl::StrCat(
                            what, " of layer ", layer.name(),
                            " cannot reach its tiles: ", bound.message(), ".")),
                        layer.name());
}

// Rounds z up to whole z-out blocks, then the total bytes up to whole parameter memory rows. With
// blocks of 4 elements and 160 bytes and rows of 64 bytes, z = 10 takes 3 blocks, 480 bytes and so
// 8 rows. Rounding each block by itself would give 9, so blocks are packed without padding between
// them.
int32_t ParameterRowsForZ(const ModelCodeGenerator& context, const Layer& layer,
                          int32_t z) {
  const auto& sparse =
      context.compile_target().Record(layer).thread_parameter_layouts;
  const tiles::ZOutBlockLayout& block = FirstZOutBlockLayout(context, layer);
  tiles::CheckRowLayout(block);
  KORVEX_CHECK(block.z_out_elements > 0);
  // A sparse layer's z-out block holds every column block's rows after the
  // first one's prologue.
  int64_t block_bytes = int64_t{block.prolog_rows + block.parameter_rows} *
                        model::RangeSize(block.row_region.x);
  // The bytes of the whole list of layouts are divided by the z-out block count of the first
  // layout, so that count has to hold for the list as a whole.
  if (sparse.has_value() && !sparse->empty()) {
    block_bytes = tiles::PackedParameterLayoutListSize(*sparse) /
                  sparse->front().NumZOutBlocks();
  }
  const int64_t bytes =
      CeilDivide<int64_t>(z, block.z_out_elements) * block_bytes;
  return static_cast<int32_t>(
      CeilDivide<int64_t>(bytes, context.parameter_row_bytes()));
}

// Rounds a packed layout row up to whole parameter memory rows and caps it at the infeed's row
// size. With 64-byte memory rows, 100 bytes become 128; with a cap of 256, 300 bytes would round
// to 320 and be cut to 256.
int32_t ParameterLineBytes(const ModelCodeGenerator& context,
                           const Layer& layer) {
  const tiles::ZOutBlockLayout& block = FirstZOutBlockLayout(context, layer);
  // A line carries whole rows of parameter memory.
  const int64_t unit = context.parameter_row_bytes();
  // The minimum of 1 makes an empty row range round up to one memory row, so that the line length
  // does not become 0.
  const int64_t row =
      CeilDivide<int64_t>(
          std::max<int64_t>(model::RangeSize(block.row_region.x), 1), unit) *
      unit;
  const int32_t line =
      context.tensor_movement_code_generator()->infeed_row_bytes();
  return row < line ? static_cast<int32_t>(row) : line;
}

// Does nothing for a preloaded layer or while counting is on. Otherwise the DMA is emitted first
// and the transfer into the scalar core's memory second.
absl::Status StartParameterStream(ModelCodeGenerator& context,
                                  const Layer& layer) {
  if (context.preloaded_layer_names().count(layer.name()) > 0 ||
      context.counting_enabled()) {
    return absl::OkStatus();
  }
  const int32_t bytes =
      static_cast<int32_t>(LayerPackedParameterBytes(context, layer));
  const std::string variant = tiles::ParameterVariantName(
      layer, context.config(), context.compiler_options(),
      context.compile_target());
  // The stream offset is looked up by the parameter variant's name and the size, while the DMA
  // itself is emitted under the layer's name.
  const int64_t offset =
      context.parameter_stream_names().Offset(variant, bytes);
  KORVEX_RETURN_IF_ERROR(
      EmitParameterDma(context, layer.name(), offset, bytes));
  // Tested only after the DMA step, so a layer whose transfer is already done still passes through
  // EmitParameterDma and skips just the move into the scalar core's memory.
  if (context.parameter_stream_names().transfer_done().contains(layer.name())) {
    return absl::OkStatus();
  }
  // Each pass waits for the rows sent so far.
  return EmitParameterRowsToScalarCore(context, bytes, 1);
}

// Emits one infeed of the tile's rows from the current row position and returns the number of its
// steps, which the caller needs for the sync check that follows. Calls must be made in the order
// the rows lie in the stream, since each one starts where the previous one left the count.
absl::StatusOr<int32_t> StreamTileParameters(ModelCodeGenerator& context,
                                             const Layer& layer,
                                             const TileInfo& tile,
                                             int32_t ring_flag,
                                             bool after_ring_sends) {
  const TileBitmap consumers = context.MakeTileBitmap({tile.y, tile.x});
  // The ring's endpoints are every tile and, last, the scalar core, which
  // sends here and never receives.
  emit::TileSet tiles(context.grid_tile_count() + 1, false);
  for (int32_t t = 0; t < context.grid_tile_count(); ++t) {
    tiles[t] = consumers.test(t);
  }
  const int32_t rows = ParameterRowsForZ(
      context, layer,
      static_cast<int32_t>(Extent(tile.output_buffer.slice().box.z)));
  const tiles::SyncFlags& flags = context.sync_flags();
  const bool preloaded = context.counting_enabled();
  // While counting is on, the counted increments are the row cursor; otherwise the rows-filled
  // counter gives the first row.
  const int64_t start = preloaded ? context.counted_increments()
                                  : flags.global_counters().at(kRowsFilled);
  model::RowMemoryBuffer buffer(0, 0);
  program::InitRowsMemoryBufferB(context.memory_geometry(),
                                 static_cast<int32_t>(start), buffer);
  emit::TensorMovementCodeGenerator* movement =
      context.tensor_movement_code_generator();
  KORVEX_CHECK(movement != nullptr);
  tiles::LoopNest nest;
  tiles::InitNestByRow(nest, buffer);
  // Each ring line carries one row of the packed layout, the row the
  // receiving tile writes it into.
  nest.AddDoubleBufferLoop(buffer, rows * buffer.row_width,
                           ParameterLineBytes(context, layer));
  // Signalling from the innermost loop makes each step count by itself, to match the wait for
  // filled rows, which also moves on step by step.
  nest.MoveMarker(tiles::kSyncProduceKind, tiles::kInnermostLoopPosition);
  const int32_t passes = static_cast<int32_t>(nest.IterationsFromAttribute10());

  std::vector<tiles::SyncFlagAccess> waits;
  if (!preloaded) {
    KORVEX_CHECK(flags.global_half_mask() >= 1);
    tiles::SyncFlagAccess filled;
    filled.counter = kRowsFilled;
    filled.kind = 0;
    // The counter still shows the rows before this tile, so the first step waits for one more. At
    // a count of 7 it waits for 8 and the next step for 9; the mask wraps the value, so with a
    // mask of 255 a count of 255 leads to a wait for 0.
    filled.first_value = static_cast<int32_t>(
        (flags.global_counters().at(kRowsFilled) + 1) & flags.global_mask());
    filled.second_value = 1;
    filled.loop_attribute = tiles::kSyncProduceKind;
    waits.push_back(filled);
  }
  if (after_ring_sends) {
    // The receive queue takes lines in arrival order: the tiles' earlier
    // receives on it must get their own lines first.
    tiles::SyncFlagAccess sent;
    sent.counter = kRingSendTokens;
    sent.kind = 0;
    // No 1 is added, because the wait is for tokens already counted, and the increment of 0 keeps
    // every step waiting for that same value.
    sent.first_value = static_cast<int32_t>(
        flags.global_counters().at(kRingSendTokens) & flags.global_mask());
    sent.second_value = 0;
    sent.loop_attribute = tiles::kSyncProduceKind;
    waits.push_back(sent);
  }
  // The sync check has to precede the infeed in the program. If it fails, the infeed is not
  // attempted and the counts stay as they were.
  if (!movement->EmitMultiInfeedSync(layer.name(), context.current_program())
           .ok() ||
      !movement
           ->EmitParameterInfeed(layer.name(), nest, tiles, ring_flag,
                                 /*channel=*/1, waits,
                                 context.current_program())
           .ok()) {
    return CompilerInternalError();
  }
  // Must follow the infeed, whose start row and waits were read from the old values, and precede
  // the next tile's call, which reads its own start from the new ones.
  CountTransferIncrements(context, passes);
  return passes;
}

// Visits only the first group's tiles; the receivers of each infeed come from the tile bitmap made
// for that place. All infeeds share the ring flag and the choice of waiting for earlier ring
// sends.
absl::Status LoadStreamedParameters(ModelCodeGenerator& context,
                                    const Layer& layer,
                                    const LayerTileInfo& tiles,
                                    int32_t ring_flag, bool after_ring_sends) {
  // The stream is started before the first infeed, because without counting the infeeds wait for
  // rows that it fills.
  KORVEX_RETURN_IF_ERROR(
      InternalErrorUnlessOk(StartParameterStream(context, layer)));
  const Parallelism& groups = context.parallelism();
  for (int32_t i = 0; i < groups.group_tile_rows(); ++i) {
    for (int32_t j = 0; j < groups.group_tile_columns(); ++j) {
      const TileInfo& tile = At(tiles, i, j);
      if (!HoldsOutput(tile)) continue;
      KORVEX_ASSIGN_OR_RETURN(
          const int32_t passes,
          StreamTileParameters(context, layer, tile, ring_flag,
                               after_ring_sends));
      // Takes the step count of the infeed just emitted, so it runs once per tile and not once for
      // the whole layer.
      KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(
          context.tensor_movement_code_generator()->EmitMultiInfeedSyncForTiles(
              layer.name(), passes, context.current_program())));
    }
  }
  return absl::OkStatus();
}

// Opens the first piece. The number taken counts the pieces opened so far and is therefore also
// the index of the next one, which is why it starts at 1. An empty list is fatal.
CachedRegionCursor StartCachedRegion(
    const std::vector<executable::TileCachingRegion>& pieces) {
  KORVEX_CHECK(!pieces.empty());
  CachedRegionCursor cursor;
  cursor.pieces = pieces;
  cursor.current = pieces.front();
  cursor.taken = 1;
  return cursor;
}

// A partly filled z-out block still takes all its rows: at 4 rows per block of 4 elements, z = 10
// needs 3 blocks and so 12 rows.
absl::StatusOr<int64_t> CachedRowsForZ(const ModelCodeGenerator& context,
                                       const Layer& layer, const TileInfo& tile,
                                       int32_t z) {
  const tiles::ZOutBlockLayout& block = FirstZOutBlockLayout(context, layer);
  KORVEX_CHECK(block.z_out_elements > 0);
  const executable::ParameterCachingInfo* info =
      context.parameter_caching_info();
  KORVEX_CHECK(info != nullptr);
  KORVEX_ASSIGN_OR_RETURN(
      const int32_t rows_per_block,
      info->RowsPerZOutBlock(layer, executable::TileCoord{tile.y, tile.x}));
  return int64_t{rows_per_block} * CeilDivide<int64_t>(z, block.z_out_elements);
}

// Foretells whether StreamCachedParametersOverRing would use up the cached rows exactly, by
// summing the same per-tile row counts over the same tiles. A missing plan, layout or region gives
// false and not an error.
bool CachedPiecesFillTheRing(const ModelCodeGenerator& context,
                             const Layer& layer, const LayerTileInfo& tiles) {
  const executable::ParameterCachingInfo* info =
      context.parameter_caching_info();
  if (info == nullptr ||
      !context.compile_target().Record(layer).parameter_layout.has_value()) {
    return false;
  }
  const absl::StatusOr<const std::vector<executable::TileCachingRegion>*>
      pieces = info->LayerRegion(layer);
  if (!pieces.ok() || (*pieces)->empty()) return false;
  int64_t cached = 0;
  for (const executable::TileCachingRegion& piece : **pieces) {
    cached += Extent(piece.rows);
  }
  int64_t taken = 0;
  const Parallelism& groups = context.parallelism();
  for (int32_t i = 0; i < groups.group_tile_rows(); ++i) {
    for (int32_t j = 0; j < groups.group_tile_columns(); ++j) {
      const TileInfo& tile = At(tiles, i, j);
      if (!HoldsOutput(tile)) continue;
      const absl::StatusOr<int64_t> rows = CachedRowsForZ(
          context, layer, tile,
          static_cast<int32_t>(Extent(tile.output_buffer.slice().box.z)));
      if (!rows.ok()) return false;
      taken += *rows;
    }
  }
  // Equality is required because the stream fails both when the pieces run out early and when rows
  // are left over.
  return taken == cached;
}

// Sends one tile's rows, splitting them wherever a cached piece ends. If the tile needs 12 rows
// and the pieces hold 8 and 10, group 0 sends 8 from the first and group 1 sends 4 from the
// second; the cursor keeps the other 6 for the next tile.
absl::Status StreamCachedParameterRows(ModelCodeGenerator& context,
                                       const Layer& layer, const TileInfo& tile,
                                       int32_t channel, int32_t z,
                                       CachedRegionCursor& cursor,
                                       const CachedRowsToRing& ring) {
  const TileBitmap consumers = context.MakeTileBitmap({tile.y, tile.x});
  KORVEX_ASSIGN_OR_RETURN(int64_t remaining,
                          CachedRowsForZ(context, layer, tile, z));
  for (int32_t group = 0; remaining >= 1; ++group) {
    // The next piece is opened only when more rows are needed. After the last tile the cursor thus
    // rests on a used-up final piece, which is the state the caller checks for.
    if (UsedUp(cursor.current)) {
      if (cursor.taken >= static_cast<int32_t>(cursor.pieces.size())) {
        return NotCachedProperly();
      }
      cursor.current = cursor.pieces[cursor.taken];
      ++cursor.taken;
    }
    const int64_t left = Extent(cursor.current.rows);
    const int32_t take = static_cast<int32_t>(std::min(remaining, left));
    executable::TileCachingRegion rows = cursor.current;
    // The last row is included, so taking 8 rows from row 4 on gives rows 4 to 11, and the cursor
    // goes on at row 12.
    rows.rows.last = rows.rows.first + take - 1;
    cursor.current.rows.first += take;

    isa::InstructionProto instruction;
    KORVEX_ASSIGN_OR_RETURN(
        const int32_t value,
        ring.transfer(context, channel, rows, consumers, instruction));
    emit::SetInstructionId(1, instruction);
    // The instruction is filed under the tile that caches the rows, which does the sending, and
    // not under the tile that receives them.
    context.instruction_groups().Add(
        group, {{rows.tile.row, rows.tile.column}, 0}, instruction);
    // Receives the value the transfer returned and the number of the following group, so it has to
    // run after the transfer of the same rows.
    KORVEX_RETURN_IF_ERROR(
        ring.advance(context, channel, rows, consumers, value, group + 1));
    remaining -= take;
  }
  // Flushing at the end of each tile lets the group numbers start again at 0 for the next one.
  FlushInstructionGroups(context);
  return absl::OkStatus();
}

// Stricter than CachedPiecesFillTheRing about the pieces, refusing in-place and empty ones, but it
// does not ask for a packed layout on the layer's record.
bool CachedPiecesFitTheRing(const ModelCodeGenerator& context,
                            const Layer& layer, const LayerTileInfo& tiles) {
  const executable::ParameterCachingInfo* info =
      context.parameter_caching_info();
  if (info == nullptr) return false;
  const absl::StatusOr<const std::vector<executable::TileCachingRegion>*>
      pieces = info->LayerRegion(layer);
  if (!pieces.ok() || (*pieces)->empty()) return false;
  int64_t cached = 0;
  for (const executable::TileCachingRegion& piece : **pieces) {
    // In-place rows are laid out for the tile reading them, not in the
    // order the ring sends; an empty piece would be a send of no rows.
    if (piece.in_place || Extent(piece.rows) < 1) return false;
    cached += Extent(piece.rows);
  }
  const int32_t block = FirstZOutBlockLayout(context, layer).z_out_elements;
  // Tested here because the division below needs a positive block size; CachedRowsForZ treats the
  // same case as fatal, while this query just answers false.
  if (block <= 0) return false;
  const Parallelism& groups = context.parallelism();
  int64_t taken = 0;
  for (int32_t i = 0; i < groups.group_tile_rows(); ++i) {
    for (int32_t j = 0; j < groups.group_tile_columns(); ++j) {
      const TileInfo& tile = At(tiles, i, j);
      if (!HoldsOutput(tile)) continue;
      const absl::StatusOr<int32_t> rows =
          info->RowsPerZOutBlock(layer, {tile.y, tile.x});
      if (!rows.ok()) return false;
      taken +=
          int64_t{*rows} *
          CeilDivide<int64_t>(Extent(tile.output_buffer.slice().box.z), block);
    }
  }
  return taken == cached;
}

// Hands the cached pieces out to the output tiles of the first group, and succeeds only if the
// tiles together take every cached row.
absl::Status StreamCachedParametersOverRing(ModelCodeGenerator& context,
                                            const Layer& layer,
                                            const LayerTileInfo& tiles,
                                            int32_t channel,
                                            const CachedRowsToRing& ring) {
  // Only channels 0 and 1 are accepted, and this is checked before the plan is looked at.
  if (channel < 0 || channel >= 2) {
    return absl::InternalError("Invalid channel for consumer id.");
  }
  const executable::ParameterCachingInfo* info =
      context.parameter_caching_info();
  KORVEX_CHECK(info != nullptr);
  const absl::StatusOr<const std::vector<executable::TileCachingRegion>*>
      pieces = info->LayerRegion(layer);
  if (!pieces.ok() || (*pieces)->empty()) return NotCachedProperly();
  // One cursor serves all tiles, so a piece may be shared by neighbours in the walk, and changing
  // the tile order would send tiles each other's rows.
  CachedRegionCursor cursor = StartCachedRegion(**pieces);
  const Parallelism& groups = context.parallelism();
  for (int32_t i = 0; i < groups.group_tile_rows(); ++i) {
    for (int32_t j = 0; j < groups.group_tile_columns(); ++j) {
      const TileInfo& tile = At(tiles, i, j);
      if (!HoldsOutput(tile)) continue;
      const int32_t z =
          static_cast<int32_t>(Extent(tile.output_buffer.slice().box.z));
      const absl::Status streamed = StreamCachedParameterRows(
          context, layer, tile, channel, z, cursor, ring);
      if (!streamed.ok()) {
        // Running out of cached rows keeps its own message, while any other failure from the
        // callbacks or lookups is replaced by the general internal error.
        return streamed.message() == "Parameters are not cached properly."
                   ? streamed
                   : CompilerInternalError();
      }
    }
  }
  // Both conditions are needed: the first catches rows left in the open piece, the second whole
  // pieces that were never opened. By then the sends are already in the program, so an error here
  // means the program cannot be used.
  if (!UsedUp(cursor.current) ||
      cursor.taken != static_cast<int32_t>(cursor.pieces.size())) {
    return NotCachedProperly();
  }
  return absl::OkStatus();
}

}  // namespace korvex::codegen
