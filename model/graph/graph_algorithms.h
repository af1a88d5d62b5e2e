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
#include "absl/functional/function_ref.h"
#include "absl/status/statusor.h"
#include "model/graph/generic_graph.h"

namespace korvex {

using NameGraph = GenericGraph<std::string>;
using IntGraph = GenericGraph<int32_t>;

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

// Every node's transitive predecessors, itself included, as one row of bits
// per node over the topological order: a node's row holds only the nodes
// before it, and a predecessor's row joins it word by word, where a hash set
// per node took one insertion per pair (graphs of tens of thousands of
// nodes). A row keeps only its words that hold a bit, with their places:
// most nodes of a tensor graph have few ancestors, and whole rows took
// memory that grew with the square of the nodes (gigabytes for a graph of
// a hundred thousand). A graph with a cycle is fatal (its topological
// order is).
class AncestorIndex {
 public:
  AncestorIndex() = default;
  explicit AncestorIndex(const IntGraph& graph);

  // Whether `ancestor` is `node` or one of its transitive predecessors; a
  // node outside the graph is fatal.
  bool IsAncestor(int32_t ancestor, int32_t node) const;

 private:
  int32_t IndexOf(int32_t node) const;

  // The words of a row that hold a bit, by ascending place.
  struct Row {
    std::vector<int32_t> places;
    std::vector<uint64_t> words;
  };

  absl::flat_hash_map<int32_t, int32_t> index_;
  std::vector<Row> rows_;
};

// For every node, the node of greatest `key` among it and its transitive
// successors; keys must be distinct. One pass against the topological
// order. A graph with a cycle is fatal.
absl::flat_hash_map<int32_t, int32_t> GreatestDescendants(
    const IntGraph& graph, absl::FunctionRef<int64_t(int32_t)> key);

}  // namespace korvex

#endif  // KORVEX_MODEL_GRAPH_GRAPH_ALGORITHMS_H_
