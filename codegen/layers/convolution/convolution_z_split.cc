/*
 * Feeds a convolution split along output channels so that each tile takes in just its own z-out
 * blocks. CoversZSplitConvolution admits a layer when its tiles, walked in one fixed order,
 * consume the packed parameters front to back in equal shares. ReceiveZSplitParameters then emits
 * one ring receive per tile in that same order and adds up their sync flag deltas, while
 * SupplyZSplitParameters puts the matching data on the channel. Both count on the check having
 * passed, and neither repeats its range tests.
 */
#include "codegen/layers/convolution/convolution_z_split.h"

#include <functional>
#include <optional>
#include <vector>

#include "codegen/core/parameter_caching.h"
#include "codegen/layers/parameters/cached_parameter_transfers.h"
#include "codegen/layers/parameters/parameter_infeed.h"
#include "codegen/layers/parameters/parameter_loading.h"
#include "codegen/movement/ring_to_wide_for_all_channels.h"
#include "codegen/subgen/tile_callbacks.h"
#include "executable/parameter_caching_info.h"
#include "loops/builders/layer_loop_builders.h"
#include "loops/builders/split_builders.h"
#include "model/shapes/index_range.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"
#include "tiles/compile_state/compile_state_queries.h"

namespace korvex::codegen {
namespace {

// A tile with an empty output box has no channels to compute, so it is left out of both the check
// and the receives.
bool HoldsData(const TileInfo& tile) {
  return !tile.output_buffer.slice().box.empty();
}

// Calls `visit` for every tile of the first tile group holding data, rows
// outer, columns inner: the order the parameter stream feeds them in.
void ForEachTileHoldingData(const ModelCodeGenerator& context,
                            const LayerTileInfo& tile_info,
                            const std::function<void(const TileInfo&)>& visit) {
  const Parallelism& groups = context.parallelism();
  for (int32_t i = 0; i < groups.group_tile_rows(); ++i) {
    for (int32_t j = 0; j < groups.group_tile_columns(); ++j) {
      const TileInfo& tile = tile_info.rows.at(i).at(j);
      if (HoldsData(tile)) visit(tile);
    }
  }
}

const model::Interval& OutputChannels(const TileInfo& tile) {
  return tile.output_buffer.slice().box.z;
}

// The z-out blocks of the tile's output channels.
int32_t TileBlocks(const TileInfo& tile, int32_t block) {
  // Rounds up, so a partly filled last block still counts: 40 channels in blocks of 16 make 3
  // blocks.
  return static_cast<int32_t>(
      tiles::CeilDivide(model::Extent(OutputChannels(tile)), block));
}

}  // namespace

bool CoversZSplitConvolution(const ModelCodeGenerator& context,
                             const Layer& layer) {
  const tiles::ModelCompileState& state = context.compile_target();
  if (!state.Record(layer).parameter_layout.has_value()) return false;
  const tiles::ZOutBlockLayout& layout =
      LayerParameterLayout(context, layer).z_out_block;
  const int32_t block = layout.z_out_elements;
  // Both supplies send a tile's blocks once; the receive would take each
  // block once per load.
  if (block <= 0 || layout.loading_count != 1) return false;
  // Packed size of one z-out block, worked out in 64 bits: 2 prologue rows and 16 parameter rows
  // of 256 bytes give 4608.
  const int64_t block_bytes =
      int64_t{layout.prolog_rows + layout.parameter_rows} *
      model::RangeSize(layout.row_region.x);

  std::vector<const TileInfo*> tiles;
  ForEachTileHoldingData(
      context, state.TileInfoOf(layer),
      [&tiles](const TileInfo& tile) { tiles.push_back(&tile); });
  if (tiles.empty()) return false;
  const int32_t blocks = TileBlocks(*tiles.front(), block);
  int64_t next = 0;
  // `next` is the first channel not yet taken. With blocks of 16, tiles holding 0..31 and 32..63
  // move it from 0 to 32 to 64, two blocks each. A gap, an overlap or two tiles sharing the same
  // channels break z.first == next. A tile ending inside a block pushes the following one off a
  // block boundary, so only the last tile may end in a partial block.
  for (const TileInfo* tile : tiles) {
    const model::Interval& z = OutputChannels(*tile);
    if (z.first != next || z.first % block != 0 ||
        TileBlocks(*tile, block) != blocks) {
      return false;
    }
    next = int64_t{z.last} + 1;
  }
  // Channels left over after the last tile would have no receiver.
  if (next != model::RangeSize(layer.output_region().z)) return false;

  if (HasCachingEntry(context, layer)) {
    return CachedPiecesFitTheRing(context, layer, state.TileInfoOf(layer));
  }
  for (const TileInfo* tile : tiles) {
    // Exact equality means no row is shared by two tiles: two blocks of 4608 bytes fill nine rows
    // of 1024, but would leave a fifth row of 2048 partly empty, and the layer is turned down.
    const int32_t rows = ParameterRowsForZ(
        context, layer,
        static_cast<int32_t>(model::Extent(OutputChannels(*tile))));
    if (int64_t{rows} * context.parameter_row_bytes() !=
        int64_t{blocks} * block_bytes) {
      return false;
    }
  }
  return true;
}

absl::StatusOr<tiles::SyncFlagDelta> ReceiveZSplitParameters(
    ModelCodeGenerator& context, const Layer& layer,
    const LayerTileInfo& tile_info, int32_t row_layout_size, int32_t channel,
    absl::Span<const tiles::SyncFlagRef> ring_references) {
  const tiles::PackedParameterLayout& layout =
      LayerParameterLayout(context, layer);
  const int32_t block = layout.z_out_block.z_out_elements;
  KORVEX_CHECK(block > 0);
  emit::TensorMovementCodeGenerator* movement =
      context.tensor_movement_code_generator();
  KORVEX_CHECK(movement != nullptr);
  const model::TensorMemoryBuffer no_prologue(0, 0, 0,
                                              model::ParameterTensorLayout());
  tiles::SyncFlagDelta delta(context.config());
  absl::Status status = absl::OkStatus();
  ForEachTileHoldingData(context, tile_info, [&](const TileInfo& tile) {
    // The visitor cannot stop the walk, so after a failed receive the remaining tiles fall through
    // here and the first error is the one kept.
    if (!status.ok()) return;
    const model::TensorMemoryBuffer parameters =
        WideBuffer(tile, WideMemoryBufferKind::kParameter)
            .SplitByElements(row_layout_size);
    // The prologue rows land in the tile's own scale/bias buffer, where its
    // non-linear unit loads them from, going round the rows the buffer has.
    const auto scale_bias =
        tile.wide_buffers.find(WideMemoryBufferKind::kScaleBiasZeroPoint);
    const model::TensorMemoryBuffer prologue =
        scale_bias != tile.wide_buffers.end() && !scale_bias->second.empty()
            ? scale_bias->second.front()
            : no_prologue;
    tiles::LoopNest nest;
    tiles::InitNestByRow(nest, parameters);
    tiles::AddSyncBlockLoops(nest, prologue, parameters, layout,
                             TileBlocks(tile, block));
    MarkSyncProduceAt(nest, 2);
    // On mesh chips the receive counts ring lines per layout row it writes.
    if (context.config().interconnect().mesh_enabled() &&
        !nest.target_value.has_value()) {
      nest.target_value = parameters.LayoutRowBytes();
    }
    // Has one entry more than the grid has tiles. The copy loop stops at the grid count, so that
    // last entry stays false and just this tile is marked as receiver.
    emit::TileSet receivers(context.grid_tile_count() + 1, false);
    const TileBitmap bitmap = context.MakeTileBitmap({tile.y, tile.x});
    for (int32_t t = 0; t < context.grid_tile_count(); ++t) {
      receivers[t] = bitmap.test(t);
    }
    absl::StatusOr<tiles::SyncFlagDelta> received = RingToWideForAllChannels(
        *movement, layer.name(), channel, nest, receivers, ring_references,
        context.current_program());
    if (!received.ok()) {
      status = received.status();
      return;
    }
    delta.Add(*received);
  });
  KORVEX_RETURN_IF_ERROR(status);
  return delta;
}

absl::Status SupplyZSplitParameters(ModelCodeGenerator& context,
                                    const Layer& layer,
                                    const LayerTileInfo& tile_info,
                                    int32_t channel) {
  // Asks the same caching question as the check, so the source used is the one whose fit was
  // tested there.
  const absl::Status supplied =
      HasCachingEntry(context, layer)
          ? StreamCachedParametersOverRing(context, layer, tile_info, channel,
                                           CachedRowsOverTheRing())
          : LoadStreamedParameters(context, layer, tile_info, channel);
  return supplied.ok() ? supplied : CompilerInternalError();
}

}  // namespace korvex::codegen
