/*
 * Answers questions about a tensor graph by scanning its objects or nodes in list order, with the
 * yes-or-no queries stopping as soon as the answer is settled. Queries about inputs, outputs and
 * data paths first build maps from object id to the nodes that read or write it. The maps are
 * rebuilt on each call, so answers follow the graph as it stands. CollectLiveInOut is the one
 * function here that changes the graph.
 */
#include "tiles/tensor_graph/object_queries.h"

#include <vector>

#include "support/check.h"
#include "tiles/tensor_graph/graph_dependencies.h"

namespace korvex::tiles {
namespace {

std::set<int32_t> ObjectsWithoutAccess(const TensorGraph& graph,
                                       const ObjectAccessMap& access) {
  std::set<int32_t> ids;
  for (const auto& object : graph.objects()) {
    // The lookup with at() inserts nothing, so the map must hold an entry, possibly empty, for
    // each object of the graph.
    if (access.at(object->id()).empty()) ids.insert(object->id());
  }
  return ids;
}

// The allocation ids of the narrow objects that `keep` accepts.
template <typename Keep>
std::set<int32_t> NarrowIds(const TensorGraph& graph, Keep keep) {
  std::set<int32_t> ids;
  for (const auto& object : graph.objects()) {
    if (object->location.memory_type != kNarrowMemoryType) continue;
    // The id is required after `keep` has accepted the object, so a rejected narrow object may
    // lack one. The set folds objects that share an allocation into one id.
    if (!keep(*object)) continue;
    KORVEX_CHECK(object->allocation_id.has_value());
    ids.insert(*object->allocation_id);
  }
  return ids;
}

const TensorGraphObject* FirstObject(const std::vector<NodeOperand>& slots) {
  // An empty slot list is fatal, while a null object in the first slot is handed back for the
  // caller to judge.
  KORVEX_CHECK(!slots.empty());
  return slots.front().object;
}

}  // namespace

bool HasObjectInMemory(const TensorGraph& graph, int32_t memory_type) {
  for (const auto& object : graph.objects()) {
    if (object->location.memory_type == memory_type) return true;
  }
  return false;
}

std::set<int32_t> TensorGraphObjectsWithoutWriters(const TensorGraph& graph) {
  return ObjectsWithoutAccess(graph, TensorGraphObjectWriters(graph));
}

std::set<int32_t> TensorGraphObjectsWithoutReaders(const TensorGraph& graph) {
  return ObjectsWithoutAccess(graph, TensorGraphObjectReaders(graph));
}

std::set<int32_t> NarrowAllocationIds(const TensorGraph& graph) {
  return NarrowIds(graph, [](const TensorGraphObject&) { return true; });
}

std::set<int32_t> UnwrittenNarrowAllocationIds(const TensorGraph& graph) {
  const ObjectAccessMap writers = TensorGraphObjectWriters(graph);
  // Acceptance is per object: if two narrow objects share an id and just one of them is written,
  // the id is still reported.
  return NarrowIds(graph, [&](const TensorGraphObject& object) {
    return writers.at(object.id()).empty();
  });
}

std::set<int32_t> UnreadNarrowAllocationIds(const TensorGraph& graph) {
  const ObjectAccessMap readers = TensorGraphObjectReaders(graph);
  return NarrowIds(graph, [&](const TensorGraphObject& object) {
    return readers.at(object.id()).empty();
  });
}

bool HasComputeNode(const TensorGraph& graph) {
  for (const auto& node : graph.nodes()) {
    if (node->IsCompute()) return true;
  }
  return false;
}

const TensorGraphCompute& FirstCompute(const TensorGraph& graph) {
  for (const auto& node : graph.nodes()) {
    if (node->IsCompute()) return *node->AsCompute();
  }
  Fatal("tensor graph " + graph.name() + " has no compute node");
}

bool HasMemoryType7Object(const TensorGraph& graph) {
  return HasObjectInMemory(graph, 7);
}

bool HasMemoryType11Object(const TensorGraph& graph) {
  return HasObjectInMemory(graph, 11);
}

bool TouchesMemoryTypes(const TensorGraphMove& move,
                        const absl::flat_hash_set<int32_t>& memory_types) {
  for (const auto* slots : {&move.inputs, &move.outputs}) {
    for (const NodeOperand& slot : *slots) {
      // Slots without an object are skipped, but an invalid object is fatal if the scan reaches it
      // before a match.
      if (slot.object == nullptr) continue;
      KORVEX_CHECK(slot.object->IsValid());
      if (memory_types.contains(slot.object->location.memory_type)) {
        return true;
      }
    }
  }
  return false;
}

bool HasRelayObject(const TensorGraph& graph) {
  const ObjectAccessMap readers = TensorGraphObjectReaders(graph);
  const ObjectAccessMap writers = TensorGraphObjectWriters(graph);
  for (const auto& object : graph.objects()) {
    if (object->location.memory_type != kWideMoveMemoryType) continue;
    const std::vector<int32_t>& read = readers.at(object->id());
    const std::vector<int32_t>& written = writers.at(object->id());
    // A wide object fed or read by two nodes is no relay, and the front() calls below need a
    // non-empty list.
    if (read.size() != 1 || written.size() != 1) continue;
    const TensorGraphNode& reader = graph.NodeById(read.front());
    const TensorGraphNode& writer = graph.NodeById(written.front());
    if (!reader.IsMove() || !writer.IsMove()) continue;
    // The path tested runs from the writer's first input through the wide object to the reader's
    // first output; other slots play no part.
    const TensorGraphObject* source = FirstObject(writer.inputs);
    const TensorGraphObject* destination = FirstObject(reader.outputs);
    if (source != nullptr && destination != nullptr &&
        source->location.memory_type == kNarrowMemoryType &&
        destination->location.memory_type == kNarrowMemoryType) {
      return true;
    }
  }
  return false;
}

bool HasMoveChainFromType11ToType8(const TensorGraph& graph) {
  const ObjectAccessMap readers = TensorGraphObjectReaders(graph);
  for (const auto& object : graph.objects()) {
    if (object->location.memory_type != 11) continue;
    for (int32_t reader_id : readers.at(object->id())) {
      const TensorGraphNode& reader = graph.NodeById(reader_id);
      // A first reader that is no move is fatal, whereas one at the second hop ends the whole
      // search with false, even with objects left to visit.
      KORVEX_CHECK(reader.IsMove());
      const TensorGraphObject* next = FirstObject(reader.outputs);
      KORVEX_CHECK(next != nullptr);
      for (int32_t follower_id : readers.at(next->id())) {
        const TensorGraphNode& follower = graph.NodeById(follower_id);
        if (!follower.IsMove()) return false;
        const TensorGraphObject* target = FirstObject(follower.outputs);
        if (target != nullptr &&
            target->location.memory_type == kWideMoveMemoryType) {
          return true;
        }
      }
    }
  }
  return false;
}

bool MemoryType11FeedsType8(const TensorGraph& graph) {
  const ObjectAccessMap readers = TensorGraphObjectReaders(graph);
  for (const auto& object : graph.objects()) {
    if (object->location.memory_type != 11) continue;
    for (int32_t reader_id : readers.at(object->id())) {
      const TensorGraphNode& reader = graph.NodeById(reader_id);
      // Order decides the answer: a move into type 8 listed before a compute reader gives true,
      // listed after it gives false.
      if (!reader.IsMove()) return false;
      const TensorGraphObject* target = FirstObject(reader.outputs);
      if (target != nullptr &&
          target->location.memory_type == kWideMoveMemoryType) {
        return true;
      }
    }
  }
  return false;
}

void CollectLiveInOut(TensorGraph& graph) {
  const ObjectAccessMap readers = TensorGraphObjectReaders(graph);
  const ObjectAccessMap writers = TensorGraphObjectWriters(graph);
  for (const auto& object : graph.objects()) {
    // Objects of any memory type count here, and one without an allocation id is skipped rather
    // than fatal as in NarrowIds.
    if (!object->allocation_id.has_value()) continue;
    // The two tests are independent, so an object neither written nor read enters both sets. Ids
    // already in the sets stay there.
    if (writers.at(object->id()).empty()) {
      graph.live_in.insert(*object->allocation_id);
    }
    if (readers.at(object->id()).empty()) {
      graph.live_out.insert(*object->allocation_id);
    }
  }
}

}  // namespace korvex::tiles
