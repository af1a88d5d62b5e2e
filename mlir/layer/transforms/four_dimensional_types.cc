/*
 * Maps tensor types of any rank to rank 4 and carries an axis number across the same change. Both
 * work from the last extent backwards: the trailing extents keep their places while ones are
 * inserted or leading extents are folded. The batch form alone also pins the first extent.
 */
#include "mlir/layer/transforms/four_dimensional_types.h"

#include <limits>

#include "llvm/ADT/SmallVector.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/layer/ir/axis_helpers.h"

namespace mlir::veltran_layer {

Type NormalizeTypeTo4D(Type type, bool batch) {
  auto tensor = llvm::dyn_cast<RankedTensorType>(type);
  if (!tensor || tensor.getRank() == 4) return type;
  llvm::ArrayRef<int64_t> shape = tensor.getShape();
  int64_t rank = tensor.getRank();
  llvm::SmallVector<int64_t, 4> result;
  if (rank < 4) {
    size_t ones = 4 - rank;
    // With {2, 3} there are two ones to insert, giving {2, 1, 1, 3}; the other branch gives {1, 1,
    // 2, 3}. A scalar has no first extent to keep and takes that branch in both forms.
    if (batch && rank >= 1) {
      result.push_back(shape[0]);
      result.append(ones, 1);
      result.append(shape.begin() + 1, shape.end());
    } else {
      result.append(ones, 1);
      result.append(shape.begin(), shape.end());
    }
  } else {
    // Multiplied in 64 bits: a product past int32 has no extent to wrap to.
    int64_t folded = 1;
    // Dynamic is tested before multiplying because its marker is a sentinel, not a size.
    for (int64_t extent : shape.drop_back(3)) {
      if (ShapedType::isDynamic(extent)) {
        folded = ShapedType::kDynamic;
        break;
      }
      if (__builtin_mul_overflow(folded, extent, &folded) ||
          folded > std::numeric_limits<int32_t>::max())
        return nullptr;
    }
    result.push_back(folded);
    result.append(shape.end() - 3, shape.end());
  }
  return RankedTensorType::get(result, tensor.getElementType());
}

std::optional<int32_t> CarryAxisOver(int64_t axis, int64_t old_rank,
                                     int64_t new_rank, bool batch_form) {
  if (old_rank > std::numeric_limits<int32_t>::max() ||
      new_rank > std::numeric_limits<int32_t>::max() ||
      axis < std::numeric_limits<int32_t>::min() ||
      axis > std::numeric_limits<int32_t>::max() ||
      !IsValidAxis(static_cast<int32_t>(axis), static_cast<int32_t>(old_rank)))
    return std::nullopt;
  if (batch_form && old_rank < 4 &&
      NormalizeAxis(static_cast<int32_t>(axis),
                    static_cast<int32_t>(old_rank)) == 0)
    return std::nullopt;
  // Axis 2 of rank 5 is -3 from the end, which is axis 1 of rank 4. Axis 0 is -5, outside rank 4,
  // so it has no counterpart.
  int32_t from_end = ToNegativeAxis(static_cast<int32_t>(axis),
                                    static_cast<int32_t>(old_rank));
  if (!IsValidAxis(from_end, static_cast<int32_t>(new_rank)))
    return std::nullopt;
  return NormalizeAxis(from_end, static_cast<int32_t>(new_rank));
}

}  // namespace mlir::veltran_layer
