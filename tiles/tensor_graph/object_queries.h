#ifndef KORVEX_TILES_TENSOR_GRAPH_OBJECT_QUERIES_H_
#define KORVEX_TILES_TENSOR_GRAPH_OBJECT_QUERIES_H_

#include <cstdint>
#include <set>

#include "absl/container/flat_hash_set.h"
#include "tiles/tensor_graph/tensor_graph.h"

// Read-only questions about the objects of one tensor graph that the memory
// planners, the graph optimisations and the lowering ask. An object no node
// writes is an input of the graph, one no node reads an output. Allocation
// ids are the objects' allocation_id; a narrow-memory object asked for its
// id must have one (fatal otherwise).

namespace korvex::tiles {

std::set<int32_t> TensorGraphObjectsWithoutWriters(const TensorGraph& graph);
std::set<int32_t> TensorGraphObjectsWithoutReaders(const TensorGraph& graph);

// The allocation ids of the narrow-memory objects: all of them, those no
// node writes, those no node reads.
std::set<int32_t> NarrowAllocationIds(const TensorGraph& graph);
std::set<int32_t> UnwrittenNarrowAllocationIds(const TensorGraph& graph);
std::set<int32_t> UnreadNarrowAllocationIds(const TensorGraph& graph);

bool HasComputeNode(const TensorGraph& graph);
// The first compute node in node order; a graph without one is fatal.
const TensorGraphCompute& FirstCompute(const TensorGraph& graph);
// Whether some object lies in `memory_type`.
bool HasObjectInMemory(const TensorGraph& graph, int32_t memory_type);
bool HasMemoryType7Object(const TensorGraph& graph);
bool HasMemoryType11Object(const TensorGraph& graph);
// Whether an object of the move's inputs, then of its outputs, lies in one
// of the memory types.
bool TouchesMemoryTypes(const TensorGraphMove& move,
                        const absl::flat_hash_set<int32_t>& memory_types);

// Whether a wide object relays data between two narrow objects: written
// by exactly one move from narrow memory and read by exactly one move into
// narrow memory.
bool HasRelayObject(const TensorGraph& graph);
// Whether data of a memory-type-11 object moves on, through one more move,
// into wide memory as moves see it (type 8). The scan gives up, answering
// false, at the first reader of the intermediate object that is no move.
bool HasMoveChainFromType11ToType8(const TensorGraph& graph);
// Whether a memory-type-11 object is read straight into wide memory as
// moves see it (type 8): true at the first reader that is a move into type
// 8, false at the first reader that is no move.
bool MemoryType11FeedsType8(const TensorGraph& graph);

// Adds the allocation ids of the objects no node writes to the graph's
// live-in set and of those no node reads to its live-out set.
void CollectLiveInOut(TensorGraph& graph);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_TENSOR_GRAPH_OBJECT_QUERIES_H_
