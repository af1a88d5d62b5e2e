/*
 * Holds the subgraphs of a model and the delegates handed over to it, forwards delegation to the
 * first subgraph and fixes the order in which both are destroyed.
 */
#include "tflite/interpreter.h"

namespace korvex::tflite {

Interpreter::~Interpreter() {
  // Nodes release their kernels' data first; the delegates those kernels
  // belong to go after.
  subgraphs_.clear();
  owned_delegates_.clear();
}

Subgraph* Interpreter::subgraph(int index) {
  if (index < 0 || static_cast<size_t>(index) >= subgraphs_.size()) {
    return nullptr;
  }
  return subgraphs_[index].get();
}

absl::Status Interpreter::ModifyGraphWithDelegate(Delegate* delegate) {
  return primary_subgraph().ModifyGraphWithDelegate(delegate);
}

absl::Status Interpreter::ModifyGraphWithDelegate(OwnedDelegate delegate) {
  Delegate* raw = delegate.get();
  // Stored before it is applied, so the delegate stays alive for nodes that refer to it even when
  // applying fails.
  owned_delegates_.push_back(std::move(delegate));
  return ModifyGraphWithDelegate(raw);
}

Subgraph* Interpreter::AddSubgraph() {
  subgraphs_.push_back(std::make_unique<Subgraph>());
  return subgraphs_.back().get();
}

}  // namespace korvex::tflite
