/*
 * Plans, tile by tile, how a source tile's ring object reaches its consumers and how a target
 * detours through wide memory and back. The constructor builds one index over the tensor graph,
 * and the const methods query it, so they have no order of calls among themselves. For target
 * moves, control follows the graph from the source tile's move to its ring object, to each
 * consumer, and on through the two staging moves where the target is read again. Those two moves
 * wait on each other's path flags. Target graphs of an unexpected shape stop in a check instead of
 * returning an error status.
 */
#include "codegen/movement/scatter_move_planner.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "support/check.h"
#include "tiles/relayout/move_path.h"

namespace korvex::codegen {
namespace {

using tiles::TensorGraphObject;
using tiles::TensorTraversalLoops;

tiles::TileLoopNest NestWithTraversal(const ChipConfig& config,
                                      const TensorTraversalLoops& loops) {
  tiles::TileLoopNest nest;
  tiles::InitWithTraversal(nest, config, loops);
  return nest;
}

// The iterations from the "produce" loop up to the "fifo entry" loop,
// which must exist.
int32_t StagingRepeat(const TensorTraversalLoops& loops) {
  // The lookup only guards the count below: a nest without a fifo entry loop stops here.
  const std::optional<int> entry =
      loops.FindLoopWithAttribute(tiles::kFifoEntrySlot);
  KORVEX_CHECK(entry.has_value());
  return ProduceToFifoEntryCount(loops);
}

}  // namespace

// A null graph is fatal in the initializer of tensor_graph_, which is declared before index_, so
// the check runs before the index is built over the graph.
TensorGraphScatterPlanner::TensorGraphScatterPlanner(
    const ChipConfig* config, const Parallelism* parallelism,
    const tiles::TensorGraph* tensor_graph)
    : MovePlannerBase(config, parallelism),
      tensor_graph_(CheckNotNull(tensor_graph, "tensor_graph")),
      index_(tensor_graph) {}

bool TensorGraphScatterPlanner::IsSourceTile(const TileCoord& tile) const {
  return index_.HasSourceOn(tile);
}

bool TensorGraphScatterPlanner::IsTargetTile(const TileCoord& tile) const {
  return index_.HasTargetOn(tile);
}

absl::StatusOr<TileMove> TensorGraphScatterPlanner::MakeSourceMove(
    const TileCoord& tile) const {
  return GraphSourceMove(config(), index_, tile);
}

// The variant passed to MakeMovePath comes from the chip's tile options, so the same node can have
// a tile flag on one chip and none on another.
int32_t TensorGraphScatterPlanner::PathFlag(int32_t node) const {
  const isa::SyncFlagUpdateProto path =
      tiles::MakeMovePath(tensor_graph_->NodeById(node),
                          config().tile_config().narrow_to_narrow_variant());
  return path.has_tile_flag() ? static_cast<int32_t>(path.tile_flag()) : -1;
}

std::vector<ReaderSyncUpdate> TensorGraphScatterPlanner::NarrowToWideSyncs(
    int32_t to_wide, int32_t to_narrow) const {
  const TensorTraversalLoops& writer = index_.WriterLoops(to_wide);
  // Only traversal class 2 makes the write into wide memory wait; for other classes the list is
  // empty and the move carries no reader sync.
  if (TraversalClassOfLoop(writer) != 2) return {};
  const int32_t repeat = StagingRepeat(writer);
  ReaderSyncUpdate update;
  // The write waits on the flag of the move that empties the staging, not on its own. With a
  // staging repeat of 4 the update has offset -4 and step 4, one repeat behind.
  update.flag = PathFlag(to_narrow);
  update.unit = index_.DestinationOf(to_wide).location.tile_unit;
  update.offset = -repeat;
  update.step = repeat;
  update.traversal_class = 2;
  return {update};
}

std::vector<ReaderSyncUpdate> TensorGraphScatterPlanner::WideToNarrowSyncs(
    int32_t to_wide, int32_t to_narrow) const {
  const int32_t traversal_class =
      TraversalClassOfLoop(index_.ReaderLoops(to_narrow));
  // Class 0 needs no wait. Class 2 counts in staging repeats taken from the wide writer's loops,
  // and other classes count single steps: a repeat of 4 gives offset 4 and step 4, while class 1
  // gives 1 and 1.
  if (traversal_class == 0) return {};
  const int32_t repeat =
      traversal_class == 2 ? StagingRepeat(index_.WriterLoops(to_wide)) : 1;
  ReaderSyncUpdate update;
  // The mirror of NarrowToWideSyncs: the read waits on the flag of the move that fills the
  // staging, with a positive offset, so it stays behind the data. The unit is still that of the
  // wide object, the destination of to_wide.
  update.flag = PathFlag(to_wide);
  update.unit = index_.DestinationOf(to_wide).location.tile_unit;
  update.offset = repeat;
  update.step = repeat;
  update.traversal_class = traversal_class;
  return {update};
}

absl::StatusOr<std::vector<ScatterTargetMove>>
TensorGraphScatterPlanner::MakeTargetMoves(const TileCoord& tile) const {
  const int32_t move = index_.SourceReaderMove(tile);
  std::vector<ScatterTargetMove> records;
  for (int32_t consumer : index_.Readers(index_.DestinationOf(move).id())) {
    const TensorGraphObject& target = index_.DestinationOf(consumer);
    KORVEX_CHECK(target.location.memory_type == tiles::kNarrowMemoryType);
    const TileCoord at = index_.TileOf(target);
    const std::string tile_name = TileName(at);
    ScatterTargetMove record;
    record.target_move =
        TileMove{absl::StrCat("::to_", tile_name,
                              "::", tensor_graph_->NodeById(consumer).Name()),
                 at,
                 NarrowRowNest(config(), index_.WriterLoops(consumer)),
                 {}};
    record.destination_allocation_id = target.allocation_id;

    // A target nobody reads ends here and its staging stays unset. A target that is read must have
    // exactly one reader, the move to wide memory.
    const std::vector<int32_t>& readers = index_.Readers(target.id());
    if (!readers.empty()) {
      KORVEX_CHECK(readers.size() == 1);
      const int32_t to_wide = readers.front();
      KORVEX_CHECK(tensor_graph_->NodeById(to_wide).IsMove());
      const TensorGraphObject& wide = index_.DestinationOf(to_wide);
      const std::vector<int32_t>& wide_readers = index_.Readers(wide.id());
      KORVEX_CHECK(!wide_readers.empty());
      // The first reader of the wide object is taken as the move back to narrow memory, so the
      // order of the index's readers matters here.
      const int32_t to_narrow = wide_readers.front();
      KORVEX_CHECK(tensor_graph_->NodeById(to_narrow).IsMove());

      const std::string to_wide_name =
          absl::StrCat("::narrow_to_wide_", tile_name,
                       "::", tensor_graph_->NodeById(to_wide).Name());
      const std::string to_narrow_name =
          absl::StrCat("::wide_to_narrow_", tile_name,
                       "::", tensor_graph_->NodeById(to_narrow).Name());
      // Each staging move appears twice under one name, as source and as destination. The narrow
      // ends use row nests and carry no syncs; the wide ends use the full traversal and carry the
      // waits. Reader loops describe a source, writer loops a destination.
      record.staging = WideStaging{
          wide.location.tile_unit,
          TileMove{to_wide_name,
                   at,
                   NarrowRowNest(config(), index_.ReaderLoops(to_wide)),
                   {}},
          StagedTileMove{
              to_wide_name, at,
              NestWithTraversal(config(), index_.WriterLoops(to_wide)),
              NarrowToWideSyncs(to_wide, to_narrow)},
          StagedTileMove{
              to_narrow_name, at,
              NestWithTraversal(config(), index_.ReaderLoops(to_narrow)),
              WideToNarrowSyncs(to_wide, to_narrow)},
          TileMove{to_narrow_name,
                   at,
                   NarrowRowNest(config(), index_.WriterLoops(to_narrow)),
                   {}}};
    }
    records.push_back(std::move(record));
  }
  return records;
}

absl::StatusOr<std::unique_ptr<TensorGraphScatterPlanner>>
CreateTensorGraphScatterPlanner(const ChipConfig* config,
                                const Parallelism* parallelism,
                                const tiles::TensorGraph* tensor_graph) {
  return std::make_unique<TensorGraphScatterPlanner>(config, parallelism,
                                                     tensor_graph);
}

}  // namespace korvex::codegen
