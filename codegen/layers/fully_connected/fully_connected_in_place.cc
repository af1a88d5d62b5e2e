/*
 * Builds one tensor operation per tile that holds output, reading weights and operand values from
 * the rows where they were cached. For each such tile the generator splits the cached region into
 * blocks, lays an operand-row buffer and a matrix buffer over it, builds the blocked compute
 * loops, queues the scale/bias load and emits the operation. Load and operation pace each other
 * through two counters tracked in the context's sync flags, so a tile's waits are built before its
 * counters advance. The queued loads are flushed together once the last tile is done. The coverage
 * query tests beforehand most of what the generator otherwise treats as fatal or as an error.
 */
#include "codegen/layers/fully_connected/fully_connected_in_place.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "codegen/core/instruction_group_flush.h"
#include "codegen/core/parameter_caching.h"
#include "codegen/layers/fully_connected/fully_connected_operation.h"
#include "codegen/layers/fully_connected/fully_connected_tile_code.h"
#include "codegen/layers/fully_connected/fully_connected_tile_plan.h"
#include "codegen/layers/parameters/parameter_loading.h"
#include "codegen/layers/parameters/work_item_parameters.h"
#include "emit/instruction_emitter.h"
#include "emit/instruction_list.h"
#include "loops/builders/layer_loop_builders.h"
#include "loops/builders/split_builders.h"
#include "loops/compute/compute_loops.h"
#include "loops/nests/traversal_regions.h"
#include "model/graph/domain_queries.h"
#include "model/graph/layer_size_queries.h"
#include "model/layers/layer_data_types.h"
#include "model/shapes/index_range.h"
#include "model/shapes/tensor_layout.h"
#include "program/memory_buffer_initializers.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

// Each scale/bias load waits on this counter, and its tracked value grows by the block count once
// a tile's operation is emitted.
constexpr int32_t kProgressCounter = 0;
// The operation waits on this counter before it uses a block's scale and bias.
constexpr int32_t kScaleBiasCounter = 12;
// The loop the scale/bias waits attach at.
constexpr int32_t kScaleBiasAttribute = tiles::kPosition3Kind;

// Rounds up, for a non-negative `a` and a positive `b`. The sum is formed in 64 bits and only the
// quotient is narrowed: 100 over 32 gives 131 / 32 = 4.
int32_t CeilDiv(int64_t a, int64_t b) {
  return static_cast<int32_t>((a + b - 1) / b);
}

// Moves the tracked value of one tile's counter forward, wrapping at the mask: with a mask of 15,
// 14 + 3 is stored as 1. The addition is cut to unsigned before masking, so later waits are built
// from a value within the counter's range.
void AddMasked(tiles::SyncFlags& flags, int32_t counter, int32_t row,
               int32_t column, int64_t amount) {
  int32_t& value = flags.mutable_tile_counters().At(counter, row, column, 0);
  value = static_cast<int32_t>(static_cast<uint32_t>(value + amount) &
                               flags.tile_mask());
}

// The parameter matrix of a tile: `zo` output channels of `z_in` inputs,
// `per_row` of them side by side in a row of cells, each cell holding
// `per_cell` inputs; one copy, no double buffer.
model::TensorMemoryBuffer ParameterMatrix(const ModelCodeGenerator& context,
                                          const Layer& layer, int32_t z_in,
                                          int32_t zo, int32_t per_row,
                                          int32_t per_cell) {
  // The same extents are described twice, as memory ranges and as the tensor's box, and the two
  // must agree. All ranges are inclusive, hence the "- 1" on each size.
  model::ParameterTensorLayout layout;
  layout.memory.z_in = {0, z_in - 1};
  layout.memory.x = layout.memory.y = {0, 0};
  layout.memory.z_out = {0, zo - 1};
  layout.memory.batch = layout.memory.buffer = {0, 0};
  layout.tensor.row.z_out = {0, per_row - 1};
  layout.tensor.row.z_in_per_cell = {0, per_cell - 1};
  layout.tensor.row.cells_per_z_out = 1;
  layout.tensor.box.z = layout.memory.z_in;
  layout.tensor.box.x = layout.memory.x;
  layout.tensor.box.y = layout.memory.y;
  // A weight matrix has no batch of its own, so the output channels take the box's batch axis.
  layout.tensor.box.batch = layout.memory.z_out;
  layout.tensor.box.thread = {0, 0};
  return model::TensorMemoryBuffer(context.wide_row_units(),
                                   LayerParameterDataType(layer),
                                   context.unit_width(), layout);
}

