/*
 * Compares the result types of an op with the op's own shape inference, and provides the small
 * building blocks such inference functions are made of. VerifyInferredResultShapes calls the
 * inference through its interface and turns a difference into an op error. The helpers append one
 * result's components on success, and on failure leave the list as it was.
 */
#include "mlir/layer/ir/inferred_shapes.h"

#include "absl/strings/str_cat.h"
#include "llvm/ADT/STLExtras.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/Diagnostics.h"
#include "support/check.h"

namespace mlir::veltran_layer {

LogicalResult VerifyInferredResultShapes(Operation* op) {
  auto inference = llvm::dyn_cast<InferShapedTypeOpInterface>(op);
  if (!inference) return success();
  llvm::SmallVector<ShapedTypeComponents, 1> inferred;
  // The missing location keeps the inference quiet, and its failure counts as nothing to compare
  // against.
  if (failed(inference.inferReturnTypeComponents(
          op->getContext(), std::nullopt, op->getOperands(),
          op->getAttrDictionary(), op->getPropertiesStorage(), op->getRegions(),
          inferred)))
    return success();
  // The zip below stops at the shorter range, so a count mismatch would leave results unchecked;
  // it is treated as a fault of the inference, not of the IR.
  if (inferred.size() != op->getNumResults())
    korvex::Fatal(absl::StrCat("VerifyInferredResultShapes: ", inferred.size(),
                               " inferred shapes for ", op->getNumResults(),
                               " results of ",
                               op->getName().getStringRef().str()));
  for (auto [result, components] : llvm::zip(op->getResults(), inferred)) {
    // Ranked tensors first: asking for ShapedType looks up an interface.
    llvm::ArrayRef<int64_t> shape;
    if (auto ranked = llvm::dyn_cast<RankedTensorType>(result.getType())) {
      if (!ranked.hasStaticShape()) continue;
      shape = ranked.getShape();
    } else {
      auto type = llvm::dyn_cast<ShapedType>(result.getType());
      if (!type || !type.hasStaticShape()) continue;
      shape = type.getShape();
    }
    // Components without a rank leave this empty, which then differs from any result shape of rank
    // 1 or more and prints as [].
    llvm::SmallVector<int64_t> dims;
    if (components.hasRank())
      dims.assign(components.getDims().begin(), components.getDims().end());
    if (llvm::ArrayRef<int64_t>(dims) != shape) {
      InFlightDiagnostic diagnostic = op->emitOpError("result type ");
      diagnostic << result.getType() << " mismatches from the inferred shape [";
      llvm::interleave(
          dims, [&](int64_t d) { diagnostic << d; },
          [&] { diagnostic << ", "; });
      // Returning the diagnostic converts it to failure, so the first differing result ends the
      // check.
      return diagnostic << "]";
    }
  }
  return success();
}

LogicalResult InferTypeFromOperand(
    unsigned index, std::optional<Location> location, ValueShapeRange operands,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
  // The index is tested before the operand is touched, since an op may arrive with too few
  // operands.
  if (index >= operands.size())
    return FailInference(location, "missing operand #" + llvm::Twine(index));
  Type type = operands[index].getType();
  auto shaped = llvm::dyn_cast<ShapedType>(type);
  if (!shaped) {
    if (location)
      emitError(*location, "operand is not a shaped type: ") << type;
    return failure();
  }
  // An unranked tensor is a shaped type as well and is turned away here, not above.
  if (!shaped.hasStaticShape()) {
    if (location)
      emitError(*location, "operand does not have a static shape: ") << type;
    return failure();
  }
  inferred.emplace_back(shaped.getShape(), shaped.getElementType());
  return success();
}

LogicalResult InferShape(
    llvm::ArrayRef<int64_t> shape,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
  inferred.emplace_back(shape);
  return success();
}

LogicalResult FailInference(std::optional<Location> location,
                            const llvm::Twine& message) {
  if (location) emitError(*location, message);
  return failure();
}

}  // namespace mlir::veltran_layer
