/*
 * Turns a tensor graph into one ordered list of instructions, with moves issued before computes.
 * Lowering goes node by node in issue order against a shared mirror of the sync counters, from
 * which the values of added waits and flag settings are computed; a node's own effects enter that
 * mirror once its data consumers are lowered. The instructions are kept in one list per node, and
 * two later phases edit those lists: a move out and the move back become one DMA, and equal work
 * on other tiles becomes extra tile enables on an earlier instruction. A node whose work was taken
 * over stays in the order with an empty list.
 */
#include "program/instruction_scheduler.h"

#include <iterator>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "emit/compute_node_operation.h"
#include "isa/instruction_text.h"
#include "loops/nests/loop.h"
#include "program/instruction_builders.h"
#include "program/sync_effects.h"
#include "support/check.h"
#include "support/error_context.h"
#include "support/logging.h"
#include "support/status_macros.h"
#include "tiles/relayout/move_path.h"
#include "tiles/tensor_graph/execution_pipelines.h"
#include "tiles/tensor_graph/graph_dependencies.h"
#include "tiles/tensor_graph/object_helpers.h"

namespace korvex::program {
namespace {

// Memory types are compared as raw numbers throughout the scheduler. A node without a first input,
// or with a null one, stops the program here.
int32_t FirstInputType(const tiles::TensorGraphNode& node) {
  KORVEX_CHECK(!node.inputs.empty() && node.inputs[0].object != nullptr);
  return node.inputs[0].object->location.memory_type;
}

int32_t FirstOutputType(const tiles::TensorGraphNode& node) {
  KORVEX_CHECK(!node.outputs.empty() && node.outputs[0].object != nullptr);
  return node.outputs[0].object->location.memory_type;
}

// Executor means kind, tile and tile unit together, so two units of one tile count as different.
// ReuseInstructions stops its backward search at the first node for which this holds.
bool SameExecutor(const tiles::TensorGraphNode& a,
                  const tiles::TensorGraphNode& b) {
  KORVEX_CHECK(a.placement.has_value() && b.placement.has_value());
  return a.placement->kind == b.placement->kind &&
         a.placement->tile == b.placement->tile &&
         a.placement->tile_unit == b.placement->tile_unit;
}

// The flag for a present tile is part of the key because a missing tile is replaced by (0, 0):
// without it, a location with no tile would share a key with one on tile (0, 0).
std::tuple<int32_t, bool, int32_t, int32_t> RingPlaceKey(
    const tiles::MemoryLocation& location) {
  const tiles::TileCoord tile = location.tile.value_or(tiles::TileCoord{0, 0});
  return {location.memory_type, location.tile.has_value(), tile.first,
          tile.second};
}

// Returns a reference into the node's placement, so it lives as long as the node. The node must be
// placed on a tile.
const tiles::TileCoord& TileOf(const tiles::TensorGraphNode& node) {
  KORVEX_CHECK(node.placement.has_value() && node.placement->tile.has_value());
  return *node.placement->tile;
}

}  // namespace

// Besides returning the instructions, this advances `sync_flags`: the effects of lowered nodes are
// applied to the caller's object, so the values it holds afterwards differ from those passed in.
absl::StatusOr<std::vector<isa::InstructionProto>> ScheduleInstructions(
    const tiles::TensorGraph& graph, bool moves_only, const TileBaseGrid& bases,
    tiles::SyncFlags* sync_flags, const emit::VirtualChannelManager* channels) {
  InstructionScheduler scheduler(graph, moves_only, bases, sync_flags,
                                 channels);
  return scheduler.Run();
}

// The graph, the flags and the channels are held by pointer and must outlive the scheduler. The
// configuration is also a pointer, into the flags object.
InstructionScheduler::InstructionScheduler(
    const tiles::TensorGraph& graph, bool moves_only, const TileBaseGrid& bases,
    tiles::SyncFlags* sync_flags, const emit::VirtualChannelManager* channels)
    : graph_(&graph),
      moves_only_(moves_only),
      sync_flags_(CheckNotNull(sync_flags, "sync_flag_manager")),
      channels_(CheckNotNull(channels, "vc_manager")),
      config_(&sync_flags->config()),
      ids_(sync_flags->config()),
      lowering_(graph, bases, *sync_flags, *channels) {}

// The order of the phases matters. Merging and reuse work on finished lists, and reuse caches keys
// of those lists, so a merge after it would leave stale keys behind. Neither of the two touches
// the counter mirror: the wait values are settled once Generate returns.
absl::StatusOr<std::vector<isa::InstructionProto>> InstructionScheduler::Run() {
  Analyse();
  InitialOrder();
  KORVEX_RETURN_IF_ERROR(Generate());
  MergeThereAndBack();
  ReuseInstructions();
  return Output();
}

bool InstructionScheduler::IsDummy(int32_t node) const {
  const tiles::TensorGraphNode& n = graph_->NodeById(node);
  return n.IsMove() && n.IsDummyMove();
}

// Row-major index: with 4 columns, tile (2, 1) becomes 2 * 4 + 1 = 9. The same index addresses an
// instruction's tile enables.
int32_t InstructionScheduler::FlatTile(const tiles::TileCoord& tile) const {
  return tile.first * ids_.columns() + tile.second;
}

// Builds the graphs the later phases query: g1_ holds data flow alone, ordering_ the order
// constraints that reuse must respect, and g3_ the sync dependencies used to find the last waiter
// on a move. a1_ and a2_ answer ancestor queries on the first two.
void InstructionScheduler::Analyse() {
  g1_ = tiles::BuildTensorGraphDependencyGraph(*graph_, /*flow_only=*/true);
  for (const auto& node : graph_->nodes()) {
    if (node->IsMove() && node->IsDummyMove()) {
      // Output drops dummy moves and their effects are not applied to the mirror, so a data edge
      // to or from one would tie a node to an instruction that is not issued.
      KORVEX_CHECK(g1_.Predecessors(node->id()).empty() &&
                   g1_.Successors(node->id()).empty());
    }
  }
  a1_ = AncestorIndex(g1_);
  ordering_ = tiles::BuildTensorGraphOrderingDependencies(*graph_);
  a2_ = AncestorIndex(ordering_.graph);
  g3_ = tiles::BuildTensorGraphSyncDependencyGraph(*graph_);
}

// Within each of the two runs the nodes keep the graph's order. DependenciesScheduledBefore relies
// on this, and `position_` numbers the issue slots that all later order tests compare.
void InstructionScheduler::InitialOrder() {
  order_.clear();
  auto append = [&](int32_t id) {
    position_[id] = static_cast<int32_t>(order_.size());
    where_[id] = order_.insert(order_.end(), id);
  };
  for (const auto& node : graph_->nodes()) {
    if (node->IsMove()) append(node->id());
  }
  // Compute nodes then get no position and no list, so a lookup by position has to allow for their
  // absence.
  if (moves_only_) return;
  for (const auto& node : graph_->nodes()) {
    if (node->IsCompute()) append(node->id());
  }
}

// Lowers in issue order and delays each node's counter effects. While a consumer is lowered, the
// mirror does not yet contain its producer's effects: a producer with consumers at positions 3 and
// 7 is applied after the one at 7.
absl::Status InstructionScheduler::Generate() {
  for (int32_t id : order_) {
    const tiles::TensorGraphNode& node = graph_->NodeById(id);
    KORVEX_RETURN_IF_ERROR(Lower(node));
    std::vector<isa::InstructionProto>& list = lists_[id];
    if (node.IsMove()) {
      // The increment is parked under the node that will carry it, not added to this move's own
      // list. The bump-up that may follow does go into this list.
      if (FirstOutputType(node) == 11) AddTokenIncrement(node);
      KORVEX_RETURN_IF_ERROR(AddBumpUp(node));
    }
    // Increments made by earlier moves for this carrier go behind its own instructions. They join
    // the list before the node is applied to the mirror, so their effects are counted along with
    // the node's.
    auto pending = pending_.find(id);
    if (pending != pending_.end()) {
      for (isa::InstructionProto& instruction : pending->second) {
        list.push_back(std::move(instruction));
      }
      pending_.erase(pending);
    }
    processed_.insert(id);
    // Keyed by issue position so that WaitForEarlierSends can walk these nodes in order and stop
    // at the last sender. UpdateSyncFlagsForNode takes the entry out again.
    if (!updated_.contains(id) && !IsDummy(id)) {
      lowered_not_updated_[position_.at(id)] = id;
    }
    // Lowering this node may have been the last thing a producer was waiting for. The test on
    // `updated_` keeps a producer's effects from being applied twice, which would put the mirror
    // ahead of the chip's counters.
    for (int32_t producer : g1_.Predecessors(id)) {
      if (updated_.contains(producer)) continue;
      bool consumed = true;
      for (int32_t consumer : g1_.Successors(producer)) {
        consumed = consumed && processed_.contains(consumer);
      }
      if (consumed) UpdateSyncFlagsForNode(producer);
    }
    // Without consumers there is nothing to wait for, so the node is applied at once. Dummy moves
    // also arrive here and are turned away inside the call.
    if (g1_.Successors(id).empty()) UpdateSyncFlagsForNode(id);
  }
  // An increment whose carrier came before the move that made it would be
  // lost, and its consumer would wait for ever.
  if (!pending_.empty()) {
    Fatal(absl::StrCat("Global-token increment left unplaced in ",
                       graph_->name()));
  }
  return absl::OkStatus();
}

// A move may yield several instructions and cannot fail here; a compute node yields one, and its
// error is passed up.
absl::Status InstructionScheduler::Lower(const tiles::TensorGraphNode& node) {
  std::vector<isa::InstructionProto>& list = lists_[node.id()];
  if (node.IsMove()) {
    for (isa::InstructionProto& instruction : lowering_.Lower(*node.AsMove())) {
      // Done before the instruction is stored, so the lists this call reads are those of earlier
      // nodes.
      WaitForEarlierSends(node, instruction);
      list.push_back(std::move(instruction));
    }
    return absl::OkStatus();
  }
  absl::StatusOr<isa::InstructionProto> operation =
      emit::TensorOperationForComputeNode(*config_, *graph_, g1_,
                                          *node.AsCompute(), sync_flags_);
  if (!operation.ok()) return operation.status();
  const tiles::TileCoord& tile = TileOf(node);
  const int32_t tiles = ids_.rows() * ids_.columns();
  // The field is sized to the whole grid first because setting an element needs it to exist. Just
  // this node's tile is enabled; ReuseInstructions may later enable others and checks its index
  // against this size.
  operation->mutable_tile_enables()->Resize(tiles, false);
  operation->set_tile_enables(FlatTile(tile), true);
  list.push_back(*std::move(operation));
  return absl::OkStatus();
}

// A ring receive and a ring send of one tile run on different pipelines, so
// issuing the receive after a send does not keep it from overwriting what the
// send still has to read. Two moves may stage their lines in the same place
// through different objects (the FIFO handshake covers only an object's own
// writer and readers): the receive waits until every earlier send reading
// an overlapping place has sent its last line.
void InstructionScheduler::WaitForEarlierSends(
    const tiles::TensorGraphNode& node, isa::InstructionProto& instruction) {
  if (!instruction.has_dma() || instruction.dma().dma_opcode() != 0) return;
  const auto is_ring = [](const tiles::TensorGraphObject& object) {
    return IsRing(object.location.memory_type);
  };
  const tiles::TensorGraphObject& staged = tiles::OutputObject(node, 0);
  // What remains is a receive: its input is a ring object and its output is a place in memory.
  // That output is the range the earlier sends must have finished reading.
  if (!is_ring(tiles::InputObject(node, 0)) || is_ring(staged)) return;
  const model::Interval place = tiles::AddressInterval(staged.location);
  if (place.empty()) return;

  // The earlier sends whose reads overlap, and the last of them in issue
  // order.
  std::vector<int32_t> senders;
  int32_t last = -1;
  const int32_t position = position_.at(node.id());
  // The sends come in issue order, so the loop can stop at the first one not issued before this
  // node, and the last match is the latest sender.
  for (const RingSend& send : RingSendsReading(staged.location)) {
    if (send.position >= position) break;
    if (send.read == &staged) continue;
    // Both ends of an interval are included: [0, 7] and [8, 15] do not overlap, while [0, 8] and
    // [8, 15] share address 8.
    const model::Interval& range = send.range;
    if (range.empty() || range.last < place.first || place.last < range.first)
      continue;
    senders.push_back(send.id);
    last = send.position;
  }
  if (senders.empty()) return;

  // The counters' values once those sends are done: the mirror holds the
  // effects of the nodes whose consumers are all lowered; add those of the
  // other lowered nodes issued up to the last sender, which end before it.
  tiles::SyncFlags done = *sync_flags_;
  // The effects go into the copy `done`, as the real mirror must not move ahead of Generate. The
  // map is ordered by position, so the first entry past the last sender ends the walk.
  for (const auto& [at, id] : lowered_not_updated_) {
    if (at > last) break;
    for (const isa::InstructionProto& earlier : lists_.at(id)) {
      ApplyInstructionSyncEffects(earlier, ids_, done);
    }
  }
  google::protobuf::RepeatedPtrField<isa::SyncFlagConfigProto>& waits =
      *instruction.mutable_dma()->mutable_write_sync_flags();
  // A wait equal to one the instruction holds is not added again.
  absl::flat_hash_set<std::string> present;
  for (const isa::SyncFlagConfigProto& wait : waits) {
    present.insert(wait.SerializeAsString());
  }
  // Senders of one counter on one tile and unit ask for the same wait.
  absl::flat_hash_set<int32_t> asked;
  for (int32_t id : senders) {
    // Senders are compared by the index of their counter: two sends with one index would read the
    // same value from `done`, so the second adds nothing.
    const int32_t index = SendCounterOf(id);
    if (!asked.insert(index).second) continue;
    const SendCounter& send = send_counters_[index];
    const isa::SyncFlagUpdateProto& counter = send.counter;
    if (counter.has_global_counter()) continue;
    const tiles::NodePlacement& placement = *send.placement;
    // The count is cut to the counter's width. With a mask of 0xFFFF, a count of 65537 would be
    // waited for as 1.
    const uint32_t value =
        static_cast<uint32_t>(done.tile_counters().At(
            counter.tile_flag(), placement.tile->first, placement.tile->second,
            placement.tile_unit.value_or(0))) &
        done.tile_mask();
    isa::SyncFlagConfigProto wait;
    *wait.mutable_flag() = counter;
    wait.set_loop_index(0);
    wait.set_initial_value(static_cast<int32_t>(value));
    wait.set_increment(0);
    wait.set_enabled(true);
    wait.set_stream_side(1);
    if (present.insert(wait.SerializeAsString()).second) {
      *waits.Add() = std::move(wait);
    }
  }
}

// Gives each sender the index of its counter in `send_counters_`, with equal counters in equal
// places sharing one entry. The result is remembered per sender, since later receives may ask
// about the same send again.
int32_t InstructionScheduler::SendCounterOf(int32_t sender) {
  const auto known = send_counter_of_.find(sender);
  if (known != send_counter_of_.end()) return known->second;
  const tiles::TensorGraphNode& node = graph_->NodeById(sender);
  isa::SyncFlagUpdateProto counter = tiles::MakeMovePath(
      node, config_->tile_config().narrow_to_narrow_variant());
  const tiles::NodePlacement& placement = *node.placement;
  // The bank is written for units above 0; for unit 0 or no unit the field stays unset. The key
  // below still spells the unit out as a number.
  if (placement.tile_unit.value_or(0) > 0) {
    counter.set_bank(*placement.tile_unit);
  }
  const tiles::TileCoord tile = placement.tile.value_or(tiles::TileCoord{0, 0});
  const std::string key = absl::StrCat(
      counter.SerializeAsString(), "|", placement.tile.has_value(), ",",
      tile.first, ",", tile.second, ",", placement.tile_unit.value_or(0));
  // The current size is the index the new entry will get from the push that follows. If the key
  // was already there, its old index stands and nothing is pushed.
  const auto [it, inserted] = send_counter_index_.try_emplace(
      key, static_cast<int32_t>(send_counters_.size()));
  if (inserted) send_counters_.push_back({std::move(counter), &placement});
  send_counter_of_[sender] = it->second;
  return it->second;
}

const std::vector<InstructionScheduler::RingSend>&
InstructionScheduler::RingSendsReading(const tiles::MemoryLocation& location) {
  // Built on first use from the full issue order, then kept. It stores positions, so it is valid
  // while Generate runs, before ReuseInstructions starts moving nodes.
  if (!ring_sends_.has_value()) {
    ring_sends_.emplace();
    for (int32_t id : order_) {
      const tiles::TensorGraphNode& node = graph_->NodeById(id);
      if (!node.IsMove() || node.IsDummyMove()) continue;
      const tiles::TensorGraphObject& read = tiles::InputObject(node, 0);
      // A send reads from a place off the ring and writes to the ring. Walking `order_` leaves
      // each place's list sorted by position, which the early stop in WaitForEarlierSends needs.
      if (IsRing(read.location.memory_type) ||
          !IsRing(tiles::OutputObject(node, 0).location.memory_type)) {
        continue;
      }
      (*ring_sends_)[RingPlaceKey(read.location)].push_back(
          {id, position_.at(id), &read, tiles::AddressInterval(read.location)});
    }
  }
  // The result is a reference, so the empty case needs an object that outlives the call. This one
  // is allocated once and not destroyed.
  static const std::vector<RingSend>& kNone = *new std::vector<RingSend>();
  const auto it = ring_sends_->find(RingPlaceKey(location));
  return it == ring_sends_->end() ? kNone : it->second;
}

// For a move into type 11: arranges the token increment that belongs to its single consumer, which
// must be a move. The instruction is left in `pending_` under its carrier, and Generate places it
// when it reaches that node.
void InstructionScheduler::AddTokenIncrement(
    const tiles::TensorGraphNode& node) {
  const std::vector<int32_t>& consumers = g1_.Successors(node.id());
  KORVEX_CHECK(consumers.size() == 1);
  const tiles::TensorGraphNode& consumer = graph_->NodeById(consumers.front());
  KORVEX_CHECK(consumer.IsMove());
  // The last node in issue order that waits on the consumer carries the
  // increment. Issue positions are fixed by now.
  if (!last_waiters_.has_value()) {
    // Computed once for the whole graph. Nodes without an issue position, such as computes when
    // just moves are scheduled, rank as -1 and so lose to any node that has one.
    last_waiters_ = GreatestDescendants(g3_, [&](int32_t node) -> int64_t {
      const auto it = position_.find(node);
      return it == position_.end() ? -1 : it->second;
    });
  }
  const int32_t carrier = last_waiters_->at(consumer.id());
  const int32_t type = FirstOutputType(consumer);
  // The consumer's output type decides the counter: types 2 to 6 advance a global counter through
  // a sync token, types 8, 9 and 10 a flag on the consumer's tile.
  if (type < 2 || type > 6) {
    KORVEX_CHECK(type == 8 || type == 9 || type == 10);
    const tiles::TileCoord& tile = TileOf(consumer);
    KORVEX_CHECK(sync_flags_->tile_half_mask() >= 1);
    // The flag is set to an absolute value, not added to, so the increment is worked out here from
    // the mirror. The mask makes it wrap: with a mask of 0xFFFF, 65535 becomes 0.
    const uint32_t value =
        (static_cast<uint32_t>(
             sync_flags_->tile_counters().At(17, tile.first, tile.second, 0)) +
         1) &
        sync_flags_->tile_mask();
    SyncFlagOperationBuilder builder(
        absl::StrFormat("%s::%s::increment_global_token_tile", graph_->name(),
                        consumer.Name()),
        *config_);
    builder.SetFlagValue(17, static_cast<int32_t>(value))
        .SetOption8()
        .SetOption(false);
    builder.SetTiles({FlatTile(tile)});
    builder.Finalize();
    pending_[carrier].push_back(builder.instruction());
    return;
  }
  // For the global counter the consumer has to be its own last waiter, since the increment is
  // parked under the consumer itself.
  KORVEX_CHECK(carrier == consumer.id());
  KORVEX_CHECK(sync_flags_->global_half_mask() >= 1);
  GlobalSyncTokenBuilder builder(
      absl::StrFormat("%s::%s::increment_global_token_scalar", graph_->name(),
                      consumer.Name()),
      *config_);
  if (type == 2 || type == 3) builder.SelectEntries({3});
  builder
      .AddCounterUpdate(
          5, static_cast<int32_t>((sync_flags_->global_counters().at(5) + 1) &
                                  sync_flags_->global_mask()))
      .SetOption(false);
  builder.Finalize();
  pending_[consumer.id()].push_back(builder.instruction());
}

// Handles a move whose producing loop has an alternate, usually different, end: its tile flag is
// set to a count that accounts for the iterations such passes leave out. Moves without a producing
// loop or without an alternate end need nothing.
absl::Status InstructionScheduler::AddBumpUp(
    const tiles::TensorGraphNode& node) {
  const tiles::TensorTraversalLoops loops =
      tiles::CopyTraversalLoopsForAccess(node.outputs.at(0).loops);
  const std::optional<int> produce =
      loops.FindLoopWithAttribute(tiles::kProduceSlot);
  if (!produce.has_value()) return absl::OkStatus();
  const tiles::Loop& loop = loops.At(*produce);
  if (!loop.alternate_end.has_value()) return absl::OkStatus();
  if (FirstInputType(node) != 8 || FirstOutputType(node) != 10) {
    Fatal(absl::StrCat("Partially valid move from ",
                       tiles::MemoryTypeName(FirstInputType(node)), " to ",
                       tiles::MemoryTypeName(FirstOutputType(node))));
  }
  KORVEX_CHECK(loop.alternate_end->trigger_loops.size() == 1);
  // The trigger loop is given relative to the producing loop, hence the sum in the extent lookup
  // below.
  const int32_t relative = loop.alternate_end->trigger_loops.front();
  const model::Interval whole = loops.ExtentFromLoop(loops.size() - 1);
  const model::Interval triggered = loops.ExtentFromLoop(*produce + relative);
  // Two empty extents count as equal whatever their bounds: [0:-1] and [5:4] pass, although the
  // comparison of ends would reject them.
  const bool both_empty =
      whole.last < whole.first && triggered.last < triggered.first;
  if (!both_empty &&
      (whole.first != triggered.first || whole.last != triggered.last)) {
    Fatal(absl::StrFormat("Bump-up extents differ ([%d:%d] vs. [%d:%d])",
                          whole.first, whole.last, triggered.first,
                          triggered.last));
  }
  // Rounded up, as a last partial step is still a trip. For a loop from 0 to 10 by 4 there are 3
  // trips; with an alternate end of 5 there are 2. If TotalIterations gives 6, delta is 6 + 3 - 2
  // = 7.
  const int64_t trips = tiles::CeilDivide(loop.end - loop.begin, loop.step);
  const int64_t valid =
      tiles::CeilDivide(loop.alternate_end->end - loop.begin, loop.step);
  const int64_t delta = loops.TotalIterations(*produce) + trips - valid;
  const isa::SyncFlagUpdateProto path = tiles::MakeMovePath(
      node, config_->tile_config().narrow_to_narrow_variant());
  const tiles::TileCoord& tile = TileOf(node);
  const int64_t limit = sync_flags_->tile_half_mask();
  // Both signs are tested, because an alternate end beyond the normal one makes `valid` larger
  // than `trips` and can turn delta negative.
  if (delta > limit || -delta > limit) {
    // More partial moves than a tile's sync flag can count apart: the
    // layer is too large for the chip's flags.
    return AsLayerRefusal(absl::ResourceExhaustedError(absl::StrCat(
                              "Bump-up of ", delta, " beyond ", limit)),
                          CurrentErrorLayer());
  }
  if (path.flag_case() != isa::SyncFlagUpdateProto::kTileFlag) {
    Fatal("Bump-up path without a tile sync flag");
  }
  const int32_t flag = path.tile_flag();
  // The mirror does not hold this move's own effects yet, so delta counts from the value before
  // the move. A negative delta works through unsigned wrap-around: 3 with delta -5 and a mask of
  // 0xFFFF gives 65534.
  const uint32_t value = (static_cast<uint32_t>(sync_flags_->tile_counters().At(
                              flag, tile.first, tile.second, 0)) +
                          static_cast<uint32_t>(delta)) &
                         sync_flags_->tile_mask();
  SyncFlagOperationBuilder builder(
      absl::StrFormat("%s::%s::bump_up", graph_->name(), node.Name()),
      *config_);
  builder.mutable_instruction()
      .mutable_sync_flag_operation()
      ->set_pipeline_mask(4, true);
  builder.SetValueForFlags(static_cast<int32_t>(value), {flag});
  builder.SetTiles({FlatTile(tile)});
  builder.Finalize();
  // Placed behind the move's instructions, so the mirror sees the flag set after the move's own
  // signals when the node is applied.
  lists_[node.id()].push_back(builder.instruction());
  return absl::OkStatus();
}

// Applies the node's whole list, including a bump-up and any increments it carries, so the list
// must be complete. Call it once per node: a second call would count its signals again.
void InstructionScheduler::UpdateSyncFlagsForNode(int32_t node) {
  if (IsDummy(node)) return;
  auto list = lists_.find(node);
  KORVEX_CHECK(list != lists_.end());
  for (const isa::InstructionProto& instruction : list->second) {
    ApplyInstructionSyncEffects(instruction, ids_, *sync_flags_);
  }
  KORVEX_VLOG(6) << absl::StrFormat("Updating sync flags for %s:\n%s",
                                    graph_->NodeById(node).Name(),
                                    sync_flags_->ToString());
  updated_.insert(node);
  lowered_not_updated_.erase(position_.at(node));
}

// Exact over the folded ordering graph: each run keeps its issue order, as
// runs hold moves or computes in node order, and a node only moves back to
// a position that its predecessors in the ordering graph do not pass.
bool InstructionScheduler::DependenciesScheduledBefore(
    int32_t a, int32_t b, bool skip_data_ancestors) const {
  // A predecessor of `a` is late when its position is greater than that of `b`. With `b` at 4, a
  // predecessor at 4 passes, as nodes that share an instruction share a position, and one at 5
  // fails. On request, data ancestors of `a` are left out of the test.
  return tiles::NoPredecessorLate(
      ordering_, a,
      [&](int32_t f) { return position_.at(b) < position_.at(f); },
      [&](int32_t f) { return skip_data_ancestors && a1_.IsAncestor(f, a); });
}

// Looks for a move from a type between 12 and 15 into type 10 whose data goes straight back to the
// same type. The return move's read half is put into the outward move's DMA, so one instruction
// does both.
void InstructionScheduler::MergeThereAndBack() {
  for (int32_t z : order_) {
    const tiles::TensorGraphNode& back = graph_->NodeById(z);
    if (!back.IsMove() || back.IsDummyMove()) continue;
    const int32_t out = FirstOutputType(back);
    if (FirstInputType(back) != 10 || out < 12 || out > 15) continue;
    const std::vector<int32_t>& producers = g1_.Predecessors(z);
    if (producers.size() != 1) continue;
    const tiles::TensorGraphNode& there = graph_->NodeById(producers.front());
    KORVEX_CHECK(there.IsMove());
    if (there.IsDummyMove() || FirstInputType(there) != out ||
        FirstOutputType(there) != FirstInputType(back)) {
      continue;
    }
    KORVEX_VLOG(3) << "Merging instruction from " << back.Name() << " to "
                   << there.Name();
    std::vector<isa::InstructionProto>& first = lists_.at(there.id());
    std::vector<isa::InstructionProto>& second = lists_.at(z);
    KORVEX_CHECK(first.size() == 1 && second.size() == 1);
    isa::DmaInstructionProto& p = *first[0].mutable_dma();
    // The outward DMA must have its read half free. A second return move from the same outward one
    // would stop the program here, as the first has filled it.
    KORVEX_CHECK(!p.has_read() && p.read_sync_flags_size() == 0);
    const isa::DmaInstructionProto& q = second[0].dma();
    *p.mutable_read() = q.read();
    *p.mutable_read_sync_flags() = q.read_sync_flags();
    first[0].set_name(absl::StrCat(first[0].name(), "&", back.Name()));
    // The node keeps its place in the order, but its empty list emits nothing and makes CanReuse
    // refuse it.
    second.clear();
  }
}

// Keys are computed on first request and cached, so a list must not change afterwards in anything
// its key covers. ListsEquivalent holds two of the returned references at once, which requires
// that adding one node's keys leaves another's in place.
const std::vector<std::string>& InstructionScheduler::Keys(int32_t node) {
  auto it = keys_.find(node);
  if (it != keys_.end()) return it->second;
  std::vector<std::string> keys;
  for (const isa::InstructionProto& instruction : lists_.at(node)) {
    // The kind leads the key: instructions of different kinds never match.
    keys.push_back(absl::StrCat(instruction.kind_case(), ":",
                                EquivalenceKey(instruction)));
  }
  return keys_[node] = std::move(keys);
}

bool InstructionScheduler::ListsEquivalent(int32_t a, int32_t b) {
  return lists_.at(a).size() == lists_.at(b).size() && Keys(a) == Keys(b);
}

// Decides whether the candidate's work can be done by the earlier node's instructions, issued at
// the earlier position. That takes equal instructions, no order constraint broken by moving up,
// producers that are already shared, and consumers that can follow.
bool InstructionScheduler::CanReuse(int32_t earlier, int32_t candidate) {
  const std::vector<isa::InstructionProto>& mine = lists_.at(candidate);
  const std::vector<isa::InstructionProto>& theirs = lists_.at(earlier);
  // Empty lists belong to nodes merged or reused before. The search passes over them and can still
  // reach the node that now holds the instructions.
  if (mine.empty() || theirs.empty() || mine.size() != theirs.size()) {
    return false;
  }
  // The cheapest test first: most earlier nodes a candidate passes hold
  // other instructions, and the order tests walk the ordering graph. A
  // list's key leaves out the names and tiles that reuse changes.
  if (!ListsEquivalent(earlier, candidate)) return false;
  // If the candidate depends on the earlier node, even indirectly, one instruction cannot stand
  // for both.
  if (a2_.IsAncestor(earlier, candidate)) return false;
  if (!DependenciesScheduledBefore(candidate, earlier, false)) return false;
  const std::vector<int32_t>& my_producers = g1_.Predecessors(candidate);
  const std::vector<int32_t>& their_producers = g1_.Predecessors(earlier);
  if (!my_producers.empty() && their_producers.empty()) return false;
  if (!my_producers.empty() && !their_producers.empty()) {
    // Nodes with several data producers are not shared.
    if (my_producers.size() != 1 || their_producers.size() != 1) return false;
    // Positions are equal when the two producers share one instruction, since reuse copies the
    // position. A candidate with no data producers skips this test, whatever the earlier node has.
    if (position_.at(my_producers.front()) !=
        position_.at(their_producers.front())) {
      return false;
    }
  }
  // Sharing must hold down the whole line of consumers, not just for this pair. For e, e1, e2 and
  // c, c1, c2 the loop tests (e1, c1), then (e2, c2), and ends when neither has a successor; a
  // fork or chains of unequal length refuse the reuse.
  if (!g1_.Successors(candidate).empty()) {
    int32_t e = earlier;
    int32_t c = candidate;
    while (true) {
      const std::vector<int32_t>& es = g1_.Successors(e);
      const std::vector<int32_t>& cs = g1_.Successors(c);
      if (es.size() != cs.size()) return false;
      if (es.empty()) break;
      if (es.size() != 1) return false;
      e = es.front();
      c = cs.front();
      // Data ancestors are left out here because the candidate and the nodes between still stand
      // at their late positions, though they would move up too. Two lists emptied by the merge
      // compare as equal.
      if (a2_.IsAncestor(e, c) || !DependenciesScheduledBefore(c, e, true) ||
          !ListsEquivalent(e, c)) {
        return false;
      }
    }
  }
  return true;
}

// Takes each node in issue order and searches backwards for an equal instruction to join. As
// producers of a chain come up before their consumers, a consumer finds its producer already
// moved.
void InstructionScheduler::ReuseInstructions() {
  if (order_.size() < 2) return;
  for (auto it = std::next(order_.begin()); it != order_.end();) {
    // Taken before the search, because a successful reuse erases the current element.
    const auto next = std::next(it);
    const int32_t candidate = *it;
    const tiles::TensorGraphNode& c = graph_->NodeById(candidate);
    KORVEX_VLOG(4) << absl::StrFormat("Looking at %s at issue position %d",
                                      c.Name(), position_.at(candidate));
    if (VerboseEnabled(7)) {
      KORVEX_VLOG(7) << "  Current issue order; " << absl::StrJoin(order_, " ");
    }
    for (auto e = it; e != order_.begin();) {
      --e;
      const int32_t earlier = *e;
      const tiles::TensorGraphNode& n = graph_->NodeById(earlier);
      // Moving the candidate past a node on its own executor would swap the order of their work
      // there, so the search ends instead of skipping it.
      if (SameExecutor(n, c)) {
        KORVEX_VLOG(4) << "    " << n.Name() << " has resource conflict";
        break;
      }
      KORVEX_CHECK(earlier != candidate);
      KORVEX_VLOG(9) << "Can reuse " << n.Name() << " for " << c.Name() << "?";
      if (!CanReuse(earlier, candidate)) continue;
      KORVEX_VLOG(3) << "    Reusing instruction " << n.Name() << " for "
                     << c.Name() << " ";
      const int32_t tile = FlatTile(TileOf(c));
      for (isa::InstructionProto& instruction : lists_.at(earlier)) {
        // An instruction runs once per enabled tile, so a tile that is already set could not stand
        // for a second piece of work.
        KORVEX_CHECK(tile < instruction.tile_enables_size() &&
                     !instruction.tile_enables(tile));
        instruction.set_tile_enables(tile, true);
        instruction.set_name(absl::StrCat(instruction.name(), "::", c.Name()));
      }
      lists_.at(candidate).clear();
      keys_.erase(candidate);
      // The erase comes first, as the element after `e` may be the candidate itself. With order 0
      // 1 2 3 and node 3 joining node 1, the result is 0 1 3 2 with positions 0 1 1 2: still
      // ascending, and later candidates on the same executor meet node 3 at its new place.
      order_.erase(it);
      where_[candidate] = order_.insert(std::next(e), candidate);
      position_[candidate] = position_.at(earlier);
      break;
    }
    it = next;
  }
}

// Concatenates the lists in the final order. Dummy moves were lowered like other moves, so they
// are skipped explicitly; merged and reused nodes drop out through their empty lists.
std::vector<isa::InstructionProto> InstructionScheduler::Output() const {
  std::vector<isa::InstructionProto> result;
  for (int32_t id : order_) {
    if (IsDummy(id)) {
      KORVEX_VLOG(3) << graph_->NodeById(id).Name();
      continue;
    }
    auto list = lists_.find(id);
    KORVEX_CHECK(list != lists_.end());
    for (const isa::InstructionProto& instruction : list->second) {
      KORVEX_VLOG(3) << isa::InstructionText(instruction);
      result.push_back(instruction);
    }
  }
  return result;
}

}  // namespace korvex::program
