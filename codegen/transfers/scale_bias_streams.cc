/*
 * Walks the tile grid and, for each non-empty work item, pairs a loop nest over wide memory with
 * one over the non-linear unit and has the instruction emitter turn the pair into an instruction.
 * Instructions collect in the context's instruction groups and are flushed once, after the last
 * tile. Alongside them a sync flag delta records how far each sub-unit's load counter moves; it is
 * returned, not applied here. The first failure ends the walk with an error, before the flush and
 * without a delta.
 */
#include "codegen/transfers/scale_bias_streams.h"

#include <optional>

#include "absl/strings/str_cat.h"
#include "codegen/core/instruction_group_flush.h"
#include "codegen/core/parameter_caching.h"
#include "codegen/subgen/tile_callbacks.h"
#include "emit/instruction_list.h"
#include "loops/builders/layer_loop_builders.h"
#include "loops/builders/split_builders.h"
#include "model/graph/layer_size_queries.h"
#include "program/memory_buffer_initializers.h"
#include "support/check.h"
#include "support/internal_errors.h"

namespace korvex::codegen {
namespace {

// The counter the unit's loads advance, per sub-unit.
constexpr int32_t kNluLoadCounter = 12;

// Requires both a non-empty output box and at least one non-empty input item. The has_value() test
// also makes it valid for the caller to dereference input_regions without checking again.
bool TakesPart(const TileInfo& tile) {
  if (tile.output_buffer.slice().box.empty() ||
      !tile.input_regions.has_value()) {
    return false;
  }
  for (const TileInputRegion& item : *tile.input_regions) {
    if (!item.buffer.slice().box.empty()) return true;
  }
  return false;
}

}  // namespace

absl::StatusOr<tiles::SyncFlagDelta> EmitScaleBiasToNlu(
    ModelCodeGenerator& context, const Layer& layer,
    WideMemoryBufferKind wide_kind, const ScaleBiasStreams& streams,
    int32_t length, const WorkItemReferences& read_references,
    const WorkItemReferences& write_references, const LayerTileInfo& tile_info,
    const WorkItemRows& rows_of_item) {
  KORVEX_CHECK(streams.scale || streams.bias);
  KORVEX_CHECK(read_references != nullptr && write_references != nullptr &&
               rows_of_item != nullptr);
  tiles::SyncFlagDelta delta(context.config());
  model::RowMemoryBuffer scale(0, 0);
  model::RowMemoryBuffer bias(0, 0);
  program::InitEmptyMemoryBuffer(context.memory_geometry(), scale);
  program::InitWholeMemoryBuffer(context.memory_geometry(), bias);
  const bool cached = HasParameterCachingEntry(context, layer);
  // `given` counts the streams to load and `stride` those stored, so a middle stream is stepped
  // over but not loaded: all three flags set give 2 and 3, scale and bias alone give 2 and 2.
  const int32_t given = streams.scale + streams.bias;
  const int32_t stride = streams.scale + streams.middle + streams.bias;

  for (int32_t r = 0; r < static_cast<int32_t>(tile_info.rows.size()); ++r) {
    for (int32_t c = 0; c < static_cast<int32_t>(tile_info.rows[r].size());
         ++c) {
      const TileInfo& tile = tile_info.rows[r][c];
      if (!TakesPart(tile)) continue;
      const std::vector<TileInputRegion>& items = *tile.input_regions;
      for (int32_t p = 0; p < static_cast<int32_t>(items.size()); ++p) {
        // Skipping leaves p counting, so in a list of full, empty, full the last item still uses
        // sub-unit 2.
        if (items[p].buffer.slice().box.empty()) continue;
        const WorkItem item{r, c, p};
        const std::vector<tiles::SyncFlagRef> read = read_references(item);
        const std::vector<tiles::SyncFlagRef> write = write_references(item);
        const int32_t rows = rows_of_item(tile);

        // Cached parameters are read where they lie: the tile needs no
        // buffer of its own for them.
        std::optional<model::TensorMemoryBuffer> source;
        if (cached) {
          const executable::TileCachingRegion& region =
              CachedTileRegion(context, layer, {r, c});
          if (!region.in_place) {
            return absl::InternalError("Memory region must be in-place-use.");
          }
          source.emplace(0, 0, 0, model::ParameterTensorLayout());
          // The operand count scales the row count because the region holds rows for each operand.
          // Every item of a tile starts from the same first row.
          program::InitLayoutMemoryBuffer(
              context.memory_geometry(), region.rows.first,
              rows * ParameterOperandCount(layer), *source);
        } else {
          source.emplace(WideBuffer(tile, wide_kind));
        }
        tiles::LoopNest wide = tiles::InitCopyByRow(*source);
        tiles::AddRowZoLoops(wide, *source, given, stride, rows);

        tiles::LoopNest nlu;
        // The nest starts from the scale buffer when there is one, otherwise from bias; a null
        // pointer below marks the absent stream.
        tiles::InitNestByRow(nlu, streams.scale ? scale : bias);
        tiles::AddScaleBiasLoops(nlu, streams.scale ? &scale : nullptr,
                                 streams.bias ? &bias : nullptr,
                                 length * context.unit_width(), rows);
        // Any earlier produce mark is cleared before the new one goes on the position-3 loop, or
        // at the nest's end if no loop has that attribute.
        nlu.ClearAttribute(tiles::kSyncProduceKind);
        nlu.MarkPosition(
            nlu.FindAttributeLoop(tiles::kPosition3Kind).value_or(nlu.size()),
            tiles::kSyncProduceKind);

        isa::InstructionProto instruction;
        if (!context.instruction_emitter()
                 .WideToNlu("", wide, nlu, p,
                            context.sync_flags().Values(read, item, true),
                            context.sync_flags().Values(write, item, true),
                            instruction)
                 .ok()) {
          return CompilerInternalError();
        }
        emit::SetInstructionId(1, instruction);
        // Keyed by tile and list position, which lets matching streams share an instruction: items
        // 0 and 2 of one tile can become a single instruction run by both sub-units.
        context.instruction_groups().Add(0, {{r, c}, p}, instruction);
        delta.tile_counters().At(kNluLoadCounter, r, c, p) +=
            static_cast<int32_t>(nlu.IterationsFromAttribute10());
      }
    }
  }
  FlushInstructionGroups(context);
  return delta;
}

}  // namespace korvex::codegen
