/*
 * Numbers the layers by list position, builds the control-flow graph, finds dominators and records
 * loops, all in the constructor; the queries then work from the stored results. The passes must
 * keep their order, because each reads what earlier ones filled: edges need the numbers,
 * reachability needs the edges, dominators need both and the loop search needs them all. Input
 * that breaks a rule ends in Fatal or a failed check, not in a partial result.
 */
#include "model/graph/graph_loop_analysis.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "model/layers/layer_kinds.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::ScalarOpLayerParameters;

bool IsScalarOp(const Layer& layer, int operation) {
  if (layer.kind() != k::kScalarOp) return false;
  return layer.layer_proto().scalar_op().op() == operation;
}

}  // namespace

std::string GraphLoopToString(const GraphLoop& loop) {
  std::string text = absl::StrFormat(
      "Header: %d, Iterations: %d, IV: %d, nodes (%d): ", loop.header,
      loop.iterations.value_or(-1), loop.counter_node.value_or(-1),
      loop.nodes.size());
  // A hash set has no fixed iteration order, so the nodes are sorted to give the same text each
  // time.
  std::vector<int32_t> nodes(loop.nodes.begin(), loop.nodes.end());
  std::sort(nodes.begin(), nodes.end());
  for (int32_t node : nodes) absl::StrAppendFormat(&text, "%d, ", node);
  return text;
}

GraphLoopAnalysis AnalyzeGraphLoops(const std::vector<Layer*>& layers) {
  return GraphLoopAnalysis(layers);
}

GraphLoopAnalysis::GraphLoopAnalysis(const std::vector<Layer*>& layers)
    : layers_(layers) {
  NumberNodes();
  BuildGraph();
  FindReachableNodes();
  ComputeDominators();
  FindLoops();
}

std::optional<int32_t> GraphLoopAnalysis::NodeOf(const Layer* layer) const {
  auto it = node_numbers_.find(layer);
  if (it == node_numbers_.end()) return std::nullopt;
  return it->second;
}

void GraphLoopAnalysis::CheckNode(int32_t node) const {
  KORVEX_CHECK(node >= 0 && node < static_cast<int32_t>(layers_.size()));
}

Layer* GraphLoopAnalysis::LayerAt(int32_t node) const {
  CheckNode(node);
  return layers_[node];
}

BitSet GraphLoopAnalysis::Dominators(int32_t node) const {
  CheckNode(node);
  const int32_t n = static_cast<int32_t>(layers_.size());
  // A node outside the tree has no path to the root and gets the full set here. For the others the
  // path includes the node itself: in a chain, node 2 gives 2, 1, 0 and so bits 0 to 2.
  if (!in_tree_[node]) return BitSet(n, /*all_set=*/true);
  BitSet dominators(n, /*all_set=*/false);
  for (int32_t d : dominator_tree_.PathToRoot(node)) dominators.Set(d);
  return dominators;
}

bool GraphLoopAnalysis::Dominates(int32_t dominator, int32_t node) const {
  CheckNode(dominator);
  CheckNode(node);
  return !in_tree_[node] || dominator_tree_.Dominates(dominator, node);
}

const GraphLoop* GraphLoopAnalysis::LoopOf(int32_t node) const {
  CheckNode(node);
  return loop_of_node_[node];
}

int32_t GraphLoopAnalysis::RequiredNode(const Layer& layer) const {
  const std::optional<int32_t> node = NodeOf(&layer);
  if (!node.has_value()) {
    Fatal(absl::StrFormat("Layer \"%s\" is not analysed", layer.name()));
  }
  return *node;
}

bool GraphLoopAnalysis::ClosesLoop(const Layer& source,
                                   const Layer& target) const {
  const int32_t from = RequiredNode(source);
  const int32_t to = RequiredNode(target);
  // Membership in the loop is the test, not being its latch: with header 2 and nodes 2 to 6, both
  // 6 -> 2 and 4 -> 2 give true, while 1 -> 2 gives false.
  for (const std::unique_ptr<GraphLoop>& loop : loops_) {
    if (loop->header == to && loop->nodes.contains(from)) return true;
  }
  return false;
}

bool GraphLoopAnalysis::IsLatch(const Layer& layer) const {
  const int32_t node = RequiredNode(layer);
  const GraphLoop* loop = loop_of_node_[node];
  return loop != nullptr && loop->latches.contains(node);
}

const GraphLoop* GraphLoopAnalysis::LoopHeadedBy(const Layer& header) const {
  const int32_t node = RequiredNode(header);
  for (const std::unique_ptr<GraphLoop>& loop : loops_) {
    if (loop->header == node) return loop.get();
  }
  return nullptr;
}

