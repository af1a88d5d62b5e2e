#ifndef KORVEX_MLIR_LAYER_TRANSFORMS_ILLEGAL_OPS_ANALYSIS_H_
#define KORVEX_MLIR_LAYER_TRANSFORMS_ILLEGAL_OPS_ANALYSIS_H_

// What in a function the layer back end cannot take: operations of other
// dialects or with types of unknown shape (reported as the analysis is
// built), and operations whose XELO support check says no (not reported).

#include <vector>

#include "mlir/IR/Operation.h"

namespace mlir::veltran_layer {

class IllegalOpsAnalysis {
 public:
  // Walks `function` once, in post-order.
  explicit IllegalOpsAnalysis(Operation* function);

  // In walk order.
  const std::vector<Operation*>& illegal_ops() const { return illegal_ops_; }
  const std::vector<Operation*>& xelo_unsupported_ops() const {
    return xelo_unsupported_ops_;
  }

 private:
  std::vector<Operation*> illegal_ops_;
  std::vector<Operation*> xelo_unsupported_ops_;
};

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_TRANSFORMS_ILLEGAL_OPS_ANALYSIS_H_
