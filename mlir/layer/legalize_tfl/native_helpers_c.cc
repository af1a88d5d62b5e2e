/*
 * Answers yes-or-no questions about attributes and types for the rewrite rules, and builds the
 * constants and operations those rules insert. The tests create no operations. Several builders
 * cast without checking, so they must run only after the test they depend on: ToInt32Elements
 * after FitsInt32, and ReshapeShapeElements after ReshapeTakesShapeConstant. An attribute may be
 * null in the tests, and each one settles what null means.
 */
#include "mlir/layer/legalize_tfl/native_helpers_c.h"

#include <limits>

#include "llvm/ADT/APInt.h"
#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/bit.h"
#include "mlir/Dialect/Quant/QuantTypes.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/layer/legalize_tfl/matrix_multiply_shapes.h"
#include "mlir/tfl/tfl_ops.h"

namespace mlir::veltran_layer {
namespace {

float FloatOfBits(uint32_t bits) { return llvm::bit_cast<float>(bits); }

// The static shape of a ranked tensor `value`, or nothing.
std::optional<llvm::ArrayRef<int64_t>> StaticShape(Value value) {
  auto type = llvm::dyn_cast<RankedTensorType>(value.getType());
  if (!type || !type.hasStaticShape()) return std::nullopt;
  return type.getShape();
}

}  // namespace

// Only the element type is read, so an unranked tensor can pass, while a quantized type outside a
// tensor cannot.
bool IsQuantizedTensorOfWidth(Type type, unsigned width) {
  auto tensor = llvm::dyn_cast<TensorType>(type);
  if (!tensor) return false;
  auto quantized =
      llvm::dyn_cast<quant::QuantizedType>(tensor.getElementType());
  return quantized && quantized.getStorageTypeIntegralWidth() == width;
}

Value CastToF32(PatternRewriter& rewriter, Value value) {
  Operation* owner = value.getDefiningOp();
  // A block argument has no defining operation, and a detached block has no parent either; the
  // unknown location covers that last case.
  if (!owner) owner = value.getParentBlock()->getParentOp();
  Location location = owner ? owner->getLoc() : rewriter.getUnknownLoc();
  Type type =
      llvm::cast<TensorType>(value.getType()).clone(rewriter.getF32Type());
  return rewriter.create<tfl::CastOp>(location, type, value);
}

bool IsF32ScalarOne(Attribute value) {
  if (!value) return false;
  Builder builder(value.getContext());
  // Attributes are uniqued within a context, so this equality also compares the type: a one-entry
  // tensor<1xf32> of 1.0 or an f64 scalar 1.0 is not equal.
  return value == DenseElementsAttr::get(
                      RankedTensorType::get({}, builder.getF32Type()), 1.0f);
}

DenseElementsAttr F32ScalarOfBits(Builder& builder, uint32_t bits) {
  return DenseElementsAttr::get(RankedTensorType::get({}, builder.getF32Type()),
                                FloatOfBits(bits));
}

ArrayAttr F32ArrayOfBits(Builder& builder, uint32_t bits) {
  return builder.getF32ArrayAttr({FloatOfBits(bits)});
}

bool IsAbsentOrZero(Attribute value) {
  if (!value) return true;
  auto integer = llvm::dyn_cast<IntegerAttr>(value);
  return integer && integer.getValue().isZero();
}

bool IsTrueFlag(Attribute flag) {
  auto integer = llvm::dyn_cast_or_null<IntegerAttr>(flag);
  // The width test matters: an i32 attribute holding 1 is not a flag and reads as false.
  return integer && integer.getType().isInteger(1) &&
         !integer.getValue().isZero();
}

bool FitsInt32(Attribute value) {
  auto dense = llvm::dyn_cast_or_null<DenseIntElementsAttr>(value);
  if (!dense) return false;
  auto element = llvm::dyn_cast<IntegerType>(dense.getElementType());
  if (!element || !element.isSignless() || element.getWidth() < 2) return false;
  // An i64 entry of 2147483647 passes and 2147483648 does not. An empty constant passes, having no
  // entry to refuse.
  return llvm::all_of(
      dense, [](const llvm::APInt& entry) { return entry.isSignedIntN(32); });
}

DenseIntElementsAttr ToInt32Elements(Builder& builder, Attribute value,
                                     bool flatten) {
  auto dense = llvm::cast<DenseIntElementsAttr>(value);
  llvm::SmallVector<int32_t> entries;
  entries.reserve(dense.getNumElements());
  // Iterating a splat yields its value once per element, so `entries` has as many values as the
  // shape needs. The narrowing loses nothing once FitsInt32 has passed.
  for (const llvm::APInt& entry : dense)
    entries.push_back(static_cast<int32_t>(entry.getSExtValue()));
  llvm::SmallVector<int64_t> shape;
  if (flatten)
    shape.push_back(dense.getNumElements());
  else
    shape.assign(dense.getType().getShape().begin(),
                 dense.getType().getShape().end());
  auto type = RankedTensorType::get(shape, builder.getI32Type());
  return llvm::cast<DenseIntElementsAttr>(
      DenseElementsAttr::get(type, llvm::ArrayRef<int32_t>(entries)));
}

bool ReshapeTakesShapeConstant(Attribute shape, Value root) {
  if (FitsInt32(shape)) return true;
  auto type = llvm::dyn_cast<RankedTensorType>(root.getType());
  // Static extents are not negative, so the upper bound alone proves that the narrowing in
  // ReshapeShapeElements keeps them.
  return type && type.hasStaticShape() &&
         llvm::all_of(type.getShape(), [](int64_t extent) {
           return extent <= std::numeric_limits<int32_t>::max();
         });
}

DenseIntElementsAttr ReshapeShapeElements(Builder& builder, Attribute shape,
                                          Value root) {
  // The choice follows the order of ReshapeTakesShapeConstant: the result's extents are read only
  // when the constant fails, which is the case where that test has checked them.
  if (FitsInt32(shape)) return ToInt32Elements(builder, shape, true);
  auto type = llvm::cast<RankedTensorType>(root.getType());
  llvm::SmallVector<int32_t> extents(type.getShape().begin(),
                                     type.getShape().end());
  auto shape_type = RankedTensorType::get(
      {static_cast<int64_t>(extents.size())}, builder.getI32Type());
  return llvm::cast<DenseIntElementsAttr>(
      DenseElementsAttr::get(shape_type, llvm::ArrayRef<int32_t>(extents)));
}

bool MatrixMultiplyFits(Value root, Value x, Value y, Attribute adj_y) {
  auto lhs = StaticShape(x);
  auto rhs = StaticShape(y);
  auto output = StaticShape(root);
  // The null checks come first because the shapes are dereferenced in the call. A missing `adj_y`
  // counts as no transposition.
  return lhs && rhs && output &&
         MatrixMultiplyShapesFit(*lhs, *rhs, *output, IsTrueFlag(adj_y));
}

Value CreateUnitSoftmax(PatternRewriter& rewriter, Value root, Value x) {
  return rewriter.create<tfl::SoftmaxOp>(root.getLoc(), root.getType(), x,
                                         rewriter.getF32FloatAttr(1.0f));
}

}  // namespace mlir::veltran_layer