std::vector<Layer*> GraphLoopAnalysis::LoopLayers(const Layer& header) const {
  std::vector<Layer*> layers;
  const GraphLoop* loop = LoopHeadedBy(header);
  if (loop == nullptr) return layers;
  // Walking positions instead of the hash set gives list order without a sort.
  for (int32_t node = 0; node < static_cast<int32_t>(layers_.size()); ++node) {
    if (loop->nodes.contains(node)) layers.push_back(layers_[node]);
  }
  return layers;
}

Layer* GraphLoopAnalysis::InductionVariableDefinition(
    const GraphLoop& loop) const {
  if (!loop.counter_node.has_value()) return nullptr;
  return LayerAt(*loop.counter_node);
}

std::optional<int32_t> GraphLoopAnalysis::ExecutionCount(int32_t node) const {
  CheckNode(node);
  return execution_counts_[node];
}

void GraphLoopAnalysis::NumberNodes() {
  const int32_t n = static_cast<int32_t>(layers_.size());
  node_numbers_.reserve(n);
  for (int32_t i = 0; i < n; ++i) {
    const Layer* layer = KORVEX_CHECK_NOTNULL(layers_[i]);
    KORVEX_VLOG(10) << absl::StrFormat("%s -> %d", layer->name(), i);
    if (!node_numbers_.emplace(layer, i).second) {
      Fatal(absl::StrFormat("Layer \"%s\" is listed twice", layer->name()));
    }
  }
  // The defaults describe a layer outside loops: no loop and one execution. FindLoops changes just
  // the nodes it finds in a loop.
  loop_of_node_.assign(n, nullptr);
  execution_counts_.assign(n, 1);
}

void GraphLoopAnalysis::BuildGraph() {
  for (size_t i = 0; i < layers_.size(); ++i) {
    const Layer& layer = *layers_[i];
    const int32_t v = static_cast<int32_t>(i);
    graph_.AddNode(v);
    // An entrance takes edges from its inputs and none from the layer listed before it. Any other
    // layer takes one edge from its list neighbour, and its inputs add none. An entrance at 2 fed
    // by 1 and 6 gives 1 -> 2 and 6 -> 2; a plain layer at 3 gives 2 -> 3.
    if (layer.kind() == k::kBlockEntrance) {
      for (const Layer* input : layer.inputs()) {
        const std::optional<int32_t> u = NodeOf(input);
        if (!u.has_value()) {
          Fatal(absl::StrFormat("Input \"%s\" of block \"%s\" is not analysed",
                                input->name(), layer.name()));
        }
        graph_.AddEdge(*u, v);
      }
    } else if (v > 0) {
      graph_.AddEdge(v - 1, v);
    }
  }
  KORVEX_VLOG(10) << GenericGraphToString<int32_t>(
      graph_, [this](const int32_t& node) {
        return absl::StrFormat("\"%s\"", layers_[node]->name());
      });
}

void GraphLoopAnalysis::FindReachableNodes() {
  reachable_.assign(layers_.size(), false);
  if (layers_.empty()) return;
  std::vector<int32_t> stack = {0};
  reachable_[0] = true;
  while (!stack.empty()) {
    const int32_t v = stack.back();
    stack.pop_back();
    for (int32_t w : graph_.Successors(v)) {
      // Marking on push puts each node on the stack at most once, so the walk ends even on cycles.
      if (!reachable_[w]) {
        reachable_[w] = true;
        stack.push_back(w);
      }
    }
  }
}

void GraphLoopAnalysis::ComputeDominators() {
  const int32_t n = static_cast<int32_t>(layers_.size());
  in_tree_.assign(n, false);
  if (n == 0) return;
  // A first layer with inputs leaves every set full, as the sets' fixed
  // point from full sets does.
  if (graph_.Predecessors(0).empty()) {
    for (int32_t v = 0; v < n; ++v) in_tree_[v] = reachable_[v];
    dominator_tree_ = DominatorForest(ImmediateDominators(
        n, 0,
        [this](int32_t v) -> const std::vector<int32_t>& {
          return graph_.Predecessors(v);
        },
        [this](int32_t v) -> const std::vector<int32_t>& {
          return graph_.Successors(v);
        }));
  }
  if (VerboseEnabled(10)) {
    for (int32_t i = 0; i < n; ++i) {
      KORVEX_VLOG(10) << absl::StrFormat("Node[%d]: \"%s\", Dominators: %s", i,
                                         layers_[i]->name(),
                                         BitSetToString(Dominators(i), 4));
    }
  }
}

