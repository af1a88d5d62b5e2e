#include "tiles/tensor_graph/graph_dependencies.h"

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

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

// One operand slot's use of memory: the node's place in the node order, the
// slot's place among the node's operands (outputs first, then inputs), and
// the addresses it touches.
struct MemoryAccess {
  const MemoryLocation* location;
  int32_t node;
  int32_t slot;
  Interval addresses;
  bool write;
};

// Accesses of one memory of one tile sort together, then by first address.
bool AccessOrder(const MemoryAccess& a, const MemoryAccess& b) {
  return std::forward_as_tuple(a.location->tile, a.location->memory_type,
                               a.addresses.first) <
         std::forward_as_tuple(b.location->tile, b.location->memory_type,
                               b.addresses.first);
}

// A write of node `writer`, output `write_slot`, that a later node
// `accessor` touches through operand `access_slot`; positions in node order.
struct AddressConflict {
  int32_t writer;
  int32_t write_slot;
  int32_t accessor;
  int32_t access_slot;

  friend bool operator<(const AddressConflict& a, const AddressConflict& b) {
    return std::tie(a.writer, a.write_slot, a.accessor, a.access_slot) <
           std::tie(b.writer, b.write_slot, b.accessor, b.access_slot);
  }
};

// The writes of one memory of one tile that cover the same addresses, in
// node order (and slot order within a node).
struct WriteGroup {
  int32_t id;  // dense, from 0, over all memories
  Interval addresses;
  std::vector<const MemoryAccess*> members;
};

// Every operand slot's access to a memory with address conflicts, sorted by
// memory and first address.
std::vector<MemoryAccess> ConflictingAccesses(
    const std::vector<std::unique_ptr<TensorGraphNode>>& nodes) {
  std::vector<MemoryAccess> accesses;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const TensorGraphNode& node = *nodes[i];
    const int32_t outputs = static_cast<int32_t>(node.outputs.size());
    auto add = [&](const NodeOperand& operand, int32_t slot, bool write) {
      if (operand.object == nullptr) return;
      const MemoryLocation& location = operand.object->location;
      if (ExemptFromAddressConflicts(location.memory_type)) return;
      const Interval addresses = AddressInterval(location);
      if (addresses.empty()) return;
      accesses.push_back(
          {&location, static_cast<int32_t>(i), slot, addresses, write});
    };
    for (int32_t o = 0; o < outputs; ++o) add(node.outputs[o], o, true);
    for (size_t r = 0; r < node.inputs.size(); ++r) {
      add(node.inputs[r], outputs + static_cast<int32_t>(r), false);
    }
  }
  std::sort(accesses.begin(), accesses.end(), AccessOrder);
  return accesses;
}

// Calls `visit` (group, access) once for every group of equal writes and
// every operand in the same memory of the same tile whose addresses overlap
// the group's, whatever their order. The accesses of one memory are sorted
// by first address, so each overlapping pair is found from the member that
// starts later: an operand starting inside a group's addresses, or a group
// starting inside an operand's; the time is that of the sort and of the
// overlapping (group, operand) pairs, so many writes of one buffer cost no
// more than one.
template <typename Visit>
void ForEachGroupConflict(const std::vector<MemoryAccess>& accesses,
                          Visit visit) {
  std::vector<WriteGroup> groups;
  int32_t next_id = 0;
  for (size_t begin = 0; begin < accesses.size();) {
    const MemoryLocation& memory = *accesses[begin].location;
    size_t end = begin + 1;
    while (end < accesses.size() && SameTile(*accesses[end].location, memory) &&
           accesses[end].location->memory_type == memory.memory_type) {
      ++end;
    }
    const auto first = accesses.begin() + begin;
    const auto last = accesses.begin() + end;
    groups.clear();
    absl::flat_hash_map<std::pair<int32_t, int32_t>, size_t> group_of;
    for (auto it = first; it != last; ++it) {
      if (!it->write) continue;
      const auto [entry, added] = group_of.try_emplace(
          std::make_pair(it->addresses.first, it->addresses.last),
          groups.size());
      if (added) groups.push_back({next_id++, it->addresses, {}});
      groups[entry->second].members.push_back(&*it);
    }
    // Groups by first address; members in node and slot order.
    std::sort(groups.begin(), groups.end(),
              [](const WriteGroup& a, const WriteGroup& b) {
                return a.addresses.first < b.addresses.first;
              });
    for (WriteGroup& group : groups) {
      std::sort(group.members.begin(), group.members.end(),
                [](const MemoryAccess* a, const MemoryAccess* b) {
                  return std::tie(a->node, a->slot) <
                         std::tie(b->node, b->slot);
                });
    }
    // Operands starting inside a group, at or after its first address.
    for (const WriteGroup& group : groups) {
      auto it = std::lower_bound(first, last, group.addresses.first,
                                 [](const MemoryAccess& a, int32_t v) {
                                   return a.addresses.first < v;
                                 });
      for (; it != last && it->addresses.first <= group.addresses.last; ++it) {
        visit(group, *it);
      }
    }
    // Groups starting inside an operand, after its first address.
    for (auto access = first; access != last; ++access) {
      auto it = std::upper_bound(
          groups.begin(), groups.end(), access->addresses.first,
          [](int32_t v, const WriteGroup& g) { return v < g.addresses.first; });
      for (;
           it != groups.end() && it->addresses.first <= access->addresses.last;
           ++it) {
        visit(*it, *access);
      }
    }
    begin = end;
  }
}

