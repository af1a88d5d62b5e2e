#ifndef KORVEX_MODEL_GRAPH_GRAPH_LOOP_ANALYSIS_H_
#define KORVEX_MODEL_GRAPH_GRAPH_LOOP_ANALYSIS_H_

// The loops of a layer list read as a sequential program: layers run in
// list order, a BRANCH_OP or JUMP_OP transfers control and a
// BLOCK_ENTRANCE is where control arrives from its input layers. The
// analysis numbers the layers by position, builds the control-flow graph
// over the numbers, computes the dominator tree, takes every edge to a
// dominator as a back edge and records its natural loop, and recognises
// the counter that gives a loop its iteration count.
//
// Code unreachable from the first layer takes no part: its edges are no
// back edges and no loop takes it in.
//
// The layers are borrowed and must outlive the analysis.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "model/graph/bit_set.h"
#include "model/graph/dominator_forest.h"
#include "model/graph/generic_graph.h"
#include "model/layers/layer.h"

namespace korvex {

// One natural loop.
struct GraphLoop {
  std::optional<int32_t> iterations;
  // The node of the counter's increment (the loop's induction variable).
  std::optional<int32_t> counter_node;
  // The target of the back edge.
  int32_t header = 0;
  // The header and every node from which the latch is reached backwards
  // without passing the header.
  absl::flat_hash_set<int32_t> nodes;
  // The source of the back edge.
  absl::flat_hash_set<int32_t> latches;
};

// "Header: %d, Iterations: %d, IV: %d, nodes (%d): " and "%d, " per node in
// ascending order; an absent count or counter prints -1.
std::string GraphLoopToString(const GraphLoop& loop);

class GraphLoopAnalysis {
 public:
  GraphLoopAnalysis(GraphLoopAnalysis&&) = default;
  GraphLoopAnalysis& operator=(GraphLoopAnalysis&&) = default;

  const GenericGraph<int32_t>& graph() const { return graph_; }
  // The layer's position in the analysed list; absent for other layers.
  std::optional<int32_t> NodeOf(const Layer* layer) const;
  // The layer at a node; fatal outside the list.
  Layer* LayerAt(int32_t node) const;
  const std::vector<Layer*>& layers() const { return layers_; }
  // Bit d of the set of node v: d dominates v. A node the first layer
  // does not reach has every bit set.
  BitSet Dominators(int32_t node) const;
  // Whether `dominator` dominates `node` (so does every node of a node the
  // first layer does not reach).
  bool Dominates(int32_t dominator, int32_t node) const;
  // The loop that contains the node; null when none does.
  const GraphLoop* LoopOf(int32_t node) const;
  // The product of the iteration counts of the loops around the node (1
  // outside loops); absent when one of them has no known count.
  std::optional<int32_t> ExecutionCount(int32_t node) const;
  // The queries of control-flow code generation; a layer outside the list
  // is fatal in each.
  // Whether `target` heads a loop that contains `source`: a jump from
  // `source` to `target` is that loop's back edge.
  bool ClosesLoop(const Layer& source, const Layer& target) const;
  // Whether the layer is a back-edge source of the loop that contains it.
  bool IsLatch(const Layer& layer) const;
  // The loop the layer heads; null when it heads none.
  const GraphLoop* LoopHeadedBy(const Layer& header) const;
  // The layers of the loop the layer heads, in list order; empty when it
  // heads none.
  std::vector<Layer*> LoopLayers(const Layer& header) const;
  // The layer of the loop's counter increment (its induction variable);
  // null when the loop has none.
  Layer* InductionVariableDefinition(const GraphLoop& loop) const;

  const std::vector<std::unique_ptr<GraphLoop>>& loops() const {
    return loops_;
  }
  int32_t loop_count() const { return static_cast<int32_t>(loops_.size()); }

 private:
  friend GraphLoopAnalysis AnalyzeGraphLoops(const std::vector<Layer*>&);
  explicit GraphLoopAnalysis(const std::vector<Layer*>& layers);

  void CheckNode(int32_t node) const;
  int32_t RequiredNode(const Layer& layer) const;
  void NumberNodes();
  void BuildGraph();
  void FindReachableNodes();
  void ComputeDominators();
  void FindLoops();
  void CollectLoopNodes(int32_t latch, GraphLoop& loop) const;
  void DetectIterationCount(GraphLoop& loop) const;

  GenericGraph<int32_t> graph_;
  absl::flat_hash_map<const Layer*, int32_t> node_numbers_;
  std::vector<Layer*> layers_;
  DominatorForest dominator_tree_;
  // The nodes the tree answers for: those the first layer reaches, none
  // when the first layer has inputs (then no node gets fewer dominators
  // than all).
  std::vector<bool> in_tree_;
  std::vector<bool> reachable_;
  std::vector<const GraphLoop*> loop_of_node_;
  std::vector<std::optional<int32_t>> execution_counts_;
  std::vector<std::unique_ptr<GraphLoop>> loops_;
};

// Runs the analysis over `layers` (as a rule a graph's layers in model
// order). A layer listed twice, a BLOCK_ENTRANCE or loop-counter input
// outside the list, two back edges to one header and a malformed loop
// comparison are fatal.
GraphLoopAnalysis AnalyzeGraphLoops(const std::vector<Layer*>& layers);

}  // namespace korvex

#endif  // KORVEX_MODEL_GRAPH_GRAPH_LOOP_ANALYSIS_H_
