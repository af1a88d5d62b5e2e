/*
 * Holds newly built operations outside any block until a pattern inserts them; a null block marks
 * an operation as still owned here.
 */
#include "mlir/layer/legalize_tfl/detached_ops.h"

#include "llvm/ADT/STLExtras.h"
#include "mlir/IR/Verifier.h"

namespace mlir::veltran_layer {

DetachedOps::DetachedOps(MLIRContext* context)
    : quiet_(context, [](Diagnostic&) { return success(); }),
      builder_(context) {}

DetachedOps::~DetachedOps() {
  // Later operations may use results of earlier ones, and an operation must have no uses left when
  // it is destroyed.
  for (Operation* op : llvm::reverse(ops_)) {
    if (!op->getBlock()) op->destroy();
  }
}

bool DetachedOps::Verify() const {
  return llvm::all_of(ops_, [](Operation* op) {
    return op->getBlock() || succeeded(verify(op));
  });
}

void DetachedOps::Insert(PatternRewriter& rewriter, Operation* op) {
  rewriter.insert(op);
}

void DetachedOps::InsertRest(PatternRewriter& rewriter) {
  for (Operation* op : ops_) {
    if (!op->getBlock()) rewriter.insert(op);
  }
}

}  // namespace mlir::veltran_layer
