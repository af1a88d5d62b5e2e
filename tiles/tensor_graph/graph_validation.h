#ifndef KORVEX_TILES_TENSOR_GRAPH_GRAPH_VALIDATION_H_
#define KORVEX_TILES_TENSOR_GRAPH_GRAPH_VALIDATION_H_

#include <cstdint>

#include "model/graph/generic_graph.h"
#include "model/shapes/region.h"
#include "tiles/tensor_graph/graph_dependencies.h"
#include "tiles/tensor_graph/tensor_graph.h"

// Consistency of one tensor graph, and the fusion of two graphs into one
// through the memory the first leaves and the second reads. Every
// violation is fatal; nothing is repaired.

namespace korvex::tiles {

// The id indexes agree with the lists, every object is used, the node list
// is in data-flow order, and the writers of each object together cover it.
void ValidateTensorGraph(const TensorGraph& graph);

// What validation builds for its checks: the flow-only dependency graph and
// the writers of each object.
struct TensorGraphFlow {
  GenericGraph<int32_t> dependencies;
  ObjectAccessMap writers;
};
// ValidateTensorGraph, handing over what it built, so that a lowering that
// validates first need not build the same again.
TensorGraphFlow ValidateTensorGraphFlow(const TensorGraph& graph);

// `second`'s nodes follow `first`'s; each input of `second` that is the
// same memory as an output of `first` (same allocation id, tile, memory
// place and layout) is replaced by that output. Neither graph may be
// lowered. `second` is left empty; `first`'s name records both ids.
void MergeTensorGraphs(TensorGraph& first, TensorGraph& second);

// The region of the object that the node reads or writes: from the slot's
// own loops when it has them, else from the node's loops.
model::Region AccessRegion(const TensorGraphNode& node, int32_t object_id);
// The first input slot holding the object, else the first output slot.
const NodeOperand& FindOperandSlot(const TensorGraphNode& node,
                                   int32_t object_id);
// The first compute operand role (0 input .. 4 second input) holding it.
int ComputeOperandIndex(const TensorGraphCompute& node, int32_t object_id);

bool ObjectsEqual(const TensorGraphObject& a, const TensorGraphObject& b);
// Same id, and slot by slot the same data type, object instance, base and
// loops; the node loops are not compared.
bool NodesEqual(const TensorGraphNode& a, const TensorGraphNode& b);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_TENSOR_GRAPH_GRAPH_VALIDATION_H_
