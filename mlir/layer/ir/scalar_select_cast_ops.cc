/*
 * Checks scalar ops and infers result shapes for the scalar, select and cast ops. ScalarOp counts
 * its 'immediate' attribute as an operand, so verify judges the sum first and then picks a shape
 * rule by the number of tensor operands. Inference hands over to shared helpers and tells them
 * which operand carries the shape.
 */
#include "mlir/layer/ir/scalar_select_cast_ops.h"

#include "absl/strings/str_join.h"
#include "mlir/Dialect/Traits.h"
#include "mlir/layer/ir/inferred_shapes.h"

#define GET_OP_CLASSES
#include "mlir/layer/ir/scalar_select_cast_ops.cc.inc"

namespace mlir::veltran_layer {
namespace {

// "[2, 3]", or "[*]" for an unranked type.
std::string ShapeText(Type type) {
  auto shaped = llvm::cast<ShapedType>(type);
  if (!shaped.hasRank()) return "[*]";
  return "[" + absl::StrJoin(shaped.getShape(), ", ") + "]";
}

}  // namespace

bool ScalarOp::HasImmediateIdentity() {
  // An op_type string that names no known case symbolizes to an empty optional, which equals no
  // enum value, so the answer is false.
  return symbolizeScalarOpType(getOpType()) == ScalarOpType::IDENTITY &&
         llvm::isa_and_nonnull<IntegerAttr>((*this)->getAttr("immediate"));
}

LogicalResult ScalarOp::verify() {
  const bool has_immediate =
      llvm::isa_and_nonnull<IntegerAttr>((*this)->getAttr("immediate"));
  // A tensor plus an immediate makes 2, right for ADD; an immediate alone makes 1, right for
  // IDENTITY.
  const size_t count = getOperands().size() + (has_immediate ? 1 : 0);
  if (symbolizeScalarOpType(getOpType()) == ScalarOpType::IDENTITY) {
    if (count != 1)
      return emitOpError("expected 1 operand including 'immediate', but found ")
             << count;
  } else if (count != 2) {
    return emitOpError("expected 2 operands including 'immediate', but found ")
           << count;
  }
  if (getOperands().size() == 1) {
    // An unranked side has no sizes to compare: it does not match.
    auto operand = llvm::cast<ShapedType>(getOperands()[0].getType());
    // Sizes compare as stored, so a dynamic dimension matches only another dynamic one.
    auto result = llvm::cast<ShapedType>(getType());
    if (!operand.hasRank() || !result.hasRank() ||
        operand.getShape() != result.getShape())
      return emitOpError("operand shape ")
             << ShapeText(operand) << " doesn't match the result shape "
             << ShapeText(result);
  }
  // Two tensors may broadcast, whereas the single tensor above must match the result exactly.
  if (getOperands().size() == 2)
    return OpTrait::impl::verifyCompatibleOperandBroadcast(*this);
  return success();
}

LogicalResult ScalarOp::inferReturnTypeComponents(
    MLIRContext*, std::optional<Location> location, ValueShapeRange operands,
    DictionaryAttr, OpaqueProperties, RegionRange,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
  // The second operand's shape is taken as it is, with no broadcast: [1] and [2, 1] give [2, 1].
  if (operands.size() >= 2)
    return InferTypeFromOperand(1, location, operands, inferred);
  return InferShape({}, inferred);
}

LogicalResult SelectOp::inferReturnTypeComponents(
    MLIRContext*, std::optional<Location> location, ValueShapeRange operands,
    DictionaryAttr, OpaqueProperties, RegionRange,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
  // Operand 0 is the condition, so the shape comes from the first value operand.
  return InferTypeFromOperand(1, location, operands, inferred);
}

bool SelectOp::CheckSupported() { return !HasI32TensorOperandOrResult(*this); }

LogicalResult CastOp::inferReturnTypeComponents(
    MLIRContext*, std::optional<Location> location, ValueShapeRange operands,
    DictionaryAttr, OpaqueProperties, RegionRange,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
  return InferTypeFromOperand(0, location, operands, inferred);
}

}  // namespace mlir::veltran_layer
