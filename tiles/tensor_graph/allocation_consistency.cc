/*
 * Walks the moves of a graph and compares each one's first input with its first output, in two
 * steps: the address ranges of their allocations, then the ranges their loops touch. Pairs that
 * cannot collide are skipped before either step. The first overlap ends the process with both
 * ranges and the move in the message.
 */
#include "tiles/tensor_graph/allocation_consistency.h"

#include "absl/strings/str_format.h"
#include "support/check.h"
#include "support/logging.h"
#include "tiles/tensor_graph/graph_dependencies.h"

namespace korvex::tiles {

void CheckAllocationConsistency(const TensorGraph& graph) {
  // Building the graph checks every object held in a slot.
  BuildTensorGraphDependencyGraph(graph, /*flow_only=*/true);
  KORVEX_VLOG(3) << "Consistency check allocation";
  LogTensorGraph(graph, 3);
  for (const auto& node : graph.nodes()) {
    if (!node->IsMove()) continue;
    const TensorGraphMove& move = *node->AsMove();
    KORVEX_CHECK(!move.inputs.empty() && !move.outputs.empty());
    const TensorGraphObject* source = move.inputs.front().object;
    const TensorGraphObject* destination = move.outputs.front().object;
    KORVEX_CHECK(source != nullptr && destination != nullptr);
    // Addresses are only comparable within one memory of one tile.
    if (!SameTile(source->location, destination->location) ||
        source->location.memory_type != destination->location.memory_type) {
      continue;
    }
    // A move within one allocation may overlap itself.
    if (source->allocation_id == destination->allocation_id) continue;
    // An object with an id and one without still get here, as their ids differ. Allocations of 64
    // bytes at 0 and 32 overlap; at 0 and 64 they do not.
    const model::Interval source_allocation = AddressInterval(source->location);
    const model::Interval destination_allocation =
        AddressInterval(destination->location);
    if (model::IntervalOverlaps(source_allocation, destination_allocation)) {
      Fatal(absl::StrFormat("source alloc: %s, dest alloc %s, move: %s",
                            model::IntervalToString(source_allocation),
                            model::IntervalToString(destination_allocation),
                            move.ToString()));
    }
    // The loops carry their own base, so they can overlap although the allocations are disjoint:
    // reading 16 bytes from 0 and writing 16 from 8 share bytes 8 to 15.
    const model::Interval read = move.inputs.front().loops.FifoEntryExtent();
    const model::Interval write = move.outputs.front().loops.FifoEntryExtent();
    if (model::IntervalOverlaps(read, write)) {
      Fatal(absl::StrFormat("read bound: %s, write bound: %s, move: %s ",
                            model::IntervalToString(read),
                            model::IntervalToString(write),
                            move.DebugString()));
    }
  }
}

}  // namespace korvex::tiles
