#include "codegen/layers/pooling/pooling_code.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "codegen/core/fences.h"
#include "codegen/core/instruction_group_flush.h"
#include "codegen/core/work_item_sync.h"
#include "codegen/layers/common/compute_op_args.h"
#include "codegen/layers/elementwise/vector_layer_code.h"
#include "codegen/layers/pooling/tensor_pooling_code.h"
#include "codegen/subgen/tile_callbacks.h"
#include "codegen/transfers/narrow_to_wide_transfers.h"
#include "codegen/transfers/relocation.h"
#include "emit/instruction_list.h"
#include "loops/builders/buffer_walk_builders.h"
#include "loops/builders/layer_loop_builders.h"
#include "loops/builders/split_builders.h"
#include "loops/compute/compute_loops.h"
#include "loops/nests/traversal_regions.h"
#include "model/layers/kind_support.h"
#include "model/layers/layer_kinds.h"
#include "model/numeric/integer_helpers.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"
#include "tiles/compile_state/compile_state_queries.h"
#include "tiles/compute_graph/compute_op_builders.h"

namespace korvex::codegen {
namespace {

constexpr int32_t kAverage = 2;
constexpr int32_t kSum = 3;
constexpr int32_t kFloat32 = 5;
// The write of a whole window's result through the non-linear unit.
constexpr int32_t kWriteOutputMode = 1;
// Immediate fills take the direction towards the row above.
constexpr int32_t kImmediateDirection = 0;
// The float road's operation kind.
constexpr int32_t kFloatPoolingKind = 9;
// Counters of the wide-memory road: operation progress, output written
// (the input in wide memory counts on the moves' kWideInputCounter).
constexpr int32_t kProgressCounter = 0;
constexpr int32_t kOutputCounter = 1;

bool HoldsOutput(const TileInfo& tile) {
  return model::Volume(tile.output_buffer.slice().box) > 0;
}

const PoolingLayer& AsPooling(const Layer& layer) {
  const auto* pooling = dynamic_cast<const PoolingLayer*>(&layer);
  KORVEX_CHECK(pooling != nullptr);
  return *pooling;
}

// Every window of an average divides by the same count: the layer keeps no
// per-position table.
bool FullWindowAverage(const PoolingLayer& layer) {
  return layer.position_table().empty();
}

int32_t PaddingType(const PoolingLayer& layer) {
  return layer.layer_proto().pooling().window().padding();
}

int32_t KernelX(const Layer& layer) {
  return layer.layer_proto().kernel_x_dim();
}
int32_t KernelY(const Layer& layer) {
  return layer.layer_proto().kernel_y_dim();
}

// One float32 operation per tile of the first tile group over the whole
// plane, replicated to the other groups.
absl::Status GenerateFloatGlobalPoolingCode(ModelCodeGenerator& context,
                                            const Layer& layer,
                                            const LayerTileInfo& tiles) {
  const Parallelism& parallelism = context.parallelism();
  const int32_t block_bytes =
      context.config().tile_config().narrow_transfer_bytes();
  KORVEX_CHECK(layer.evaluator_ready());
  for (int32_t r = 0; r < parallelism.group_tile_rows(); ++r) {
    for (int32_t c = 0; c < parallelism.group_tile_columns(); ++c) {
      const TileInfo& tile = tiles.rows.at(r).at(c);
      if (!HoldsOutput(tile)) continue;
      KORVEX_CHECK(!tile.input_buffers.empty());
      const model::MemoryBuffer& input = tile.input_buffers.front();
      KORVEX_CHECK(input.element_bytes > 0 &&
                   block_bytes % input.element_bytes == 0);
      tiles::TensorTraversalLoops loops = tiles::BuildBlockedLoopsForKernel(
          model::MakeRegionInLayoutAtOrigin(input.slice(), input.allocated()),
          {KernelY(layer), KernelX(layer)}, block_bytes / input.element_bytes);
      tiles::FreezePartialLoops(loops);
      tiles::ComputeOpLoops op = tiles::BuildPoolingComputeGraphKind7(
          context.config(), loops, input, tile.output_buffer);
      emit::TensorOperationArgs args = ComputeOpArgs(layer, op);
      args.kind = kFloatPoolingKind;
      isa::InstructionProto instruction;
      KORVEX_RETURN_IF_ERROR(context.instruction_emitter().TypedTensorOperation(
          args, instruction));
      emit::SetInstructionId(0, instruction);
      context.instruction_groups().Add(0, {{r, c}, 0}, instruction);
    }
  }
  context.instruction_groups().replicate = true;
  FlushInstructionGroups(context);
  return absl::OkStatus();
}

// The output walk of a wide-memory pooling: z by the lane count within
// blocks of `block` channels, the blocks' "zz" loop directly outside y. The
// signal falls on the loop the input movement waits at (the blocks, or the
// output rows in the window mode), so each signal frees one pass of the
// movement's wide buffer.
tiles::LoopNest PoolingOutputLoops(const model::MemoryBuffer& output,
                                   int32_t lanes, int32_t block,
                                   int32_t attribute) {
  tiles::MarkingSplitLoopNest nest;
  tiles::InitWithZBlocks(nest, output, lanes * output.element_bytes, block,
                         /*position=*/2);
  nest.ClearAttribute(tiles::kSyncProduceKind);
  nest.MarkPosition(nest.FindAttributeLoop(attribute).value_or(nest.size()),
                    tiles::kSyncProduceKind);
  return nest;
}

// How far past the progress counter a relocation send on the tile first
// waits. The output walk signals once per z block of each batch (once per
// output row of each block in the window mode), the blocks outside the rows
// and inside the batches, while a send walks the z blocks alone over every
// batch and row: its wait for block j must come past all the signals of
// the earlier rounds, so it starts at the first signal of the last one.
int32_t FirstRelocationWait(const tiles::LoopNest& write) {
  const int64_t signals = write.IterationsFromAttribute10();
  const std::optional<int> blocks_loop =
      write.FindAttributeLoop(tiles::kPosition3Kind);
  const int64_t blocks =
      blocks_loop.has_value() ? write.TripCount(*blocks_loop) : 1;
  KORVEX_CHECK(signals >= blocks && blocks >= 1);
  return static_cast<int32_t>(signals - blocks + 1);
}

// The divisors' walk, one row of the filter buffer per position. The
// pooling's read addresses narrow memory in bytes, as its other streams do.
tiles::LoopNest FilterLoops(const model::MemoryBuffer& filter) {
  tiles::LoopNest nest;
  tiles::InitWithAttribute17(nest, filter);
  return nest;
}

absl::Status GenerateWideMemoryPoolingCode(ModelCodeGenerator& context,
                                           const PoolingLayer& layer,
                                           const LayerTileInfo& tiles) {
  const int32_t mode = layer.mode();
  const bool divisors = mode == kAverage && !FullWindowAverage(layer);
  if (divisors) {
    for (const std::vector<TileInfo>& row : tiles.rows) {
      for (const TileInfo& tile : row) {
        if (HoldsOutput(tile)) FillFilterMultiplierRuns(context, layer, tile);
      }
    }
    FlushInstructionGroups(context);
  }
  const int32_t block = tiles::ZBlockCount(layer, context.compile_target());
  KORVEX_CHECK(block > 0);
  const int32_t z_blocks = static_cast<int32_t>(model::CeilDivide<int64_t>(
      model::RangeSize(layer.output_region().z), block));
  const absl::StatusOr<tiles::SyncFlagDelta> wide_inputs =
      EmitNarrowToWideTransfers(context, layer, tiles);
  if (!wide_inputs.ok()) return CompilerInternalError();
  const int32_t input_mode = MovementMode(context, layer);
  std::vector<tiles::SyncFlagRef> references;
  if (input_mode != 0) {
    tiles::SyncFlagRef input;
    input.flag = kWideInputCounter;
    input.delta = 1;
    input.count = 1;
    input.loop_attribute = tiles::kPosition3Kind;
    references.push_back(input);
  } else if (!EmitFence(context, 0, 0, 0, 0, false, true).ok()) {
    return CompilerInternalError();
  }
  const int32_t attribute =
      input_mode == 1 ? tiles::kPosition5Kind : tiles::kPosition3Kind;

  const auto& chip = context.config().tile_config();
  const int32_t h0 = chip.cells_per_tile();
  const int32_t cell_bytes = chip.wide_memory_bytes_per_cell();
  std::vector<std::vector<int32_t>> first_waits(tiles.rows.size());
  for (int32_t r = 0; r < static_cast<int32_t>(tiles.rows.size()); ++r) {
    for (int32_t c = 0; c < static_cast<int32_t>(tiles.rows[r].size()); ++c) {
      const TileInfo& tile = tiles.rows[r][c];
      if (!HoldsOutput(tile)) continue;
      const model::TensorBox& box = tile.output_buffer.slice().box;
      const int32_t w = static_cast<int32_t>(model::Extent(box.z));
      const int32_t h = std::min(h0, w);
      tiles::LoopNest sums;
      sums.address_mode = 3;
      tiles::AddInnerOuterLoops(
          sums, cell_bytes, KernelX(layer) * KernelY(layer),
          static_cast<int32_t>(model::CeilDivide<int64_t>(w, h) *
                               model::Extent(box.x) * model::Extent(box.y) *
                               model::Extent(box.batch)));
      sums.output_flag = true;
      sums.output_mode = kWriteOutputMode;
      const tiles::LoopNest write = PoolingOutputLoops(
          tile.output_buffer, context.lane_count(), h, attribute);
      first_waits[r].resize(tiles.rows[r].size(), 1);
      first_waits[r][c] = FirstRelocationWait(write);
      std::optional<tiles::LoopNest> filter;
      if (divisors) {
        filter = FilterLoops(
            NarrowBuffer(tile, NarrowMemoryBufferKind::kFilterMultiplier));
      }
      const std::vector<tiles::SyncFlagAccess> waits =
          context.sync_flags().Values(references, {r, c, 0}, true);
      KORVEX_CHECK(!tile.input_buffers.empty());
      isa::InstructionProto instruction;
      KORVEX_RETURN_IF_ERROR(context.instruction_emitter().WmPooling(
          layer, mode, tile.input_buffers.front(),
          filter.has_value() ? &*filter : nullptr,
          WideBuffer(tile, WideMemoryBufferKind::kPoolingInput), sums,
          tile.output_buffer, write, input_mode, waits, instruction));
      emit::SetInstructionId(0, instruction);
      context.instruction_groups().Add(0, {{r, c}, 0}, instruction);
    }
  }
  context.sync_flags().Advance(kOutputCounter, z_blocks);
  // The moves signal once per pass of their signalling loop, batches and
  // windows included, and only where a tile moved anything: counting Z on
  // every tile would let a later wait on the counter (a ring send waiting
  // for its staging fill) pass early or never.
  context.sync_flags().Apply(*wide_inputs);
  FlushInstructionGroups(context);
  if (input_mode != 0 && !EmitWaitUnitsFence(context, /*clearing=*/true).ok()) {
    return CompilerInternalError();
  }
  const RelocationSyncHook waits =
      [&context, &tiles, &first_waits](
          const TileCoord& tile, std::vector<tiles::SyncFlagAccess>& out) {
        const size_t r = static_cast<size_t>(tile.first);
        const size_t c = static_cast<size_t>(tile.second);
        const int32_t first =
            c < first_waits.at(r).size() ? first_waits[r][c] : 1;
        for (const tiles::SyncFlagAccess& wait : WorkItemProgressWaits(
                 context.sync_flags(), tiles.rows.at(r).at(c), first)) {
          out.push_back(wait);
        }
      };
  KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(
      RelocateConcatenationInput(context, layer, tiles, waits, block)));
  context.sync_flags().Advance(kProgressCounter, z_blocks);
  return OkOrInternalError(EmitFullFence(context, false).ok());
}

}  // namespace

