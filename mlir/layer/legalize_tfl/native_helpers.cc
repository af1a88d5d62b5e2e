/*
 * Decides whether attributes and types met during matching can be rewritten, and builds the
 * replacement ops once they can. The builders cast without checking, so a test has to come first:
 * IsIntegerAxes before AxesToI32, ExpandDimsAxesFit, ReductionAxesFitInput or CreateReduction, and
 * IsIntegerArrayOrDefault before SqueezeDimsFit or SqueezeDimsToI32. Tests and builders convert
 * numbers through the same helpers, so both see the same 32-bit values. The minimum reduction is
 * layered on the general one, between two negations.
 */
#include "mlir/layer/legalize_tfl/native_helpers.h"

#include <cstdint>

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/SmallVector.h"
#include "mlir/Dialect/Traits.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/layer/ir/axis_helpers.h"
#include "mlir/layer/ir/flexible_activation_function_attr.h"
#include "mlir/layer/ir/reshape_ops.h"
#include "mlir/layer/ir/shape_helpers.h"
#include "mlir/layer/ir/vtl_ops.h"

namespace mlir::veltran_layer {
namespace {

// Width 32 takes the trunc branch and comes out unchanged. An 8-bit 0xFF becomes -1, and a 64-bit
// 4294967297 becomes 1.
int32_t ToInt32(const llvm::APInt& value) {
  return static_cast<int32_t>(value.getBitWidth() < 32
                                  ? value.sext(32).getSExtValue()
                                  : value.trunc(32).getSExtValue());
}

DenseIntElementsAttr I32Tensor(Builder& builder, llvm::ArrayRef<int64_t> shape,
                               llvm::ArrayRef<int32_t> values) {
  auto type = RankedTensorType::get(shape, builder.getI32Type());
  return llvm::cast<DenseIntElementsAttr>(DenseElementsAttr::get(type, values));
}

Attribute Negation(Builder& builder) {
  return builder.getF32ArrayAttr({-1.0f});
}

// The caller supplies `none` so that several negations can share one constant.
Value Negate(PatternRewriter& rewriter, Location location, Type type,
             Value input, Value none) {
  return rewriter.create<RescalingOp>(
      location, type, input, none, Attribute(), Negation(rewriter),
      rewriter.getStringAttr("NONE"),
      FlexibleActivationFunctionAttr::get(rewriter.getContext(),
                                          rewriter.getStringAttr("NONE")));
}

// A null attribute, an integer of another width and a false flag all count as false. BoolAttr
// passes the cast because it is an IntegerAttr of type i1.
bool IsTrue(Attribute keep_dims) {
  auto flag = llvm::dyn_cast_or_null<IntegerAttr>(keep_dims);
  return flag && flag.getType().isInteger(1) && !flag.getValue().isZero();
}

}  // namespace

bool OperandsAndResultsAreTensors(Value result) {
  Operation* op = result.getDefiningOp();
  auto is_tensor = [](Type type) { return llvm::isa<TensorType>(type); };
  // A block argument has no defining operation, so `op` is null and the answer is false.
  return op && llvm::all_of(op->getOperandTypes(), is_tensor) &&
         llvm::all_of(op->getResultTypes(), is_tensor);
}

bool IsStaticTensorOfRankAtMost4(Value value) {
  auto type = llvm::dyn_cast<RankedTensorType>(value.getType());
  return type && type.hasStaticShape() && type.getRank() <= 4;
}

bool IsIntegerAxes(Attribute axes) {
  auto dense = llvm::dyn_cast_or_null<DenseIntElementsAttr>(axes);
  if (!dense) return false;
  auto element = llvm::dyn_cast<IntegerType>(dense.getElementType());
  // Index elements have already failed here, since IndexType is not an IntegerType. The rank limit
  // admits a scalar axis as well as a list.
  return element && element.isSignless() && dense.getType().getRank() <= 1;
}

DenseIntElementsAttr AxesToI32(Builder& builder, Attribute axes) {
  auto dense = llvm::cast<DenseIntElementsAttr>(axes);
  if (dense.getElementType().isInteger(32)) return dense;
  llvm::SmallVector<int32_t> values;
  for (const llvm::APInt& value : dense) values.push_back(ToInt32(value));
  // The shape is carried over, so a scalar axis stays a rank-0 tensor.
  return I32Tensor(builder, dense.getType().getShape(), values);
}

bool IsIntegerArrayOrDefault(Attribute squeeze_dims) {
  auto array = llvm::dyn_cast_or_null<ArrayAttr>(squeeze_dims);
  return !array || llvm::all_of(array, [](Attribute entry) {
    return llvm::isa<IntegerAttr>(entry);
  });
}

DenseIntElementsAttr SqueezeDimsToI32(Builder& builder,
                                      Attribute squeeze_dims) {
  llvm::SmallVector<int32_t> values;
  if (auto array = llvm::dyn_cast_or_null<ArrayAttr>(squeeze_dims)) {
    for (Attribute entry : array)
      values.push_back(ToInt32(llvm::cast<IntegerAttr>(entry).getValue()));
  }
  // The braces hold a one-entry shape, the number of values; a missing or empty list gives a
  // tensor of shape [0].
  return I32Tensor(builder, {static_cast<int64_t>(values.size())}, values);
}

// A dry run of the shape inference: only its success counts, and the inferred shape is dropped.
bool SqueezeDimsFit(Value input, Attribute squeeze_dims) {
  auto type = llvm::dyn_cast<RankedTensorType>(input.getType());
  if (!type || !type.hasStaticShape()) return true;
  Builder builder(input.getContext());
  llvm::SmallVector<int32_t> dims(
      SqueezeDimsToI32(builder, squeeze_dims).getValues<int32_t>());
  llvm::SmallVector<int64_t> shape;
  return succeeded(
      InferSqueezeShape(std::nullopt, type.getShape(), dims, shape));
}

bool ExpandDimsAxesFit(Value input, Attribute axes) {
  auto type = llvm::dyn_cast<RankedTensorType>(input.getType());
  if (!type || !type.hasStaticShape()) return true;
  Builder builder(input.getContext());
  llvm::SmallVector<int32_t> dims(
      AxesToI32(builder, axes).getValues<int32_t>());
  llvm::SmallVector<int64_t> shape;
  return succeeded(
      InferExpandDimsShape(std::nullopt, type.getShape(), dims, shape));
}

Type BroadcastType(Value lhs, Value rhs) {
  return OpTrait::util::getBroadcastedType(lhs.getType(), rhs.getType());
}

// A false answer also leaves an error diagnostic behind, so ask this only where a mismatch should
// reach the user.
bool BroadcastsOrReports(Value root, Value lhs, Value rhs) {
  if (BroadcastType(lhs, rhs)) return true;
  mlir::emitError(root.getLoc(), "non-broadcastable operands");
  return false;
}

bool TerminatorsTakeBroadcastType(Value root, Value lhs, Value rhs) {
  const Type broadcast = BroadcastType(lhs, rhs);
  // Operands without a broadcast pass here; reporting them is left to BroadcastsOrReports. For a
  // root of type tensor<?x3xf32> and a broadcast of tensor<2x3xf32>, the answer turns on whether a
  // terminator reads the root.
  if (!broadcast || broadcast == root.getType()) return true;
  return llvm::none_of(root.getUsers(), [](Operation* user) {
    return user->hasTrait<OpTrait::IsTerminator>();
  });
}

bool KeepDimsOrFalse(Attribute keep_dims) { return IsTrue(keep_dims); }

bool ReductionAxesFitInput(Value input, Attribute axes) {
  auto type = llvm::dyn_cast<RankedTensorType>(input.getType());
  if (!type) return true;
  auto rank = static_cast<int32_t>(type.getRank());
  return llvm::all_of(llvm::cast<DenseIntElementsAttr>(axes),
                      [rank](const llvm::APInt& axis) {
                        // Converting first means the test sees the number that CreateReduction
                        // will store. For rank 4, -4 and 3 pass while -5 and 4 fail.
                        return IsValidAxis(ToInt32(axis), rank);
                      });
}

Value CreateReduction(PatternRewriter& rewriter, Value input, Attribute axes,
                      Attribute keep_dims, StringAttr op_type, Value root) {
  Location location = root.getLoc();
  Type result = root.getType();
  DenseIntElementsAttr dimensions = AxesToI32(rewriter, axes);
  if (IsTrue(keep_dims)) {
    return rewriter.create<ReductionOp>(location, result, input, dimensions,
                                        op_type);
  }
  // Dropping dimensions takes two steps: an input of [2, 3, 4] over axis 1 is reduced to [2, 1,
  // 4], then squeezed to [2, 4]. Without a static input shape the intermediate type stays
  // unranked.
  Type element = GetElementTypeOrSelf(result);
  Type kept = UnrankedTensorType::get(element);
  auto shaped = llvm::dyn_cast<RankedTensorType>(input.getType());
  if (shaped && shaped.hasStaticShape()) {
    kept = RankedTensorType::get(
        ShapeWithAxesSetToOne(shaped.getShape(), dimensions), element);
  }
  Value reduced =
      rewriter.create<ReductionOp>(location, kept, input, dimensions, op_type);
  // The squeeze reuses the reduction's own axes, so exactly the dimensions set to one are removed,
  // and it takes the root's type so that readers see no change.
  return rewriter.create<PseudoSqueezeOp>(
      location, TypeRange{result}, ValueRange{reduced},
      llvm::ArrayRef<NamedAttribute>{
          rewriter.getNamedAttr("squeeze_dims", dimensions)});
}

// For 2, -5 and 7 the negated values are -2, 5 and -7, their maximum is 5, and negating that gives
// the minimum, -5.
Value CreateMinimumReduction(PatternRewriter& rewriter, Value input,
                             Attribute axes, Attribute keep_dims, Value root) {
  Location location = root.getLoc();
  Value none = rewriter.create<ConstNoneOp>(input.getLoc());
  Value negated = Negate(rewriter, location, input.getType(), input, none);
  Value maximum = CreateReduction(rewriter, negated, axes, keep_dims,
                                  rewriter.getStringAttr("MAX"), root);
  // CreateReduction has already applied `keep_dims`, so this negation works on a value of the
  // root's type, while the first one kept the input's type.
  return Negate(rewriter, location, root.getType(), maximum, none);
}

}  // namespace mlir::veltran_layer