void GraphLoopAnalysis::FindLoops() {
  for (int32_t v : graph_.Nodes()) {
    // Dead code keeps the full dominator set; its edges close no loop.
    if (!reachable_[v]) continue;
    for (int32_t w : graph_.Successors(v)) {
      // An edge closes a loop only if its target dominates its source. For a chain 0 to 4 with an
      // extra edge 4 -> 2, node 2 dominates 4, so that edge counts; it does not dominate 1, so 1
      // -> 2 is passed over.
      if (!Dominates(w, v)) continue;
      KORVEX_VLOG(10) << absl::StrFormat("Back edge: \"%s\" -> \"%s\"",
                                         layers_[v]->name(),
                                         layers_[w]->name());
      if (loop_of_node_[w] != nullptr) {
        Fatal(absl::StrFormat("Loop header \"%s\" already lies in a loop",
                              layers_[w]->name()));
      }
      auto loop = std::make_unique<GraphLoop>();
      loop->header = w;
      // DetectIterationCount starts from the latches, so the latch goes in first; the loop's count
      // must in turn be known before the node counts are multiplied below.
      loop->latches.insert(v);
      CollectLoopNodes(v, *loop);
      DetectIterationCount(*loop);
      KORVEX_VLOG(10) << GraphLoopToString(*loop);
      for (int32_t u : loop->nodes) {
        // The loop keeps its address when the unique_ptr moves into loops_, so this raw pointer
        // stays valid. If loops share a node, the one recorded last is kept here, while the counts
        // of all of them are multiplied.
        loop_of_node_[u] = loop.get();
        std::optional<int32_t>& count = execution_counts_[u];
        if (!loop->iterations.has_value()) {
          // Once absent, the count stays absent: a later loop with a known count finds no value to
          // multiply.
          count.reset();
        } else if (count.has_value()) {
          // Two 32-bit factors cannot overflow 64 bits, so the check sees the true product: 65536
          // * 65536 is 4294967296 and fails it.
          const int64_t product = int64_t{*count} * *loop->iterations;
          KORVEX_CHECK(product >= std::numeric_limits<int32_t>::min() &&
                       product <= std::numeric_limits<int32_t>::max());
          count = static_cast<int32_t>(product);
        }
      }
      loops_.push_back(std::move(loop));
    }
  }
}

void GraphLoopAnalysis::CollectLoopNodes(int32_t latch, GraphLoop& loop) const {
  // Marking a node before walking its predecessors keeps the walk finite
  // when the body holds another cycle.
  std::vector<int32_t> stack = {latch};
  while (!stack.empty()) {
    const int32_t x = stack.back();
    stack.pop_back();
    // The header is inserted but not expanded, which keeps the walk inside the loop. A node pushed
    // by two successors fails its second insert and is dropped.
    if (!loop.nodes.insert(x).second || x == loop.header) continue;
    for (int32_t p : graph_.Predecessors(x)) {
      // Unreachable code can jump into the body without passing the header, so following it would
      // add nodes the header does not control.
      if (reachable_[p] && !loop.nodes.contains(p)) stack.push_back(p);
    }
  }
}

void GraphLoopAnalysis::DetectIterationCount(GraphLoop& loop) const {
  // Counted: the latch branches on NOT_EQUAL or LESS against a constant N
  // of a value that an ADD of 1 (the counter) produces directly.
  for (int32_t u : loop.latches) {
    const Layer& latch = *layers_[u];
    if (latch.kind() != k::kBranchOp) continue;
    if (latch.inputs().empty()) {
      Fatal(
          absl::StrFormat("Loop branch \"%s\" has no condition", latch.name()));
    }
    const Layer& comparison = *latch.inputs()[0];
    if (!IsScalarOp(comparison, ScalarOpLayerParameters::NOT_EQUAL) &&
        !IsScalarOp(comparison, ScalarOpLayerParameters::LESS)) {
      continue;
    }
    const ScalarOpLayerParameters& compare =
        comparison.layer_proto().scalar_op();
    if (!compare.has_immediate()) continue;
    const int32_t bound = compare.immediate();
    if (loop.iterations.has_value()) {
      KORVEX_CHECK(*loop.iterations == bound);
      continue;
    }
    // This comes after the test for an immediate: a comparison of two layers without a constant
    // leaves the loop uncounted, while a second input beside a constant is fatal.
    if (comparison.inputs().size() != 1) {
      Fatal(absl::StrFormat("Loop comparison \"%s\" needs exactly one input",
                            comparison.name()));
    }
    const Layer* counter = comparison.inputs()[0];
    // Reading the message before the kind is known is harmless: an unset protobuf submessage
    // yields its default instance, and IsScalarOp is evaluated before any of its fields.
    const ScalarOpLayerParameters& add = counter->layer_proto().scalar_op();
    if (!IsScalarOp(*counter, ScalarOpLayerParameters::ADD) ||
        !add.has_immediate() || add.immediate() != 1) {
      continue;
    }
    const std::optional<int32_t> counter_node = NodeOf(counter);
    if (!counter_node.has_value()) {
      Fatal(absl::StrFormat("Loop counter \"%s\" is not analysed",
                            counter->name()));
    }
    // Both fields are set together, so a loop has a counter node exactly when it has a count. The
    // bound becomes the count unchanged: LESS 8 gives 8.
    loop.counter_node = counter_node;
    loop.iterations = bound;
  }
}

}  // namespace korvex
