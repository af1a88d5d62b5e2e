#ifndef KORVEX_TFLITE_DELEGATE_H_
#define KORVEX_TFLITE_DELEGATE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "absl/status/status.h"

namespace korvex::tflite {

class Context;

// A delegate takes over parts of a graph. Applying it to an interpreter
// calls Prepare once with the primary subgraph's context; Prepare reads the
// execution plan and replaces the node sets it takes by kernel nodes
// (Context::ReplaceNodeSubsetsWithDelegateKernels).
struct Delegate {
  void* data = nullptr;
  std::function<absl::Status(Context* context, Delegate* delegate)> Prepare;
  int64_t flags = 0;
};

// An owning handle with the delegate's own deleter.
using OwnedDelegate = std::unique_ptr<Delegate, void (*)(Delegate*)>;

// What one delegate kernel node stands for: the nodes it replaced, in
// execution order, and the tensors that enter and leave the partition
// (each list sorted and without repeats).
struct DelegateParams {
  Delegate* delegate = nullptr;
  std::vector<int> nodes_to_replace;
  std::vector<int> input_tensors;
  std::vector<int> output_tensors;
};

}  // namespace korvex::tflite

#endif  // KORVEX_TFLITE_DELEGATE_H_
