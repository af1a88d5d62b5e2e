#ifndef KORVEX_TILES_TENSOR_GRAPH_OBJECT_HELPERS_H_
#define KORVEX_TILES_TENSOR_GRAPH_OBJECT_HELPERS_H_

#include <cstdint>
#include <vector>

#include "model/shapes/region.h"
#include "tiles/tensor_graph/tensor_graph.h"

// Small operations on the objects of a tensor graph that the relayout,
// redistribution and operand builders share.

namespace korvex::tiles {

// False for an invalid object (id -1); otherwise the region, its box and a
// positive memory type are required (fatal when not).
bool IsAllocated(const TensorGraphObject& object);

// A copy of object `id` over its own (valid) box, in the same memory, and
// the move into it.
TensorGraph& CloneValidObject(TensorGraph& graph, int32_t id);
// A copy of object `id`'s ranges over `box` (not validated) in the same
// memory, and the move into it.
TensorGraph& CloneObject(TensorGraph& graph, int32_t id,
                         const model::StridedBox& box);
// The same copies placed at `location`.
TensorGraph& CloneValidObject(TensorGraph& graph, int32_t id,
                              const MemoryLocation& location);
TensorGraph& CloneObject(TensorGraph& graph, int32_t id,
                         const model::StridedBox& box,
                         const MemoryLocation& location);
// A move over the whole source object, its region read and written.
TensorGraph& AddMoveFromObject(TensorGraph& graph, int32_t from_id,
                               int32_t to_id);

// The "double" loop of a compute node's parameter operand rewritten as a
// counter and scaled by `factor`, which must be at least its step.
Loop& ScaledDoubleLoopOfOperand(int32_t factor, TensorGraphCompute& compute);

// The partial-sum object of a compute node (input slot 3); the slot must
// hold a valid object.
const TensorGraphObject& FourthOperandObject(const TensorGraphNode& node);

// The object of input (output) slot `slot` of a node; the slot must exist
// and hold an allocated object (fatal otherwise).
const TensorGraphObject& InputObject(const TensorGraphNode& node, int slot);
const TensorGraphObject& OutputObject(const TensorGraphNode& node, int slot);

// A traversal as the hardware walks it once the access unit has taken the
// loops inside the "innermost_ttu" loop: those loops dropped and their
// starts folded into the base. A traversal without that loop is copied
// whole.
TensorTraversalLoops CopyTraversalLoopsForAccess(
    const TensorTraversalLoops& loops);

// Moves constant-table entry `entry` out of the graph; an absent entry is
// fatal.
std::vector<int32_t> TakeConstantTableEntry(TensorGraph& graph, int32_t entry);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_TENSOR_GRAPH_OBJECT_HELPERS_H_
