/*
 * Reads sizes from types, rebuilds shapes and tensor types, and canonicalizes strided slice
 * bounds. Lookups that may meet malformed ops return a fallback or a failure, whereas broken
 * preconditions end the process through a fatal error. Axes are normalized before they index a
 * shape that is being rewritten. The slice end takes the canonical begin, so the begin has to be
 * computed first.
 */
#include "mlir/layer/ir/shape_helpers.h"

#include <algorithm>

#include "absl/strings/str_cat.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/Diagnostics.h"
#include "mlir/layer/ir/axis_helpers.h"
#include "support/check.h"

namespace mlir::veltran_layer {

llvm::ArrayRef<int64_t> GetShapeOfRank1Or4(Type type) {
  auto shaped = llvm::dyn_cast<ShapedType>(type);
  if (!shaped || !shaped.hasRank() ||
      (shaped.getRank() != 1 && shaped.getRank() != 4))
    korvex::Fatal("GetShapeOfRank1Or4: not a shaped type of rank 1 or 4");
  return shaped.getShape();
}

int64_t DimensionOr(Type type, int64_t index, int64_t fallback) {
  auto shaped = llvm::dyn_cast<ShapedType>(type);
  if (!shaped || !shaped.hasRank() || index < 0 || index >= shaped.getRank())
    return fallback;
  return shaped.getDimSize(index);
}

int64_t DimensionFromBackOr(Type type, int64_t back, int64_t fallback) {
  auto shaped = llvm::dyn_cast<ShapedType>(type);
  // `back` counts from 1: for [2, 3, 4], 1 gives 4, 3 gives 2 and 4 gives the fallback.
  if (!shaped || !shaped.hasRank() || shaped.getRank() < back) return fallback;
  return shaped.getDimSize(shaped.getRank() - back);
}

FailureOr<llvm::SmallVector<int64_t>> GetStaticOperandShape(
    std::optional<Location> location, Value value) {
  // Ranked tensors first: asking for ShapedType looks up an interface.
  if (auto ranked = llvm::dyn_cast<RankedTensorType>(value.getType());
      ranked && ranked.hasStaticShape())
    return llvm::SmallVector<int64_t>(ranked.getShape());
  auto shaped = llvm::dyn_cast<ShapedType>(value.getType());
  // hasStaticShape is false for an unranked type too, so the sizes below are not asked of one.
  if (!shaped || !shaped.hasStaticShape()) {
    if (location)
      emitError(*location, "operand doesn't have a static shape: ")
          << value.getType();
    return failure();
  }
  return llvm::SmallVector<int64_t>(shaped.getShape());
}

Type GetElementTypeOrSelf(Type type) {
  if (auto ranked = llvm::dyn_cast<RankedTensorType>(type))
    return ranked.getElementType();
  if (auto shaped = llvm::dyn_cast<ShapedType>(type))
    return shaped.getElementType();
  return type;
}

Type CloneTensorTypeWithElementType(Type type, Type element) {
  if (auto ranked = llvm::dyn_cast<RankedTensorType>(type))
    return RankedTensorType::get(ranked.getShape(), element);
  if (llvm::isa<UnrankedTensorType>(type))
    return UnrankedTensorType::get(element);
  korvex::Fatal("CloneTensorTypeWithElementType: not a tensor type");
}

llvm::SmallVector<int64_t> ReplaceShapeDimension(llvm::ArrayRef<int64_t> shape,
                                                 int32_t axis, int64_t size) {
  llvm::SmallVector<int64_t> result(shape);
  // The axis is brought into [0, rank) before it indexes: -2 in rank 3 writes dimension 1.
  result[NormalizeAxis(axis, static_cast<int32_t>(shape.size()))] = size;
  return result;
}

llvm::SmallVector<int64_t> ShapeWithAxesSetToOne(llvm::ArrayRef<int64_t> shape,
                                                 DenseIntElementsAttr axes) {
  llvm::SmallVector<int64_t> result(shape);
  auto rank = static_cast<int32_t>(shape.size());
  for (const llvm::APInt& axis : axes)
    result[NormalizeAxis(static_cast<int32_t>(axis.getSExtValue()), rank)] = 1;
  return result;
}

llvm::SmallVector<int64_t> DelinearizeIndex(int64_t index,
                                            llvm::ArrayRef<int64_t> shape) {
  int64_t count = 1;
  for (int64_t dimension : shape) {
    // kDynamic is negative, so a dynamic shape stops here before it spoils the product.
    if (dimension < 0) korvex::Fatal("DelinearizeIndex: negative dimension");
    count *= dimension;
  }
  // A zero dimension makes count 0, so every index is refused and the divisions below never meet
  // zero. An empty shape has count 1 and accepts index 0.
  if (index < 0 || index >= count)
    korvex::Fatal(absl::StrCat("DelinearizeIndex: index ", index,
                               " outside a tensor of ", count, " elements"));
  llvm::SmallVector<int64_t> coordinates(shape.size());
  int64_t remaining = index;
  for (size_t i = 0; i < shape.size(); ++i) {
    // count becomes the number of elements that one step along dimension i spans. Index 7 in [2,
    // 3, 2]: 12 / 2 = 6 gives 1, rest 1; 6 / 3 = 2 gives 0, rest 1; 2 / 2 = 1 gives 1.
    count /= shape[i];
    coordinates[i] = remaining / count;
    remaining %= count;
  }
  return coordinates;
}

int32_t CanonicalizeStridedSliceBegin(int32_t begin_mask, int32_t begin,
                                      int32_t stride, int32_t size,
                                      int32_t axis) {
  if (begin_mask & (1 << axis)) return stride > 0 ? 0 : size - 1;
  int64_t value = begin < 0 ? static_cast<int64_t>(begin) + size : begin;
  // The inner max keeps the upper bound from falling below the lower one when size is 0, which
  // std::clamp doesn't allow. With size 5, 7 becomes 4, and -9 becomes -4 and then 0.
  return static_cast<int32_t>(
      std::clamp<int64_t>(value, 0, std::max<int64_t>(size - 1, 0)));
}

int32_t CanonicalizeStridedSliceEnd(int32_t end_mask, int32_t shrink_mask,
                                    int32_t end, int32_t stride, int32_t size,
                                    int32_t axis, int32_t canonical_begin) {
  // The end mask is tested before shrink_mask and so wins over it. A backward walk ends at -1
  // because the end is exclusive and element 0 must still be visited.
  if (end_mask & (1 << axis)) return stride > 0 ? size : -1;
  int64_t value = (shrink_mask & (1 << axis))
                      ? static_cast<int64_t>(canonical_begin) + 1
                      : end;
  // size is added once: with size 5, -1 becomes 4, while -10 becomes -5 and is left to the clamp.
  if (value < 0) value += size;
  if (stride > 0)
    return static_cast<int32_t>(std::clamp<int64_t>(value, 0, size));
  // The wrap is already done, so -1 here means the place before element 0 and isn't counted from
  // the end again.
  return static_cast<int32_t>(std::clamp<int64_t>(value, -1, size - 1));
}

}  // namespace mlir::veltran_layer
