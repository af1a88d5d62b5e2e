/*
 * Turns the cached layers' parameters into instructions in two stages: one DMA covers every
 * collected layer's rows, then each region gets a ring receive and, where needed, a fill that
 * reads those rows back. The stages meet in the context's sync flags, where the row counter gives
 * a fill both its source row and the value it waits for. Fills therefore depend on the order in
 * which they are emitted. OrderCachedLayers has to run before PlanParameterCaching, which takes
 * its layers from the list built there. Work collects in the context's programs and reaches the
 * caching instructions in the last step.
 */
#include "codegen/model/parameter_caching_program.h"

#include <optional>
#include <string>

#include "codegen/core/fences.h"
#include "codegen/core/parameter_caching.h"
#include "codegen/core/programs.h"
#include "codegen/layers/parameters/cached_parameter_transfers.h"
#include "codegen/layers/parameters/parameter_infeed.h"
#include "codegen/layers/parameters/parameter_loading.h"
#include "codegen/model/jump_resolution.h"
#include "codegen/model/model_code_generation.h"
#include "emit/instruction_list.h"
#include "emit/tensor_movement_code_generator.h"
#include "emit/virtual_channel_manager.h"
#include "loops/builders/split_builders.h"
#include "model/layers/layer_kinds.h"
#include "program/memory_buffer_initializers.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"
#include "tiles/compile_state/compile_state_queries.h"

