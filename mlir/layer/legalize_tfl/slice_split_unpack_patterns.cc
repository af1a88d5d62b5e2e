// Slices with computed begins, split_v and unpack: each cut becomes one
// vtl slice per piece. The counts and positions come from the model, so
// every one is checked before a slice is built that could not verify.

#include <cstdint>
#include <limits>

#include "llvm/ADT/SmallVector.h"
#include "mlir/IR/Matchers.h"
#include "mlir/layer/ir/axis_helpers.h"
#include "mlir/layer/legalize_tfl/hand_written_patterns.h"
#include "mlir/layer/legalize_tfl/native_helpers_b.h"
#include "mlir/layer/legalize_tfl/rules_support.h"

namespace mlir::veltran_layer {
namespace {

// Rewrites three tfl cutting operations into chains or fans of vtl slices, with one pattern for
// each. Every pattern works in two phases: it first checks types, constants, axis and counts,
// returning failure() on a mismatch, and only then creates operations and replaces the original.
// That order must stay, because an MLIR pattern may not report failure after it has changed the
// IR. The small helpers at the top return a null type or attribute when a value does not qualify,
// so callers test the result instead of handling errors. The Add functions at the end expose the
// patterns, which are otherwise private to this file.
RankedTensorType StaticTensorType(Value value) {
  auto type = llvm::dyn_cast<RankedTensorType>(value.getType());
  return type && type.hasStaticShape() ? type : RankedTensorType();
}

// The integer elements of a vtl.generic_constant operand.
DenseIntElementsAttr GenericConstantIntegers(Value value) {
  // Null comes back both for a value that is no generic constant and for a constant without
  // integer elements, so one test by the caller covers both.
  GenericConstantOp constant = GetGenericConstant(value);
  return constant ? llvm::dyn_cast<DenseIntElementsAttr>(constant.getValue())
                  : DenseIntElementsAttr();
}

// A replacement must keep the type its users see (up to unknown extents).
bool FitsResult(Type replacement, Value result) {
  // Element types must be identical, while shapes need only be compatible: tensor<2x3xf32> fits a
  // result of tensor<?x3xf32>, but not one of tensor<2x4xf32>.
  return GetElementTypeOrSelf(replacement) ==
             GetElementTypeOrSelf(result.getType()) &&
         succeeded(verifyCompatibleShape(replacement, result.getType()));
}

// Slice axes and positions are stored as 32-bit attributes, so a 64-bit value has to pass this
// test before it is narrowed.
bool FitsInt32(int64_t value) {
  return value >= std::numeric_limits<int32_t>::min() &&
         value <= std::numeric_limits<int32_t>::max();
}

// A tfl.slice whose begin is known only at run time: one dynamic slice per
// axis, each taking its start from one element of begin.
struct LegalizeDynamicSlice : OpRewritePattern<tfl::SliceOp> {
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(tfl::SliceOp op,
                                PatternRewriter& rewriter) const override {
    Value begin = op.getBegin();
    // A constant begin is turned down here, which leaves this pattern only the begins computed at
    // run time; the nullptr means the matched value itself is not needed.
    if (matchPattern(begin, m_Constant<DenseIntElementsAttr>(nullptr))) {
      return failure();
    }
    RankedTensorType input_type = StaticTensorType(op.getInput());
    RankedTensorType begin_type = StaticTensorType(begin);
    if (!input_type || !begin_type) return failure();
    DenseIntElementsAttr size;
    if (!matchPattern(op.getSize(), m_Constant(&size))) return failure();

    // One begin and one size per axis; the begin's element type is one the
    // slices take.
    const int64_t rank = input_type.getRank();
    Type begin_element = begin_type.getElementType();
    if (begin_type.getRank() != 1 || begin_type.getDimSize(0) != rank ||
        size.getNumElements() != rank ||
        !(begin_element.isSignlessInteger(32) ||
          begin_element.isSignlessInteger(64))) {
      return failure();
    }
    llvm::SmallVector<int32_t> sizes;
    for (auto [axis, element] : llvm::enumerate(size.getValues<APInt>())) {
      int64_t extent = input_type.getDimSize(axis);
      int64_t value = element.getSExtValue();
      if (value == -1) value = extent;
      // By now -1 has become the axis extent, so this rejects zero, other negatives and sizes
      // beyond the axis. An axis of extent 0 fails too, even when its size is given as -1.
      if (value < 1 || value > extent) return failure();
      sizes.push_back(static_cast<int32_t>(value));
    }
    llvm::SmallVector<int64_t> result_shape(sizes.begin(), sizes.end());
    // The shape after all cuts is known before any are built: input 4x5 with sizes {-1, 2} gives
    // 4x2, which must agree with the type the users of op already see.
    if (!FitsResult(
            RankedTensorType::get(result_shape, input_type.getElementType()),
            op.getOutput())) {
      return failure();
    }

    Location location = op.getLoc();
    auto scalar = RankedTensorType::get({}, begin_element);
    Value current = op.getInput();
    // Each round cuts the result of the round before. Input 4x5x6 with sizes {2, 3, 6} goes
    // through 2x5x6 and 2x3x6, and the last axis still gets its slice although the size covers it
    // fully.
    for (auto [axis, extent] : llvm::enumerate(sizes)) {
      Value element = rewriter.create<SliceOp>(
          location, begin, rewriter.getI32IntegerAttr(0),
          rewriter.getI32IntegerAttr(static_cast<int32_t>(axis)),
          rewriter.getI32IntegerAttr(1));
      // Slicing one element from begin leaves a tensor of shape {1}, whereas the start is passed
      // as a rank-0 tensor, so the reshape drops that axis. The scalar keeps begin's own 32- or
      // 64-bit element type.
      Value start = rewriter.create<ReshapeOp>(location, scalar, element);
      current = rewriter.create<DynamicSliceOp>(
          location, current, start,
          rewriter.getI32IntegerAttr(static_cast<int32_t>(axis)),
          rewriter.getI32IntegerAttr(extent));
    }
    rewriter.replaceOp(op, current);
    return success();
  }
};

// A tfl.split_v with constant axis and sizes: one slice per piece.
struct LegalizeSplitV : OpRewritePattern<tfl::SplitVOp> {
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(tfl::SplitVOp op,
                                PatternRewriter& rewriter) const override {
    GenericConstantOp axis_constant = GetGenericConstant(op.getSplitDim());
    if (!axis_constant) return failure();
    auto num_splits =
        llvm::dyn_cast_or_null<IntegerAttr>(op.getNumSplitsAttr());
    // A split into one piece or none is not handled by this pattern, and neither is one whose
    // count is missing.
    if (!num_splits || num_splits.getValue().getSExtValue() <= 1) {
      return failure();
    }
    const int64_t count = num_splits.getValue().getSExtValue();
    DenseIntElementsAttr size_values =
        GenericConstantIntegers(op.getSizeSplits());
    if (!GetGenericConstant(op.getSizeSplits())) return failure();

    // The axis, checked against the value's rank.
    DenseIntElementsAttr axis_value = GenericConstantIntegers(op.getSplitDim());
    auto value_type = llvm::dyn_cast<RankedTensorType>(op.getValue().getType());
    if (!axis_value || axis_value.getNumElements() != 1 || !value_type) {
      return failure();
    }
    const auto axis =
        static_cast<int32_t>((*axis_value.begin()).getSExtValue());
    const auto rank = static_cast<int32_t>(value_type.getRank());
    if (!IsValidAxis(axis, rank)) {
      // Of all the mismatches in this pattern, only an invalid axis is also reported as an error,
      // attached to the constant that holds the axis.
      axis_constant.emitOpError("can't canonicalize split axis (axis ")
          << axis << ", input rank " << rank << ").";
      return failure();
    }
    if (!value_type.hasStaticShape()) return failure();
    // The normalized axis is used just to look up the extent; the slices below receive the axis as
    // the constant gave it.
    const int64_t extent = value_type.getDimSize(NormalizeAxis(axis, rank));

    // The sizes, one per piece and one result per piece; a single -1 takes
    // the rest of the axis.
    if (!size_values || size_values.getNumElements() != count ||
        static_cast<int64_t>(op.getNumResults()) != count) {
      return failure();
    }
    llvm::SmallVector<int64_t> sizes;
    int64_t known = 0;
    int rest_index = -1;
    for (const APInt& element : size_values.getValues<APInt>()) {
      int64_t size = element.getSExtValue();
      if (size == -1) {
        // With two open sizes the rest could not be divided between them, so a second -1 ends the
        // match.
        if (rest_index >= 0) return failure();
        rest_index = static_cast<int>(sizes.size());
      } else if (size < 0 || size > extent) {
        return failure();
      } else {
        known += size;
      }
      sizes.push_back(size);
    }
    // For an extent of 10, sizes {3, -1, 2} have known = 5 and the open piece becomes 5. Sizes {8,
    // -1, 8} give 10 - 16 = -6, which the loop below rejects.
    if (rest_index >= 0) sizes[rest_index] = extent - known;

    int64_t offset = 0;
    // zip_equal requires equal lengths, which holds because both the size list and the results
    // were compared with count above.
    for (auto [size, result] : llvm::zip_equal(sizes, op.getResults())) {
      if (size < 0 || offset + size > extent ||
          !FitsResult(
              RankedTensorType::get(
                  ReplaceShapeDimension(value_type.getShape(), axis, size),
                  value_type.getElementType()),
              result)) {
        return failure();
      }
      offset += size;
    }

    Location location = op.getLoc();
    llvm::SmallVector<Value> pieces;
    int32_t begin = 0;
    // Begins are the running sum of the earlier sizes, so sizes {3, 5, 2} start at 0, 3 and 8. The
    // pieces are collected in result order, as replaceOp matches them by position.
    for (int64_t size : sizes) {
      pieces.push_back(rewriter.create<SliceOp>(
          location, op.getValue(), rewriter.getI32IntegerAttr(axis),
          rewriter.getI32IntegerAttr(begin),
          rewriter.getI32IntegerAttr(static_cast<int32_t>(size))));
      begin += static_cast<int32_t>(size);
    }
    rewriter.replaceOp(op, pieces);
    return success();
  }
};

// A tfl.unpack: one slice of extent 1 per output, reshaped to drop the
// axis.
struct LegalizeUnpack : OpRewritePattern<tfl::UnpackOp> {
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(tfl::UnpackOp op,
                                PatternRewriter& rewriter) const override {
    RankedTensorType input_type = StaticTensorType(op.getInput());
    if (!input_type || input_type.getRank() > 4) return failure();
    auto num = llvm::dyn_cast_or_null<IntegerAttr>(op.getNumAttr());
    auto axis_attr = llvm::dyn_cast_or_null<IntegerAttr>(op.getAxisAttr());
    if (!num || !axis_attr) return failure();
    const int64_t count = num.getValue().getSExtValue();
    const int64_t axis_value = axis_attr.getValue().getSExtValue();
    const auto rank = static_cast<int32_t>(input_type.getRank());
    // The range test comes before the cast, since narrowing could turn a bad axis into a valid
    // one: 4294967296 would become 0.
    if (!FitsInt32(axis_value) ||
        !IsValidAxis(static_cast<int32_t>(axis_value), rank)) {
      return failure();
    }
    const auto axis = static_cast<int32_t>(axis_value);
    const int64_t extent = input_type.getDimSize(NormalizeAxis(axis, rank));
    // The output index serves as the slice position, so a count no larger than the extent keeps
    // each slice inside the axis.
    if (count < 0 || count > extent ||
        static_cast<int64_t>(op.getNumResults()) != count) {
      return failure();
    }
    auto slice_type = RankedTensorType::get(
        ReplaceShapeDimension(input_type.getShape(), axis, 1),
        input_type.getElementType());
    for (Value result : op.getResults()) {
      RankedTensorType type = StaticTensorType(result);
      // A reshape keeps the number of elements, so that is what is compared here. Unpacking 2x3x4
      // along axis 1 gives slices of 2x1x4, whose 8 elements match a result of 2x4.
      if (!type || type.getElementType() != input_type.getElementType() ||
          type.getNumElements() != slice_type.getNumElements()) {
        return failure();
      }
    }

    Location location = op.getLoc();
    llvm::SmallVector<Value> outputs;
    for (auto [index, result] : llvm::enumerate(op.getResults())) {
      Value slice = rewriter.create<SliceOp>(
          location, op.getInput(), rewriter.getI32IntegerAttr(axis),
          rewriter.getI32IntegerAttr(static_cast<int32_t>(index)),
          rewriter.getI32IntegerAttr(1));
      // Reshaping to the result's own type means that users of the unpack see no change of type.
      outputs.push_back(
          rewriter.create<ReshapeOp>(location, result.getType(), slice));
    }
    rewriter.replaceOp(op, outputs);
    return success();
  }
};

}  // namespace

// The pattern types are in the unnamed namespace, so code elsewhere can register them only through
// functions like this one.
void AddDynamicSlicePattern(RewritePatternSet& patterns) {
  patterns.add<LegalizeDynamicSlice>(patterns.getContext());
}

void AddSplitVPattern(RewritePatternSet& patterns) {
  patterns.add<LegalizeSplitV>(patterns.getContext());
}

// Each pattern has its own function, so a caller can choose where in its list this one is added.
void AddUnpackPattern(RewritePatternSet& patterns) {
  patterns.add<LegalizeUnpack>(patterns.getContext());
}

}  // namespace mlir::veltran_layer
