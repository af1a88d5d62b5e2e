/*
 * Resolves tensor and node indices against the context's graph. Lookups by graph index treat a
 * missing entry as fatal, while input() and output() take a position in a node's own list and give
 * null when it is out of range. CollectBoundaryTensors uses the same lookups to fill the set that
 * boundary_tensors() returns.
 */
#include "frontend/converter_state.h"

#include <vector>

#include "absl/strings/str_format.h"
#include "support/check.h"

namespace korvex::frontend {

const tflite::Tensor& ConverterState::tensor(int index) const {
  const tflite::Tensor* tensor =
      CheckNotNull(context_, "context")->tensor(index);
  if (tensor == nullptr) {
    Fatal(absl::StrFormat("The graph has no tensor %d.", index));
  }
  return *tensor;
}

const tflite::Tensor* ConverterState::input(const tflite::Node& node,
                                            int i) const {
  if (i < 0 || i >= static_cast<int>(node.inputs.size())) return nullptr;
  const int index = node.inputs[i];
  // Tested before the lookup, since tensor() would take the marker of an omitted input for a
  // missing tensor.
  if (index == tflite::kOptionalTensor) return nullptr;
  return &tensor(index);
}

const tflite::Tensor* ConverterState::output(const tflite::Node& node,
                                             int i) const {
  if (i < 0 || i >= static_cast<int>(node.outputs.size())) return nullptr;
  return &tensor(node.outputs[i]);
}

std::pair<tflite::Node*, tflite::Registration*> ConverterState::node(
    int index) const {
  tflite::Node* node = nullptr;
  tflite::Registration* registration = nullptr;
  if (!CheckNotNull(context_, "context")
           ->GetNodeAndRegistration(index, &node, &registration)
           .ok()) {
    Fatal(absl::StrFormat("The graph has no node %d.", index));
  }
  return {node, registration};
}

const std::vector<int>& ConverterState::variable_tensors() const {
  return CheckNotNull(context_, "context")->subgraph().variables();
}

void ConverterState::CollectBoundaryTensors(absl::Span<const int> nodes) {
  // A non-empty set marks the work as done, so `nodes` of a later call is ignored; an empty result
  // is computed again.
  if (!boundary_tensors_.empty()) return;
  const size_t count = CheckNotNull(context_, "context")->tensors_size();
  std::vector<bool> unwritten(count), unread(count);
  for (size_t i = 0; i < count; ++i) {
    const bool constant = tensor(static_cast<int>(i)).is_constant();
    unwritten[i] = !constant;
    unread[i] = !constant;
  }
  auto clear = [&](const std::vector<int>& tensors, std::vector<bool>& set) {
    for (int t : tensors) {
      // The range test keeps an omitted input's negative marker from indexing the vector.
      if (t >= 0 && static_cast<size_t>(t) < count) set[t] = false;
    }
  };
  for (int index : nodes) {
    const tflite::Node& node = *this->node(index).first;
    clear(node.inputs, unread);
    clear(node.outputs, unwritten);
  }
  for (size_t i = 0; i < count; ++i) {
    // With one node turning tensor 0 into 1 and another 1 into 2, 0 stays unwritten and 2 unread,
    // so both are kept; 1 is cleared in both vectors.
    if (unwritten[i] || unread[i]) {
      boundary_tensors_.insert(static_cast<int>(i));
    }
  }
}

}  // namespace korvex::frontend