namespace korvex::codegen {
namespace {

// The global counter of the parameter rows the scalar core has filled.
constexpr int32_t kRowCounter = 1;

// The tiles of the bitmap as the movement generator takes them.
emit::TileSet TilesOf(const ModelCodeGenerator& context,
                      const TileBitmap& bitmap) {
  // One slot more than the grid has tiles; the loop tests that extra index too, so the bitmap has
  // to cover it.
  emit::TileSet tiles(context.grid_tile_count() + 1, false);
  for (int32_t i = 0; i < static_cast<int32_t>(tiles.size()); ++i) {
    tiles[i] = bitmap.test(i);
  }
  return tiles;
}

// Matches by address, not by name, so the layer must be the very object the compile target
// recorded. The result refers into that record, and a layer without one is fatal.
const LayerTileInfo& TileInfoOfLayer(const ModelCodeGenerator& context,
                                     const Layer& layer) {
  for (const tiles::LayerTiles& record :
       context.compile_target().layer_tile_infos()) {
    if (record.layer == &layer) return record.info;
  }
  Fatal("Cached layer " + layer.name() + " is not in the compile target");
}

}  // namespace

void OrderCachedLayers(ModelCodeGenerator& context) {
  std::vector<const Layer*>& ordered = context.cached_layers();
  // Cleared first so that a second call does not list layers twice. Two passes then keep the
  // target's order within each half: with only "b" cached, in, a, b becomes b, in, a.
  ordered.clear();
  const std::vector<Layer*>& layers = context.compile_target().layers();
  for (const Layer* layer : layers) {
    if (IsParameterCached(context, *layer)) ordered.push_back(layer);
  }
  for (const Layer* layer : layers) {
    if (!IsParameterCached(context, *layer)) ordered.push_back(layer);
  }
}

// With 64-byte rows, 100 bytes give 2 rows, the last partial (100 % 64 = 36); 64 bytes give 1 full
// row, and 0 bytes give 0 rows.
CachedRows CachedParameterRows(const ModelCodeGenerator& context,
                               const Layer& layer) {
  const int64_t bytes = LayerParameterBytes(context, layer);
  const int32_t row = context.parameter_row_bytes();
  return {static_cast<int32_t>(tiles::CeilDivide(bytes, row)),
          bytes % row != 0};
}

absl::Status EmitCachedParameterDma(ModelCodeGenerator& context,
                                    const std::vector<const Layer*>& layers) {
  int64_t total = 0;
  emit::ParameterStreamInfo& streams = context.parameter_stream_names();
  for (const Layer* layer : layers) {
    if (!LayerKindHasParameterArray(layer->kind())) continue;
    // Each layer is rounded up by itself, so that the next one starts on a row boundary: 100 and
    // 64 bytes with 64-byte rows add up to 128 + 64 = 192. A layer already marked still counts
    // towards the total.
    total += tiles::RoundUp(LayerParameterBytes(context, *layer),
                            context.parameter_row_bytes());
    if (!streams.dma_done().contains(layer->name())) {
      streams.MarkDmaEmitted(layer->name());
    }
    if (!streams.transfer_done().contains(layer->name())) {
      streams.MarkStreamed(layer->name());
    }
  }
  // This return also covers an empty list, for which layers.front() below would be undefined.
  if (total == 0) return absl::OkStatus();
  KORVEX_CHECK(total <= INT32_MAX);
  return EmitCachedParameterBlock(context, layers.front()->name(),
                                  static_cast<int32_t>(total));
}

absl::Status EmitCachingFill(ModelCodeGenerator& context, const Layer& layer,
                             const executable::TileCachingRegion& region) {
  const executable::ParameterCachingInfo* info =
      context.parameter_caching_info();
  KORVEX_CHECK(info != nullptr);
  const TileCoord tile{region.tile.row, region.tile.column};
  TileBitmap participants;
  // Tiles are numbered row by row: with 4 columns, tile (1, 2) is 1 * 4 + 2 = 6.
  participants.set(tile.first * context.config().tile_config().tile_columns() +
                   tile.second);
  if (region.in_place) {
    const Parallelism& groups = context.parallelism();
    if (tile.second >= groups.group_tile_columns() ||
        tile.first >= groups.group_tile_rows()) {
      // The fill for the first thread's tile already reaches the same tile of the other threads,
      // so a region in a later thread succeeds without an instruction and leaves the counters
      // alone.
      return absl::OkStatus();
    }
    participants = context.MakeTileBitmap(tile);
  }

  tiles::SyncFlags& flags = context.sync_flags();
  model::RowMemoryBuffer source(0, 0);
  program::InitRowsMemoryBufferB(
      context.memory_geometry(),
      static_cast<int32_t>(flags.global_counters().at(kRowCounter)), source);
  tiles::LoopNest nest;
  tiles::InitNestByRow(nest, source);
  // The last row is inclusive: rows 4 to 7 are 4 rows.
  const int32_t rows = region.rows.last - region.rows.first + 1;
  if (info->wide_memory_caching()) {
    const tiles::ModelCompileState& state = context.compile_target();
    const bool entry = HasCachingEntry(context, layer);
    const bool single = tiles::SingleParameterLoad(state, layer);
    const int32_t step = ParameterChunkBytes(context, layer);
    // If the z-out fits the limit, the size comes from the whole layer and not from the region's
    // rows. Otherwise it is one chunk per row, multiplied in 64 bits so that the check below sees
    // the true size before it is narrowed.
    const int64_t bytes =
        tiles::ZFitsConfigLimit(layer, state, entry, single)
            ? tiles::RoundUp(LayerParameterBytes(context, layer),
                             source.row_width)
            : int64_t{step} * rows;
    KORVEX_CHECK(bytes <= INT32_MAX);
    nest.AddDoubleBufferLoop(source, static_cast<int32_t>(bytes), step);
  } else {
    nest.SplitForDoubleBuffer(source, rows * context.lane_count());
  }
  // The wait below names this same mark as its loop attribute, which is what ties it to the
  // innermost steps.
  MarkSyncProduceAt(nest, tiles::kInnermostLoopPosition);

  KORVEX_CHECK(flags.global_half_mask() >= 1);
  SyncFlagAccess wait;
  wait.counter = kRowCounter;
  wait.kind = 0;
  // One past the current count, so the first step waits for a row not yet counted: at 5 it waits
  // for 6. The mask keeps the value within the counter's range.
  wait.first_value = static_cast<int32_t>(
      (flags.global_counters().at(kRowCounter) + 1) & flags.global_mask());
  wait.second_value = 1;
  wait.loop_attribute = tiles::kSyncProduceKind;
  const int64_t steps = nest.IterationsFromAttribute10();

  KORVEX_RETURN_IF_ERROR(PrepareInfeed(context, layer));
  emit::TensorMovementCodeGenerator* movement =
      context.tensor_movement_code_generator();
  KORVEX_CHECK(movement != nullptr);
  KORVEX_RETURN_IF_ERROR(movement->EmitParameterInfeed(
      layer.name() + "::caching_fill", nest, TilesOf(context, participants), 0,
      1, {wait}, context.current_program()));
  // Reached only once the infeed is emitted, so a failed one does not move the bookkeeping. Both
  // calls take the same step count, which later fills build on.
  CountTransferIncrements(context, static_cast<int32_t>(steps));
  return AdvanceMultiInfeed(context, layer, steps);
}

absl::Status PlanParameterCaching(ModelCodeGenerator& context) {
  if (!context.parameter_caching_enabled()) return absl::OkStatus();
  std::vector<const Layer*> collected;
  // The list also holds the uncached layers, hence the second test. A layer that borrows its
  // parameters is skipped, since its owner's load serves both.
  for (const Layer* layer : context.cached_layers()) {
    if (IsParameterCached(context, *layer) &&
        layer->parameter_owner() == layer) {
      collected.push_back(layer);
    }
  }
  // Leaves before BeginProgram, so that no empty program is left behind.
  if (collected.empty()) return absl::OkStatus();

  if (!BeginProgram(context).ok() ||
      !MakeParameterRegion(context, context.caching_parameter_region()).ok()) {
    return CompilerInternalError();
  }
  context.scratch_registers() = std::nullopt;
  AppendEmptyProgram(context);
  if (!EmitCachedParameterDma(context, collected).ok()) {
    return CompilerInternalError();
  }

  const executable::ParameterCachingInfo& info =
      *context.parameter_caching_info();
  for (const Layer* layer : collected) {
    // The tile info is looked up only for layers with an entry, because a missing record is fatal.
    // Channels are bound before the transfers and fills that use them.
    if (FindParameterCachingEntry(context, *layer)) {
      KORVEX_RETURN_IF_ERROR(AllocateLayerVirtualChannels(
          context, TileInfoOfLayer(context, *layer)));
    }
    KORVEX_ASSIGN_OR_RETURN(
        const std::vector<executable::TileCachingRegion>* regions,
        info.LayerRegion(*layer));
    // All receives of a layer come before its fills. In-place regions on tiles (0, 1) and (2, 1)
    // of two threads give two receives but a single fill, which feeds both.
    for (const executable::TileCachingRegion& region : *regions) {
      if (!EmitRingToNarrowTransfers(context, *layer, region).ok()) {
        return CompilerInternalError();
      }
    }
    for (const executable::TileCachingRegion& region : *regions) {
      if (!EmitCachingFill(context, *layer, region).ok()) {
        return CompilerInternalError();
      }
    }
  }

  AppendEmptyProgram(context);
  if (!MakeInterruptRegion(context).ok()) return CompilerInternalError();
  if (ProgramFramingOn(context.compiler_options())) AppendExecute(context);
  KORVEX_RETURN_IF_ERROR(RunScalarAssembler(context));
  // Numbered as the caching executable's, so that they encode.
  std::vector<Program*> numbered;
  // These pointers refer into the context's programs, so no program may be added until the
  // numbering is done.
  for (Program& program : context.programs()) numbered.push_back(&program);
  emit::NumberTileInstructions(context.config(), /*parameter_caching=*/true,
                               numbered);
  AllocateProgramRegisters(context);
  // Comes last because it writes the flattened list, which has to carry the instruction numbers
  // and registers assigned above.
  ReleaseProgramRegisters(context, context.caching_instructions());
  return absl::OkStatus();
}

}  // namespace korvex::codegen
