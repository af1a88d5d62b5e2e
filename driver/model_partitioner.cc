/*
 * Cuts a graph of operators into consecutive segments that can run one after another. Partition
 * asks OperatorCountsPerSegment for one operator count per segment, and MakeModelSegments turns
 * the counts into operator lists with the tensors entering and leaving each segment. Operators are
 * linked through the tensors they write and read, then laid out by TopologicalOrder. The counts
 * are run lengths along that order, so both steps must derive it from the same edges in the same
 * way.
 */
#include "driver/model_partitioner.h"

#include <algorithm>
#include <deque>
#include <map>
#include <numeric>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::driver {
namespace {

bool ValidTensor(const SegmentationGraph& graph, int32_t tensor) {
  return tensor >= 0 &&
         tensor < static_cast<int32_t>(graph.constant_bytes.size());
}

// Holds operator indices, which MakeModelSegments maps to tensors through SingleOutput. The sets
// keep a producer that feeds several operators from appearing twice.
struct SegmentParts {
  std::vector<int32_t> operators;
  std::set<int32_t> feeding;  // producers outside, or -1 for graph inputs
  std::set<int32_t> boundary;
};

// Expects `order` to be a permutation of the operators and `counts` to add up to operator_count.
// With order {0, 2, 1} and counts {2, 1}, operators 0 and 2 form the first segment and operator 1
// the second.
std::vector<SegmentParts> SplitIntoSegments(
    const std::vector<OperatorEdge>& edges, int operator_count,
    const std::vector<int32_t>& order, const std::vector<int>& counts) {
  const auto successors = BuildSuccessorLists(edges, operator_count);
  const auto predecessors = BuildPredecessorLists(successors);
  std::vector<int> position(operator_count);
  for (int u = 0; u < operator_count; ++u) position[order[u]] = u;
  std::vector<SegmentParts> segments(counts.size());
  int begin = 0;
  for (size_t k = 0; k < counts.size(); ++k) {
    const int end = begin + counts[k];
    SegmentParts& segment = segments[k];
    for (int u = begin; u < end; ++u) {
      const int32_t op = order[u];
      segment.operators.push_back(op);
      if (predecessors[op].empty()) {
        segment.feeding.insert(-1);
      } else {
        for (int32_t p : predecessors[op]) {
          // Producers come earlier in the order, so one that is not before `begin` sits in this
          // same segment.
          if (position[p] < begin) segment.feeding.insert(p);
        }
      }
      // An operator with no reader delivers a result of the whole model, so it is a boundary
      // wherever it sits.
      bool leaves = successors[op].empty();
      for (int32_t s : successors[op]) leaves = leaves || position[s] >= end;
      if (leaves) segment.boundary.insert(op);
    }
    begin = end;
  }
  return segments;
}

// Edges join operators and do not record which output crosses the cut, so an operator with two
// outputs is refused there; inside a segment it is allowed.
absl::StatusOr<int32_t> SingleOutput(const SegmentationGraph& graph,
                                     int32_t op) {
  const auto& outputs = graph.operators[op].outputs;
  if (outputs.size() != 1) {
    return absl::InvalidArgumentError(absl::StrCat(
        "operator ", op, " at a segment boundary has ", outputs.size(),
        " outputs; only single-output operators can end a segment"));
  }
  return outputs[0];
}

}  // namespace

// A constant read by two operators counts in both. An operator without any inputs is refused too,
// since nothing sets computed_input.
absl::StatusOr<std::vector<int64_t>> OperatorParameterSizes(
    const SegmentationGraph& graph) {
  std::vector<int64_t> sizes;
  for (size_t op = 0; op < graph.operators.size(); ++op) {
    int64_t size = 0;
    bool computed_input = false;
    for (int32_t tensor : graph.operators[op].inputs) {
      if (tensor == -1) continue;
      KORVEX_CHECK(ValidTensor(graph, tensor));
      if (graph.constant_bytes[tensor].has_value()) {
        size += *graph.constant_bytes[tensor];
      } else {
        computed_input = true;
      }
    }
    if (!computed_input) {
      return absl::InvalidArgumentError(absl::StrCat(
          "operator ", op, " reads only constants; it cannot be placed"));
    }
    sizes.push_back(size);
  }
  return sizes;
}

