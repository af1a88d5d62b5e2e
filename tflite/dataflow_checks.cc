#include "tflite/dataflow_checks.h"

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "tflite/builtin_names.h"
#include "tflite/model_checks.h"
#include "tflite/schema_generated.h"

namespace korvex::tflite {
namespace {

constexpr int32_t kNoWriter = -1;
// Longer cycles are shown by their first operators only.
constexpr size_t kMaxCycleShown = 8;

template <typename T>
size_t SizeOf(const flatbuffers::Vector<T>* vector) {
  return vector == nullptr ? 0 : vector->size();
}

// Index lists are int32 vectors, which the verifier found aligned.
absl::Span<const int32_t> Items(const flatbuffers::Vector<int32_t>* vector) {
  if (vector == nullptr) return {};
  return absl::Span<const int32_t>(vector->data(), vector->size());
}

// What each tensor of one subgraph is, as far as reading it goes.
class TensorRoles {
 public:
  TensorRoles(const schema::Model& model, const schema::SubGraph& subgraph,
              absl::Span<const uint8_t> allocation)
      : graph_input_(SizeOf(subgraph.tensors()), false),
        constant_(graph_input_.size(), false),
        needs_no_writer_(graph_input_.size(), false) {
    for (int32_t tensor : Items(subgraph.inputs())) graph_input_[tensor] = true;
    for (size_t t = 0; t < graph_input_.size(); ++t) {
      const schema::Tensor& tensor = *subgraph.tensors()->Get(t);
      constant_[t] =
          !ResolveBufferData(*model.buffers()->Get(tensor.buffer()), allocation)
               .empty();
      const auto shape = Items(tensor.shape());
      const bool empty =
          std::find(shape.begin(), shape.end(), 0) != shape.end();
      needs_no_writer_[t] =
          graph_input_[t] || constant_[t] || tensor.is_variable() || empty;
    }
  }

  bool graph_input(int32_t tensor) const { return graph_input_[tensor]; }
  bool constant(int32_t tensor) const { return constant_[tensor]; }
  // A graph input, a constant, a variable or a tensor of no elements.
  bool needs_no_writer(int32_t tensor) const {
    return needs_no_writer_[tensor];
  }

