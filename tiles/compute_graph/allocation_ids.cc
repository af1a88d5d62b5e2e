/*
 * Labels each narrow-memory object without an id by looking at the nodes around it. The writer and
 * reader maps are built once, and each object is then classed by who writes it and, if anyone
 * does, by whether it merely passes data from one hop to another. Only `allocation_id` fields
 * change, so the maps stay right throughout the loop.
 */
#include "tiles/compute_graph/allocation_ids.h"

#include <vector>

#include "absl/container/btree_set.h"
#include "support/check.h"
#include "support/logging.h"
#include "tiles/tensor_graph/graph_dependencies.h"
#include "tiles/tensor_graph/object_helpers.h"

namespace korvex::tiles {
namespace {

// Both ends count: 12 and 15 are hops, 11 and 16 are not.
bool IsHopMemory(int32_t memory_type) {
  return memory_type >= 12 && memory_type <= 15;
}

// The distinct nodes that name the object: a node reading one object
// through two slots is one reader.
absl::btree_set<int32_t> NodesOf(const ObjectAccessMap& access, int32_t id) {
  auto it = access.find(id);
  // The map must have an entry even for an object no node touches, with an empty list; a missing
  // entry is fatal.
  KORVEX_CHECK(it != access.end());
  return absl::btree_set<int32_t>(it->second.begin(), it->second.end());
}

// The object on the far side of a move that touches the relayed object:
// the move's only operand in `operands`, which must be a valid object.
const TensorGraphObject& OnlyOperandObject(
    const std::vector<NodeOperand>& operands) {
  KORVEX_CHECK(operands.size() == 1);
  const TensorGraphObject* object = operands[0].object;
  KORVEX_CHECK(object != nullptr && IsAllocated(*object));
  return *object;
}

// Each side needs exactly one node, and it must be a move. `IsMove` is tested before
// `OnlyOperandObject`, which is fatal for a node without exactly one operand.
bool RelaysBetweenTiles(const TensorGraph& graph,
                        const absl::btree_set<int32_t>& writers,
                        const absl::btree_set<int32_t>& readers) {
  if (writers.size() != 1) return false;
  const TensorGraphNode& writer = graph.NodeById(*writers.begin());
  if (!writer.IsMove()) return false;
  if (!IsHopMemory(OnlyOperandObject(writer.inputs).location.memory_type)) {
    return false;
  }
  // An object at the end of a chain has no reader and fails here, so it counts as layer output.
  if (readers.size() != 1) return false;
  const TensorGraphNode& reader = graph.NodeById(*readers.begin());
  if (!reader.IsMove()) return false;
  return IsHopMemory(OnlyOperandObject(reader.outputs).location.memory_type);
}

}  // namespace

void AssignComputeGraphAllocationIds(int32_t input_id, int32_t layer_id,
                                     std::optional<int32_t> intermediate_id,
                                     TensorGraph& graph) {
  const ObjectAccessMap writers = TensorGraphObjectWriters(graph);
  const ObjectAccessMap readers = TensorGraphObjectReaders(graph);
  for (const auto& object : graph.objects()) {
    if (object->location.memory_type != kNarrowMemoryType) continue;
    if (object->allocation_id.has_value()) continue;
    const absl::btree_set<int32_t> written_by = NodesOf(writers, object->id());
    if (written_by.empty()) {
      object->allocation_id = input_id;
    } else if (RelaysBetweenTiles(graph, written_by,
                                  NodesOf(readers, object->id()))) {
      // Needed only once a relay turns up; a graph without relays may be passed no intermediate
      // id.
      KORVEX_CHECK(intermediate_id.has_value());
      object->allocation_id = *intermediate_id;
    } else {
      object->allocation_id = layer_id;
    }
  }
  if (VerboseEnabled(10)) {
    KORVEX_VLOG(10) << PrintTensorGraph(graph);
  }
}

}  // namespace korvex::tiles
