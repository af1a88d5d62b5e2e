/*
 * Works out, for one tensor graph, the counter value each tile has to see before its compute nodes
 * may read their inputs. BuildInputReadyWaits follows input 0 of each compute node back to the
 * nodes writing that object, checks them with CheckWriter, and stores a target in the grid cell of
 * the tile where the input lies. Targets are relative to the counters as they stand in sync_flags,
 * which are read and not advanced here, so the writes waited for must not have been counted there
 * yet.
 */
#include "codegen/layers/convolution/input_ready_waits.h"

#include <cstdlib>

#include "absl/strings/str_cat.h"
#include "loops/nests/loop.h"
#include "support/check.h"
#include "tiles/tensor_graph/graph_dependencies.h"
#include "tiles/tensor_graph/object_helpers.h"

namespace korvex::codegen {
namespace {

bool HasSlot(const tiles::TensorTraversalLoops& loops, int index, int slot) {
  return loops.At(index).Has(slot);
}

// The writer's output slot on `object_id` produces it through its sync
// loop; anything else is fatal.
void CheckWriter(const tiles::TensorGraph& graph, int32_t writer_id,
                 int32_t object_id) {
  // The first output on the object settles the matter; falling out of the loop means the writer
  // map and the node's outputs disagree.
  const tiles::TensorGraphNode& writer = graph.NodeById(writer_id);
  for (const tiles::NodeOperand& output : writer.outputs) {
    if (output.object == nullptr || output.object->id() != object_id) continue;
    KORVEX_CHECK(tiles::IsAllocated(*output.object));
    const std::optional<int> sync =
        output.loops.FindLoopWithAttribute(tiles::kSyncSlot);
    KORVEX_CHECK(sync.has_value() &&
                 HasSlot(output.loops, *sync, tiles::kProduceSlot));
    return;
  }
  Fatal(absl::StrCat("Writer ", writer.Name(), " does not write object ",
                     object_id));
}

}  // namespace

SyncFlagAccessGrid::SyncFlagAccessGrid(int32_t rows, int32_t columns)
    : rows_(rows), columns_(columns) {
  KORVEX_CHECK(rows >= 0 && columns >= 0);
  SyncFlagAccess zero;
  zero.kind = 0;
  zero.second_value = 0;
  accesses_.assign(static_cast<size_t>(rows) * columns, zero);
}

SyncFlagAccess& SyncFlagAccessGrid::At(int32_t row, int32_t column) {
  KORVEX_CHECK(row >= 0 && row < rows_ && column >= 0 && column < columns_);
  return accesses_[static_cast<size_t>(row) * columns_ + column];
}

const SyncFlagAccess& SyncFlagAccessGrid::At(int32_t row,
                                             int32_t column) const {
  KORVEX_CHECK(row >= 0 && row < rows_ && column >= 0 && column < columns_);
  return accesses_[static_cast<size_t>(row) * columns_ + column];
}

int32_t ActivationChannelCounter(int32_t activation_channel) {
  return activation_channel == 1 ? 15 : 14;
}

std::optional<SyncFlagAccessGrid> BuildInputReadyWaits(
    const tiles::TensorGraph& graph, const ModelCodeGenerator& context,
    const tiles::SyncFlags& sync_flags, int32_t activation_channel) {
  const TileArrayConfig& chip = context.config().tile_config();
  SyncFlagAccessGrid grid(chip.tile_rows(), chip.tile_columns());
  const tiles::ObjectAccessMap writers = tiles::TensorGraphObjectWriters(graph);
  const int32_t counter = ActivationChannelCounter(activation_channel);
  bool present = false;

  for (const auto& node : graph.nodes()) {
    if (!node->IsCompute() || node->inputs.empty()) continue;
    const tiles::NodeOperand& input = node->inputs[0];
    const std::optional<int> sync =
        input.loops.FindLoopWithAttribute(tiles::kSyncSlot);
    if (!sync.has_value()) continue;
    KORVEX_CHECK(input.object != nullptr && tiles::IsAllocated(*input.object));
    KORVEX_CHECK(*sync < input.loops.size());
    const int32_t object_id = input.object->id();
    const auto listed = writers.find(object_id);
    KORVEX_CHECK(listed != writers.end());
    // A whole-object target counts each listed writer as one step of the counter, so a writer that
    // did not produce would leave the wait unmet.
    for (int32_t writer : listed->second) {
      CheckWriter(graph, writer, object_id);
    }

    // Starting values are those of a FIFO read; a whole-object read replaces both, so three
    // writers give count 3 and attribute 8.
    int64_t count = 1;
    int32_t wait_attribute = 7;
    if (HasSlot(input.loops, *sync, tiles::kZInBlockSlot)) {
      // A FIFO read: one entry at a time.
      KORVEX_CHECK(HasSlot(input.loops, *sync, tiles::kDoubleSlot));
    } else {
      // The whole object, once every writer has landed: one pass over it,
      // as the wait counts each writer once.
      KORVEX_CHECK(input.loops.TotalIterations(*sync) == 1);
      KORVEX_CHECK(!HasSlot(input.loops, *sync, tiles::kDoubleSlot));
      count = static_cast<int64_t>(listed->second.size());
      wait_attribute = 8;
    }

    // The cell is picked by where the input lies, not by the node's own placement.
    const std::optional<TileCoord>& tile = input.object->location.tile;
    KORVEX_CHECK(tile.has_value());
    KORVEX_CHECK(std::abs(count) <= int64_t{sync_flags.tile_half_mask()});
    SyncFlagAccess& access = grid.At(tile->first, tile->second);
    // A fresh record keeps fields of an earlier node's wait from showing through.
    access = SyncFlagAccess();
    access.counter = counter;
    access.kind = 1;
    // Summed in 64 bits and then masked, so the target wraps like the counter: with a mask of 255,
    // a counter at 254 and three writers give 257 & 255 = 1.
    access.first_value = static_cast<int32_t>(
        static_cast<uint64_t>(count +
                              sync_flags.tile_counters().At(
                                  counter, tile->first, tile->second, 0)) &
        sync_flags.tile_mask());
    access.second_value = 1;
    access.loop_attribute = wait_attribute;
    present = true;
  }
  // Lets the caller tell a graph without waits from a grid of zero records.
  if (!present) return std::nullopt;
  return grid;
}

}  // namespace korvex::codegen