absl::Status CheckPoolingSupported(const ModelCodeGenerator& context,
                                   const PoolingLayer& layer) {
  const int32_t mode = layer.mode();
  if (mode == 4 || mode == 5) {
    return absl::UnimplementedError("Unsupported pool type.");
  }
  if (InputDataType(layer) == kFloat32) {
    if (!context.config().tile_config().partial_sum_addition_supported()) {
      return absl::UnimplementedError(
          "FP32 inputs pooling is only enabled for the HW config that "
          "supports partial sum additions.");
    }
    const model::Region& input = layer.InputShape(0);
    if (KernelX(layer) != model::RangeSize(input.x) ||
        KernelY(layer) != model::RangeSize(input.y)) {
      return absl::UnimplementedError(
          "FP32 inputs pooling is only supported when kx == x and ky == y");
    }
    return absl::OkStatus();
  }
  if (!context.config().tile_config().tensor_op_option_112() && mode == kSum &&
      PaddingType(layer) != model::VALID) {
    return absl::UnimplementedError(
        "Padding for sum pooling is unimplemented.");
  }
  return absl::OkStatus();
}

bool CoversPooling(const ModelCodeGenerator& context, const Layer& layer) {
  if (layer.kind() != layer_kind::kPooling) return false;
  // A pooling its generator refuses stays on the CPU with the model's other
  // unbuilt layers, rather than failing the compile once generation starts.
  if (!CheckPoolingSupported(context, AsPooling(layer)).ok()) return false;
  return InputDataType(layer) == kFloat32 ||
         !context.config().tile_config().tensor_op_option_112() ||
         TensorPoolingCovers(AsPooling(layer));
}

