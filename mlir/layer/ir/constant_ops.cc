/*
 * Verifies the dialect's constant and parameter ops, folds the generic constant to its attribute
 * and infers that constant's shape from the same attribute. The verifiers share one comparison of
 * the value attribute's type with the result type. The dense and bias parameters additionally
 * restrict per-axis quantization to axis 0, after that comparison has passed.
 */
#include "mlir/layer/ir/constant_ops.h"

#include "mlir/layer/ir/inferred_shapes.h"

#define GET_OP_CLASSES
#include "mlir/layer/ir/constant_ops.cc.inc"

namespace mlir::veltran_layer {
namespace {

// The value attribute must fit the result: same shape when the result's is
// static, and its elements the result's (or its quantized storage).
template <typename ValueType, typename ResultType>
LogicalResult VerifyConstantValueTypeOf(Operation* op, ValueType value,
                                        ResultType result) {
  // A result with dynamic dimensions or no rank skips the shape comparison, but its element type
  // is still compared below. hasRank is asked first because getShape may not be called on an
  // unranked type.
  if (result.hasStaticShape() &&
      (!value.hasRank() || value.getShape() != result.getShape()))
    return op->emitOpError("result and attribute shapes don't match");
  Type element = result.getElementType();
  if (auto quantized = llvm::dyn_cast<quant::QuantizedType>(element)) {
    // A quantized result holds raw storage values: an element type of !quant.uniform<i8:f32, 0.5>
    // needs an i8 attribute, not an f32 one.
    if (value.getElementType() != quantized.getStorageType())
      return op->emitOpError(
          "attribute element type doesn't match result's quantized storage "
          "type");
  } else if (value.getElementType() != element) {
    return op->emitOpError("result type doesn't match element type");
  }
  return success();
}

LogicalResult VerifyConstantValueType(Operation* op, Type value_type,
                                      Type result_type) {
  // Ranked tensors without the ShapedType interface, whose lookup each
  // verification of each constant would pay.
  auto ranked_value = llvm::dyn_cast<RankedTensorType>(value_type);
  auto ranked_result = llvm::dyn_cast<RankedTensorType>(result_type);
  if (ranked_value && ranked_result)
    return VerifyConstantValueTypeOf(op, ranked_value, ranked_result);
  // Reached when either side is not a ranked tensor, such as an unranked result. The casts assert
  // on a type that is not shaped, so both types must be.
  return VerifyConstantValueTypeOf(op, llvm::cast<ShapedType>(value_type),
                                   llvm::cast<ShapedType>(result_type));
}

LogicalResult VerifyPerAxisQuantizationAxis(Operation* op, Type result_type) {
  auto per_axis = llvm::dyn_cast<quant::UniformQuantizedPerAxisType>(
      GetElementTypeOrSelf(result_type));
  // The cast gives null for unquantized and per-tensor quantized elements, which therefore pass; a
  // per-axis type passes with quantized dimension 0 and fails with 1.
  if (per_axis && per_axis.getQuantizedDimension() != 0)
    return op->emitOpError(
        "per axis quantization is only supported for axis 0");
  return success();
}

}  // namespace

LogicalResult GenericConstantOp::verify() {
  return VerifyConstantValueType(*this, getValue().getType(), getType());
}

// The stored attribute as it is: the verifier has made it an elements
// attribute, and casting it again on every constant match costs two
// interface lookups.
OpFoldResult GenericConstantOp::fold(FoldAdaptor) {
  return (*this)->getAttr(getValueAttrName());
}

LogicalResult GenericConstantOp::inferReturnTypeComponents(
    MLIRContext*, std::optional<Location> location, ValueShapeRange,
    DictionaryAttr attributes, OpaqueProperties, RegionRange,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
  // Inference works from the bare dictionary rather than a verified op, so `value` may be absent
  // or of another kind; both end in the failure below.
  auto value = llvm::dyn_cast_or_null<ElementsAttr>(attributes.get("value"));
  if (!value)
    return FailInference(location, "'value' is not an elements attribute");
  auto type = llvm::dyn_cast<ShapedType>(value.getType());
  if (!type || !type.hasRank())
    return FailInference(location, "'value' has no ranked type");
  // Hands on the shape alone; the element type is not passed.
  return InferShape(type.getShape(), inferred);
}

LogicalResult ConstOp::verify() {
  return VerifyConstantValueType(*this, getValue().getType(), getType());
}

LogicalResult ParameterOp::verify() {
  if (failed(VerifyConstantValueType(*this, getValue().getType(), getType())))
    return failure();
  return VerifyPerAxisQuantizationAxis(*this, getType());
}

LogicalResult BiasParameterOp::verify() {
  auto ranked = llvm::dyn_cast<RankedTensorType>(getType());
  // The null test must come first, since an unranked type has no rank to ask for. tensor<5xi32>
  // passes; tensor<1x5xi32> and tensor<*xi32> are refused.
  if (!ranked || ranked.getRank() != 1) return emitOpError("expect 1d tensor.");
  if (failed(VerifyConstantValueType(*this, getValue().getType(), getType())))
    return failure();
  return VerifyPerAxisQuantizationAxis(*this, getType());
}

LogicalResult SparseParameterOp::verify() {
  return VerifyConstantValueType(*this, getValue().getType(), getType());
}

}  // namespace mlir::veltran_layer
