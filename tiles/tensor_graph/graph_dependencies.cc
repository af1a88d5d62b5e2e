#include "tiles/tensor_graph/graph_dependencies.h"

#include <string>

#include "absl/strings/str_format.h"
#include "model/graph/graph_algorithms.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::tiles {
namespace {

using model::Interval;

const TensorGraphObject* CheckedObject(const NodeOperand& slot) {
  KORVEX_CHECK(slot.object->IsValid());
  return slot.object;
}

ObjectAccessMap EmptyAccessMap(const TensorGraph& graph) {
  ObjectAccessMap map;
  for (const auto& object : graph.objects()) map[object->id()];
  return map;
}

void AddAccesses(const TensorGraphNode& node,
                 const std::vector<NodeOperand>& slots, ObjectAccessMap& map) {
  for (const NodeOperand& slot : slots) {
    if (slot.object == nullptr) continue;
    map[CheckedObject(slot)->id()].push_back(node.id());
  }
}

// Writes into these memories never conflict by address.
bool ExemptFromAddressConflicts(int32_t memory_type) {
  return memory_type == 7 || memory_type == 11 ||
         (memory_type >= 12 && memory_type <= 15);
}

bool SameMemory(const TensorGraphObject& a, const TensorGraphObject& b) {
  return SameTile(a.location, b.location) &&
         a.location.memory_type == b.location.memory_type;
}

// A node's operands: writes (outputs) first, then reads (inputs).
template <typename Visit>
void ForEachOperandObject(const TensorGraphNode& node, Visit visit) {
  for (const NodeOperand& slot : node.outputs) {
    if (slot.object != nullptr) visit(*slot.object);
  }
  for (const NodeOperand& slot : node.inputs) {
    if (slot.object != nullptr) visit(*slot.object);
  }
}

Interval HullOrEmpty(const model::IndexRange& range) {
  if (range.segments.empty() || model::RangeSize(range) == 0) {
    return model::kEmptyInterval;
  }
  return {model::RangeFirst(range), model::RangeLast(range)};
}

bool RegionsOverlap(const model::Region& a, const model::Region& b) {
  for (int d = 0; d < 4; ++d) {  // z, x, y, batch
    if (!model::IntervalOverlaps(HullOrEmpty(a.range(d)),
                                 HullOrEmpty(b.range(d)))) {
      return false;
    }
  }
  return true;
}

std::string ObjectTag(const TensorGraphObject& object) {
  return absl::StrFormat("tobj%d", object.id());
}

}  // namespace

bool SameTile(const MemoryLocation& a, const MemoryLocation& b) {
  return a.tile == b.tile;
}

Interval AddressInterval(const MemoryLocation& location) {
  if (location.size <= 0) return model::kEmptyInterval;
  return {location.address, location.address + location.size - 1};
}

ObjectAccessMap TensorGraphObjectWriters(const TensorGraph& graph) {
  ObjectAccessMap map = EmptyAccessMap(graph);
  for (const auto& node : graph.nodes()) AddAccesses(*node, node->outputs, map);
  return map;
}

ObjectAccessMap TensorGraphObjectReaders(const TensorGraph& graph) {
  ObjectAccessMap map = EmptyAccessMap(graph);
  for (const auto& node : graph.nodes()) AddAccesses(*node, node->inputs, map);
  return map;
}