// Null when there is no caching info and also when the lookup fails, so the coverage query can
// decline the layer instead of failing. A region that is found may still not be in place; the
// caller has to test that.
const executable::TileCachingRegion* InPlaceRegion(
    const ModelCodeGenerator& context, const Layer& layer,
    const TileInfo& tile) {
  const executable::ParameterCachingInfo* info =
      context.parameter_caching_info();
  if (info == nullptr) return nullptr;
  const absl::StatusOr<const executable::TileCachingRegion*> region =
      info->TileRegion(layer, {tile.y, tile.x});
  return region.ok() ? *region : nullptr;
}

}  // namespace

// Besides the caching itself, this tests what the generator reads without asking: the parameter
// layout and the first tile's input buffer. Tiles without output are skipped, so they need no
// region, while a single computing tile without an in-place region rules out the whole layer.
bool CoversInPlaceFullyConnected(const ModelCodeGenerator& context,
                                 const Layer& layer,
                                 const LayerTileInfo& tiles) {
  if (layer.inputs().size() != 1 ||
      context.config().interconnect().mesh_enabled() ||
      !HasParameterCachingEntry(context, layer) ||
      !context.compile_target().Record(layer).parameter_layout.has_value() ||
      tiles.rows.empty() || tiles.rows.front().empty() ||
      tiles.rows.front().front().input_buffers.empty()) {
    return false;
  }
  for (const auto& row : tiles.rows) {
    for (const TileInfo& tile : row) {
      if (!HoldsData(tile.output_buffer)) continue;
      const executable::TileCachingRegion* region =
          InPlaceRegion(context, layer, tile);
      if (region == nullptr || !region->in_place) return false;
    }
  }
  return true;
}

