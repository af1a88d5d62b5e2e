#include "tflite/partition.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <queue>
#include <set>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/str_format.h"

namespace korvex::tflite {
namespace {

// Epochs of tensors and nodes: the index of the subset that computes them.
constexpr int kEpochNotReady = -1;
constexpr int kEpochAlwaysReady = -2;

// Grows one subset at a time. A subset takes nodes the way repeated passes
// over the plan would: each pass visits the plan in order and adds every
// ready node of the subset's kind, and passes repeat until one adds nothing.
// Instead of rescanning the plan, each node is queued under (pass, plan
// position) when it becomes ready, so the work stays linear in the graph
// while the order of the nodes, and so of the partitions, is the same.
class Partitioner {
 public:
  Partitioner(const Subgraph& graph, std::vector<NodeSubset::Type> node_types)
      : graph_(graph),
        plan_(graph.execution_plan()),
        node_types_(std::move(node_types)) {}

  std::vector<NodeSubset> Run() {
    // Tensors that no node of the plan computes (graph inputs, constants,
    // variables) are ready from the start.
    tensor_epochs_.assign(graph_.tensors_size(), kEpochAlwaysReady);
    for (int node_index : plan_) {
      for (int tensor : NodeAt(node_index).outputs) {
        tensor_epochs_[tensor] = kEpochNotReady;
      }
    }
    consumers_.assign(graph_.tensors_size(), {});
    missing_inputs_.assign(plan_.size(), 0);
    assigned_.assign(plan_.size(), false);
    for (size_t position = 0; position < plan_.size(); ++position) {
      for (int tensor : NodeAt(plan_[position]).inputs) {
        if (tensor == kOptionalTensor) continue;
        consumers_[tensor].push_back(static_cast<int>(position));
        if (tensor_epochs_[tensor] == kEpochNotReady) {
          ++missing_inputs_[position];
        }
      }
    }
    for (size_t position = 0; position < plan_.size(); ++position) {
      if (missing_inputs_[position] == 0) MarkReady(position);
    }
    while (!ready_[0].empty() || !ready_[1].empty()) BuildSubset();

    // Graph outputs leave the subset that computes them.
    for (int tensor : graph_.outputs()) {
      const int epoch = tensor_epochs_[tensor];
      if (epoch >= 0) subsets_[epoch].output_tensors.push_back(tensor);
    }
    for (NodeSubset& subset : subsets_) {
      SortUnique(subset.input_tensors);
      SortUnique(subset.output_tensors);
    }
    return std::move(subsets_);
  }

 private:
  // (pass, plan position), smallest first.
  using Visit = std::pair<int, int>;

  static void SortUnique(std::vector<int>& values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
  }

  const Node& NodeAt(int node_index) const {
    return graph_.node_and_registration(node_index)->first;
  }

  NodeSubset::Type TypeAt(size_t position) const {
    return node_types_[plan_[position]];
  }

  // Ready nodes wait per kind for a subset of their kind.
  void MarkReady(size_t position) {
    ready_[TypeAt(position) == NodeSubset::kTfPartition].insert(
        static_cast<int>(position));
  }

  void BuildSubset() {
    // The first ready node in plan order decides the subset's kind.
    int first = std::numeric_limits<int>::max();
    for (const std::set<int>& ready : ready_) {
      if (!ready.empty()) first = std::min(first, *ready.begin());
    }
    NodeSubset& subset = subsets_.emplace_back();
    subset.type = TypeAt(first);
    std::set<int>& same_kind = ready_[subset.type == NodeSubset::kTfPartition];
    std::priority_queue<Visit, std::vector<Visit>, std::greater<Visit>> visits;
    for (int position : same_kind) visits.emplace(0, position);
    same_kind.clear();
    while (!visits.empty()) {
      const auto [pass, position] = visits.top();
      visits.pop();
      Add(pass, position, visits);
    }
  }

