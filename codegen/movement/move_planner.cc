#include "codegen/movement/move_planner.h"

#include <algorithm>

#include "absl/strings/str_cat.h"
#include "loops/nests/tiled_loops.h"
#include "loops/nests/traversal_merge.h"
#include "support/check.h"

namespace korvex::codegen {
namespace {

using tiles::Loop;
using tiles::TensorGraphObject;
using tiles::TensorTraversalLoops;

bool IsTileMemory(int32_t memory_type) {
  return memory_type == tiles::kWideMoveMemoryType ||
         memory_type == tiles::kWideComputeMemoryType ||
         memory_type == tiles::kNarrowMemoryType;
}

// Both loops lack the slot, or both carry it with equal values.
bool SlotsEqual(const Loop& a, const Loop& b, int slot) {
  if (a.Has(slot) != b.Has(slot)) return false;
  if (!a.Has(slot)) return true;
  if (slot < tiles::kFirstTensorSlot) {
    return a.IntAttribute(slot) == b.IntAttribute(slot);
  }
  return a.GetTensorAttribute(slot) == b.GetTensorAttribute(slot);
}

}  // namespace

std::string TileName(const TileCoord& tile) {
  return absl::StrCat("Tile[", tile.first, "][", tile.second, "]");
}

MovePlannerBase::MovePlannerBase(const ChipConfig* config,
                                 const Parallelism* parallelism)
    : config_(CheckNotNull(config, "config")),
      parallelism_(CheckNotNull(parallelism, "parallelism")),
      tile_ids_(parallelism->TileIds(0)) {}

int32_t TraversalClassOfLoop(const TensorTraversalLoops& loops) {
  const std::optional<int> sync = loops.FindLoopWithAttribute(tiles::kSyncSlot);
  if (!sync.has_value()) return 0;
  const Loop& loop = loops.At(*sync);
  if (loop.Has(tiles::kDoubleSlot)) return 2;
  int64_t iterations = 1;
  for (int i = *sync; i < loops.size(); ++i) iterations *= loops.At(i).Trip();
  if (iterations == 1) return 8;
  if (loop.Has(tiles::kInnermostTtuSlot)) return 1;
  Fatal(absl::StrCat("A sync loop of no known class: ", loops.ToString()));
}

int32_t ProduceToFifoEntryCount(const TensorTraversalLoops& loops) {
  const std::optional<int> entry =
      loops.FindLoopWithAttribute(tiles::kFifoEntrySlot);
  if (!entry.has_value()) return 0;
  return tiles::TripCountFromKind5Level(loops, *entry);
}

int32_t ConsumerRepeatCount(const RingMoveIndex& index, int32_t source) {
  const std::vector<int32_t> consumers = index.ConsumerMoves(source);
  KORVEX_CHECK(!consumers.empty());
  const TensorTraversalLoops& writer = index.WriterLoops(consumers.front());
  const std::optional<int> entry =
      writer.FindLoopWithAttribute(tiles::kFifoEntrySlot);
  if (!entry.has_value()) return 0;
  const Loop& loop = writer.At(*entry);
  KORVEX_CHECK(loop.Has(tiles::kDoubleSlot));
  return static_cast<int32_t>(loop.Trip());
}

std::optional<TensorTraversalLoops> MergeAdjacentTraversals(
    const TensorTraversalLoops& first, const TensorTraversalLoops& second) {
  if (first.size() != second.size() || first.base != second.base) {
    return std::nullopt;
  }
  KORVEX_CHECK(first.discard == second.discard);
  KORVEX_CHECK(first.size() >= 1);
  const int outermost = first.size() - 1;
  if (tiles::CommonInnerLoops(first, second).size() != outermost) {
    return std::nullopt;
  }
  // The loop that drives the innermost traversal unit must not end early
  // on a pass of the loop being extended.
  const std::optional<int> innermost =
      first.FindLoopWithAttribute(tiles::kInnermostTtuSlot);
  const int k = innermost.value_or(0);
  const Loop& driver = first.At(k);
  if (driver.alternate_end.has_value()) {
    const std::vector<int32_t>& triggers = driver.alternate_end->trigger_loops;
    KORVEX_CHECK(!triggers.empty());
    const int32_t last = *std::max_element(triggers.begin(), triggers.end());
    if (k + last == outermost) return std::nullopt;
  }
  const Loop& a = first.At(outermost);
  const Loop& b = second.At(outermost);
  if (a.step != b.step || a.end != b.begin) return std::nullopt;
  const bool entries =
      a.Has(tiles::kFifoEntrySlot) && b.Has(tiles::kFifoEntrySlot);
  if (entries && b.IntAttribute(tiles::kFifoEntrySlot) !=
                     a.IntAttribute(tiles::kFifoEntrySlot) + a.Trip()) {
    return std::nullopt;
  }
  for (int slot = 0; slot < tiles::kLoopSlots; ++slot) {
    if (entries && slot == tiles::kFifoEntrySlot) continue;
    if (!SlotsEqual(a, b, slot)) return std::nullopt;
  }
  TensorTraversalLoops merged = first;
  merged.At(outermost).end = b.end;
  return merged;
}

RingMoveIndex::RingMoveIndex(const tiles::TensorGraph* tensor_graph)
    : graph_(CheckNotNull(tensor_graph, "tensor_graph")),
      readers_(tiles::TensorGraphObjectReaders(*tensor_graph)),
      writers_(tiles::TensorGraphObjectWriters(*tensor_graph)) {
  for (const auto& object : graph_->objects()) {
    if (!IsTileMemory(object->location.memory_type)) continue;
    for (int32_t reader : Readers(object->id())) {
      if (IsRingMove(reader)) sources_.push_back(object->id());
    }
    for (int32_t writer : Writers(object->id())) {
      if (IsRingMove(writer)) targets_.push_back(object->id());
    }
  }
}

const std::vector<int32_t>& RingMoveIndex::Readers(int32_t object) const {
  const auto found = readers_.find(object);
  KORVEX_CHECK(found != readers_.end());
  return found->second;
}

const std::vector<int32_t>& RingMoveIndex::Writers(int32_t object) const {
  const auto found = writers_.find(object);
  KORVEX_CHECK(found != writers_.end());
  return found->second;
}

const tiles::TensorGraphMove& RingMoveIndex::Move(int32_t node) const {
  return *graph_->NodeById(node).AsMove();
}

const TensorGraphObject& RingMoveIndex::SourceOf(int32_t node) const {
  const tiles::TensorGraphMove& move = Move(node);
  KORVEX_CHECK(!move.inputs.empty() && move.inputs.front().object != nullptr);
  return *move.inputs.front().object;
}

const TensorGraphObject& RingMoveIndex::DestinationOf(int32_t node) const {
  const tiles::TensorGraphMove& move = Move(node);
  KORVEX_CHECK(!move.outputs.empty() && move.outputs.front().object != nullptr);
  return *move.outputs.front().object;
}

const TensorTraversalLoops& RingMoveIndex::ReaderLoops(int32_t node) const {
  const tiles::TensorGraphMove& move = Move(node);
  KORVEX_CHECK(!move.inputs.empty());
  return move.inputs.front().loops;
}

const TensorTraversalLoops& RingMoveIndex::WriterLoops(int32_t node) const {
  const tiles::TensorGraphMove& move = Move(node);
  KORVEX_CHECK(!move.outputs.empty());
  return move.outputs.front().loops;
}

TileCoord RingMoveIndex::TileOf(const TensorGraphObject& object) const {
  KORVEX_CHECK(object.location.tile.has_value());
  return *object.location.tile;
}

bool RingMoveIndex::IsRingMove(int32_t node) const {
  if (!graph_->NodeById(node).IsMove()) return false;
  return SourceOf(node).location.memory_type == kRingMemoryType ||
         DestinationOf(node).location.memory_type == kRingMemoryType;
}

std::vector<int32_t> RingMoveIndex::RingReaders(int32_t object) const {
  KORVEX_CHECK(IsTileMemory(graph_->ObjectById(object).location.memory_type));
  std::vector<int32_t> moves;
  for (int32_t reader : Readers(object)) {
    if (IsRingMove(reader)) moves.push_back(reader);
  }
  KORVEX_CHECK(!moves.empty());
  return moves;
}

std::vector<int32_t> RingMoveIndex::ConsumerMoves(int32_t object) const {
  std::vector<int32_t> consumers;
  for (int32_t ring_move : RingReaders(object)) {
    const std::vector<int32_t>& readers =
        Readers(DestinationOf(ring_move).id());
    consumers.insert(consumers.end(), readers.begin(), readers.end());
  }
  return consumers;
}

std::vector<int32_t> RingMoveIndex::ConsumerMovesAtTile(
    int32_t object, const TileCoord& tile) const {
  std::vector<int32_t> consumers;
  for (int32_t consumer : ConsumerMoves(object)) {
    const TensorGraphObject& destination = DestinationOf(consumer);
    if (destination.location.tile.has_value() &&
        *destination.location.tile == tile) {
      consumers.push_back(consumer);
    }
  }
  return consumers;
}

std::vector<int32_t> RingMoveIndex::SourceReaderMoves(
    const TileCoord& tile) const {
  std::vector<int32_t> moves;
  for (int32_t source : sources_) {
    if (TileOf(graph_->ObjectById(source)) != tile) continue;
    for (int32_t reader : Readers(source)) {
      if (IsRingMove(reader)) moves.push_back(reader);
    }
  }
  KORVEX_CHECK(!moves.empty());
  return moves;
}

int32_t RingMoveIndex::SourceReaderMove(const TileCoord& tile) const {
  const std::vector<int32_t> moves = SourceReaderMoves(tile);
  KORVEX_CHECK(moves.size() == 1);
  return moves.front();
}

bool RingMoveIndex::HasSourceOn(const TileCoord& tile) const {
  for (int32_t source : sources_) {
    if (TileOf(graph_->ObjectById(source)) == tile) return true;
  }
  return false;
}

bool RingMoveIndex::HasTargetOn(const TileCoord& tile) const {
  for (int32_t target : targets_) {
    if (TileOf(graph_->ObjectById(target)) == tile) return true;
  }
  return false;
}

tiles::TileLoopNest NarrowRowNest(const ChipConfig& config,
                                  const TensorTraversalLoops& loops) {
  tiles::TileLoopNest nest;
  tiles::InitFromBuffer(nest, config, loops);
  return nest;
}

TileMove GraphSourceMove(const ChipConfig& config, const RingMoveIndex& index,
                         const TileCoord& tile) {
  const int32_t move = index.SourceReaderMove(tile);
  return TileMove{absl::StrCat("::from_", TileName(tile),
                               "::", index.graph().NodeById(move).Name()),
                  tile,
                  NarrowRowNest(config, index.ReaderLoops(move)),
                  {}};
}

}  // namespace korvex::codegen
