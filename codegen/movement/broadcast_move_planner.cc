/*
 * Plans a broadcast out of a layer's tensor graph by following its moves from source object to
 * ring object to narrow memory. The constructor indexes the graph and fixes one source order,
 * which both the merging of receives and the sync offsets rely on. The factory validates the graph
 * before it hands out a planner, and the planning methods only read what the constructor built. A
 * caller takes either the separate receives of each source tile or, once CanMergeTargetMoves has
 * returned true, one merged receive.
 */
#include "codegen/movement/broadcast_move_planner.h"

#include <algorithm>
#include <utility>

#include "absl/strings/str_cat.h"
#include "loops/nests/loop.h"
#include "support/check.h"
#include "tiles/relayout/move_path.h"

namespace korvex::codegen {
namespace {

using tiles::TensorGraphObject;
using tiles::TensorTraversalLoops;

}  // namespace

std::vector<TileCoord> BroadcastMovePlanner::SourceTiles() const {
  std::vector<TileCoord> tiles;
  for (const TileCoord& tile : tile_ids()) {
    if (IsSourceTile(tile)) tiles.push_back(tile);
  }
  return tiles;
}

// Keeps the order of tile_ids(). The merge code takes the front of this list as its one target
// tile, so the order must be the same on every call.
std::vector<TileCoord> BroadcastMovePlanner::TargetTiles() const {
  std::vector<TileCoord> tiles;
  for (const TileCoord& tile : tile_ids()) {
    if (IsTargetTile(tile)) tiles.push_back(tile);
  }
  return tiles;
}

TensorGraphBroadcastPlanner::TensorGraphBroadcastPlanner(
    const ChipConfig* config, const Parallelism* parallelism,
    const tiles::TensorGraph* tensor_graph)
    : BroadcastMovePlanner(config, parallelism),
      tensor_graph_(CheckNotNull(tensor_graph, "tensor_graph")),
      index_(tensor_graph),
      sorted_sources_(index_.source_objects()) {
  // By the first address each source's first consumer writes; a single
  // source needs no key.
  if (sorted_sources_.size() < 2) return;
  // Pairs of first written address and source id. With addresses 8, 0 and 8 for sources 5, 6 and 7
  // the order becomes 6, 5, 7, as the sort is stable and compares addresses alone.
  std::vector<std::pair<int32_t, int32_t>> keyed;
  keyed.reserve(sorted_sources_.size());
  for (int32_t source : sorted_sources_) {
    const std::vector<int32_t> consumers = index_.ConsumerMoves(source);
    // The key is read from the first consumer, and front() of an empty list would be undefined.
    KORVEX_CHECK(!consumers.empty());
    const TensorTraversalLoops& writer = index_.WriterLoops(consumers.front());
    KORVEX_CHECK(writer.size() >= 1);
    keyed.emplace_back(writer.ExtentFromLoop(writer.size() - 1).first, source);
  }
  std::stable_sort(
      keyed.begin(), keyed.end(),
      [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < keyed.size(); ++i)
    sorted_sources_[i] = keyed[i].second;
}

bool TensorGraphBroadcastPlanner::IsSourceTile(const TileCoord& tile) const {
  return index_.HasSourceOn(tile);
}

bool TensorGraphBroadcastPlanner::IsTargetTile(const TileCoord& tile) const {
  return index_.HasTargetOn(tile);
}

absl::StatusOr<TileMove> TensorGraphBroadcastPlanner::MakeSourceMove(
    const TileCoord& tile) const {
  return GraphSourceMove(config(), index_, tile);
}

absl::StatusOr<std::vector<TileMove>>
TensorGraphBroadcastPlanner::MakeTargetMoves(const TileCoord& tile) const {
  // Two hops through the graph: the tile's ring move writes a ring object, and each reader of that
  // object is a consumer move that becomes one receive, on the tile where its destination lies.
  const int32_t move = index_.SourceReaderMove(tile);
  std::vector<TileMove> moves;
  for (int32_t consumer : index_.Readers(index_.DestinationOf(move).id())) {
    const TensorGraphObject& destination = index_.DestinationOf(consumer);
    KORVEX_CHECK(destination.location.memory_type == tiles::kNarrowMemoryType);
    const TileCoord target = index_.TileOf(destination);
    const TensorTraversalLoops& writer = index_.WriterLoops(consumer);
    std::vector<ReaderSyncUpdate> syncs;
    if (!writer.LoopsWithAttribute(tiles::kSyncSlot).empty()) {
      syncs = ReaderSyncUpdates(consumer);
    }
    moves.push_back(
        TileMove{absl::StrCat("::to_", TileName(target),
                              "::", tensor_graph_->NodeById(consumer).Name()),
                 target, NarrowRowNest(config(), writer), std::move(syncs)});
  }
  return moves;
}

// CanMergeTargetMoves and MakeMergedTargetMove both fold this list from the front, so they must
// get the same moves in the same order. Fatal when no tile receives, or when no source has a
// consumer on the first target tile.
std::vector<int32_t> TensorGraphBroadcastPlanner::MergeCandidates() const {
  const std::vector<TileCoord> targets = TargetTiles();
  KORVEX_CHECK(!targets.empty());
  std::vector<int32_t> moves;
  for (int32_t source : sorted_sources_) {
    const std::vector<int32_t> at_tile =
        index_.ConsumerMovesAtTile(source, targets.front());
    moves.insert(moves.end(), at_tile.begin(), at_tile.end());
  }
  KORVEX_CHECK(!moves.empty());
  return moves;
}

bool TensorGraphBroadcastPlanner::CanMergeTargetMoves() const {
  const std::vector<TileCoord> targets = TargetTiles();
  for (const TileCoord& source : SourceTiles()) {
    if (std::find(targets.begin(), targets.end(), source) == targets.end()) {
      return false;
    }
  }
  const std::vector<int32_t> moves = MergeCandidates();
  const int32_t object = index_.DestinationOf(moves.front()).id();
  TensorTraversalLoops merged = index_.WriterLoops(moves.front());
  // Folds from left to right: each traversal must continue what has been merged so far, so one gap
  // or a second destination object ends the attempt. A single candidate passes without any
  // merging.
  for (size_t i = 1; i < moves.size(); ++i) {
    if (index_.DestinationOf(moves[i]).id() != object) return false;
    std::optional<TensorTraversalLoops> next =
        MergeAdjacentTraversals(merged, index_.WriterLoops(moves[i]));
    if (!next.has_value()) return false;
    merged = *std::move(next);
  }
  return true;
}

absl::StatusOr<TileMove> TensorGraphBroadcastPlanner::MakeMergedTargetMove(
    absl::Span<const TileCoord>, bool) const {
  const std::vector<int32_t> moves = MergeCandidates();
  TensorTraversalLoops merged = index_.WriterLoops(moves.front());
  for (size_t i = 1; i < moves.size(); ++i) {
    std::optional<TensorTraversalLoops> next =
        MergeAdjacentTraversals(merged, index_.WriterLoops(moves[i]));
    // Holds if CanMergeTargetMoves returned true, since that ran the same fold over the same
    // candidates.
    KORVEX_CHECK(next.has_value());
    merged = *std::move(next);
  }
  std::vector<ReaderSyncUpdate> syncs;
  if (!merged.LoopsWithAttribute(tiles::kSyncSlot).empty()) {
    // The updates are those of the first candidate, which belongs to the earliest source in sorted
    // order that has a move on this tile.
    syncs = ReaderSyncUpdates(moves.front());
  }
  const TileCoord target = TargetTiles().front();
  return TileMove{absl::StrCat("::merged_ring_to_narrow_", TileName(target)),
                  target, NarrowRowNest(config(), merged), std::move(syncs)};
}

absl::Status TensorGraphBroadcastPlanner::Validate() const {
  if (index_.target_objects().empty()) {
    return absl::InvalidArgumentError("empty target objects");
  }
  for (int32_t source : index_.source_objects()) {
    // A source without any ring reader fails here just as one with two does.
    if (index_.RingReaders(source).size() != 1) {
      return absl::InvalidArgumentError(
          "source objects have non-unique reader moves");
    }
  }
  const model::Region& first =
      tensor_graph_->ObjectById(index_.target_objects().front()).region;
  for (int32_t target : index_.target_objects()) {
    if (!(tensor_graph_->ObjectById(target).region == first)) {
      return absl::InvalidArgumentError(
          "All target objects must have the same shape.");
    }
  }
  return absl::OkStatus();
}

std::vector<ReaderSyncUpdate> TensorGraphBroadcastPlanner::ReaderSyncUpdates(
    int32_t consumer) const {
  const TensorGraphObject& destination = index_.DestinationOf(consumer);
  KORVEX_CHECK(destination.location.memory_type == tiles::kNarrowMemoryType);
  const int32_t traversal_class =
      TraversalClassOfLoop(index_.WriterLoops(consumer));
  // These classes return before the readers are looked at, so their consumers get no updates even
  // when the writer has a sync loop.
  if (traversal_class == 0 || traversal_class == 8) return {};

  const std::vector<int32_t>& readers = index_.Readers(destination.id());
  // Both stay 0 for every class but 2.
  int32_t offset = 0;
  int32_t step = 0;
  if (traversal_class == 2) {
    // Each earlier source fills its share of the destination first.
    const std::vector<int32_t>& writers =
        index_.Writers(index_.SourceOf(consumer).id());
    KORVEX_CHECK(!writers.empty());
    // Goes back from the ring object to the move that writes it and on to that move's source,
    // because sorted_sources_ holds source ids, not ring object ids.
    const int32_t source = index_.SourceOf(writers.front()).id();
    int32_t sum = 0;
    for (int32_t earlier : sorted_sources_) {
      if (earlier == source) break;
      sum += ConsumerRepeatCount(index_, earlier);
    }
    KORVEX_CHECK(!readers.empty());
    const tiles::TensorGraphNode& reader =
        tensor_graph_->NodeById(readers.front());
    KORVEX_CHECK(reader.IsCompute() && !reader.inputs.empty());
    const int32_t repeat = ProduceToFifoEntryCount(reader.inputs.front().loops);
    // With earlier sources repeating 2 and 3 times and a repeat of 4, sum is 5, the offset (5 - 1)
    // * 4 = 16 and the step 4. The first source has sum 0 and gets offset -4: the unsigned product
    // wraps, and the cast back gives the negative value.
    offset = static_cast<int32_t>(static_cast<uint32_t>(sum - 1) *
                                  static_cast<uint32_t>(repeat));
    step = repeat;
  }

  std::vector<ReaderSyncUpdate> updates;
  const bool narrow_variant = config().tile_config().narrow_to_narrow_variant();
  for (int32_t id : readers) {
    const tiles::TensorGraphNode& reader = tensor_graph_->NodeById(id);
    ReaderSyncUpdate update;
    // Only compute readers set a unit, that of their third input; for the others the field keeps
    // its default.
    if (reader.IsCompute()) {
      KORVEX_CHECK(reader.inputs.size() >= 3 &&
                   reader.inputs[2].object != nullptr);
      update.unit = reader.inputs[2].object->location.tile_unit;
    }
    const isa::SyncFlagUpdateProto path =
        tiles::MakeMovePath(reader, narrow_variant);
    KORVEX_CHECK(path.has_tile_flag());
    update.flag = path.tile_flag();
    update.offset = offset;
    update.step = step;
    update.traversal_class = traversal_class;
    updates.push_back(update);
  }
  return updates;
}

absl::StatusOr<std::unique_ptr<TensorGraphBroadcastPlanner>>
CreateTensorGraphBroadcastPlanner(const ChipConfig* config,
                                  const Parallelism* parallelism,
                                  const tiles::TensorGraph* tensor_graph) {
  auto planner = std::make_unique<TensorGraphBroadcastPlanner>(
      config, parallelism, tensor_graph);
  const absl::Status valid = planner->Validate();
  if (!valid.ok()) return valid;
  return planner;
}

}  // namespace korvex::codegen