GenericGraph<int32_t> BuildTensorGraphDependencyGraph(const TensorGraph& graph,
                                                      bool flow_only) {
  GenericGraph<int32_t> dependencies;
  ObjectAccessMap readers = EmptyAccessMap(graph);
  ObjectAccessMap writers = EmptyAccessMap(graph);
  for (const auto& node : graph.nodes()) {
    dependencies.AddNode(node->id());
    AddAccesses(*node, node->inputs, readers);
    AddAccesses(*node, node->outputs, writers);
  }

  // Data flow, from writer to reader whatever their order.
  for (const auto& writer : graph.nodes()) {
    for (const NodeOperand& slot : writer->outputs) {
      if (slot.object == nullptr) continue;
      for (int32_t reader : readers.at(slot.object->id())) {
        dependencies.AddEdge(writer->id(), reader);
      }
    }
  }
  if (flow_only) return dependencies;

  // A write must stay before later accesses of the memory it writes.
  const auto& nodes = graph.nodes();
  for (size_t i = 0; i < nodes.size(); ++i) {
    for (const NodeOperand& write : nodes[i]->outputs) {
      if (write.object == nullptr) continue;
      const TensorGraphObject& a = *write.object;
      if (ExemptFromAddressConflicts(a.location.memory_type)) continue;
      for (size_t j = i + 1; j < nodes.size(); ++j) {
        ForEachOperandObject(*nodes[j], [&](const TensorGraphObject& b) {
          if (SameMemory(a, b) &&
              model::IntervalOverlaps(AddressInterval(a.location),
                                      AddressInterval(b.location))) {
            dependencies.AddEdge(nodes[i]->id(), nodes[j]->id());
          }
        });
      }
    }
  }

  // Readers of one object that write into one memory keep their order.
  for (const auto& object : graph.objects()) {
    const std::vector<int32_t>& list = readers.at(object->id());
    for (size_t x = 0; x < list.size(); ++x) {
      for (size_t y = x + 1; y < list.size(); ++y) {
        if (list[x] == list[y]) continue;
        const TensorGraphNode& first = graph.NodeById(list[x]);
        const TensorGraphNode& second = graph.NodeById(list[y]);
        for (const NodeOperand& a : first.outputs) {
          if (a.object == nullptr) continue;
          for (const NodeOperand& b : second.outputs) {
            if (b.object != nullptr && SameMemory(*a.object, *b.object)) {
              dependencies.AddEdge(first.id(), second.id());
            }
          }
        }
      }
    }
  }

  KORVEX_CHECK(FindCycles(&dependencies).empty());
  return dependencies;
}

GenericGraph<int32_t> BuildTensorGraphSyncDependencyGraph(
    const TensorGraph& graph) {
  GenericGraph<int32_t> dependencies;
  ObjectAccessMap readers = EmptyAccessMap(graph);
  for (const auto& node : graph.nodes()) {
    dependencies.AddNode(node->id());
    AddAccesses(*node, node->inputs, readers);
  }
  for (const auto& writer : graph.nodes()) {
    for (const NodeOperand& slot : writer->outputs) {
      if (slot.object == nullptr) continue;
      const int32_t memory_type = CheckedObject(slot)->location.memory_type;
      const bool synchronised =
          (memory_type >= 12 && memory_type <= 15) ||
          slot.loops.FindLoopWithAttribute(kDoubleSlot).has_value();
      if (!synchronised) continue;
      for (int32_t reader : readers.at(slot.object->id())) {
        dependencies.AddEdge(writer->id(), reader);
      }
    }
  }
  return dependencies;
}

bool ComputeDataDependencies(const TensorGraph& first,
                             const TensorGraph& second) {
  const ObjectAccessMap readers = TensorGraphObjectReaders(first);
  const ObjectAccessMap writers = TensorGraphObjectWriters(second);
  std::vector<const TensorGraphObject*> outputs, inputs;
  for (const auto& object : first.objects()) {
    if (readers.at(object->id()).empty()) outputs.push_back(object.get());
  }
  for (const auto& object : second.objects()) {
    if (writers.at(object->id()).empty()) inputs.push_back(object.get());
  }
  for (const TensorGraphObject* l : outputs) {
    for (const TensorGraphObject* m : inputs) {
      if (!SameMemory(*l, *m)) continue;
      const int32_t memory_type = l->location.memory_type;
      KORVEX_CHECK(memory_type >= 8 && memory_type <= 10);
      KORVEX_CHECK(l->allocation_id.has_value() &&
                   m->allocation_id.has_value());
      if (*l->allocation_id != *m->allocation_id) continue;
      KORVEX_CHECK(l->region.box.is_set() && m->region.box.is_set());
      if (l->region.box == m->region.box &&
          l->location.address == m->location.address) {
        if (RegionsOverlap(l->region, m->region)) {
          KORVEX_VLOG(5) << absl::StrFormat(
              "  Data dependency (shape) from %s to %s", ObjectTag(*l),
              ObjectTag(*m));
          return true;
        }
        continue;
      }
      const Interval from = AddressInterval(l->location);
      const Interval to = AddressInterval(m->location);
      if (from.empty()) {
        KORVEX_CHECK(to.empty());
        KORVEX_VLOG(5) << absl::StrFormat(
            "Address not assigned yet. Conservatively assume there is a "
            "dependency from %s to %s",
            ObjectTag(*l), ObjectTag(*m));
        return true;
      }
      if (model::IntervalOverlaps(from, to)) {
        KORVEX_VLOG(5) << absl::StrFormat(
            "  Data dependency (address) from %s to %s", ObjectTag(*l),
            ObjectTag(*m));
        return true;
      }
    }
  }
  return false;
}

}  // namespace korvex::tiles
