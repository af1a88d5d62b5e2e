/*
 * Adds copies of objects and whole-object moves to a tensor graph, and gives checked access to
 * node slots, traversal loops and constant entries. The clone overloads funnel into one
 * CloneObject, which adds the destination object first and then calls AddMoveFromObject, since the
 * move is built from both ids. Broken preconditions end in a fatal check rather than an error
 * result.
 */
#include "tiles/tensor_graph/object_helpers.h"

#include <optional>
#include <utility>

#include "absl/strings/str_cat.h"
#include "support/check.h"
#include "tiles/tensor_graph/tile_moves.h"

namespace korvex::tiles {
namespace {

// Intervals from z back to batch, each before its stride.
bool BoxIsValid(const model::StridedBox& box) {
  for (int p = 3; p >= 0; --p) {
    if (box.intervals[p].empty() || box.strides[p] == 0) return false;
  }
  return true;
}

model::Region RangesWithBox(const model::Region& source,
                            const model::StridedBox& box) {
  model::Region region;
  for (int d = 0; d < 4; ++d) region.range(d) = source.range(d);
  region.box = box;
  return region;
}

// The memory of `object`, without address or size.
MemoryLocation SameMemory(const TensorGraphObject& object) {
  // Address and size keep their defaults: a source at narrow address 32 yields a location with
  // address 0.
  MemoryLocation location;
  location.tile = object.location.tile;
  location.tile_unit = object.location.tile_unit;
  location.memory_type = object.location.memory_type;
  return location;
}

}  // namespace

bool IsAllocated(const TensorGraphObject& object) {
  // The id is tested first, so an invalid object yields false without its region or memory type
  // being examined.
  if (object.id() == -1) return false;
  KORVEX_CHECK(model::RegionIsValid(object.region));
  KORVEX_CHECK(BoxIsValid(object.region.box));
  KORVEX_CHECK(object.location.memory_type > 0);
  return true;
}

namespace {

const TensorGraphObject& SlotObject(const std::vector<NodeOperand>& slots,
                                    int slot, const char* what) {
  // The order matters: range, then null, then IsAllocated, which needs a real object. A bad region
  // under a valid id is fatal inside IsAllocated, not through the message below.
  if (slot < 0 || slot >= static_cast<int>(slots.size()) ||
      slots[slot].object == nullptr || !IsAllocated(*slots[slot].object)) {
    Fatal(absl::StrCat("No allocated object in ", what, " slot ", slot));
  }
  return *slots[slot].object;
}

}  // namespace

const TensorGraphObject& InputObject(const TensorGraphNode& node, int slot) {
  return SlotObject(node.inputs, slot, "input");
}

const TensorGraphObject& OutputObject(const TensorGraphNode& node, int slot) {
  return SlotObject(node.outputs, slot, "output");
}

TensorTraversalLoops CopyTraversalLoopsForAccess(
    const TensorTraversalLoops& loops) {
  const std::optional<int> innermost =
      loops.FindLoopWithAttribute(kInnermostTtuSlot);
  // Loops are stored innermost first, so index 0 means that nothing lies inside the marked loop.
  if (!innermost.has_value() || *innermost == 0) return loops;
  TensorTraversalLoops reduced;
  reduced.base = loops.base;
  reduced.discard = loops.discard;
  for (int i = 0; i < loops.size(); ++i) {
    if (i < *innermost) {
      // With base 100 and a dropped loop starting at 4, the base becomes 104; kept loops keep
      // their own starts.
      reduced.base += loops.At(i).begin;
    } else {
      reduced.loops.push_back(loops.At(i));
    }
  }
  return reduced;
}

TensorGraph& CloneValidObject(TensorGraph& graph, int32_t id) {
  return CloneValidObject(graph, id, SameMemory(graph.ObjectById(id)));
}

TensorGraph& CloneObject(TensorGraph& graph, int32_t id,
                         const model::StridedBox& box) {
  return CloneObject(graph, id, box, SameMemory(graph.ObjectById(id)));
}

TensorGraph& CloneValidObject(TensorGraph& graph, int32_t id,
                              const MemoryLocation& location) {
  const model::StridedBox box = graph.ObjectById(id).region.box;
  KORVEX_CHECK(BoxIsValid(box));
  return CloneObject(graph, id, box, location);
}

TensorGraph& CloneObject(TensorGraph& graph, int32_t id,
                         const model::StridedBox& box,
                         const MemoryLocation& location) {
  const TensorGraphObject& source = graph.ObjectById(id);
  const int32_t clone =
      graph
          .AddObject(source.element_size, RangesWithBox(source.region, box),
                     location)
          ->id();
  return AddMoveFromObject(graph, id, clone);
}

TensorGraph& AddMoveFromObject(TensorGraph& graph, int32_t from_id,
                               int32_t to_id) {
  // Both ends use the source's ranges with a default box, so the destination's own box does not
  // shape the move.
  const model::Region whole =
      RangesWithBox(graph.ObjectById(from_id).region, model::StridedBox());
  return BuildTileMoveEdge(graph, from_id, to_id, whole, whole, false);
}

Loop& ScaledDoubleLoopOfOperand(int32_t factor, TensorGraphCompute& compute) {
  KORVEX_CHECK(compute.inputs.size() >= 3);
  TensorTraversalLoops& loops = compute.inputs[kComputeParamSlot].loops;
  const std::optional<int> index = loops.FindLoopWithAttribute(kDoubleSlot);
  KORVEX_CHECK(index.has_value());
  Loop& loop = loops.loops[*index];
  // The step is compared before MakeCounting changes it. For d from 2 to 10 by 2 and factor 4,
  // counting gives 0 to 4 by 1 and scaling gives 0 to 16 by 4.
  if (factor < loop.step) Fatal(compute.ToString());
  loop.MakeCounting();
  loop.ScaleBy(factor);
  return loop;
}

const TensorGraphObject& FourthOperandObject(const TensorGraphNode& node) {
  KORVEX_CHECK(node.inputs.size() >= 4);
  const TensorGraphObject* object = node.inputs[kComputePartialSlot].object;
  KORVEX_CHECK(object != nullptr && object->IsValid());
  return *object;
}

std::vector<int32_t> TakeConstantTableEntry(TensorGraph& graph, int32_t entry) {
  auto it = graph.constant_table.find(entry);
  KORVEX_CHECK(it != graph.constant_table.end());
  // The values are moved out before erase destroys the entry; taking the same entry again is
  // fatal.
  std::vector<int32_t> values = std::move(it->second);
  graph.constant_table.erase(it);
  return values;
}

}  // namespace korvex::tiles
