/*
 * Seeds each tile's wide partial sums with minus infinity in two hops: mesh writes put one 4-byte
 * word into the tile's narrow start buffer, and a narrow-to-wide move repeats that word over the
 * wide buffer. Sync counters chain the hops, since each move waits for the write's signal and then
 * raises a counter of its own. The writes go straight into the current program, while the moves
 * are queued in an instruction group and so must be flushed after this returns.
 */
#include "codegen/layers/pooling/max_partial_sum_start.h"

#include <vector>

#include "absl/strings/str_cat.h"
#include "codegen/core/work_item_sync.h"
#include "codegen/subgen/tile_callbacks.h"
#include "emit/bandwidth_mode_selector.h"
#include "emit/instruction_list.h"
#include "loops/builders/layer_loop_builders.h"
#include "loops/builders/row_transfer_builders.h"
#include "loops/builders/split_builders.h"
#include "model/layers/layer_data_types.h"
#include "model/numeric/float_bits.h"
#include "program/forward_transfers.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

// The mesh writes of the fill come from no neighbour.
constexpr int32_t kFillDirection = 0;
// The counters the fill's writes and the moves signal.
constexpr int32_t kFillWrittenCounter = 5;
constexpr int32_t kWideStartCounter = 13;
// The kind that marks a nest itself, where a wait outside all its loops
// attaches; the copy nests carry no position marks of their own.
constexpr int32_t kOutsideAllLoops = tiles::kPosition7Kind;

int32_t ExtentOf(const model::Interval& interval) {
  return static_cast<int32_t>(model::Extent(interval));
}

// The bytes a parameter-shaped buffer's data takes, in the units its rows
// count: z_in blocks of the row layout times its cells, cell bytes, and
// the y, x, batch, copy and z_out extents.
int32_t SliceRows(const model::TensorMemoryBuffer& buffer) {
  // An incomplete layout counts as zero, which the caller's divisibility check accepts and turns
  // into zero repeats.
  if (!buffer.LayoutIsComplete()) return 0;
  const model::ParameterTensorLayout& layout = buffer.layout;
  // Rounds up so that a partly used last cell is filled too: 3 z_in elements at 2 per cell give (3
  // + 2 - 1) / 2 = 2 blocks, the same as 4 elements.
  const int32_t z_in_blocks = (ExtentOf(layout.tensor.box.z) +
                               ExtentOf(layout.tensor.row.z_in_per_cell) - 1) /
                              ExtentOf(layout.tensor.row.z_in_per_cell);
  // The z_out extent is the tensor box's batch interval, not the memory layout's batch; the buffer
  // extent counts the copies, so both halves of double-buffered sums are included.
  return z_in_blocks * layout.tensor.row.cells_per_z_out * buffer.line_bytes *
         ExtentOf(layout.memory.y) * ExtentOf(layout.memory.x) *
         ExtentOf(layout.memory.batch) * ExtentOf(layout.memory.buffer) *
         ExtentOf(layout.tensor.box.batch);
}

}  // namespace

// Infinity is all exponent bits set over a zero significand: 8 exponent bits for bfloat16 (0xFF)
// and 5 for half (0x1F), with the sign bit 1 in front.
uint32_t MinusInfinityWord(int32_t data_type) {
  switch (data_type) {
    case 3:
      return model::BFloat16FromParts({1, 0xFF, 0});
    case 4:
      return model::HalfFromParts({1, 0x1F, 0});
    default:
      Fatal(absl::StrCat("No 16-bit minus infinity for data type ", data_type));
  }
}

