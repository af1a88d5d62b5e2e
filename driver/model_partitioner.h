#ifndef KORVEX_DRIVER_MODEL_PARTITIONER_H_
#define KORVEX_DRIVER_MODEL_PARTITIONER_H_

#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"

namespace korvex::driver {

// What cutting a model into pipeline segments needs of its only subgraph.
struct SegmentationGraph {
  struct Operator {
    std::vector<int32_t> inputs;  // -1 for an absent optional input
    std::vector<int32_t> outputs;
  };
  std::vector<Operator> operators;  // in stored order
  std::vector<int32_t> inputs;      // the subgraph's input tensors
  // Per tensor: the byte length of its buffer's data, or nothing when the
  // buffer has no data (the tensor is computed, not constant).
  std::vector<std::optional<int64_t>> constant_bytes;
};

// One pipeline segment: a run of operators in topological order and the
// tensors that enter and leave it.
struct ModelSegment {
  std::vector<int32_t> operators;
  std::set<int32_t> input_tensors;
  std::set<int32_t> output_tensors;
};

using OperatorEdge = std::pair<int32_t, int32_t>;  // producer, consumer

// Per operator, the bytes of its constant inputs. An operator without a
// computed input is an error.
absl::StatusOr<std::vector<int64_t>> OperatorParameterSizes(
    const SegmentationGraph& graph);

// Producer-to-consumer edges, tensors taken in ascending index.
std::vector<OperatorEdge> BuildOperatorEdges(const SegmentationGraph& graph);

std::vector<std::vector<int32_t>> BuildSuccessorLists(
    const std::vector<OperatorEdge>& edges, int operator_count);
std::vector<std::vector<int32_t>> BuildPredecessorLists(
    const std::vector<std::vector<int32_t>>& successors);

// Kahn's algorithm, first in first out. The graph has no cycle: the model
// loader refuses cyclic graphs, so one here is a broken contract (fatal).
std::vector<int32_t> TopologicalOrder(
    const std::vector<std::vector<int32_t>>& successors);

// The segments of `counts` operators each, in topological order. A
// segment's inputs are the outputs of its producers in earlier segments and
// the graph inputs its operators read (all graph inputs when one of its
// operators has no producer).
absl::StatusOr<std::vector<ModelSegment>> MakeModelSegments(
    const SegmentationGraph& graph, const std::vector<int>& counts);

class Partitioner {
 public:
  virtual ~Partitioner() = default;
  // `segment_count` (2 or more) non-empty segments.
  virtual absl::StatusOr<std::vector<ModelSegment>> Partition(
      int segment_count) = 0;
};

// Splits by the number of operators each segment gets.
class CountBasedPartitioner : public Partitioner {
 public:
  // `graph` must outlive the partitioner.
  explicit CountBasedPartitioner(const SegmentationGraph* graph);
  absl::StatusOr<std::vector<ModelSegment>> Partition(
      int segment_count) override;
  virtual absl::StatusOr<std::vector<int>> OperatorCountsPerSegment(
      int segment_count) = 0;

 protected:
  const SegmentationGraph& graph() const { return *graph_; }

 private:
  const SegmentationGraph* graph_;
};

// Gives each segment about the same bytes of parameters: a greedy pass over
// the topological order closes a segment as soon as the next operator would
// take it above its share plus one byte; the last segment takes the rest.
class ParameterCountBasedPartitioner : public CountBasedPartitioner {
 public:
  explicit ParameterCountBasedPartitioner(const SegmentationGraph* graph)
      : CountBasedPartitioner(graph) {}
  absl::StatusOr<std::vector<int>> OperatorCountsPerSegment(
      int segment_count) override;
};

}  // namespace korvex::driver

#endif  // KORVEX_DRIVER_MODEL_PARTITIONER_H_
