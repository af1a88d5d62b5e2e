#include "codegen/layers/elementwise/rescaling_parameters.h"

#include <set>
#include <utility>
#include <vector>

#include "codegen/core/instruction_group_flush.h"
#include "codegen/core/parameter_caching.h"
#include "codegen/core/work_item_sync.h"
#include "codegen/layers/parameters/cached_parameter_transfers.h"
#include "codegen/layers/parameters/parameter_infeed.h"
#include "codegen/layers/parameters/parameter_loading.h"
#include "codegen/layers/parameters/parameter_stream.h"
#include "codegen/movement/movement_conditions.h"
#include "codegen/movement/ring_to_wide_for_all_channels.h"
#include "codegen/subgen/tile_callbacks.h"
#include "codegen/transfers/parameter_dma.h"
#include "codegen/transfers/scale_bias_streams.h"
#include "emit/virtual_channel_manager.h"
#include "executable/layer_parameter_writer.h"
#include "loops/buffers/buffer_views.h"
#include "loops/builders/layer_loop_builders.h"
#include "model/graph/layer_size_queries.h"
#include "model/graph/vector_like_queries.h"
#include "program/memory_buffer_initializers.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"
#include "tiles/compile_state/compile_state_queries.h"

namespace korvex::codegen {
namespace {

// The unit's loads of scale and bias rows, per work item.
constexpr int32_t kNluLoadCounter = 12;
// The operations' progress, per work item.
constexpr int32_t kProgressCounter = 0;
// The receive counter of ring channel 0 (channel 1 follows it).
constexpr int32_t kFirstRingCounter = 14;
// The copies of rows cached in narrow memory into the wide halves.
constexpr int32_t kNarrowToWideCounter = 13;

bool HoldsOutput(const TileInfo& tile) {
  return model::Volume(tile.output_buffer.slice().box) > 0;
}

const model::TensorMemoryBuffer* ScaleBiasBuffer(const TileInfo& tile) {
  const auto found =
      tile.wide_buffers.find(WideMemoryBufferKind::kScaleBiasZeroPoint);
  if (found == tile.wide_buffers.end() || found->second.empty()) {
    return nullptr;
  }
  return &found->second.front();
}

// The z-out blocks of the tile's output.
int32_t ZBlocks(const ModelCodeGenerator& context, const Layer& layer,
                const TileInfo& tile) {
  const int32_t block = tiles::ZBlockCount(layer, context.compile_target());
  KORVEX_CHECK(block > 0);
  return static_cast<int32_t>(tiles::CeilDivide(
      model::Extent(tile.output_buffer.slice().box.z), block));
}

// The bytes of one z-out block's packed rows, as the ring carries them.
int32_t BlockBytes(const ModelCodeGenerator& context, const Layer& layer) {
  const tiles::ZOutBlockLayout& block =
      LayerParameterLayout(context, layer).z_out_block;
  return (block.prolog_rows + block.parameter_rows) *
         static_cast<int32_t>(model::RangeSize(block.row_region.x));
}

// The write of `bytes` into the halves of `buffer`, one z-out block per
// half in turn, signalling per half.
tiles::LoopNest HalvesNest(const model::TensorMemoryBuffer& buffer,
                           int32_t bytes) {
  const int32_t half = buffer.RowsPerBuffer();
  tiles::LoopNest nest =
      tiles::InitForCopy(tiles::SplitRows(buffer, 0, half),
                         tiles::SplitRows(buffer, half, half), bytes);
  nest.ClearAttribute(tiles::kSyncProduceKind);
  nest.MarkPosition(
      nest.FindAttributeLoop(tiles::kPosition2Kind).value_or(nest.size()),
      tiles::kSyncProduceKind);
  return nest;
}

// The receive of `bytes` off the ring into the halves of `buffer`.
tiles::LoopNest ReceiveNest(const model::TensorMemoryBuffer& buffer,
                            int32_t bytes) {
  tiles::LoopNest nest = HalvesNest(buffer, bytes);
  // What the consumer takes per row it writes (ring lines counted on chips
  // with virtual channels).
  nest.target_value = buffer.LayoutRowBytes();
  return nest;
}

// The narrow rows of one cached piece, as the caching program left them.
model::MemoryBuffer CachedPieceRows(
    const ModelCodeGenerator& context,
    const executable::TileCachingRegion& piece) {
  model::MemoryBuffer rows(0, 0, model::TensorLayout());
  program::InitRangeMemoryBuffer(context.memory_geometry(), piece.rows.first,
                                 piece.rows.last - piece.rows.first + 1, rows);
  return rows;
}

int32_t BufferBytes(const model::MemoryBuffer& buffer) {
  return static_cast<int32_t>(model::Volume(buffer.slice().box) *
                              buffer.element_bytes);
}

// The rows the packed layout holds per z-out block, in its order: the
// scales when they differ between channels, then the integer biases when
// there are several.
ScaleBiasStreams PackedStreams(const Layer& layer) {
  const executable::LayerChannelValues values =
      executable::ChannelValuesOf(layer);
  ScaleBiasStreams streams;
  streams.scale = values.scale_row;
  streams.bias = values.int32_values.size() > 1;
  return streams;
}

emit::TileSet OneTile(const ModelCodeGenerator& context, const TileInfo& tile) {
  emit::TileSet set(context.grid_tile_count() + 1, false);
  set[tile.y * context.config().tile_config().tile_columns() + tile.x] = true;
  return set;
}

// Rows cached in place in narrow memory: one piece on each tile holding
// output and on no other, its bytes exactly the z-out blocks its halves
// take, one block of `rows` rows per half.
bool CoversNarrowInPlaceRows(const ModelCodeGenerator& context,
                             const Layer& layer, const LayerTileInfo& tiles,
                             int32_t rows) {
  const absl::StatusOr<const std::vector<executable::TileCachingRegion>*>
      pieces = context.parameter_caching_info()->LayerRegion(layer);
  if (!pieces.ok()) return false;
  const int32_t block_bytes = BlockBytes(context, layer);
  std::set<std::pair<int32_t, int32_t>> holding;
  for (const std::vector<TileInfo>& row : tiles.rows) {
    for (const TileInfo& tile : row) {
      if (HoldsOutput(tile)) holding.insert({tile.y, tile.x});
    }
  }
  std::set<std::pair<int32_t, int32_t>> covered;
  for (const executable::TileCachingRegion& piece : **pieces) {
    const std::pair<int32_t, int32_t> at{piece.tile.row, piece.tile.column};
    if (holding.count(at) == 0 || !covered.insert(at).second ||
        piece.rows.last < piece.rows.first) {
      return false;
    }
    const TileInfo& tile = TileRecordAt(tiles, at.first, at.second);
    const model::TensorMemoryBuffer* buffer = ScaleBiasBuffer(tile);
    if (buffer == nullptr || !tile.input_regions.has_value() ||
        !buffer->IsDoubleBuffered() || buffer->RowsPerBuffer() != rows ||
        rows * buffer->LayoutRowBytes() != block_bytes ||
        BufferBytes(CachedPieceRows(context, piece)) !=
            int64_t{ZBlocks(context, layer, tile)} * block_bytes) {
      return false;
    }
  }
  return covered == holding;
}

}  // namespace

bool CoversRescalingParameters(const ModelCodeGenerator& context,
                               const Layer& layer, const LayerTileInfo& tiles) {
  if (!context.compile_target().Record(layer).parameter_layout.has_value()) {
    return false;
  }
  const ScaleBiasStreams streams = PackedStreams(layer);
  if (!streams.scale && !streams.bias) return false;
  if (FindParameterCachingEntry(context, layer)) {
    return CoversNarrowInPlaceRows(context, layer, tiles,
                                   streams.scale + streams.bias);
  }
  if (HasParameterCachingEntry(context, layer)) {
    // Rows cached in place in wide memory are read where they lie, each
    // z-out block's rows one after the other.
    if (ParameterOperandCount(layer) != streams.scale + streams.bias) {
      return false;
    }
    for (const std::vector<TileInfo>& row : tiles.rows) {
      for (const TileInfo& tile : row) {
        if (HoldsOutput(tile) && (ScaleBiasBuffer(tile) == nullptr ||
                                  !tile.input_regions.has_value())) {
          return false;
        }
      }
    }
    return true;
  }
  // Rows cached elsewhere come over the ring from the tiles holding them,
  // piece by piece, to the tiles the stream would feed (out of narrow
  // memory on chips with the tile mesh); the send is built only for a layer
  // whose producer gives a single-element result.
  const bool ring_cached = HasCachingEntry(context, layer);
  if (ring_cached && (!FirstNonPassThroughResult(layer) ||
                      !CachedPiecesFillTheRing(context, layer, tiles))) {
    return false;
  }
  const int32_t block_bytes = BlockBytes(context, layer);
  const bool split = OutputSplitsZ(context, layer);
  const int32_t layout_bytes = LayerParameterLayout(context, layer).Size();
  for (const std::vector<TileInfo>& row : tiles.rows) {
    for (const TileInfo& tile : row) {
      if (!HoldsOutput(tile)) continue;
      const model::TensorMemoryBuffer* buffer = ScaleBiasBuffer(tile);
      if (buffer == nullptr || !tile.input_regions.has_value()) return false;
      // Each half takes one z-out block: the unit reads its rows there.
      const int32_t rows = streams.scale + streams.bias;
      if (!buffer->IsDoubleBuffered() || buffer->RowsPerBuffer() != rows ||
          rows * buffer->LayoutRowBytes() != block_bytes) {
        return false;
      }
      const int32_t z =
          static_cast<int32_t>(model::Extent(tile.output_buffer.slice().box.z));
      const int32_t blocks = ZBlocks(context, layer, tile);
      if (ring_cached) {
        // Cached rows are rows of the cache's memory (narrow memory on
        // chips with the tile mesh): the tile's hold just the bytes its
        // halves take, each row of a half from one ring line.
        const absl::StatusOr<int64_t> cached =
            CachedRowsForZ(context, layer, tile, z);
        const int64_t cached_row_bytes =
            context.parameter_caching_info()->wide_memory_caching()
                ? buffer->LayoutRowBytes()
                : context.memory_geometry().narrow_row_bytes;
        if (!cached.ok() || cached_row_bytes <= 0 ||
            buffer->LayoutRowBytes() >
                context.memory_geometry().line_row_bytes ||
            buffer->LayoutRowBytes() % cached_row_bytes != 0 ||
            *cached * cached_row_bytes != int64_t{blocks} * block_bytes) {
          return false;
        }
        continue;
      }
      // The tile receives exactly what the scalar core sends it.
      const int64_t received = int64_t{blocks} * block_bytes;
      const int64_t sent = split
                               ? int64_t{ParameterRowsForZ(context, layer, z)} *
                                     context.parameter_row_bytes()
                               : layout_bytes;
      if (received != sent) return false;
    }
  }
  return true;
}

absl::StatusOr<tiles::SyncFlagDelta> StreamRescalingScaleBias(
    ModelCodeGenerator& context, const Layer& layer, int32_t channel,
    const LayerTileInfo& tiles) {
  tiles::SyncFlagDelta delta(context.config());
  emit::TensorMovementCodeGenerator* movement =
      context.tensor_movement_code_generator();
  KORVEX_CHECK(movement != nullptr);
  const int32_t block_bytes = BlockBytes(context, layer);
  const auto receive = [&](const TileInfo& tile,
                           const emit::TileSet& set) -> absl::Status {
    const model::TensorMemoryBuffer* buffer = ScaleBiasBuffer(tile);
    KORVEX_CHECK(buffer != nullptr);
    const tiles::LoopNest nest =
        ReceiveNest(*buffer, ZBlocks(context, layer, tile) * block_bytes);
    // A half is refilled once the unit of every work item has taken the
    // block it held.
    const std::vector<tiles::SyncFlagRef> units_took =
        WorkItemScaleBiasReferences(tile);
    KORVEX_ASSIGN_OR_RETURN(
        tiles::SyncFlagDelta received,
        RingToWideForAllChannels(*movement, layer.name(), channel, nest, set,
                                 units_took, context.current_program()));
    delta.Add(received);
    return absl::OkStatus();
  };
  if (OutputSplitsZ(context, layer)) {
    const Parallelism& groups = context.parallelism();
    for (int32_t i = 0; i < groups.group_tile_rows(); ++i) {
      for (int32_t j = 0; j < groups.group_tile_columns(); ++j) {
        const TileInfo& tile = tiles.rows.at(i).at(j);
        if (!HoldsOutput(tile)) continue;
        KORVEX_RETURN_IF_ERROR(receive(tile, OneTile(context, tile)));
      }
    }
    return delta;
  }
  KORVEX_CHECK(!tiles.rows.empty() && !tiles.rows[0].empty());
  const std::vector<bool> bitmap = TileOutputBitmap(context, tiles);
  if (context.config().interconnect().mesh_enabled()) {
    // The receive runs on the channel bound to exactly these tiles.
    emit::EndpointSet endpoints(static_cast<int32_t>(bitmap.size()), false);
    for (size_t bit = 0; bit < bitmap.size(); ++bit) {
      if (bitmap[bit]) endpoints.Set(static_cast<int32_t>(bit));
    }
    KORVEX_RETURN_IF_ERROR(context.vc_manager().Allocate(
        {endpoints}, context.current_program(), 0));
  }
  KORVEX_RETURN_IF_ERROR(receive(tiles.rows[0][0], bitmap));
  return delta;
}

absl::StatusOr<tiles::SyncFlagDelta> LoadRescalingScaleBiasToNlu(
    ModelCodeGenerator& context, const Layer& layer, int32_t channel,
    const LayerTileInfo& tiles) {
  const int32_t block = tiles::ZBlockCount(layer, context.compile_target());
  // Rows cached in place in wide memory are there before the layer starts;
  // those cached in place in narrow memory come with the prologue's copies,
  // the others off the ring.
  std::vector<tiles::SyncFlagRef> arrived;
  if (FindParameterCachingEntry(context, layer)) {
    arrived.push_back({kNarrowToWideCounter, 0, 1, 1, tiles::kPosition2Kind});
  } else if (!HasParameterCachingEntry(context, layer)) {
    arrived.push_back(
        {kFirstRingCounter + channel, 0, 1, 1, tiles::kPosition2Kind});
  }
  return EmitScaleBiasToNlu(
      context, layer, WideMemoryBufferKind::kScaleBiasZeroPoint,
      PackedStreams(layer), block,
      [&arrived](const WorkItem&) { return arrived; },
      // The unit holds one block: each load waits until the operation has
      // finished with the block before.
      [](const WorkItem& item) {
        KORVEX_CHECK(item.bank.has_value());
        return std::vector<tiles::SyncFlagRef>{
            {kProgressCounter, *item.bank, 0, 1, tiles::kPosition3Kind}};
      },
      tiles,
      [&context, &layer](const TileInfo& tile) {
        return ZBlocks(context, layer, tile);
      });
}

absl::StatusOr<tiles::SyncFlagDelta> LoadInPlaceCachedPrologue(
    ModelCodeGenerator& context, const Layer& layer,
    const LayerTileInfo& tiles) {
  if (!IsCachedInPlaceOnMesh(context, layer)) {
    return absl::InternalError(
        "Prologue must be cached in narrow memory for in-place use");
  }
  const absl::StatusOr<const std::vector<executable::TileCachingRegion>*>
      pieces = context.parameter_caching_info()->LayerRegion(layer);
  KORVEX_CHECK(pieces.ok());
  const int32_t parallelism =
      context.config().tile_config().narrow_wide_parallelism();
  tiles::SyncFlagDelta delta(context.config());
  for (const executable::TileCachingRegion& piece : **pieces) {
    const int32_t row = piece.tile.row;
    const int32_t column = piece.tile.column;
    const model::TensorMemoryBuffer* halves =
        ScaleBiasBuffer(TileRecordAt(tiles, row, column));
    KORVEX_CHECK(halves != nullptr);
    const model::MemoryBuffer cached = CachedPieceRows(context, piece);
    const tiles::LoopNest narrow =
        tiles::InitForRepeatedCopy(cached, parallelism, *halves, 1);
    const tiles::LoopNest wide = HalvesNest(*halves, BufferBytes(cached));
    // A half is refilled once the unit has taken the block it held.
    const tiles::SyncFlagAccess unit_took =
        TileFlagWait(context.sync_flags(), kNluLoadCounter, row, column, 0, -1,
                     tiles::kPosition2Kind);
    isa::InstructionProto instruction;
    if (!context.instruction_emitter()
             .NarrowToWide("", narrow, std::nullopt, wide, {}, {&unit_took, 1},
                           0, instruction)
             .ok()) {
      return CompilerInternalError();
    }
    context.instruction_groups().Add(0, {{row, column}, 0}, instruction);
    delta.tile_counters().At(kNarrowToWideCounter, row, column, 0) +=
        static_cast<int32_t>(wide.IterationsFromAttribute10());
  }
  FlushInstructionGroups(context);
  return delta;
}

absl::Status LoadRescalingParameters(ModelCodeGenerator& context,
                                     const Layer& layer, int32_t channel,
                                     const LayerTileInfo& tiles) {
  if (HasCachingEntry(context, layer)) {
    if (!FirstNonPassThroughResult(layer)) {
      return absl::UnimplementedError(
          "Broadcast cached parameters for rescaling layer.");
    }
    return InternalErrorUnlessOk(StreamCachedParametersOverRing(
        context, layer, tiles, channel, CachedRowsOverTheRing()));
  }
  if (OutputSplitsZ(context, layer)) {
    return InternalErrorUnlessOk(
        LoadStreamedParameters(context, layer, tiles, channel));
  }
  const LayerParameterBytes stream_bytes = [&context](const Layer& l) {
    return EmitLayerParameterStream(context, l);
  };
  if (!context.parameter_stream_names().dma_done().contains(layer.name()) &&
      !EmitLayerParameterDma(context, layer, stream_bytes).ok()) {
    return CompilerInternalError();
  }
  return InternalErrorUnlessOk(
      InfeedParametersWhole(context, layer, TileOutputBitmap(context, tiles)));
}

}  // namespace korvex::codegen
