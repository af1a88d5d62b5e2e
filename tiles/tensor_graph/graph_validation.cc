#include "tiles/tensor_graph/graph_validation.h"

#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_format.h"
#include "loops/nests/traversal_regions.h"
#include "model/shapes/reshape_reinterpretation.h"
#include "support/check.h"
#include "support/logging.h"
#include "tiles/tensor_graph/graph_dependencies.h"
#include "tiles/tensor_graph/object_queries.h"

namespace korvex::tiles {
namespace {

bool SlotsEqual(const std::vector<NodeOperand>& a,
                const std::vector<NodeOperand>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].data_type != b[i].data_type || a[i].object != b[i].object ||
        a[i].loops.base != b[i].loops.base ||
        a[i].loops.size() != b[i].loops.size()) {
      return false;
    }
    for (int l = 0; l < a[i].loops.size(); ++l) {
      if (!a[i].loops.At(l).Equals(b[i].loops.At(l))) return false;
    }
  }
  return true;
}

// An empty region with no box: what a slot whose loops carry no tensor
// attributes reaches.
model::Region NoRegion() { return model::Region(); }

model::Interval HullOrEmpty(const model::IndexRange& range) {
  if (range.segments.empty()) return model::kEmptyInterval;
  return model::RangeHullInterval(range);
}

void CheckWritersCoverObjects(const TensorGraph& graph,
                              const ObjectAccessMap& writers) {
  for (const auto& object : graph.objects()) {
    const auto it = writers.find(object->id());
    if (it == writers.end() || it->second.empty()) continue;
    std::vector<model::Region> kept;
    kept.reserve(it->second.size());
    for (int32_t id : it->second) {
      model::Region region = AccessRegion(graph.NodeById(id), object->id());
      if (model::RegionIsValid(region)) kept.push_back(std::move(region));
    }
    if (kept.empty()) continue;
    KORVEX_CHECK(kept.size() == it->second.size());
    const std::optional<model::Region> merged = model::MergedRegion(kept);
    KORVEX_CHECK(merged.has_value());
    for (int d = 0; d < 4; ++d) {
      if (!model::IntervalContains(HullOrEmpty(merged->range(d)),
                                   HullOrEmpty(object->region.range(d)))) {
        Fatal(absl::StrFormat("union shape %s, object: %s",
                              model::RegionToString(*merged),
                              object->ToString()));
      }
    }
  }
}

// The object of `first` that input P of `second` is to be replaced by.
std::optional<int32_t> FindMergePartner(const TensorGraph& first,
                                        const std::set<int32_t>& sinks,
                                        const std::set<int32_t>& sources,
                                        const TensorGraphObject& p) {
  if (!sources.count(p.id()) || !p.allocation_id.has_value()) {
    return std::nullopt;
  }
  for (const auto& c : first.objects()) {
    if (!sinks.count(c->id())) continue;
    const MemoryLocation& a = c->location;
    const MemoryLocation& b = p.location;
    if (c->allocation_id != p.allocation_id || a.tile != b.tile ||
        a.tile_unit != b.tile_unit || a.memory_type != b.memory_type ||
        a.address != b.address || a.size != b.size) {
      continue;
    }
    KORVEX_CHECK(c->region.box.is_set() && p.region.box.is_set());
    if (c->region.box != p.region.box) continue;
    KORVEX_CHECK(c->element_size == p.element_size);
    return c->id();
  }
  return std::nullopt;
}

}  // namespace

bool ObjectsEqual(const TensorGraphObject& a, const TensorGraphObject& b) {
  // Validation mostly compares an object with what the index finds for its
  // id, which is the object itself.
  if (&a == &b) return true;
  return a.id() == b.id() && a.element_size == b.element_size &&
         a.region == b.region && a.location.tile == b.location.tile &&
         a.location.tile_unit == b.location.tile_unit &&
         a.location.memory_type == b.location.memory_type &&
         a.location.address == b.location.address &&
         a.location.size == b.location.size &&
         a.allocation_id == b.allocation_id;
}

bool NodesEqual(const TensorGraphNode& a, const TensorGraphNode& b) {
  // As for objects: a node is equal to itself.
  if (&a == &b) return true;
  return a.id() == b.id() && SlotsEqual(a.inputs, b.inputs) &&
         SlotsEqual(a.outputs, b.outputs);
}

const NodeOperand& FindOperandSlot(const TensorGraphNode& node,
                                   int32_t object_id) {
  for (const auto* list : {&node.inputs, &node.outputs}) {
    for (const NodeOperand& operand : *list) {
      if (operand.object == nullptr) continue;
      KORVEX_CHECK(operand.object->IsValid());
      if (operand.object->id() == object_id) return operand;
    }
  }
  Fatal(absl::StrFormat("%s does not access tobj%d", node.Name(), object_id));
}

int ComputeOperandIndex(const TensorGraphCompute& node, int32_t object_id) {
  TensorGraphCompute& mutable_node = const_cast<TensorGraphCompute&>(node);
  for (int role = 0; role < 5; ++role) {
    const NodeOperand& operand = mutable_node.OperandSlotByIndex(role);
    if (operand.object == nullptr) continue;
    KORVEX_CHECK(operand.object->IsValid());
    if (operand.object->id() == object_id) return role;
  }
  Fatal(absl::StrFormat("%s does not access tobj%d", node.Name(), object_id));
}

