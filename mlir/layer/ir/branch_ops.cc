/*
 * Verifies the branch and loop-info operations and tells MLIR which operands a branch or jump
 * passes to each successor block.
 */
#include "mlir/layer/ir/branch_ops.h"

#define GET_OP_CLASSES
#include "mlir/layer/ir/branch_ops.cc.inc"

namespace mlir::veltran_layer {
namespace {

// The condition accessors read the first operand of segment 0.
LogicalResult VerifyOneCondition(Operation* op) {
  auto sizes = op->getAttrOfType<DenseI32ArrayAttr>("operandSegmentSizes");
  // A missing or empty attribute passes here; sizes such as 2, 0, 0 or 0, 1, 0 are refused.
  if (sizes && !sizes.asArrayRef().empty() && sizes.asArrayRef()[0] != 1)
    return op->emitOpError("requires exactly one condition operand");
  return success();
}

}  // namespace

bool AreLoopInfoEdgeAttributes(ArrayAttr attributes) {
  // An empty array passes, and an element that is not a string fails.
  return llvm::all_of(attributes, [](Attribute element) {
    auto text = llvm::dyn_cast<StringAttr>(element);
    static constexpr llvm::StringLiteral kDirections[] = {
        "UNDEFINED", "FORWARD", "BACKWARD"};
    return text && llvm::is_contained(kDirections, text.getValue());
  });
}

LogicalResult BranchOp::verify() { return VerifyOneCondition(*this); }

SuccessorOperands BranchOp::getSuccessorOperands(unsigned index) {
  // Successor 0 is the true destination. The ranges are mutable, so appending to or erasing from
  // one also updates operandSegmentSizes.
  return SuccessorOperands(index == 0 ? getTrueDestOperandsMutable()
                                      : getFalseDestOperandsMutable());
}

SuccessorOperands JumpOp::getSuccessorOperands(unsigned) {
  return SuccessorOperands(getOperandsMutable());
}

LogicalResult LoopInfoOp::verify() {
  if (failed(VerifyOneCondition(*this))) return failure();
  const size_t targets = getTargets().size();
  // Mismatches are collected instead of returned, so one operation can report up to three. From
  // here on the name hides the failed() function used above.
  bool failed = false;
  auto compare = [&](size_t size, llvm::StringRef message) {
    if (size == targets) return;
    emitOpError(message);
    failed = true;
  };
  compare(getSources().size(), "sources and targets should have the same size");
  compare(getEdgeAttributes().size(),
          "edge_attributes and targets should have the same size");
  compare(getIterations().getNumElements(),
          "iterations and targets should have the same size");
  return mlir::failure(failed);
}

}  // namespace mlir::veltran_layer