// Constants and graph inputs have no producer and give no edge. An operator reading one tensor
// twice, as in x + x, gives two equal edges. The map visits tensors by ascending index, which
// makes the edge order, and with it the topological order, repeatable.
std::vector<OperatorEdge> BuildOperatorEdges(const SegmentationGraph& graph) {
  std::map<int32_t, std::vector<int32_t>> producers;
  std::map<int32_t, std::vector<int32_t>> consumers;
  for (size_t op = 0; op < graph.operators.size(); ++op) {
    for (int32_t tensor : graph.operators[op].inputs) {
      if (tensor != -1) consumers[tensor].push_back(op);
    }
    for (int32_t tensor : graph.operators[op].outputs) {
      producers[tensor].push_back(op);
    }
  }
  std::vector<OperatorEdge> edges;
  for (const auto& [tensor, consumer_list] : consumers) {
    auto produced = producers.find(tensor);
    if (produced == producers.end()) continue;
    for (int32_t c : consumer_list) {
      for (int32_t p : produced->second) edges.emplace_back(p, c);
    }
  }
  return edges;
}

std::vector<std::vector<int32_t>> BuildSuccessorLists(
    const std::vector<OperatorEdge>& edges, int operator_count) {
  std::vector<std::vector<int32_t>> successors(operator_count);
  for (const auto& [p, c] : edges) successors[p].push_back(c);
  return successors;
}

std::vector<std::vector<int32_t>> BuildPredecessorLists(
    const std::vector<std::vector<int32_t>>& successors) {
  std::vector<std::vector<int32_t>> predecessors(successors.size());
  for (size_t p = 0; p < successors.size(); ++p) {
    for (int32_t c : successors[p]) predecessors[c].push_back(p);
  }
  return predecessors;
}

// Kahn's algorithm with a first-in, first-out queue; operators without producers start in index
// order. Duplicate edges do no harm, as each is counted up once and down once.
std::vector<int32_t> TopologicalOrder(
    const std::vector<std::vector<int32_t>>& successors) {
  std::vector<int> in_degree(successors.size(), 0);
  for (const auto& list : successors) {
    for (int32_t c : list) ++in_degree[c];
  }
  std::deque<int32_t> queue;
  for (size_t op = 0; op < successors.size(); ++op) {
    if (in_degree[op] == 0) queue.push_back(op);
  }
  std::vector<int32_t> order;
  while (!queue.empty()) {
    const int32_t op = queue.front();
    queue.pop_front();
    order.push_back(op);
    for (int32_t s : successors[op]) {
      if (--in_degree[s] == 0) queue.push_back(s);
    }
  }
  // Operators on a cycle never reach in-degree zero and would be missing from `order`.
  KORVEX_CHECK(order.size() == successors.size());
  return order;
}

absl::StatusOr<std::vector<ModelSegment>> MakeModelSegments(
    const SegmentationGraph& graph, const std::vector<int>& counts) {
  const int operator_count = static_cast<int>(graph.operators.size());
  int64_t total = 0;
  bool all_positive = true;
  for (int count : counts) {
    total += count;
    all_positive = all_positive && count >= 1;
  }
  // For 5 operators, {2, 3} passes, while {5}, {5, 0} and {2, 2} are refused.
  if (counts.size() < 2 || !all_positive ||
      operator_count < static_cast<int>(counts.size()) ||
      total != operator_count) {
    return absl::InvalidArgumentError(
        absl::StrCat("cannot make ", counts.size(), " non-empty segments of ",
                     operator_count, " operators"));
  }
  const std::vector<OperatorEdge> edges = BuildOperatorEdges(graph);
  const std::vector<int32_t> order =
      TopologicalOrder(BuildSuccessorLists(edges, operator_count));
  const std::set<int32_t> graph_inputs(graph.inputs.begin(),
                                       graph.inputs.end());
  std::vector<ModelSegment> segments;
  for (SegmentParts& parts :
       SplitIntoSegments(edges, operator_count, order, counts)) {
    ModelSegment segment;
    // Only the operators are moved out; feeding and boundary are still read below.
    segment.operators = std::move(parts.operators);
    // Graph inputs read by an operator that also has producers enter too;
    // the segment model would otherwise read a tensor nothing provides.
    for (int32_t op : segment.operators) {
      for (int32_t tensor : graph.operators[op].inputs) {
        if (graph_inputs.count(tensor) > 0)
          segment.input_tensors.insert(tensor);
      }
    }
    for (int32_t producer : parts.feeding) {
      if (producer == -1) {
        // Takes in all graph inputs, even those this operator does not read.
        segment.input_tensors.insert(graph.inputs.begin(), graph.inputs.end());
        continue;
      }
      KORVEX_ASSIGN_OR_RETURN(int32_t tensor, SingleOutput(graph, producer));
      segment.input_tensors.insert(tensor);
    }
    for (int32_t op : parts.boundary) {
      KORVEX_ASSIGN_OR_RETURN(int32_t tensor, SingleOutput(graph, op));
      segment.output_tensors.insert(tensor);
    }
    segments.push_back(std::move(segment));
  }
  return segments;
}