  void Add(int pass, int position,
           std::priority_queue<Visit, std::vector<Visit>, std::greater<Visit>>&
               visits) {
    const int epoch = static_cast<int>(subsets_.size()) - 1;
    NodeSubset& subset = subsets_.back();
    const int node_index = plan_[position];
    const Node& node = NodeAt(node_index);
    assigned_[position] = true;
    subset.nodes.push_back(node_index);
    for (int tensor : node.outputs) {
      if (tensor_epochs_[tensor] == kEpochNotReady) {
        // Consumers later in the plan join in this pass, earlier ones in
        // the next; nodes of the other kind wait for a later subset.
        for (int consumer : consumers_[tensor]) {
          if (--missing_inputs_[consumer] != 0 || assigned_[consumer]) continue;
          if (TypeAt(consumer) == subset.type) {
            visits.emplace(consumer > position ? pass : pass + 1, consumer);
          } else {
            MarkReady(consumer);
          }
        }
      }
      tensor_epochs_[tensor] = epoch;
    }
    for (int tensor : node.inputs) {
      if (tensor == kOptionalTensor) continue;
      const int input_epoch = tensor_epochs_[tensor];
      if (input_epoch == epoch) continue;
      subset.input_tensors.push_back(tensor);
      // A tensor computed by an earlier subset leaves that subset.
      if (input_epoch >= 0)
        subsets_[input_epoch].output_tensors.push_back(tensor);
    }
  }

  const Subgraph& graph_;
  const std::vector<int>& plan_;
  const std::vector<NodeSubset::Type> node_types_;
  std::vector<int> tensor_epochs_;
  // Per tensor, the plan positions that read it (once per read).
  std::vector<std::vector<int>> consumers_;
  // Per plan position, the reads of tensors not yet computed.
  std::vector<int> missing_inputs_;
  std::vector<bool> assigned_;
  // Ready, unassigned plan positions of each kind: [0] left alone, [1] taken.
  std::set<int> ready_[2];
  std::vector<NodeSubset> subsets_;
};

absl::Status CheckTensorList(const Subgraph& graph, int node_index,
                             const std::vector<int>& tensors,
                             bool allow_optional) {
  for (int tensor : tensors) {
    if (allow_optional && tensor == kOptionalTensor) continue;
    if (tensor < 0 || static_cast<size_t>(tensor) >= graph.tensors_size()) {
      return absl::InvalidArgumentError(absl::StrFormat(
          "Node %d refers to tensor %d, past the %d tensors of the graph.",
          node_index, tensor, graph.tensors_size()));
    }
  }
  return absl::OkStatus();
}

}  // namespace

absl::StatusOr<std::vector<NodeSubset>>
PartitionGraphIntoIndependentNodeSubsets(
    const Subgraph& graph, absl::Span<const int> nodes_to_partition) {
  std::vector<NodeSubset::Type> node_types(graph.nodes_size(),
                                           NodeSubset::kTfNonPartition);
  std::vector<bool> in_plan(graph.nodes_size(), false);
  for (int node_index : graph.execution_plan()) {
    in_plan[node_index] = true;
    const Node& node = graph.node_and_registration(node_index)->first;
    // Kernels may rewrite node lists, so check them again here.
    if (absl::Status status =
            CheckTensorList(graph, node_index, node.inputs, true);
        !status.ok()) {
      return status;
    }
    if (absl::Status status =
            CheckTensorList(graph, node_index, node.outputs, false);
        !status.ok()) {
      return status;
    }
  }
  for (int tensor : graph.outputs()) {
    if (tensor < 0 || static_cast<size_t>(tensor) >= graph.tensors_size()) {
      return absl::InvalidArgumentError(
          absl::StrFormat("Graph output %d is not a tensor.", tensor));
    }
  }
  for (int node_index : nodes_to_partition) {
    if (node_index < 0 || static_cast<size_t>(node_index) >= in_plan.size() ||
        !in_plan[node_index]) {
      return absl::InvalidArgumentError(
          absl::StrFormat("Node %d is not in the execution plan.", node_index));
    }
    node_types[node_index] = NodeSubset::kTfPartition;
  }
  std::vector<NodeSubset> subsets =
      Partitioner(graph, std::move(node_types)).Run();
  size_t placed = 0;
  for (const NodeSubset& subset : subsets) placed += subset.nodes.size();
  if (placed != graph.execution_plan().size()) {
    return absl::InvalidArgumentError(
        "The graph has a cycle: some nodes never get all their inputs.");
  }
  return subsets;
}

}  // namespace korvex::tflite
