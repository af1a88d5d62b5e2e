#include "codegen/transfers/narrow_to_wide_transfers.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "absl/strings/str_cat.h"
#include "codegen/core/fences.h"
#include "codegen/core/instruction_group_flush.h"
#include "codegen/subgen/tile_callbacks.h"
#include "emit/instruction_list.h"
#include "loops/builders/layer_loop_builders.h"
#include "loops/builders/row_transfer_builders.h"
#include "loops/builders/split_builders.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/memory_buffer.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

// The counter of the previous layer's compute and the receive counters of
// its relocation, in the order the mode-0 waits name them.
constexpr int32_t kLayerCounter = 0;
constexpr int32_t kPreviousLayerCounters[] = {0, 4, 6, 5, 3};

absl::Status Fence(ModelCodeGenerator& context) {
  return InternalErrorUnlessOk(EmitFence(context, 0, 0, 0, 0, false, true));
}

}  // namespace

int32_t MovementMode(const ModelCodeGenerator& context, const Layer& layer) {
  return model::PoolingPartialSumMode(
      context.partitioner().pooling_partial_sum_modes(), layer.layer_proto());
}

MovementWindow MovementModeWindow(const Layer& layer,
                                  const model::TensorLayout& output_box) {
  const model::PoolingWindow window =
      model::PoolingWindowRows(layer.layer_proto(), output_box);
  return {window.kernel_y_dim, window.y_stride,
          static_cast<int32_t>(window.rows)};
}

tiles::LoopNest InitWideCopyLoopNest(
    const model::TensorMemoryBuffer& wide, const model::MemoryBuffer& narrow,
    const std::optional<MovementWindow>& window, int32_t mode) {
  tiles::LoopNest nest = tiles::InitCopyByRow(wide);
  switch (mode) {
    case 0:
      tiles::AddCopyRowLoops(nest, wide, narrow);
      break;
    case 1:
      KORVEX_CHECK(window.has_value());
      tiles::AddCopyLoops(
          nest, wide, narrow,
          tiles::CopySplit{window->kernel_rows, window->output_rows});
      break;
    case 2:
      tiles::AddCopyLoops(nest, wide, narrow, std::nullopt);
      break;
    default:
      break;
  }
  return nest;
}

absl::StatusOr<tiles::SyncFlagDelta> EmitNarrowToWideTransfers(
    ModelCodeGenerator& context, const Layer& layer,
    const LayerTileInfo& tile_info) {
  const int64_t depth = model::RangeSize(layer.InputShape(0).range(0));
  const int32_t chunk = context.config().tile_config().cells_per_tile();
  KORVEX_RETURN_IF_ERROR(Fence(context));
  const int32_t mode = MovementMode(context, layer);
  // The waits belong to the window loop in mode 1, else to the z-chunk
  // loop; that loop signals too.
  const int wait_kind =
      mode == 1 ? tiles::kPosition5Kind : tiles::kPosition3Kind;

  std::vector<tiles::SyncFlagRef> references;
  // Mode 0 after a layer with whole chunks waits for that layer's last
  // chunk passes, one wait per pass of the copy's z-chunk loop.
  bool waits_for_previous_chunks = false;
  auto reference = [&](int32_t counter, int32_t delta) {
    tiles::SyncFlagRef r;
    r.flag = counter;
    r.delta = delta;
    r.count = 1;
    r.loop_attribute = wait_kind;
    return r;
  };
  if (mode != 0) {
    references.push_back(reference(kLayerCounter, 0));
    KORVEX_RETURN_IF_ERROR(Fence(context));
  } else {
    KORVEX_CHECK(!layer.inputs().empty());
    waits_for_previous_chunks =
        depth % chunk == 0 &&
        layer.inputs().front()->kind() != layer_kind::kInput;
  }
  const int64_t chunks = (depth + chunk - 1) / chunk;

  tiles::SyncFlagDelta signals(context.config());
  const int32_t rows = static_cast<int32_t>(tile_info.rows.size());
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < static_cast<int32_t>(tile_info.rows[r].size());
         ++c) {
      const TileInfo& tile = tile_info.rows[r][c];
      if (tile.output_buffer.slice().box.empty()) continue;
      KORVEX_CHECK(!tile.input_buffers.empty());
      const model::MemoryBuffer& narrow = tile.input_buffers.front();
      const model::TensorMemoryBuffer& wide =
          WideBuffer(tile, WideMemoryBufferKind::kPoolingInput);
      std::optional<MovementWindow> window;
      if (mode == 1) {
        window = MovementModeWindow(layer, tile.output_buffer.slice());
      }
      tiles::LoopNest narrow_nest;
      tiles::InitNestByRow(narrow_nest, narrow);
      tiles::AddNarrowToWideLoops(
          narrow_nest, narrow, wide,
          window.has_value()
              ? std::optional<tiles::YBlocking>(tiles::YBlocking{
                    window->kernel_rows, window->stride, window->output_rows})
              : std::nullopt);
      tiles::LoopNest wide_nest =
          InitWideCopyLoopNest(wide, narrow, window, mode);
      wide_nest.ClearAttribute(tiles::kSyncProduceKind);
      wide_nest.MarkPosition(
          wide_nest.FindAttributeLoop(wait_kind).value_or(wide_nest.size()),
          tiles::kSyncProduceKind);
      if (waits_for_previous_chunks) {
        // The z-chunk loop walks every batch of the tile, so its passes
        // are the chunks times the batches (or more, where the tile's rows
        // hold fewer channels than a chunk): the first wait lies that many
        // passes less one back, and the last one meets the counter where
        // the fenced layer left it. Further back than the counter's half
        // range a wait could not be told from one ahead; the fence above
        // already drained that layer.
        const int64_t passes = std::max<int64_t>(
            chunks *
                std::max<int64_t>(1, model::Extent(narrow.slice().box.batch)),
            wide_nest.IterationsFromAttribute10());
        references.clear();
        if (passes - 1 <= context.sync_flags().tile_half_mask()) {
          for (int32_t counter : kPreviousLayerCounters) {
            references.push_back(
                reference(counter, static_cast<int32_t>(1 - passes)));
          }
        }
      }
      const std::vector<tiles::SyncFlagAccess> waits =
          context.sync_flags().Values(references, {r, c}, true);
      isa::InstructionProto instruction;
      KORVEX_RETURN_IF_ERROR(context.instruction_emitter().NarrowToWide(
          "", narrow_nest, std::nullopt, wide_nest, waits, {}, 0, instruction));
      emit::SetInstructionId(1, instruction);
      context.instruction_groups().Add(0, {{r, c}, 0}, instruction);
      signals.tile_counters().At(kWideInputCounter, r, c, 0) +=
          static_cast<int32_t>(wide_nest.IterationsFromAttribute10());
    }
  }
  FlushInstructionGroups(context);
  return signals;
}

}  // namespace korvex::codegen
