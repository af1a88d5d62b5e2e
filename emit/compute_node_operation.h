#ifndef KORVEX_EMIT_COMPUTE_NODE_OPERATION_H_
#define KORVEX_EMIT_COMPUTE_NODE_OPERATION_H_

#include "absl/status/statusor.h"
#include "config/chip_config.pb.h"
#include "isa/instruction.pb.h"
#include "loops/nests/tensor_traversal_loops.h"
#include "loops/sync/sync_flags.h"
#include "model/graph/generic_graph.h"
#include "tiles/tensor_graph/tensor_graph.h"

// The tensor operation of one compute node of a lowered tensor graph: its
// operation type from the node's compute kind, its five streams from the
// node's traversals, the block counts and loop indices they imply, and the
// FIFO waits of its inputs. The operation still needs its data types and
// output stage (TensorOperationParts) and completion.

namespace korvex::emit {

// UNIMPLEMENTED "<graph>::tcomp<id>: compute kind %d has no tensor
// operation" for the compute kinds without one (0, 10 to 14, 16 to 18);
// every other broken precondition is fatal. Without `sync_flags` no FIFO
// wait is attached.
absl::StatusOr<isa::InstructionProto> TensorOperationForComputeNode(
    const ChipConfig& config, const tiles::TensorGraph& graph,
    const tiles::TensorGraphCompute& node, const tiles::SyncFlags* sync_flags);

// The same with the graph's data-flow dependencies built once by the
// caller (BuildTensorGraphDependencyGraph with `flow_only`).
absl::StatusOr<isa::InstructionProto> TensorOperationForComputeNode(
    const ChipConfig& config, const tiles::TensorGraph& graph,
    const GenericGraph<int32_t>& dependencies,
    const tiles::TensorGraphCompute& node, const tiles::SyncFlags* sync_flags);

// The partial-sum stream of the operation from `loops` (the node's partial
// sums, or its main walk when it has none), and whether the operation
// writes its output in one pass.
void BuildPartialSumTraversal(const ChipConfig& config,
                              const tiles::TensorTraversalLoops& loops,
                              isa::TensorOperationProto& operation);

}  // namespace korvex::emit

#endif  // KORVEX_EMIT_COMPUTE_NODE_OPERATION_H_