model::Region AccessRegion(const TensorGraphNode& node, int32_t object_id) {
  const NodeOperand& slot = FindOperandSlot(node, object_id);
  if (!slot.loops.loops.empty()) {
    if (!slot.loops.AddressedLoopsHaveTensorAttributes()) return NoRegion();
    return RegionOf(slot.loops, kGenericSlot);
  }
  if (node.IsCompute()) {
    const int role = ComputeOperandIndex(*node.AsCompute(), object_id);
    return RegionOf(node.main_loops, ComputeOperandAttribute(role));
  }
  KORVEX_CHECK(node.IsMove());
  const TensorGraphMove& move = *node.AsMove();
  const TensorGraphObject* source = move.inputs.at(0).object;
  if (source != nullptr && source->id() == object_id) {
    return RegionOf(node.main_loops, kInputSlot);
  }
  const TensorGraphObject* destination = move.outputs.at(0).object;
  KORVEX_CHECK(destination != nullptr && destination->id() == object_id);
  return RegionOf(node.main_loops, kOutputSlot);
}

void ValidateTensorGraph(const TensorGraph& graph) {
  ValidateTensorGraphFlow(graph);
}

TensorGraphFlow ValidateTensorGraphFlow(const TensorGraph& graph) {
  for (const auto& object : graph.objects()) {
    KORVEX_CHECK(ObjectsEqual(graph.ObjectById(object->id()), *object));
  }
  for (const auto& node : graph.nodes()) {
    KORVEX_CHECK(NodesEqual(graph.NodeById(node->id()), *node));
  }
  absl::flat_hash_set<int32_t> referenced;
  referenced.reserve(graph.objects().size());
  for (const auto& node : graph.nodes()) {
    for (const auto* list : {&node->inputs, &node->outputs}) {
      for (const NodeOperand& operand : *list) {
        if (operand.object == nullptr) continue;
        KORVEX_CHECK(operand.object->IsValid());
        KORVEX_CHECK(ObjectsEqual(graph.ObjectById(operand.object->id()),
                                  *operand.object));
        referenced.insert(operand.object->id());
      }
    }
  }
  absl::flat_hash_set<int32_t> entries;
  for (const auto& object : graph.objects()) {
    if (!object->HasConstantTableEntry()) continue;
    const int32_t number = object->ConstantTableEntryNumber();
    KORVEX_CHECK(graph.constant_table.contains(number));
    entries.insert(number);
  }
  KORVEX_CHECK(entries.size() == graph.constant_table.size());
  for (const auto& object : graph.objects()) {
    KORVEX_CHECK(referenced.count(object->id()) > 0);
  }

  TensorGraphFlow built;
  built.dependencies =
      BuildTensorGraphDependencyGraph(graph, /*flow_only=*/true);
  const GenericGraph<int32_t>& flow = built.dependencies;
  absl::flat_hash_map<int32_t, size_t> position;
  position.reserve(graph.nodes().size());
  for (size_t i = 0; i < graph.nodes().size(); ++i) {
    position[graph.nodes()[i]->id()] = i;
  }
  for (const auto& node : graph.nodes()) {
    const size_t at = position.at(node->id());
    for (int32_t p : flow.Predecessors(node->id())) {
      KORVEX_CHECK(position.at(p) < at);
    }
    for (int32_t s : flow.Successors(node->id())) {
      KORVEX_CHECK(position.at(s) > at);
    }
  }
  built.writers = TensorGraphObjectWriters(graph);
  CheckWritersCoverObjects(graph, built.writers);
  return built;
}

void MergeTensorGraphs(TensorGraph& first, TensorGraph& second) {
  KORVEX_CHECK(!first.lowered && !second.lowered);
  ValidateTensorGraph(first);
  ValidateTensorGraph(second);
  LogTensorGraph(first, 10);
  LogTensorGraph(second, 10);
  const std::set<int32_t> sinks = TensorGraphObjectsWithoutReaders(first);
  const std::set<int32_t> sources = TensorGraphObjectsWithoutWriters(second);
  for (const auto& p : second.objects()) {
    const std::optional<int32_t> partner =
        FindMergePartner(first, sinks, sources, *p);
    if (!partner.has_value()) continue;
    KORVEX_CHECK(!p->HasConstantTableEntry());
    TensorGraphObject* v = &first.ObjectById(*partner);
    for (const auto& node : second.nodes()) {
      for (auto* list : {&node->inputs, &node->outputs}) {
        for (NodeOperand& operand : *list) {
          if (operand.object == nullptr) continue;
          KORVEX_CHECK(operand.object->IsValid());
          if (operand.object->id() == p->id()) operand.object = v;
        }
      }
    }
  }
  for (auto& q : second.TakeObjects()) {
    if (q->HasConstantTableEntry()) {
      const int32_t number = static_cast<int32_t>(first.constant_table.size());
      const auto entry =
          second.constant_table.find(q->ConstantTableEntryNumber());
      KORVEX_CHECK(entry != second.constant_table.end());
      first.constant_table[number] = std::move(entry->second);
      second.constant_table.erase(entry);
      q->SetConstantTableEntryNumber(number);
    }
    first.RegisterObject(std::move(q));
  }
  for (auto& node : second.TakeNodes()) first.RegisterNode(std::move(node));
  first.RemoveUnusedObjects();
  first.AppendToName(absl::StrFormat(".tg%d", second.id()));
  ValidateTensorGraph(first);
}

}  // namespace korvex::tiles
