#ifndef KORVEX_TILES_TENSOR_GRAPH_GRAPH_DEPENDENCIES_H_
#define KORVEX_TILES_TENSOR_GRAPH_GRAPH_DEPENDENCIES_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/functional/function_ref.h"
#include "model/graph/generic_graph.h"
#include "tiles/tensor_graph/tensor_graph.h"

// Who reads and who writes each object of a tensor graph, and the ordering
// constraints between its nodes that follow. Nodes talk only through
// objects, so a missing edge lets a scheduler run two nodes in the wrong
// order while a spare edge only costs time. Every object met through a slot
// must be valid (fatal otherwise); slots without an object are skipped.

namespace korvex::tiles {

// Object id -> ids of the nodes naming it in an output (input) slot: every
// object of the graph has an entry; a node is listed once per slot, in node
// order and within a node in slot order.
using ObjectAccessMap = absl::flat_hash_map<int32_t, std::vector<int32_t>>;
ObjectAccessMap TensorGraphObjectWriters(const TensorGraph& graph);
ObjectAccessMap TensorGraphObjectReaders(const TensorGraph& graph);

// Node ids as nodes; an edge from writer to reader of every object. Without
// `flow_only`, also an edge from an earlier to a later node that writes
// memory the later one touches (same tile and memory type, overlapping
// addresses; writes into memory types 7, 11 and 12..15 excepted), and from
// an earlier to a later reader of one object when both write the same
// memory of the same tile. That graph must be acyclic (fatal otherwise).
GenericGraph<int32_t> BuildTensorGraphDependencyGraph(const TensorGraph& graph,
                                                      bool flow_only);

// The graph of BuildTensorGraphDependencyGraph without `flow_only`, with
// the address-conflict edges of repeated writes folded. The writes of one
// memory of one tile that cover the same addresses form runs: members in
// node order, all moves or all computes (node order is then the order in
// which a scheduler issues them). A member's edges to later accesses of
// those addresses stop at the next member of its run, which stands for it
// from there on through the edge between them, so many writes of one buffer
// give edges in proportion to the accesses, not to their pairs. Reachability
// is that of the full graph.
struct OrderingDependencies {
  GenericGraph<int32_t> graph;
  // Node ids of each run, in node order.
  std::vector<std::vector<int32_t>> runs;
  // Node id -> (run, index): the node touches the addresses of that run
  // after the member at `index` (at least 1), its predecessor in `graph`;
  // the full graph also has edges to it from every earlier member.
  absl::flat_hash_map<int32_t, std::vector<std::pair<int32_t, int32_t>>> folded;
};
OrderingDependencies BuildTensorGraphOrderingDependencies(
    const TensorGraph& graph);

// Whether no predecessor of `node` in the full graph that `skip` keeps is
// `late`, read from the folded graph. Exact when a late member makes the
// members after it in its run late too (as a bound on positions that keep
// each run's order): the member standing for the earlier ones is then late
// if any of them is, and when it is skipped, the latest earlier member that
// is not is asked instead.
bool NoPredecessorLate(const OrderingDependencies& dependencies, int32_t node,
                       absl::FunctionRef<bool(int32_t)> late,
                       absl::FunctionRef<bool(int32_t)> skip);

// The writer -> reader edges of the writes that need synchronisation: into
// memory types 12..15, or through loops with a "double" loop.
GenericGraph<int32_t> BuildTensorGraphSyncDependencyGraph(
    const TensorGraph& graph);

// Whether `second` reads data `first` leaves behind: an object no node of
// `first` reads facing an object no node of `second` writes, in the same
// memory (8, 9 or 10) of the same tile under the same allocation id, whose
// regions overlap (equal boxes and bases) or whose addresses overlap. An
// output without an address counts as a dependency.
bool ComputeDataDependencies(const TensorGraph& first,
                             const TensorGraph& second);

// Both without a tile, or both on the same tile.
bool SameTile(const MemoryLocation& a, const MemoryLocation& b);
// [address, address + size - 1]; empty when the size is not positive.
model::Interval AddressInterval(const MemoryLocation& location);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_TENSOR_GRAPH_GRAPH_DEPENDENCIES_H_
