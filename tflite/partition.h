#ifndef KORVEX_TFLITE_PARTITION_H_
#define KORVEX_TFLITE_PARTITION_H_

#include <vector>

#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "tflite/subgraph.h"

namespace korvex::tflite {

// A run of nodes that are all taken by a delegate (kTfPartition) or all left
// alone (kTfNonPartition), with the tensors that cross its border.
struct NodeSubset {
  enum Type { kTfUnexplored, kTfPartition, kTfNonPartition };
  Type type = kTfUnexplored;
  // Node indices in the order they become ready.
  std::vector<int> nodes;
  // Sorted, without repeats.
  std::vector<int> input_tensors;
  std::vector<int> output_tensors;
};

// Splits the execution plan of `graph` into subsets in dependency order.
// Each subset grows as long as a node of its kind is ready (all its inputs
// computed by earlier subsets or itself); the first ready node of a new
// subset decides its kind. So a taken node that depends on a taken node
// through a node left alone lands in a later subset, and the subsets form
// an acyclic graph. `nodes_to_partition` holds node indices that must be in
// the execution plan.
absl::StatusOr<std::vector<NodeSubset>>
PartitionGraphIntoIndependentNodeSubsets(
    const Subgraph& graph, absl::Span<const int> nodes_to_partition);

}  // namespace korvex::tflite

#endif  // KORVEX_TFLITE_PARTITION_H_