absl::Status GeneratePoolingCode(ModelCodeGenerator& context,
                                 const Layer& layer,
                                 const LayerTileInfo& tiles) {
  const PoolingLayer& pooling = AsPooling(layer);
  KORVEX_RETURN_IF_ERROR(CheckPoolingSupported(context, pooling));
  if (InputDataType(layer) == kFloat32) {
    return GenerateFloatGlobalPoolingCode(context, layer, tiles);
  }
  if (context.config().tile_config().tensor_op_option_112()) {
    return GenerateTensorPoolingCode(context, pooling, tiles);
  }
  return GenerateWideMemoryPoolingCode(context, pooling, tiles);
}

std::vector<DivisorRun> DivisorRuns(const PoolingLayer& layer,
                                    const model::TensorBox& output) {
  std::vector<DivisorRun> runs;
  DivisorRun run;
  for (int32_t y = output.y.first; y <= output.y.last; ++y) {
    for (int32_t x = output.x.first; x <= output.x.last; ++x) {
      const uint32_t value = layer.PositionTableValue(y, x);
      if (run.count > 0 && value != run.value) {
        runs.push_back(run);
        run = {run.first + run.count, 0, value};
      }
      run.value = value;
      ++run.count;
    }
  }
  if (run.count > 0) runs.push_back(run);
  return runs;
}