absl::Status InitMaxPoolPartialSums(ModelCodeGenerator& context,
                                    const Layer& layer,
                                    const LayerTileInfo& tiles,
                                    tiles::SyncFlagDelta& delta) {
  const uint32_t word = MinusInfinityWord(LayerInputDataType(layer, 0));
  // Low byte first: 0xFF80 becomes 80 FF 00 00, which keeps the value in the low half of the word.
  const std::vector<uint8_t> bytes = {static_cast<uint8_t>(word),
                                      static_cast<uint8_t>(word >> 8), 0, 0};
  KORVEX_ASSIGN_OR_RETURN(
      const tiles::SyncFlagDelta written,
      program::EmitForwardTransfers(
          *context.mesh_code_generator(), kFillDirection, bytes,
          [&tiles](const tiles::TileCoord& tile) {
            return NarrowBuffer(
                tiles.rows.at(tile.first).at(tile.second),
                NarrowMemoryBufferKind::kMaxPoolPartialSumErrata);
          },
          tiles::kOutsideLoopPosition, context.current_program()));
  delta.Add(written);

  const auto& chip = context.config().tile_config();
  // The lane count is tested first because it is the divisor here and in the row count below.
  KORVEX_CHECK(context.lane_count() > 0 &&
               chip.narrow_transfer_bytes() % context.lane_count() == 0);
  emit::BandwidthModeSelector route;
  route.normal_rows = chip.narrow_transfer_bytes() / context.lane_count();
  route.high_bandwidth_rows = chip.narrow_wide_parallelism();
  route.enabled = false;
  for (const std::vector<TileInfo>& row : tiles.rows) {
    for (const TileInfo& tile : row) {
      const model::MemoryBuffer& start =
          NarrowBuffer(tile, NarrowMemoryBufferKind::kMaxPoolPartialSumErrata);
      const model::TensorMemoryBuffer& sums =
          WideBuffer(tile, WideMemoryBufferKind::kPartialSum);
      tiles::LoopNest destination;
      tiles::InitNestByRow(destination, sums);
      tiles::AddRowLoop(destination, sums);
      // Any mark the builders left has to go before the new one is set; at the nest's size the
      // signal lies outside all loops and comes once, after the whole buffer is filled.
      destination.ClearAttribute(tiles::kSyncProduceKind);
      destination.MarkPosition(destination.size(), tiles::kSyncProduceKind);

      const int32_t rows = SliceRows(sums);
      const int32_t fill_bytes =
          static_cast<int32_t>(model::Volume(start.slice().box)) *
          start.element_bytes;
      // The word must fit a whole number of times: 32 units with a 4-byte word make 8 copies. The
      // first test also keeps the remainder from dividing by zero.
      KORVEX_CHECK(fill_bytes > 0 && rows % fill_bytes == 0);
      tiles::LoopNest source = tiles::InitForRepeatedCopy(
          start, route.RowsFor(start), sums, rows / fill_bytes);
      // The wait finds its place by this mark, so a loop already carrying it would make the
      // position ambiguous.
      KORVEX_CHECK(!source.FindAttributeLoop(kOutsideAllLoops).has_value());
      source.MarkPosition(source.size(), kOutsideAllLoops);

      // The fill's increment is so far only in the delta, not in the live flags, so the wait asks
      // for one more than the current value: a counter at 0 is awaited at 1.
      const tiles::SyncFlagAccess filled =
          TileFlagWait(context.sync_flags(), kFillWrittenCounter, tile.y,
                       tile.x, std::nullopt, 1, kOutsideAllLoops);
      isa::InstructionProto move;
      KORVEX_RETURN_IF_ERROR(context.instruction_emitter().NarrowToWide(
          "", source, std::nullopt, destination, {&filled, 1}, {}, 0, move));
      emit::SetInstructionId(1, move);
      context.instruction_groups().Add(0, {{tile.y, tile.x}, 0}, move);
      // The amount is read from the nest's own signal position, so the counter and the signals
      // stay in step if that mark is moved.
      delta.AddOnTiles(
          context.parallelism(), kWideStartCounter, tile.y, tile.x, 0,
          static_cast<int32_t>(destination.IterationsFromAttribute10()));
    }
  }
  return absl::OkStatus();
}

}  // namespace korvex::codegen
