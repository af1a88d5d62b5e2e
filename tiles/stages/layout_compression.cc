#include "tiles/stages/layout_compression.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_format.h"
#include "loops/nests/traversal_regions.h"
#include "memory/buffer_kinds.h"
#include "support/check.h"
#include "support/logging.h"
#include "tiles/tensor_graph/graph_dependencies.h"

namespace korvex::tiles {
namespace {

model::Region BoxRegion(const TensorGraphObject& object) {
  const model::StridedBox& box = object.region.box;
  KORVEX_CHECK(box.is_set());
  return model::RegionFromIntervals(box.intervals[0], box.intervals[1],
                                    box.intervals[2], box.intervals[3]);
}

NodeOperand& SlotHolding(std::vector<NodeOperand>& slots, int32_t id) {
  for (NodeOperand& operand : slots) {
    if (operand.object != nullptr && operand.object->id() == id) {
      return operand;
    }
  }
  Fatal(absl::StrFormat("no slot holds tobj%d", id));
}

// Allocation id -> the layers whose outputs live in that buffer.
std::map<int32_t, std::set<const Layer*>> SharingGroups(
    const ModelCompileState& state, const MemoryOwnership& ownership) {
  absl::flat_hash_map<const Layer*, int32_t> owner_buffer;
  std::vector<int32_t> ids;
  for (const auto& [id, entry] : state.narrow_allocation_ids()) {
    ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  for (int32_t id : ids) {
    const NarrowAllocation& entry = state.EntryById(id);
    if (entry.kind == NarrowMemoryBufferKind::kLayerOutputBuffer) {
      owner_buffer[entry.layer] = id;
    }
  }
  std::map<int32_t, std::set<const Layer*>> groups;
  for (const Layer* layer : state.layers()) {
    const auto owner = ownership.find(layer);
    KORVEX_CHECK(owner != ownership.end());
    const auto buffer = owner_buffer.find(owner->second);
    KORVEX_CHECK(buffer != owner_buffer.end());
    groups[buffer->second].insert(layer);
  }
  return groups;
}

// The region the graph's nodes reach of the object, inside its box; none
// when the object keeps its layout.
std::optional<model::Region> AccessedHull(TensorGraph& graph,
                                          const ObjectAccessMap& writers,
                                          const ObjectAccessMap& readers,
                                          const TensorGraphObject& object) {
  const std::vector<int32_t>& writing = writers.at(object.id());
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
  model::RegionIntersect(&hull, box);
  KORVEX_CHECK(model::RegionIsValid(hull));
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
    for (int i = 0; i < 4; ++i) {
      KORVEX_CHECK(model::IntervalContains(d.region.box.intervals[i],
                                           source.region.box.intervals[i]));
    }
    KORVEX_CHECK(readers.at(d.id()).empty());
    model::Region ranges = model::RegionWithoutBox(d.region);
    model::RegionIntersect(&ranges, model::RegionWithoutBox(source.region));
    ranges.box = source.region.box;
    d.region = ranges;
    for (int32_t id : writers.at(d.id())) {
      TensorGraphNode& fill = other.NodeById(id);
      KORVEX_CHECK(fill.IsMove() && !fill.inputs.empty());
      KORVEX_CHECK(fill.inputs[0].object != nullptr &&
                   fill.inputs[0].object->IsImmediate());
      ClipToRegion(source_box, fill.inputs[0].loops);
      ClipToRegion(source_box, SlotHolding(fill.outputs, d.id()).loops);
      KORVEX_VLOG(7) << fill.DebugString();
    }
  }
}

}  // namespace

void CompressObjectLayouts(const ModelCompileState& state,
                           const MemoryOwnership& ownership,
                           TensorGraph& graph) {
  const std::map<int32_t, std::set<const Layer*>> groups =
      SharingGroups(state, ownership);
  const ObjectAccessMap writers = TensorGraphObjectWriters(graph);
  const ObjectAccessMap readers = TensorGraphObjectReaders(graph);
  std::set<int32_t> compressed;
  for (const auto& owned : graph.objects()) {
    TensorGraphObject& object = *owned;
    if (writers.at(object.id()).empty() || !object.allocation_id.has_value()) {
      continue;
    }
    const auto group = groups.find(*object.allocation_id);
    if (group == groups.end() || group->second.size() > 1) continue;
    const std::optional<model::Region> hull =
        AccessedHull(graph, writers, readers, object);
    if (!hull.has_value()) continue;
    KORVEX_VLOG(1) << absl::StrFormat(
        "  Compressing object layout %s:%s: -> %s", object.ToString(),
        model::StridedBoxToString(object.region.box),
        model::RegionToString(*hull));
    object.region = *hull;
    object.region.box = model::MakeStridedBox(*hull);
    compressed.insert(*object.allocation_id);
  }

  for (int32_t id : compressed) {
    for (const Layer* layer : state.layers()) {
      for (const auto& other : state.Record(*layer).graphs) {
        if (other.get() == &graph) continue;
        bool holds = false;
        for (const auto& object : other->objects()) {
          if (object->allocation_id == id) holds = true;
        }
        if (!holds) continue;
        for (const auto& source : graph.objects()) {
          if (source->allocation_id == id) Propagate(*source, *other);
        }
      }
    }
  }
}

}  // namespace korvex::tiles
