/*
 * Replaces the strided box of qualifying objects by one around the region their own graph's loops
 * touch, then pushes the new layout into the other graphs that hold the same allocation id.
 * Compress drives this: its first call gathers the single-owner set and an index from allocation
 * id to graphs, AccessedHull decides per object, and Propagate rewrites the copies. The index is a
 * snapshot, so a graph whose objects gain or lose buffers afterwards must go through Update before
 * another graph's Compress relies on it.
 */
#include "tiles/stages/layout_compression.h"

#include <algorithm>
#include <set>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_format.h"
#include "loops/nests/traversal_regions.h"
#include "memory/buffer_kinds.h"
#include "support/check.h"
#include "support/logging.h"
#include "tiles/tensor_graph/graph_dependencies.h"

namespace korvex::tiles {
namespace {

// Turns the box into plain intervals, so that layouts can be compared and intersected with loop
// regions. An object whose box is not set is fatal.
model::Region BoxRegion(const TensorGraphObject& object) {
  const model::StridedBox& box = object.region.box;
  KORVEX_CHECK(box.is_set());
  return model::RegionFromIntervals(box.intervals[0], box.intervals[1],
                                    box.intervals[2], box.intervals[3]);
}

// Hands back a reference, so that Propagate can clip the slot's loops in place. The first slot
// with a matching object wins.
NodeOperand& SlotHolding(std::vector<NodeOperand>& slots, int32_t id) {
  for (NodeOperand& operand : slots) {
    if (operand.object != nullptr && operand.object->id() == id) {
      return operand;
    }
  }
  Fatal(absl::StrFormat("no slot holds tobj%d", id));
}

// The allocation ids of buffers that hold the output of exactly one layer.
absl::flat_hash_set<int32_t> SingleOwnerBuffers(
    const ModelCompileState& state, const MemoryOwnership& ownership) {
  absl::flat_hash_map<const Layer*, int32_t> owner_buffer;
  std::vector<int32_t> ids;
  for (const auto& [id, entry] : state.narrow_allocation_ids()) {
    ids.push_back(id);
  }
  // Hash map order is arbitrary. In ascending order a layer with several output buffers ends up
  // with its highest id, as each later one overwrites the entry.
  std::sort(ids.begin(), ids.end());
  for (int32_t id : ids) {
    const NarrowAllocation& entry = state.EntryById(id);
    if (entry.kind == NarrowMemoryBufferKind::kLayerOutputBuffer) {
      owner_buffer[entry.layer] = id;
    }
  }
  // Counts layers per buffer through their owners. If A owns both A and B, A's buffer gets 2 and
  // is left out below, while B's own buffer gets no count and is not returned either.
  absl::flat_hash_map<int32_t, int32_t> sharers;
  for (const Layer* layer : state.layers()) {
    const auto owner = ownership.find(layer);
    KORVEX_CHECK(owner != ownership.end());
    const auto buffer = owner_buffer.find(owner->second);
    KORVEX_CHECK(buffer != owner_buffer.end());
    ++sharers[buffer->second];
  }
  absl::flat_hash_set<int32_t> single;
  for (const auto& [id, count] : sharers) {
    if (count == 1) single.insert(id);
  }
  return single;
}

// The distinct allocation ids of the graph's objects.
std::vector<int32_t> HeldBuffers(const TensorGraph& graph) {
  std::vector<int32_t> ids;
  for (const auto& object : graph.objects()) {
    if (object->allocation_id.has_value())
      ids.push_back(*object->allocation_id);
  }
  // Sorting brings equal ids together for unique. Index then adds one holder per graph and id,
  // which is why Update has just one to take out.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// The region the graph's nodes reach of the object, inside its box; none
// when the object keeps its layout.
std::optional<model::Region> AccessedHull(TensorGraph& graph,
                                          const ObjectAccessMap& writers,
                                          const ObjectAccessMap& readers,
                                          const TensorGraphObject& object) {
  const std::vector<int32_t>& writing = writers.at(object.id());
  // front() needs at least one writer, which Compress has checked. This first writer alone decides
  // whether the object counts as a FIFO.
  TensorGraphNode& first = graph.NodeById(writing.front());
  const TensorTraversalLoops& first_loops =
      SlotHolding(first.outputs, object.id()).loops;
  if (!first_loops.FindLoopWithAttribute(kSyncSlot).has_value() ||
      !first_loops.FindLoopWithAttribute(kDoubleSlot).has_value()) {
    return std::nullopt;
  }
  const model::Region box = BoxRegion(object);
  KORVEX_VLOG(9) << absl::StrFormat("Find object access shape for tobj%d in %s",
                                    object.id(), graph.name());
  model::Region hull;
  auto widen = [&](const TensorTraversalLoops& loops) {
    KORVEX_CHECK(loops.AddressedLoopsHaveTensorAttributes());
    model::RegionHull(&hull,
                      model::RegionWithoutBox(RegionOf(loops, kGenericSlot)));
  };
  for (int32_t id : writing) {
    widen(SlotHolding(graph.NodeById(id).outputs, object.id()).loops);
  }
  for (int32_t id : readers.at(object.id())) {
    widen(SlotHolding(graph.NodeById(id).inputs, object.id()).loops);
  }
  // Loops that reach past the box do not widen it: x [1:6] in a box of x [0:3] leaves [1:3].
  model::RegionIntersect(&hull, box);
  KORVEX_CHECK(model::RegionIsValid(hull));
  // Nothing is gained when the whole box is reached. This also makes a repeated run leave the
  // object as it is.
  if (hull == box) return std::nullopt;
  return hull;
}

// Gives the copies of buffer `id` in another graph the compressed layout
// of `source` and clips the constant fills into them.
void Propagate(const TensorGraphObject& source, TensorGraph& other) {
  const model::Region source_box = BoxRegion(source);
  KORVEX_VLOG(5) << absl::StrFormat("  source object %s, layout %s",
                                    source.ToString(),
                                    model::RegionToString(source_box));
  // Both maps can be taken once for the loop: the edits below change regions and loops, not which
  // node uses which object.
  const ObjectAccessMap writers = TensorGraphObjectWriters(other);
  const ObjectAccessMap readers = TensorGraphObjectReaders(other);
  for (const auto& owned : other.objects()) {
    TensorGraphObject& d = *owned;
    if (d.allocation_id != source.allocation_id ||
        d.location.memory_type != source.location.memory_type ||
        d.location.tile != source.location.tile) {
      continue;
    }
    const model::Region d_box = BoxRegion(d);
    if (d_box == source_box) continue;
    KORVEX_VLOG(5) << absl::StrFormat("    matching dest object %s, layout %s",
                                      d.ToString(),
                                      model::RegionToString(d_box));
    // The copy may only shrink, so the compressed box has to lie inside the copy's box in all four
    // dimensions.
    for (int i = 0; i < 4; ++i) {
      KORVEX_CHECK(model::IntervalContains(d.region.box.intervals[i],
                                           source.region.box.intervals[i]));
    }
    // Only the writing side is clipped below, so a reader here would go on walking the old layout.
    KORVEX_CHECK(readers.at(d.id()).empty());
    // Ranges are intersected without their boxes; the box is then the source's, so both graphs
    // address the buffer with the same layout. A copy of x [0:3] with a source of x [0:1] becomes
    // x [0:1].
    model::Region ranges = model::RegionWithoutBox(d.region);
    model::RegionIntersect(&ranges, model::RegionWithoutBox(source.region));
    ranges.box = source.region.box;
    d.region = ranges;
    for (int32_t id : writers.at(d.id())) {
      TensorGraphNode& fill = other.NodeById(id);
      KORVEX_CHECK(fill.IsMove() && !fill.inputs.empty());
      KORVEX_CHECK(fill.inputs[0].object != nullptr &&
                   fill.inputs[0].object->IsImmediate());
      // Both ends of the move are clipped to the same region, so that they keep walking matching
      // parts.
      ClipToRegion(source_box, fill.inputs[0].loops);
      ClipToRegion(source_box, SlotHolding(fill.outputs, d.id()).loops);
      KORVEX_VLOG(7) << fill.DebugString();
    }
  }
}

}  // namespace

void ObjectLayoutCompression::GatherOnce() {
  if (gathered_) return;
  gathered_ = true;
  single_owner_buffers_ = SingleOwnerBuffers(state_, ownership_);
  // Counts on across layers: with two graphs in the first layer, the second layer's graphs start
  // at 2.
  int64_t order = 0;
  for (const Layer* layer : state_.layers()) {
    for (const auto& graph : state_.Record(*layer).graphs) {
      Index(order++, *graph);
    }
  }
}

// The graph must not be in any holder list yet, or it would be listed twice. Update therefore
// removes the old entries first.
void ObjectLayoutCompression::Index(int64_t order, TensorGraph& graph) {
  orders_[&graph] = order;
  std::vector<int32_t>& held = held_[&graph];
  held = HeldBuffers(graph);
  for (int32_t id : held) {
    std::vector<Holder>& holders = holders_[id];
    // Keeps the list sorted also when Update puts a graph back: order 3 goes between 0 and 5.
    auto at = std::lower_bound(
        holders.begin(), holders.end(), order,
        [](const Holder& holder, int64_t o) { return holder.order < o; });
    holders.insert(at, Holder{order, &graph});
  }
}

void ObjectLayoutCompression::Update(TensorGraph& graph) {
  // Before the first compression there is no index to mend; GatherOnce will read the graph as it
  // then is.
  if (!gathered_) return;
  const auto order = orders_.find(&graph);
  KORVEX_CHECK(order != orders_.end());
  // The ids held before the change, not the present ones, tell which lists name the graph. Index
  // replaces them afterwards under the same order.
  for (int32_t id : held_.at(&graph)) {
    std::vector<Holder>& holders = holders_.at(id);
    holders.erase(std::find_if(
        holders.begin(), holders.end(),
        [&](const Holder& holder) { return holder.graph == &graph; }));
  }
  Index(order->second, graph);
}

void ObjectLayoutCompression::Compress(TensorGraph& graph) {
  GatherOnce();
  const ObjectAccessMap writers = TensorGraphObjectWriters(graph);
  const ObjectAccessMap readers = TensorGraphObjectReaders(graph);
  std::set<int32_t> compressed;
  for (const auto& owned : graph.objects()) {
    TensorGraphObject& object = *owned;
    if (writers.at(object.id()).empty() || !object.allocation_id.has_value()) {
      continue;
    }
    if (!single_owner_buffers_.contains(*object.allocation_id)) continue;
    const std::optional<model::Region> hull =
        AccessedHull(graph, writers, readers, object);
    if (!hull.has_value()) continue;
    KORVEX_VLOG(1) << absl::StrFormat(
        "  Compressing object layout %s:%s: -> %s", object.ToString(),
        model::StridedBoxToString(object.region.box),
        model::RegionToString(*hull));
    // The assignment replaces the whole region, box included, so the new box has to be set after
    // it.
    object.region = *hull;
    object.region.box = model::MakeStridedBox(*hull);
    compressed.insert(*object.allocation_id);
  }

  // Starts once all objects of this graph have their final layout. The set gives each id once, in
  // ascending order, even when several objects share it.
  for (int32_t id : compressed) {
    const auto holders = holders_.find(id);
    if (holders == holders_.end()) continue;
    for (const Holder& other : holders->second) {
      if (other.graph == &graph) continue;
      for (const auto& source : graph.objects()) {
        if (source->allocation_id == id) Propagate(*source, *other.graph);
      }
    }
  }
}

// Gathers afresh on each call and so sees the present ownership and allocations, at the cost of a
// walk over the whole model.
void CompressObjectLayouts(const ModelCompileState& state,
                           const MemoryOwnership& ownership,
                           TensorGraph& graph) {
  ObjectLayoutCompression(state, ownership).Compress(graph);
}

}  // namespace korvex::tiles
