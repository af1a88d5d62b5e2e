/*
 * Builds, verifies, folds and infers the elementwise binary op, and answers whether a given
 * instance is supported. Result shapes follow broadcasting, both in the builder and in the
 * inference that the verifier compares against. The operation is stored as a string, which the
 * folder and the support queries turn into an enum before deciding; a string that names no
 * operation neither folds nor counts as supported.
 */
#include "mlir/layer/ir/cwise_ops.h"

#include "mlir/Dialect/Traits.h"
#include "mlir/layer/ir/inferred_shapes.h"

#define GET_OP_CLASSES
#include "mlir/layer/ir/cwise_ops.cc.inc"

namespace mlir::veltran_layer {
namespace {

// The product of every dimension but the innermost three.
int64_t OuterProduct(llvm::ArrayRef<int64_t> shape) {
  int64_t product = 1;
  // drop_back needs at least three dimensions, which the rank test in the verifier guarantees. For
  // 2x3x4x5x6 the product is 2 * 3 = 6.
  for (int64_t size : shape.drop_back(3)) product *= size;
  return product;
}

// Whether `splat` leaves the other operand of MINIMUM (`is_minimum`) or
// MAXIMUM unchanged for results of `element` type.
bool IsIdentityOf(DenseElementsAttr splat, bool is_minimum, Type element) {
  if (llvm::isa<FloatType>(element)) {
    // Reading the splat as a float is valid only for float elements, so the attribute's own type
    // is checked before getSplatValue.
    if (!llvm::isa<FloatType>(splat.getElementType())) return false;
    llvm::APFloat value = splat.getSplatValue<llvm::APFloat>();
    // MINIMUM is left unchanged by +infinity and MAXIMUM by -infinity. For +infinity isNegative is
    // false, which differs from is_minimum only when that is true.
    return value.isInfinity() && value.isNegative() != is_minimum;
  }
  auto quantized = llvm::dyn_cast<quant::UniformQuantizedType>(element);
  // Plain integer results stop here; integers are considered only as the storage of a per-tensor
  // quantized type.
  if (!quantized || !llvm::isa<IntegerType>(splat.getElementType()))
    return false;
  llvm::APInt stored = splat.getSplatValue<llvm::APInt>();
  // Compares raw storage at its full width, so no stored value can lie beyond the limit. With 8
  // bits, MINIMUM needs 127 signed or 255 unsigned, and MAXIMUM needs -128 or 0.
  if (quantized.isSigned())
    return is_minimum ? stored.isMaxSignedValue() : stored.isMinSignedValue();
  return is_minimum ? stored.isMaxValue() : stored.isZero();
}

}  // namespace

void CwiseOp::build(OpBuilder& builder, OperationState& state, Value lhs,
                    Value rhs, Attribute op_type,
                    Attribute activation_function) {
  Type element = GetElementTypeOrSelf(lhs.getType());
  Type output =
      OpTrait::util::getBroadcastedType(lhs.getType(), rhs.getType(), element);
  if (!output) {
    mlir::emitError(state.location, "non-broadcastable operands");
    output = UnrankedTensorType::get(element);
  }
  build(builder, state, output, lhs, rhs, op_type, activation_function);
}

LogicalResult CwiseOp::verify() {
  auto lhs = llvm::cast<ShapedType>(getLhs().getType());
  auto rhs = llvm::cast<ShapedType>(getRhs().getType());
  // Applies when both ranks are 5 or more; lower ranks are left to the inferred-shape check.
  if (lhs.hasStaticShape() && rhs.hasStaticShape() && lhs.getRank() >= 5 &&
      rhs.getRank() >= 5) {
    int64_t left = OuterProduct(lhs.getShape());
    int64_t right = OuterProduct(rhs.getShape());
    // The outer dimensions are judged by their product. Outer 2x3 against 1x1 passes (6 and 1),
    // but 2x3 against 1x3 is refused (6 and 3), although each pair of dimensions could broadcast.
    if (left != right && std::min(left, right) != 1)
      return emitOpError("cannot broadcast on dimension higher than 5D ");
  }
  return VerifyInferredResultShapes(*this);
}

LogicalResult CwiseOp::inferReturnTypeComponents(
    MLIRContext*, std::optional<Location> location, ValueShapeRange operands,
    DictionaryAttr, OpaqueProperties, RegionRange,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
  if (operands.size() < 2)
    return FailInference(location, "expected two operands");
  auto lhs = GetStaticOperandShape(location, operands[0]);
  if (failed(lhs)) return failure();
  auto rhs = GetStaticOperandShape(location, operands[1]);
  if (failed(rhs)) return failure();
  llvm::SmallVector<int64_t> shape;
  // Dimensions are matched from the last one backwards and must be equal or 1: 8x1x3 with 5x3
  // gives 8x5x3.
  if (!OpTrait::util::getBroadcastedShape(*lhs, *rhs, shape)) return failure();
  return InferShape(shape, inferred);
}

OpFoldResult CwiseOp::fold(FoldAdaptor adaptor) {
  std::optional<CwiseOpType> type = symbolizeCwiseOpType(getOpType());
  // An unknown name leaves the optional empty, which is unequal to both values, so it returns here
  // too.
  if (type != CwiseOpType::MINIMUM && type != CwiseOpType::MAXIMUM) return {};
  // An operand that is not constant arrives as a null attribute; it, like a constant with
  // differing elements, yields a null result.
  auto splat_of = [](Attribute value) {
    auto dense = llvm::dyn_cast_or_null<DenseElementsAttr>(value);
    return dense && dense.isSplat() ? dense : DenseElementsAttr();
  };
  DenseElementsAttr splat = splat_of(adaptor.getLhs());
  Value kept = getRhs();
  // The right operand is looked at only when the left is no splat. With two splats the left one is
  // tested and the right one kept.
  if (!splat) {
    splat = splat_of(adaptor.getRhs());
    kept = getLhs();
  }
  // A kept operand of another type (the splat the larger one) would change
  // the result's type.
  if (!splat || kept.getType() != getType()) return {};
  if (!IsIdentityOf(splat, type == CwiseOpType::MINIMUM,
                    GetElementTypeOrSelf(getType())))
    return {};
  // Returning an existing value makes the folder replace the op's result with it; no new constant
  // is created.
  return kept;
}

bool CwiseOp::CheckSupported() {
  std::optional<CwiseOpType> type = symbolizeCwiseOpType(getOpType());
  if (!type) return false;
  // There is no default case, so a compiler that warns about unhandled enumerators points here
  // when an operation is added.
  switch (*type) {
    case CwiseOpType::ADD:
    case CwiseOpType::SUBTRACT:
    case CwiseOpType::MULTIPLY:
    case CwiseOpType::DIVIDE:
    case CwiseOpType::EQUAL:
    case CwiseOpType::NOT_EQUAL:
    case CwiseOpType::LESS: {
      auto result = llvm::cast<ShapedType>(getType());
      // A single-element result is accepted before the i32 test: ADD giving tensor<1xi32> is
      // supported, ADD giving tensor<4xi32> is not. The next group has no such exception, so
      // MINIMUM giving tensor<1xi32> is refused.
      if (result.hasStaticShape() && result.getNumElements() == 1) return true;
      return !HasI32TensorOperandOrResult(*this);
    }
    case CwiseOpType::SUM_OF_SQUARED_DIFFERENCE:
    case CwiseOpType::SUM_OF_ABSOLUTE_DIFFERENCE:
    case CwiseOpType::MINIMUM:
    case CwiseOpType::MAXIMUM:
    case CwiseOpType::GREATER:
    case CwiseOpType::GREATER_EQUAL:
    case CwiseOpType::LESS_EQUAL:
    case CwiseOpType::LOGICAL_AND:
    case CwiseOpType::LOGICAL_OR:
      return !HasI32TensorOperandOrResult(*this);
    case CwiseOpType::ARITHMETIC_RIGHT_SHIFT:
    case CwiseOpType::BITWISE_AND:
    case CwiseOpType::POW:
      return false;
  }
  return false;
}

bool CwiseOp::HasSupportCheck() {
  std::optional<CwiseOpType> type = symbolizeCwiseOpType(getOpType());
  // This list does not mirror CheckSupported: DIVIDE can pass there yet is excluded here, while
  // POW is listed here and always refused there. The empty optional is tested first because the
  // comparisons dereference it.
  bool listed = type && *type != CwiseOpType::DIVIDE &&
                *type != CwiseOpType::SUM_OF_SQUARED_DIFFERENCE &&
                *type != CwiseOpType::SUM_OF_ABSOLUTE_DIFFERENCE &&
                *type != CwiseOpType::LOGICAL_OR;
  return HasXeloSupportedTypes(*this) && listed;
}

}  // namespace mlir::veltran_layer