// Every write into a memory with address conflicts met by a later node's
// operand in the same memory of the same tile with overlapping addresses,
// once per (write, operand) pair, in the order of a walk over writers, their
// outputs, later nodes and their operands.
std::vector<AddressConflict> AddressConflicts(
    const std::vector<std::unique_ptr<TensorGraphNode>>& nodes) {
  std::vector<AddressConflict> conflicts;
  ForEachGroupConflict(ConflictingAccesses(nodes), [&](const WriteGroup& group,
                                                       const MemoryAccess&
                                                           access) {
    for (const MemoryAccess* write : group.members) {
      if (write->node >= access.node) break;
      conflicts.push_back({write->node, write->slot, access.node, access.slot});
    }
  });
  std::sort(conflicts.begin(), conflicts.end());
  return conflicts;
}

// Data-flow edges, from writer to reader whatever their order; `readers`
// gets the readers list of every object somebody reads.
GenericGraph<int32_t> FlowGraph(const TensorGraph& graph,
                                ObjectAccessMap& readers) {
  GenericGraph<int32_t> dependencies;
  readers.reserve(graph.objects().size());
  for (const auto& node : graph.nodes()) {
    dependencies.AddNode(node->id());
    AddAccesses(*node, node->inputs, readers);
  }
  for (const auto& writer : graph.nodes()) {
    for (const NodeOperand& slot : writer->outputs) {
      if (slot.object == nullptr) continue;
      const auto read = readers.find(CheckedObject(slot)->id());
      if (read == readers.end()) continue;
      for (int32_t reader : read->second) {
        dependencies.AddEdge(writer->id(), reader);
      }
    }
  }
  return dependencies;
}

// Readers of one object that write into one memory keep their order.
void AddReaderOrderEdges(const TensorGraph& graph,
                         const ObjectAccessMap& readers,
                         GenericGraph<int32_t>& dependencies) {
  for (const auto& object : graph.objects()) {
    const auto read = readers.find(object->id());
    if (read == readers.end()) continue;
    const std::vector<int32_t>& list = read->second;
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
  // Only objects somebody reads have an entry.
  ObjectAccessMap readers;
  GenericGraph<int32_t> dependencies = FlowGraph(graph, readers);
  if (flow_only) return dependencies;

  // A write must stay before later accesses of the memory it writes.
  for (const AddressConflict& conflict : AddressConflicts(graph.nodes())) {
    dependencies.AddEdge(graph.nodes()[conflict.writer]->id(),
                         graph.nodes()[conflict.accessor]->id());
  }
  AddReaderOrderEdges(graph, readers, dependencies);
  KORVEX_CHECK(FindCycles(&dependencies).empty());
  return dependencies;
}

OrderingDependencies BuildTensorGraphOrderingDependencies(
    const TensorGraph& graph) {
  OrderingDependencies result;
  ObjectAccessMap readers;
  result.graph = FlowGraph(graph, readers);

  const auto& nodes = graph.nodes();
  // Each group's runs (members by node position), made when the group is
  // first met.
  std::vector<std::vector<int32_t>> runs_of;
  std::vector<std::pair<int32_t, int32_t>> edges;  // node positions
  std::vector<std::pair<int32_t, std::pair<int32_t, int32_t>>> folded;
  ForEachGroupConflict(
      ConflictingAccesses(nodes),
      [&](const WriteGroup& group, const MemoryAccess& access) {
        if (group.id >= static_cast<int32_t>(runs_of.size())) {
          runs_of.resize(group.id + 1);
        }
        std::vector<int32_t>& group_runs = runs_of[group.id];
        if (group_runs.empty()) {
          for (const MemoryAccess* write : group.members) {
            std::vector<int32_t>* run =
                group_runs.empty() ? nullptr : &result.runs[group_runs.back()];
            if (run != nullptr &&
                nodes[run->back()]->IsMove() == nodes[write->node]->IsMove()) {
              if (run->back() != write->node) run->push_back(write->node);
              continue;
            }
            group_runs.push_back(static_cast<int32_t>(result.runs.size()));
            result.runs.push_back({write->node});
          }
        }
        for (int32_t r : group_runs) {
          const std::vector<int32_t>& run = result.runs[r];
          const auto after =
              std::lower_bound(run.begin(), run.end(), access.node);
          if (after == run.begin()) break;  // later runs start later still
          const int32_t latest = static_cast<int32_t>(after - run.begin()) - 1;
          edges.emplace_back(run[latest], access.node);
          if (latest > 0) folded.push_back({access.node, {r, latest}});
        }
      });
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  for (const auto& [writer, accessor] : edges) {
    result.graph.AddEdge(nodes[writer]->id(), nodes[accessor]->id());
  }
  std::sort(folded.begin(), folded.end());
  folded.erase(std::unique(folded.begin(), folded.end()), folded.end());
  for (const auto& [node, tail] : folded) {
    result.folded[nodes[node]->id()].push_back(tail);
  }
  for (std::vector<int32_t>& run : result.runs) {
    for (int32_t& member : run) member = nodes[member]->id();
  }
  AddReaderOrderEdges(graph, readers, result.graph);
  KORVEX_CHECK(FindCycles(&result.graph).empty());
  return result;
}

bool NoPredecessorLate(const OrderingDependencies& dependencies, int32_t node,
                       absl::FunctionRef<bool(int32_t)> late,
                       absl::FunctionRef<bool(int32_t)> skip) {
  for (int32_t f : dependencies.graph.Predecessors(node)) {
    if (!skip(f) && late(f)) return false;
  }
  const auto folded = dependencies.folded.find(node);
  if (folded == dependencies.folded.end()) return true;
  for (const auto& [run, index] : folded->second) {
    const std::vector<int32_t>& members = dependencies.runs[run];
    if (!skip(members[index])) continue;  // checked above
    for (int32_t i = index - 1; i >= 0; --i) {
      if (skip(members[i])) continue;
      if (late(members[i])) return false;
      break;
    }
  }
  return true;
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
