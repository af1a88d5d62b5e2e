#ifndef KORVEX_TFLITE_SUBGRAPH_H_
#define KORVEX_TFLITE_SUBGRAPH_H_

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "tflite/delegate.h"
#include "tflite/node.h"
#include "tflite/tensor.h"

namespace korvex::tflite {

class Subgraph;

// The view of one subgraph that delegates and kernels work through.
class Context {
 public:
  explicit Context(Subgraph* subgraph) : subgraph_(subgraph) {}
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  size_t tensors_size() const;
  // Null when `index` is out of range.
  Tensor* tensor(int index);

  // The node indices in execution order; the view is valid until nodes are
  // replaced.
  absl::StatusOr<absl::Span<const int>> GetExecutionPlan() const;
  absl::Status GetNodeAndRegistration(int node_index, Node** node,
                                      Registration** registration);
  // Only while a delegate's Prepare runs: groups `nodes_to_replace` into
  // partitions and replaces each by one node of `kernel`.
  absl::Status ReplaceNodeSubsetsWithDelegateKernels(
      const Registration& kernel, absl::Span<const int> nodes_to_replace,
      Delegate* delegate);

  Subgraph& subgraph() { return *subgraph_; }
  const Subgraph& subgraph() const { return *subgraph_; }

 private:
  Subgraph* subgraph_;
};

// The tensors, nodes and execution plan of one subgraph of a model.
class Subgraph {
 public:
  Subgraph();
  ~Subgraph();
  Subgraph(const Subgraph&) = delete;
  Subgraph& operator=(const Subgraph&) = delete;

  Context* context() { return &context_; }

  const std::string& name() const { return name_; }
  const std::vector<int>& inputs() const { return inputs_; }
  const std::vector<int>& outputs() const { return outputs_; }
  const std::vector<int>& variables() const { return variables_; }

  size_t tensors_size() const { return tensors_.size(); }
  // Null when `index` is out of range.
  Tensor* tensor(int index);
  const Tensor* tensor(int index) const;
  std::vector<Tensor>& tensors() { return tensors_; }
  const std::vector<Tensor>& tensors() const { return tensors_; }

  // All nodes ever created, including those a delegate replaced; only the
  // execution plan says which run.
  size_t nodes_size() const { return nodes_.size(); }
  const std::vector<int>& execution_plan() const { return execution_plan_; }
  // Null when `node_index` is out of range.
  const std::pair<Node, Registration>* node_and_registration(
      int node_index) const;
  std::pair<Node, Registration>* node_and_registration(int node_index);

  // Calls the delegate's Prepare over this subgraph. When Prepare fails the
  // execution plan is restored.
  absl::Status ModifyGraphWithDelegate(Delegate* delegate);

  absl::Status ReplaceNodeSubsetsWithDelegateKernels(
      const Registration& kernel, absl::Span<const int> nodes_to_replace,
      Delegate* delegate);

  // Building (used by the interpreter builder).
  void set_name(std::string name) { name_ = std::move(name); }
  void SetTensors(std::vector<Tensor> tensors) {
    tensors_ = std::move(tensors);
  }
  void SetInputs(std::vector<int> inputs) { inputs_ = std::move(inputs); }
  void SetOutputs(std::vector<int> outputs) { outputs_ = std::move(outputs); }
  void SetVariables(std::vector<int> variables) {
    variables_ = std::move(variables);
  }
  // Adds a node at the end of the node list and of the execution plan,
  // calling the registration's init with `init_data`. Returns its index.
  int AddNode(Node node, Registration registration, const char* init_data,
              size_t init_data_size);

 private:
  int AddNodeOutsidePlan(Node node, Registration registration,
                         const char* init_data, size_t init_data_size);

  Context context_;
  std::string name_;
  std::vector<Tensor> tensors_;
  // A deque keeps node addresses stable while delegates add nodes.
  std::deque<std::pair<Node, Registration>> nodes_;
  std::vector<std::unique_ptr<DelegateParams>> delegate_params_;
  std::vector<int> execution_plan_;
  std::vector<int> inputs_;
  std::vector<int> outputs_;
  std::vector<int> variables_;
  bool in_delegate_prepare_ = false;
};

}  // namespace korvex::tflite

#endif  // KORVEX_TFLITE_SUBGRAPH_H_
