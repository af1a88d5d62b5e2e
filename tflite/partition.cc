#include "tflite/partition.h"

#include <algorithm>

#include "absl/status/status.h"
#include "absl/strings/str_format.h"

namespace korvex::tflite {
namespace {

// Epochs of tensors and nodes: the index of the subset that computes them.
constexpr int kEpochNotReady = -1;
constexpr int kEpochAlwaysReady = -2;

class Partitioner {
 public:
  Partitioner(const Subgraph& graph, std::vector<NodeSubset::Type> node_types)
      : graph_(graph), node_types_(std::move(node_types)) {}

  std::vector<NodeSubset> Run() {
    const std::vector<int>& plan = graph_.execution_plan();
    // Tensors that no node of the plan computes (graph inputs, constants,
    // variables) are ready from the start.
    tensor_epochs_.assign(graph_.tensors_size(), kEpochAlwaysReady);
    node_epochs_.assign(plan.size(), kEpochNotReady);
    for (int node_index : plan) {
      for (int tensor : NodeAt(node_index).outputs) {
        tensor_epochs_[tensor] = kEpochNotReady;
      }
    }
    while (true) {
      BuildSubset();
      if (subsets_.back().nodes.empty()) {
        subsets_.pop_back();
        break;
      }
    }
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
  static void SortUnique(std::vector<int>& values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
  }

  const Node& NodeAt(int node_index) const {
    return graph_.node_and_registration(node_index)->first;
  }

  // Grows a new subset until no further node joins it.
  void BuildSubset() {
    subsets_.emplace_back();
    bool changed = true;
    while (changed) {
      changed = false;
      for (size_t position = 0; position < node_epochs_.size(); ++position) {
        if (UpdateNode(position)) changed = true;
      }
    }
  }

  // Adds the node at plan `position` to the current subset when it is
  // ready and of the subset's kind.
  bool UpdateNode(size_t position) {
    if (node_epochs_[position] != kEpochNotReady) return false;
    const int node_index = graph_.execution_plan()[position];
    const Node& node = NodeAt(node_index);
    for (int tensor : node.inputs) {
      if (tensor != kOptionalTensor &&
          tensor_epochs_[tensor] == kEpochNotReady) {
        return false;
      }
    }
    NodeSubset& subset = subsets_.back();
    const int epoch = static_cast<int>(subsets_.size()) - 1;
    if (subset.type == NodeSubset::kTfUnexplored) {
      subset.type = node_types_[node_index];
    }
    if (subset.type != node_types_[node_index]) return false;

    node_epochs_[position] = epoch;
    subset.nodes.push_back(node_index);
    for (int tensor : node.outputs) tensor_epochs_[tensor] = epoch;
    for (int tensor : node.inputs) {
      if (tensor == kOptionalTensor) continue;
      const int input_epoch = tensor_epochs_[tensor];
      if (input_epoch == epoch) continue;
      subset.input_tensors.push_back(tensor);
      // A tensor computed by an earlier subset leaves that subset.
      if (input_epoch >= 0)
        subsets_[input_epoch].output_tensors.push_back(tensor);
    }
    return true;
  }

  const Subgraph& graph_;
  const std::vector<NodeSubset::Type> node_types_;
  std::vector<int> tensor_epochs_;
  std::vector<int> node_epochs_;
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