// Needs the parameter layout and an input buffer on the first tile; either one missing is fatal.
// Every size below is derived from the tile's region and output slice and then checked against the
// other, so a caching layout that disagrees with the tiling stops here instead of reading wrong
// rows.
absl::Status GenerateInPlaceFullyConnectedCode(ModelCodeGenerator& context,
                                               const Layer& layer,
                                               const LayerTileInfo& tiles,
                                               bool allow_merged_wait) {
  const auto& layout = context.compile_target().Record(layer).parameter_layout;
  KORVEX_CHECK(layout.has_value());
  const int32_t block = layout->z_out_block.z_out_elements;
  const int32_t operands = ParameterOperandCount(layer);
  const int32_t cell_bytes = context.unit_width();
  // The cells side by side in one wide row, which is also the most output channels a row of the
  // matrix can hold.
  const int32_t cells = context.wide_row_units() / cell_bytes;
  const int32_t parameter_bytes = LayerParameterElementBytes(layer);
  const int32_t z_in =
      static_cast<int32_t>(model::RangeSize(layer.InputShape(0).z));

  // The first tile's input buffer serves every tile's operation, so the input must lie at the same
  // place on all computing tiles.
  const TileInfo& first = tiles.rows.at(0).at(0);
  KORVEX_CHECK(!first.input_buffers.empty());
  model::MemoryBuffer input = first.input_buffers.front();
  // The slice is widened from the first tile's piece to all that is allocated, cut to the layer's
  // input shape, because each output channel needs the whole input depth.
  input.SetSlice(model::ClampBoxToLayer(
      layer.layer_proto(), layer.InputShape(0), input.allocated()));

  tiles::SyncFlags& flags = context.sync_flags();
  for (const auto& row : tiles.rows) {
    for (const TileInfo& tile : row) {
      if (!HoldsData(tile.output_buffer)) continue;
      const emit::TileCoord position{tile.y, tile.x};
      const executable::TileCachingRegion& region =
          CachedTileRegion(context, layer, {tile.y, tile.x});
      if (!region.in_place) {
        return absl::InternalError("Memory region must be in-place-use.");
      }
      // The region: every block's operand rows first, then the rows of
      // the parameter matrix.
      const int32_t rows_per_z =
          CeilDiv(int64_t{z_in} * parameter_bytes, cell_bytes);
      // The row range is inclusive. With 100 one-byte inputs and 32-byte cells a block has 4
      // matrix rows; with 2 operand rows it takes 6, so a region of 12 rows holds 2 blocks.
      const int32_t region_rows = region.rows.last - region.rows.first + 1;
      KORVEX_CHECK(region_rows % (operands + rows_per_z) == 0);
      const int32_t blocks = region_rows / (operands + rows_per_z);
      // The output must ask for the same number of blocks as the region holds: 40 channels at 32
      // cells a row make 2.
      const int64_t z_extent = model::Extent(tile.output_buffer.slice().box.z);
      KORVEX_CHECK(blocks == CeilDiv(z_extent, cells));

      // Stays an empty buffer when the layer has no parameter operands; the load further down is
      // then left out.
      model::TensorMemoryBuffer operand_rows(0, 0, 0,
                                             model::ParameterTensorLayout());
      if (operands > 0) {
        program::InitLayoutMemoryBuffer(context.memory_geometry(),
                                        region.rows.first, blocks * operands,
                                        operand_rows);
      }
      const int32_t element_bytes = tile.output_buffer.element_bytes;
      // Output bytes are rounded up to whole cells, and the matrix is sized for the padded
      // channels: 40 one-byte channels in 32-byte cells become 64.
      const int64_t aligned =
          (z_extent * element_bytes + cell_bytes - 1) / cell_bytes * cell_bytes;
      KORVEX_CHECK(aligned % element_bytes == 0);
      const int32_t zo = static_cast<int32_t>(aligned / element_bytes);
      // A tile with fewer channels than a row has cells fills only part of the row.
      const int32_t per_row = std::min(cells, zo);
      KORVEX_CHECK(cell_bytes % parameter_bytes == 0);
      model::TensorMemoryBuffer matrix = ParameterMatrix(
          context, layer, z_in, zo, per_row, cell_bytes / parameter_bytes);
      // The matrix starts right behind the operand rows of all blocks. With 2 blocks of 2 operand
      // rows, a region starting at row 10 and 32-byte cells, that is row 14, byte 448.
      matrix.byte_address =
          (blocks * operands + region.rows.first) * cell_bytes;
      // Together with the operand rows the matrix must fill the region exactly.
      KORVEX_CHECK(matrix.RequiredRows() == rows_per_z * blocks);
      KORVEX_CHECK(matrix.LayoutIsComplete());
      tiles::TensorTraversalLoops loops =
          tiles::BuildBlockedComputeLoopsWithDummy(
              layer,
              model::MakeRegionInLayoutAtOrigin(input.slice(),
                                                input.allocated()),
              model::MakeRegionInLayoutAtOrigin(tile.output_buffer.slice(),
                                                tile.output_buffer.allocated()),
              std::min(z_in, static_cast<int32_t>(
                                 model::Extent(matrix.layout.memory.z_in))),
              block, context.config());
      if (matrix.IsDoubleBuffered()) tiles::AddDoubleBufferLoop(loops);
      if (NeedsTensorOutput(layer)) tiles::FreezePartialLoops(loops);
      // The loop over output blocks; its trip count sizes the loads and is the step of both
      // counters.
      const std::optional<int> done =
          loops.FindLoopWithAttribute(tiles::kZOutBlockSlot);
      KORVEX_CHECK(done.has_value());
      // The unit takes one scale and bias per block the operation computes,
      // and the operation signals its progress once a block.
      const int32_t trips = loops.At(*done).Trip();

      std::vector<tiles::SyncFlagAccess> waits;
      if (operands > 0 && operand_rows.LayoutIsComplete()) {
        // The scale and bias values from the operand rows into the unit.
        const ScaleBiasLoadNests nests =
            MakeScaleBiasLoadNests(context, layer, operand_rows, trips);
        // One block at a time in the unit: each load waits until the
        // operation has finished with the block before.
        const tiles::SyncFlagAccess progress =
            TileCounterWait(flags, kProgressCounter, position, std::nullopt, 0,
                            kScaleBiasAttribute);
        isa::InstructionProto instruction;
        KORVEX_RETURN_IF_ERROR(context.instruction_emitter().WideToNlu(
            "", nests.source, nests.unit, 0, {}, {progress}, instruction));
        emit::SetInstructionId(1, instruction);
        // Only queued here; the flush after the last tile issues it.
        context.instruction_groups().Add(0, {position, 0},
                                         std::move(instruction));
        // One above the current value, where the load waits for the current value itself. With
        // both counters at 5, the first load may go at once, while the operation holds until the
        // first load has raised its counter to 6.
        waits.push_back(TileCounterWait(flags, kScaleBiasCounter, position,
                                        std::nullopt, 1, kScaleBiasAttribute));
      }

      if (allow_merged_wait) {
        // The input pieces moved as one movement: before its first pass the
        // operation waits for every one of them, streamed or delivered.
        for (const int32_t counter :
             {kStreamedParameterCounter, kDeliveredParameterCounter}) {
          waits.push_back(TileCounterWait(flags, counter, position,
                                          std::nullopt, 0,
                                          tiles::kOutsideAllLoopsAttribute));
        }
      }
      KORVEX_RETURN_IF_ERROR(
          EmitFullyConnectedOperation(context, layer, loops, 1, input, matrix,
                                      tile, tile.output_buffer, waits, 0));

      // The counters advance only after this tile's waits are built. Done earlier, the load would
      // wait for progress that its own operation makes later, and neither could start.
      AddMasked(flags, kProgressCounter, tile.y, tile.x, trips);
      AddMasked(flags, kScaleBiasCounter, tile.y, tile.x, trips);
    }
  }
  // The loads were queued tile by tile, each addressing that tile's own region, so the group is
  // not to be replicated.
  context.instruction_groups().replicate = false;
  FlushInstructionGroups(context);
  RecordFullyConnectedRelayout(context, layer, block);
  return absl::OkStatus();
}

}  // namespace korvex::codegen