CountBasedPartitioner::CountBasedPartitioner(const SegmentationGraph* graph)
    : graph_(CheckNotNull(graph, "graph")) {}

absl::StatusOr<std::vector<ModelSegment>> CountBasedPartitioner::Partition(
    int segment_count) {
  // Also keeps a segment count of zero away from the division in OperatorCountsPerSegment.
  if (segment_count < 2) {
    return absl::InvalidArgumentError("at least 2 segments are needed");
  }
  KORVEX_ASSIGN_OR_RETURN(std::vector<int> counts,
                          OperatorCountsPerSegment(segment_count));
  return MakeModelSegments(graph(), counts);
}

// Greedy pass along the topological order: a segment closes when the next operator would push it
// over `limit`, and the last one takes what remains. Four operators of 10 bytes in 2 segments give
// a limit of 40 / 2 + 1 = 21, so two fit (20), a third would make 30, and the counts are {2, 2}.
absl::StatusOr<std::vector<int>>
ParameterCountBasedPartitioner::OperatorCountsPerSegment(int segment_count) {
  KORVEX_ASSIGN_OR_RETURN(std::vector<int64_t> sizes,
                          OperatorParameterSizes(graph()));
  const int operator_count = static_cast<int>(sizes.size());
  const auto successors =
      BuildSuccessorLists(BuildOperatorEdges(graph()), operator_count);
  const std::vector<int32_t> order = TopologicalOrder(successors);
  if (operator_count == 0) {
    return absl::InvalidArgumentError("the model has no operators");
  }
  // The pass below moves on by at most one segment per operator, so it
  // never reaches a segment past the operator count: only those it can
  // reach are counted (a count as large as the command line allows would
  // otherwise cost gigabytes), and the first empty one is reported all the
  // same.
  const int reachable = static_cast<int>(
      std::min<int64_t>(segment_count, int64_t{operator_count} + 1));
  std::vector<int> counts(reachable, 0);
  const int64_t total = std::accumulate(sizes.begin(), sizes.end(), int64_t{0});
  const int64_t limit = total / segment_count + 1;
  const int last = segment_count - 1;
  // An oversized first operator starts the pass at segment 1, so segment 0 stays at zero and is
  // refused at the end. Sizes {100, 1, 1} in 2 segments do this, with a limit of 52.
  int segment = sizes[order[0]] > limit ? 1 : 0;
  int64_t segment_bytes = 0;
  int u = 0;
  bool placed_all = false;
  while (segment != last) {
    ++counts[segment];
    segment_bytes += sizes[order[u]];
    if (u == operator_count - 1) {
      placed_all = true;
      break;
    }
    ++u;
    if (segment_bytes + sizes[order[u]] > limit) {
      ++segment;
      segment_bytes = 0;
    }
  }
  // `u` is the first operator not yet counted, so all from there on go to the last segment.
  if (!placed_all) counts[last] += operator_count - u;
  for (int k = 0; k < segment_count; ++k) {
    // The bound is tested first, as `counts` has only `reachable` entries.
    if (k >= reachable || counts[k] < 1) {
      return absl::InvalidArgumentError(absl::StrCat(
          "segment ", k, " of ", segment_count,
          " would hold no operator; the parameters do not spread over that "
          "many segments"));
    }
  }
  return counts;
}

}  // namespace korvex::driver
