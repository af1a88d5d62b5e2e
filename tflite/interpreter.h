#ifndef KORVEX_TFLITE_INTERPRETER_H_
#define KORVEX_TFLITE_INTERPRETER_H_

#include <memory>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "tflite/delegate.h"
#include "tflite/subgraph.h"

namespace korvex::tflite {

// The graph of a loaded model: one Subgraph per subgraph of the model, the
// first being the primary one. It runs no kernels; it is the structure that
// delegates rewrite and the writer serialises.
class Interpreter {
 public:
  Interpreter() = default;
  ~Interpreter();
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  size_t subgraphs_size() const { return subgraphs_.size(); }
  // Null when `index` is out of range.
  Subgraph* subgraph(int index);
  Subgraph& primary_subgraph() { return *subgraphs_.front(); }
  const Subgraph& primary_subgraph() const { return *subgraphs_.front(); }

  // The primary subgraph's parts.
  const std::vector<int>& inputs() const { return primary_subgraph().inputs(); }
  const std::vector<int>& outputs() const {
    return primary_subgraph().outputs();
  }
  const std::vector<int>& variables() const {
    return primary_subgraph().variables();
  }
  size_t tensors_size() const { return primary_subgraph().tensors_size(); }
  Tensor* tensor(int index) { return primary_subgraph().tensor(index); }
  size_t nodes_size() const { return primary_subgraph().nodes_size(); }
  const std::vector<int>& execution_plan() const {
    return primary_subgraph().execution_plan();
  }
  const std::pair<Node, Registration>* node_and_registration(
      int node_index) const {
    return primary_subgraph().node_and_registration(node_index);
  }

  // Applies `delegate` to the primary subgraph (its Prepare runs once). The
  // first form leaves ownership with the caller, who must keep the delegate
  // alive as long as the interpreter; the second hands it to the
  // interpreter, also when applying fails.
  absl::Status ModifyGraphWithDelegate(Delegate* delegate);
  absl::Status ModifyGraphWithDelegate(OwnedDelegate delegate);

  // Building (used by the interpreter builder).
  Subgraph* AddSubgraph();

 private:
  std::vector<std::unique_ptr<Subgraph>> subgraphs_;
  std::vector<OwnedDelegate> owned_delegates_;
};

}  // namespace korvex::tflite

#endif  // KORVEX_TFLITE_INTERPRETER_H_