 private:
  std::vector<bool> graph_input_;
  std::vector<bool> constant_;
  std::vector<bool> needs_no_writer_;
};

// Per tensor, the operator that writes it; an error for a second writer or
// a write to a graph input or a constant.
absl::StatusOr<std::vector<int32_t>> FindWriters(
    const schema::SubGraph& subgraph, const TensorRoles& roles, int index) {
  std::vector<int32_t> writers(SizeOf(subgraph.tensors()), kNoWriter);
  for (size_t o = 0; o < SizeOf(subgraph.operators()); ++o) {
    const int32_t op = static_cast<int32_t>(o);
    for (int32_t tensor : Items(subgraph.operators()->Get(o)->outputs())) {
      if (roles.graph_input(tensor)) {
        return absl::InvalidArgumentError(absl::StrFormat(
            "Operator %d of subgraph %d writes tensor %d, an input of the "
            "subgraph.",
            op, index, tensor));
      }
      if (roles.constant(tensor)) {
        return absl::InvalidArgumentError(absl::StrFormat(
            "Operator %d of subgraph %d writes tensor %d, which holds "
            "constant data.",
            op, index, tensor));
      }
      if (writers[tensor] == op) {
        return absl::InvalidArgumentError(absl::StrFormat(
            "Operator %d of subgraph %d lists tensor %d twice among its "
            "outputs.",
            op, index, tensor));
      }
      if (writers[tensor] != kNoWriter) {
        return absl::InvalidArgumentError(absl::StrFormat(
            "Operators %d and %d of subgraph %d both write tensor %d.",
            writers[tensor], op, index, tensor));
      }
      writers[tensor] = op;
    }
  }
  return writers;
}

// The operators that write what `op` reads.
std::vector<int32_t> Producers(const schema::SubGraph& subgraph,
                               const std::vector<int32_t>& writers, int op) {
  std::vector<int32_t> producers;
  for (int32_t tensor : Items(subgraph.operators()->Get(op)->inputs())) {
    if (tensor >= 0 && writers[tensor] != kNoWriter) {
      producers.push_back(writers[tensor]);
    }
  }
  return producers;
}

// An error naming one cycle when the operators form any.
absl::Status CheckAcyclic(const schema::SubGraph& subgraph,
                          const std::vector<int32_t>& writers, int index) {
  const size_t count = SizeOf(subgraph.operators());
  std::vector<std::vector<int32_t>> consumers(count);
  std::vector<int> missing(count, 0);
  for (size_t op = 0; op < count; ++op) {
    for (int32_t producer : Producers(subgraph, writers, op)) {
      consumers[producer].push_back(static_cast<int32_t>(op));
      ++missing[op];
    }
  }
  std::deque<int32_t> ready;
  for (size_t op = 0; op < count; ++op) {
    if (missing[op] == 0) ready.push_back(static_cast<int32_t>(op));
  }
  size_t ordered = 0;
  while (!ready.empty()) {
    const int32_t op = ready.front();
    ready.pop_front();
    ++ordered;
    for (int32_t consumer : consumers[op]) {
      if (--missing[consumer] == 0) ready.push_back(consumer);
    }
  }
  if (ordered == count) return absl::OkStatus();

  // Every operator left waits for another one left; walking back through
  // those must come round to an operator already seen, which closes a cycle.
  int32_t op = static_cast<int32_t>(std::find_if(missing.begin(), missing.end(),
                                                 [](int m) { return m > 0; }) -
                                    missing.begin());
  std::vector<int> step_seen(count, -1);
  std::vector<int32_t> walk;
  while (step_seen[op] < 0) {
    step_seen[op] = static_cast<int>(walk.size());
    walk.push_back(op);
    for (int32_t producer : Producers(subgraph, writers, op)) {
      if (missing[producer] > 0) {
        op = producer;
        break;
      }
    }
  }
  // The walk went against the data flow; show the cycle along it, from its
  // first operator.
  std::vector<int32_t> cycle(walk.rbegin(), walk.rend() - step_seen[op]);
  std::rotate(cycle.begin(), std::min_element(cycle.begin(), cycle.end()),
              cycle.end());
  std::string shown = absl::StrJoin(
      cycle.begin(), cycle.begin() + std::min(cycle.size(), kMaxCycleShown),
      " -> ");
  if (cycle.size() > kMaxCycleShown) {
    shown += absl::StrFormat(" -> ... (%d operators)", cycle.size());
  }
  return absl::InvalidArgumentError(
      absl::StrFormat("Operators %s -> %d of subgraph %d form a cycle.", shown,
                      cycle.front(), index));
}

}  // namespace

absl::Status CheckSubgraphDataflow(const schema::Model& model,
                                   const schema::SubGraph& subgraph, int index,
                                   absl::Span<const uint8_t> allocation) {
  const TensorRoles roles(model, subgraph, allocation);
  absl::StatusOr<std::vector<int32_t>> writers =
      FindWriters(subgraph, roles, index);
  if (!writers.ok()) return writers.status();
  if (absl::Status status = CheckAcyclic(subgraph, *writers, index);
      !status.ok()) {
    return status;
  }
  for (size_t o = 0; o < SizeOf(subgraph.operators()); ++o) {
    const int32_t op = static_cast<int32_t>(o);
    const schema::Operator& source = *subgraph.operators()->Get(o);
    // Custom operators may take inputs as scratch space that nothing fills
    // (compiled models of other accelerators do); builtin ones never do.
    const bool custom =
        BuiltinCodeOf(*model.operator_codes()->Get(source.opcode_index())) ==
        static_cast<int32_t>(schema::BuiltinOperator::CUSTOM);
    for (int32_t tensor : Items(source.inputs())) {
      if (tensor < 0 || roles.needs_no_writer(tensor)) continue;
      const int32_t writer = (*writers)[tensor];
      if (writer == kNoWriter && custom) continue;
      if (writer == kNoWriter) {
        return absl::InvalidArgumentError(absl::StrFormat(
            "Operator %d of subgraph %d reads tensor %d, which no operator, "
            "graph input, constant or variable provides.",
            op, index, tensor));
      }
      if (writer > op) {
        return absl::InvalidArgumentError(absl::StrFormat(
            "Operator %d of subgraph %d reads tensor %d before operator %d "
            "writes it.",
            op, index, tensor, writer));
      }
    }
  }
  return absl::OkStatus();
}

}  // namespace korvex::tflite
