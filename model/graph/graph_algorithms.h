#ifndef KORVEX_MODEL_GRAPH_GRAPH_ALGORITHMS_H_
#define KORVEX_MODEL_GRAPH_GRAPH_ALGORITHMS_H_

// Free functions over GenericGraph: splitting a name graph at a cut, the
// cycles of an integer graph and its ancestor and descendant sets. All walks
// keep their own stacks.

#include <cstdint>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/status/statusor.h"
#include "model/graph/generic_graph.h"

namespace korvex {

using NameGraph = GenericGraph<std::string>;
using IntGraph = GenericGraph<int32_t>;

// For every node of a graph, the nodes it reaches one way (its ancestors,
// or its descendants), itself included. Each set is a row of bits over the
// nodes' places in a topological order, from the lowest place it holds to
// the node's own, so that a long chain costs bits, not hashed entries.
class ReachabilitySets {
 public:
  ReachabilitySets() = default;

  // Whether `member` is in the set of `node`; fatal for a node the graph
  // did not hold.
  bool Contains(int32_t node, int32_t member) const;
  // The set of `node`, ascending.
  std::vector<int32_t> Members(int32_t node) const;

 private:
  friend ReachabilitySets AncestorSets(const IntGraph& graph);
  friend ReachabilitySets DescendantSets(const IntGraph& graph);

  // Built over `order`, in which every node's neighbours come before it.
  template <typename Neighbours>
  static ReachabilitySets Build(const std::vector<int32_t>& order,
                                Neighbours neighbours);
  int32_t PlaceOf(int32_t node) const;

  absl::flat_hash_map<int32_t, int32_t> places_;
  std::vector<int32_t> nodes_;
  // Per place: the first word of its row (a word holds 64 places) and
  // where the row starts in `bits_`.
  std::vector<int32_t> first_word_;
  std::vector<int64_t> row_start_;
  std::vector<uint64_t> bits_;
};

// Splits `graph` into {before, after}: `after` holds the cut nodes and all
// that hangs on them once the edges into the cut are dropped, `before` the
// rest. Fails with FAILED_PRECONDITION "Not a valid graph cut." when a node
// is on both sides and "Not a connected graph." when on neither. The graph
// is never modified. An empty cut is fatal.
absl::StatusOr<std::vector<NameGraph>> ValidateGraphCut(
    const NameGraph& graph, const std::vector<std::string>& cut);

// As ValidateGraphCut; a null graph is fatal.
absl::StatusOr<std::vector<NameGraph>> ValidateGraphCutOf(
    const NameGraph* graph, const std::vector<std::string>& cut);

// The strongly connected components of at least two nodes, in the order in
// which their roots finish, each in pop order (root last).
std::vector<std::vector<int32_t>> FindCycles(const IntGraph* graph);

// Every node's transitive predecessors (successors), itself included.
ReachabilitySets AncestorSets(const IntGraph& graph);
ReachabilitySets DescendantSets(const IntGraph& graph);

}  // namespace korvex

#endif  // KORVEX_MODEL_GRAPH_GRAPH_ALGORITHMS_H_
