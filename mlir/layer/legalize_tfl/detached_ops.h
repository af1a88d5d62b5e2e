#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_DETACHED_OPS_H_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_DETACHED_OPS_H_

// Operations a pattern builds outside any block, so that it can ask their
// verifiers before it changes the IR: values from the model that the
// verifiers refuse then fail the match instead of leaving invalid IR.

#include <utility>

#include "llvm/ADT/SmallVector.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/Diagnostics.h"
#include "mlir/IR/PatternMatch.h"

namespace mlir::veltran_layer {

class DetachedOps {
 public:
  explicit DetachedOps(MLIRContext* context);
  // Destroys the operations not inserted, users first.
  ~DetachedOps();
  DetachedOps(const DetachedOps&) = delete;
  DetachedOps& operator=(const DetachedOps&) = delete;

  template <typename OpT, typename... Args>
  OpT Create(Location location, Args&&... args) {
    auto op = builder_.create<OpT>(location, std::forward<Args>(args)...);
    ops_.push_back(op.getOperation());
    return op;
  }

  // Whether every operation built so far verifies. Diagnostics of the
  // building and of the verifiers are dropped while this object lives.
  bool Verify() const;

  // Inserts `op`, built here, at the rewriter's insertion point.
  void Insert(PatternRewriter& rewriter, Operation* op);
  // Inserts every operation not inserted yet, in the order built.
  void InsertRest(PatternRewriter& rewriter);

 private:
  ScopedDiagnosticHandler quiet_;
  OpBuilder builder_;
  llvm::SmallVector<Operation*> ops_;
};

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_DETACHED_OPS_H_