int32_t FillFilterMultiplierRuns(ModelCodeGenerator& context,
                                 const PoolingLayer& layer,
                                 const TileInfo& tile) {
  const model::MemoryBuffer& filter =
      NarrowBuffer(tile, NarrowMemoryBufferKind::kFilterMultiplier);
  const std::vector<DivisorRun> runs =
      DivisorRuns(layer, tile.output_buffer.slice().box);
  int32_t positions = 0;
  int32_t fills = 0;
  for (const DivisorRun& run : runs) {
    model::MemoryBuffer part = filter;
    part.SetRange(1, {run.first, run.first + run.count - 1});
    tiles::LoopNest nest;
    tiles::InitNestByRow(nest, part);
    tiles::AddLoopsFromBuffer(nest, part, 1);
    std::array<uint8_t, 4> word;
    std::memcpy(word.data(), &run.value, word.size());
    isa::InstructionProto instruction;
    const absl::Status filled = context.instruction_emitter().ForwardOrMesh(
        "", kImmediateDirection, nest, instruction, word, {});
    if (!filled.ok()) Fatal(std::string(filled.message()));
    context.instruction_groups().Add(fills, {{tile.y, tile.x}, 0}, instruction);
    ++fills;
    positions += run.count;
  }
  KORVEX_CHECK(positions == filter.RequiredRows());
  return fills;
}

}  // namespace korvex::codegen
