/*
 * Decides whether strided slice, slice, split, fill, pack and tile operations can be rewritten,
 * and builds the replacements. The work is split in pairs: a test reads the constants and types
 * and checks them, then a builder reads the same constants again and dereferences the results
 * unchecked. A builder must therefore run only after its test has passed on the same values, and a
 * change to the arithmetic of one has to be made in the other. Strided slices share their bounds
 * computation between test and builder, so both see the same numbers.
 */
#include "mlir/layer/legalize_tfl/native_helpers_slicing.h"

#include <cstdint>
#include <limits>
#include <optional>

#include "llvm/ADT/APInt.h"
#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/SmallVector.h"
#include "mlir/Dialect/Quant/QuantTypes.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/Diagnostics.h"
#include "mlir/IR/Matchers.h"
#include "mlir/IR/TypeUtilities.h"
#include "mlir/layer/ir/axis_helpers.h"
#include "mlir/layer/ir/concatenation_ops.h"
#include "mlir/layer/ir/constant_ops.h"
#include "mlir/layer/ir/reshape_ops.h"
#include "mlir/layer/ir/shape_helpers.h"
#include "mlir/layer/ir/slice_ops.h"
#include "mlir/layer/legalize_tfl/tile_multiples.h"
#include "mlir/tfl/tfl_ops.h"

namespace mlir::veltran_layer {
namespace {

// More copies than this in one concatenation of a tile would only come
// from a malformed model; such a tile stays tfl.
constexpr int64_t kMaxTileCopies = 1 << 16;

// The vectors these rules read index at most a rank-4 shape; a longer one
// is refused before its elements are read.
constexpr int64_t kMaxVectorLength = 4;

// Gives the number of elements without reading them, so a caller can refuse a long constant before
// copying it out.
std::optional<int64_t> ElementCount(Attribute values) {
  auto elements = llvm::dyn_cast_or_null<ElementsAttr>(values);
  if (!elements) return std::nullopt;
  return elements.getNumElements();
}

// The elements of a signless-integer elements attribute, sign-extended.
std::optional<llvm::SmallVector<int64_t>> ReadIntegers(Attribute values) {
  auto elements = llvm::dyn_cast_or_null<ElementsAttr>(values);
  if (!elements || !elements.getElementType().isSignlessInteger())
    return std::nullopt;
  // The attribute may not offer its elements as APInt values; that counts as unreadable, not as an
  // empty vector.
  auto range = elements.tryGetValues<llvm::APInt>();
  if (!range) return std::nullopt;
  llvm::SmallVector<int64_t> integers;
  // Sign extension makes an i32 -1 stay -1. Integers wider than 64 bits keep their low 64 bits.
  for (const llvm::APInt& value : *range)
    integers.push_back(value.sextOrTrunc(64).getSExtValue());
  return integers;
}

// A short vector read whole, or nothing when it is longer than any rank
// the rules handle.
std::optional<llvm::SmallVector<int64_t>> ReadShortVector(Attribute values) {
  std::optional<int64_t> count = ElementCount(values);
  // The count is tested first, so a constant of five or more elements is never expanded.
  if (!count || *count > kMaxVectorLength) return std::nullopt;
  return ReadIntegers(values);
}

// Index values are 32-bit: wider ones keep their low 32 bits.
int32_t Truncate(int64_t value) {
  // For example, 4294967297 becomes 1 and 4294967295 becomes -1.
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

bool FitsInt32(int64_t value) {
  return value >= std::numeric_limits<int32_t>::min() &&
         value <= std::numeric_limits<int32_t>::max();
}

int32_t Int32Value(Attribute mask) {
  auto integer = llvm::dyn_cast_or_null<IntegerAttr>(mask);
  // A missing mask attribute reads as 0, that is, no axis is marked.
  if (!integer) return 0;
  return static_cast<int32_t>(
      integer.getValue().sextOrTrunc(32).getSExtValue());
}

bool Bit(int32_t mask, int64_t axis) { return (mask >> axis) & 1; }

// Gives a null type for an unranked or partly dynamic value, which callers test like a null
// pointer.
RankedTensorType StaticTensorType(Value value) {
  auto type = llvm::dyn_cast<RankedTensorType>(value.getType());
  return type && type.hasStaticShape() ? type : RankedTensorType();
}

// The slice bounds of the first `count` axes, or nothing when one is empty
// or its dimension has no element.
std::optional<llvm::SmallVector<SliceAxisBounds>> AllSliceBounds(
    llvm::ArrayRef<int64_t> shape, llvm::ArrayRef<int64_t> begin,
    llvm::ArrayRef<int64_t> end, int32_t begin_mask, int32_t end_mask,
    int32_t shrink_axis_mask) {
  // The loop runs over `begin`, so `shape` and `end` must be at least as long; the callers check
  // this first. Axes past the end of `begin` get no entry and are kept whole.
  llvm::SmallVector<SliceAxisBounds> bounds;
  for (int32_t axis = 0; axis < static_cast<int32_t>(begin.size()); ++axis) {
    const int32_t dimension = Truncate(shape[axis]);
    // Refusing a dimension of 0 here also keeps the division in JudgeStridedSlice from dividing by
    // zero.
    if (dimension < 1) return std::nullopt;
    SliceAxisBounds axis_bounds = ComputeSliceAxisBounds(
        axis, dimension, Truncate(begin[axis]), Truncate(end[axis]), begin_mask,
        end_mask, shrink_axis_mask);
    // A begin of 3 with an end of 3 gives size 0, and an end before the begin gives a negative
    // size; both make the whole answer nothing.
    if (axis_bounds.size < 1) return std::nullopt;
    bounds.push_back(axis_bounds);
  }
  return bounds;
}

// Bit i of each mask speaks of entry i of the begin, end and strides vectors. PositiveAxes edits
// its caller's copy, never the operation.
struct StridedSliceMasks {
  int32_t begin = 0;
  int32_t end = 0;
  int32_t ellipsis = 0;
  int32_t new_axis = 0;
  int32_t shrink_axis = 0;
};

// The attributes are looked up by name on the generic operation, in the order of the struct's
// fields, since the initializer is positional.
StridedSliceMasks MasksOf(Operation* op) {
  return {Int32Value(op->getAttr("begin_mask")),
          Int32Value(op->getAttr("end_mask")),
          Int32Value(op->getAttr("ellipsis_mask")),
          Int32Value(op->getAttr("new_axis_mask")),
          Int32Value(op->getAttr("shrink_axis_mask"))};
}

// What a unit-stride strided slice of static shapes gives: slices that
// keep an element on each axis and match the result, a cut of the batch
// axis, or nothing it can build.
enum class StridedSliceVerdict { kFits, kRefused, kCutsBatch };

// The batch verdict comes last, after each refusal has been ruled out, so kCutsBatch means that
// the batch axis is the only obstacle found. `root` must be the result of a tfl strided slice.
StridedSliceVerdict JudgeStridedSlice(Value root, Attribute begin,
                                      Attribute end, Attribute strides) {
  auto slice = llvm::cast<tfl::StridedSliceOp>(root.getDefiningOp());
  const StridedSliceMasks masks = MasksOf(slice);
  RankedTensorType input_type = StaticTensorType(slice.getInput());
  RankedTensorType result_type = StaticTensorType(root);
  std::optional<int64_t> stride_count = ElementCount(strides);
  std::optional<llvm::SmallVector<int64_t>> begins = ReadShortVector(begin);
  std::optional<llvm::SmallVector<int64_t>> ends = ReadShortVector(end);
  // Equal lengths and a rank no smaller than the vectors make it valid to index `shape`, `begins`
  // and `ends` with the same axis below.
  if (!input_type || input_type.getRank() > 4 || !result_type || !begins ||
      !ends || !stride_count || begins->size() != ends->size() ||
      static_cast<int64_t>(begins->size()) != *stride_count ||
      input_type.getRank() < static_cast<int64_t>(begins->size()))
    return StridedSliceVerdict::kRefused;
  llvm::ArrayRef<int64_t> shape = input_type.getShape();
  std::optional<llvm::SmallVector<SliceAxisBounds>> bounds = AllSliceBounds(
      shape, *begins, *ends, masks.begin, masks.end, masks.shrink_axis);
  if (!bounds) return StridedSliceVerdict::kRefused;
  // Only the element count is compared, because shrunk axes vanish from the result. Dividing first
  // is exact, as each dimension is still a factor of the count: [1, 8, 8, 3] has 192 elements, and
  // keeping 4 on axis 1 gives 192 / 8 * 4 = 96.
  int64_t elements = input_type.getNumElements();
  for (const SliceAxisBounds& axis : *bounds)
    elements = elements / shape[axis.axis] * axis.size;
  if (elements != result_type.getNumElements())
    return StridedSliceVerdict::kRefused;
  const auto rank = static_cast<int32_t>(input_type.getRank());
  // An outer axis may be named by the vectors as long as it is kept whole, from 0 over its full
  // size. ConvertStridedSliceToSlices relies on this when it skips such axes.
  for (const SliceAxisBounds& axis : *bounds)
    if (IsOuterAxis(axis.axis, rank) &&
        (axis.begin != 0 || axis.size != shape[axis.axis]))
      return StridedSliceVerdict::kCutsBatch;
  return StridedSliceVerdict::kFits;
}

// One reversed or kept axis of a negative-stride strided slice, in the
// element values of the new positive-stride slice.
struct PositiveAxis {
  int64_t begin;
  int64_t end;
  int64_t stride;
  bool reversed;
};

// The new slice's axes, with the masks' bits of the reversed and shrunk
// axes cleared in `masks`; nothing when an axis cannot be rewritten.
std::optional<llvm::SmallVector<PositiveAxis>> PositiveAxes(
    llvm::ArrayRef<int64_t> shape, llvm::ArrayRef<int64_t> begin,
    llvm::ArrayRef<int64_t> end, llvm::ArrayRef<int64_t> strides,
    StridedSliceMasks& masks) {
  // Handles each axis by itself and stops at the first that cannot be rewritten. `masks` may then
  // be partly edited, so it must not be used after a failure.
  llvm::SmallVector<PositiveAxis> axes;
  for (int32_t axis = 0; axis < static_cast<int32_t>(strides.size()); ++axis) {
    const int64_t stride = strides[axis];
    if (stride == 0) return std::nullopt;
    if (stride > 0) {
      // A positive stride passes through with its original bounds, so its mask bits stay set and
      // keep their meaning.
      axes.push_back({begin[axis], end[axis], stride, false});
      continue;
    }
    // The values are narrowed to 32 bits just below, so each must fit first; a dimension without
    // elements has nothing to reverse.
    if (!FitsInt32(begin[axis]) || !FitsInt32(end[axis]) ||
        !FitsInt32(stride) || !FitsInt32(shape[axis]) || shape[axis] < 1)
      return std::nullopt;
    const auto size = static_cast<int32_t>(shape[axis]);
    const int32_t first = CanonicalizeStridedSliceBegin(
        masks.begin, static_cast<int32_t>(begin[axis]),
        static_cast<int32_t>(stride), size, axis);
    // All bits but this axis's own: for axis 2 the value is ~4, which leaves the other axes' marks
    // alone.
    const int32_t clear = ~(1 << axis);
    if (Bit(masks.shrink_axis, axis)) {
      // A shrunk axis holds the one element at its begin: nothing to
      // reverse. With the end mask too, the model contradicts itself.
      if (Bit(masks.end, axis)) return std::nullopt;
      // `first` already accounts for the begin mask. Were the bit left set, the new slice would
      // ignore the begin computed here.
      masks.begin &= clear;
      // The stride only has to be positive, since the range from `first` to `first + 1` holds a
      // single element.
      axes.push_back({first, first + 1, -stride, false});
      continue;
    }
    const int32_t last_bound = CanonicalizeStridedSliceEnd(
        masks.end, masks.shrink_axis, static_cast<int32_t>(end[axis]),
        static_cast<int32_t>(stride), size, axis, first);
    // Going downwards, the end bound lies below the begin; otherwise the axis selects nothing and
    // is not rewritten.
    if (first <= last_bound) return std::nullopt;
    const int64_t step = -stride;
    // The count is rounded up, and the new begin is the last element that the old slice visits,
    // not the one after its end bound. With first 7, last_bound 2 and stride -3, the count is (5 +
    // 2) / 3 = 2 for elements 7 and 4. The new slice runs from 7 - 1 * 3 = 4 to 8 by 3 and reads
    // 4, 7, which the reversal turns back into 7, 4.
    const int64_t count = (first - last_bound + step - 1) / step;
    // Both bounds are now explicit numbers, so neither mask may override them.
    masks.begin &= clear;
    masks.end &= clear;
    axes.push_back({first - (count - 1) * step, first + 1, step, true});
  }
  return axes;
}

// `values` as an elements attribute of `type` (signless integers).
DenseElementsAttr IntegersOfType(ShapedType type,
                                 llvm::ArrayRef<int64_t> values) {
  // The new values take the width of the old constant. Values that do not fit would be cut
  // silently, which is why NegativeStridesReversible tests them with FitsWidth beforehand.
  const unsigned width = type.getElementType().getIntOrFloatBitWidth();
  llvm::SmallVector<llvm::APInt> integers;
  for (int64_t value : values)
    integers.push_back(
        llvm::APInt(64, value, /*isSigned=*/true).sextOrTrunc(width));
  return DenseElementsAttr::get(type, integers);
}

bool FitsWidth(int64_t value, unsigned width) {
  return llvm::APInt(64, value, /*isSigned=*/true).isSignedIntN(width);
}

// Keeps the operand's type and its producer's location and replaces only the numbers. The operand
// must come from an operation, because `producer` is dereferenced, and `values` needs as many
// entries as the old constant.
GenericConstantOp CreateVectorLike(PatternRewriter& rewriter, Value operand,
                                   Attribute old_value,
                                   llvm::ArrayRef<int64_t> values) {
  ShapedType type = llvm::cast<ElementsAttr>(old_value).getShapedType();
  Operation* producer = operand.getDefiningOp();
  return rewriter.create<GenericConstantOp>(
      producer->getLoc(), operand.getType(), IntegersOfType(type, values));
}

DenseIntElementsAttr I32Vector(Builder& builder,
                               llvm::ArrayRef<int32_t> values) {
  auto type = RankedTensorType::get({static_cast<int64_t>(values.size())},
                                    builder.getI32Type());
  return llvm::cast<DenseIntElementsAttr>(DenseElementsAttr::get(type, values));
}

// Quantized and index elements fail, so TileFits refuses a tile by zero over them and CreateTile
// asks for a zero of plain number types only.
bool IsIntegerOrFloat(Type element) {
  return element.isSignlessInteger() || element.isUnsignedInteger() ||
         element.isSignedInteger() || llvm::isa<FloatType>(element);
}

// The shape of a tile's concatenation chain, or nothing when a dimension
// would overflow or a concatenation would take too many copies.
std::optional<llvm::SmallVector<int64_t>> TiledShape(
    llvm::ArrayRef<int64_t> shape, llvm::ArrayRef<int64_t> multiples) {
  // `multiples` must not be longer than `shape`. A shape of [2, 3] with multiples [1, 4] gives [2,
  // 12], and a dynamic dimension stays dynamic.
  llvm::SmallVector<int64_t> tiled(shape);
  for (auto [axis, multiple] : llvm::enumerate(multiples)) {
    if (multiple < 2 || ShapedType::isDynamic(tiled[axis])) continue;
    if (multiple > kMaxTileCopies) return std::nullopt;
    int64_t product;
    // The product is checked in 64 bits, since CreateTile later repeats the multiplication without
    // a check.
    if (__builtin_mul_overflow(tiled[axis], multiple, &product))
      return std::nullopt;
    tiled[axis] = product;
  }
  return tiled;
}

}  // namespace

bool IsSignlessIntegerVector(Attribute values) {
  auto elements = llvm::dyn_cast_or_null<ElementsAttr>(values);
  return elements && elements.getElementType().isSignlessInteger() &&
         elements.getShapedType().hasRank() &&
         elements.getShapedType().getRank() == 1;
}

bool IsAllOnes(Attribute values) {
  auto elements = llvm::dyn_cast_or_null<ElementsAttr>(values);
  if (!elements) return false;
  // An empty constant passes before its element type is looked at, so even an empty float constant
  // counts as all ones.
  if (elements.getNumElements() == 0) return true;
  if (!elements.getElementType().isIntOrIndex()) return false;
  auto range = elements.tryGetValues<llvm::APInt>();
  return range &&
         llvm::all_of(*range, [](const llvm::APInt& v) { return v.isOne(); });
}

// False also covers constants that cannot be read as signless integers, so it does not prove that
// the elements are non-negative.
bool HasNegativeElement(Attribute values) {
  std::optional<llvm::SmallVector<int64_t>> integers = ReadIntegers(values);
  return integers && llvm::any_of(*integers, [](int64_t v) { return v < 0; });
}

// Works with a stride of 1. The size is the plain difference of the bounds and can be zero or
// negative; AllSliceBounds is what turns that into a refusal.
SliceAxisBounds ComputeSliceAxisBounds(int32_t axis, int32_t dimension,
                                       int32_t begin, int32_t end,
                                       int32_t begin_mask, int32_t end_mask,
                                       int32_t shrink_axis_mask) {
  const int32_t first =
      CanonicalizeStridedSliceBegin(begin_mask, begin, 1, dimension, axis);
  const int32_t last = CanonicalizeStridedSliceEnd(
      end_mask, shrink_axis_mask, end, 1, dimension, axis, first);
  return {axis, first, last - first};
}

bool StridedSliceToSlicesFits(Value root, Attribute begin, Attribute end,
                              Attribute strides) {
  return JudgeStridedSlice(root, begin, end, strides) ==
         StridedSliceVerdict::kFits;
}

// Emits one error for each strided slice whose only obstacle is the batch axis, and changes
// nothing in the function. Slices that fail for other reasons, or whose operands are not
// constants, are passed over silently.
void ReportBatchSlices(Operation* function) {
  function->walk([](tfl::StridedSliceOp slice) {
    auto begin = slice.getBegin().getDefiningOp<GenericConstantOp>();
    auto end = slice.getEnd().getDefiningOp<GenericConstantOp>();
    auto strides = slice.getStrides().getDefiningOp<GenericConstantOp>();
    // The three masks must be present as integer attributes, because MasksOf would read a missing
    // one as 0. The constants are tested for null before their values are used, so the order of
    // these conditions matters.
    if (!begin || !end || !strides ||
        !IsSignlessIntegerVector(begin.getValue()) ||
        !IsSignlessIntegerVector(end.getValue()) ||
        !IsSignlessIntegerVector(strides.getValue()) ||
        !llvm::cast<ElementsAttr>(strides.getValue())
             .getElementType()
             .isSignlessInteger(32) ||
        !IsAllOnes(strides.getValue()) ||
        !llvm::isa_and_nonnull<IntegerAttr>(slice->getAttr("begin_mask")) ||
        !llvm::isa_and_nonnull<IntegerAttr>(slice->getAttr("end_mask")) ||
        !llvm::isa_and_nonnull<IntegerAttr>(
            slice->getAttr("shrink_axis_mask")) ||
        MasksOf(slice).ellipsis != 0 || MasksOf(slice).new_axis != 0)
      return;
    if (JudgeStridedSlice(slice.getResult(), begin.getValue(), end.getValue(),
                          strides.getValue()) ==
        StridedSliceVerdict::kCutsBatch)
      slice.emitOpError(" cannot legalize because it has slice on batch dim.");
  });
}

// Builds one slice per named inner axis, each fed by the one before, and a final reshape to the
// root's type. StridedSliceToSlicesFits must have passed.
Value ConvertStridedSliceToSlices(PatternRewriter& rewriter, Value root,
                                  Value input, Attribute begin, Attribute end,
                                  Attribute begin_mask, Attribute end_mask,
                                  Attribute shrink_axis_mask) {
  auto input_type = llvm::cast<RankedTensorType>(input.getType());
  const Location location = root.getLoc();
  const auto rank = static_cast<int32_t>(input_type.getRank());
  llvm::SmallVector<SliceAxisBounds> bounds =
      *AllSliceBounds(input_type.getShape(), *ReadIntegers(begin),
                      *ReadIntegers(end), Int32Value(begin_mask),
                      Int32Value(end_mask), Int32Value(shrink_axis_mask));
  llvm::SmallVector<int64_t> shape(input_type.getShape());
  Value current = input;
  for (const SliceAxisBounds& axis : bounds) {
    // The test has shown that an outer axis is kept whole, so leaving it out loses nothing.
    if (IsOuterAxis(axis.axis, rank)) continue;
    // The shape is carried from slice to slice: [1, 8, 8, 3] cut to 4 on axis 1 and then to 5 on
    // axis 2 goes through [1, 4, 8, 3] to [1, 4, 5, 3].
    shape[axis.axis] = axis.size;
    current = rewriter.create<SliceOp>(
        location, RankedTensorType::get(shape, input_type.getElementType()),
        current, rewriter.getI32IntegerAttr(axis.axis),
        rewriter.getI32IntegerAttr(axis.begin),
        rewriter.getI32IntegerAttr(axis.size));
  }
  // The slices keep shrunk axes with extent 1, and the reshape removes them. The element counts
  // agree because JudgeStridedSlice compared them.
  return rewriter.create<ReshapeOp>(location, root.getType(), current);
}

bool NegativeStridesReversible(Value root, Attribute begin, Attribute end,
                               Attribute strides) {
  auto slice = llvm::cast<tfl::StridedSliceOp>(root.getDefiningOp());
  RankedTensorType input_type = StaticTensorType(slice.getInput());
  // The result may have dynamic dimensions, since only its rank is compared; the input must be
  // static for the bounds to be computed.
  auto result_type = llvm::dyn_cast<RankedTensorType>(root.getType());
  std::optional<llvm::SmallVector<int64_t>> begins = ReadShortVector(begin);
  std::optional<llvm::SmallVector<int64_t>> ends = ReadShortVector(end);
  std::optional<llvm::SmallVector<int64_t>> steps = ReadShortVector(strides);
  if (!input_type || !result_type || !begins || !ends || !steps ||
      begins->size() != ends->size() || begins->size() != steps->size() ||
      input_type.getRank() < static_cast<int64_t>(steps->size()))
    return false;
  StridedSliceMasks masks = MasksOf(slice);
  // An ellipsis or a new axis would break the match between position in the vectors and input
  // axis, on which PositiveAxes relies.
  if (masks.ellipsis != 0 || masks.new_axis != 0) return false;
  std::optional<llvm::SmallVector<PositiveAxis>> axes =
      PositiveAxes(input_type.getShape(), *begins, *ends, *steps, masks);
  if (!axes) return false;
  // The rewritten numbers are stored in the old constants' element types and can be larger than
  // the old ones. An i8 begin of 127 needs an end of 128, which i8 cannot hold, so that slice is
  // refused.
  const unsigned begin_width =
      llvm::cast<ElementsAttr>(begin).getElementType().getIntOrFloatBitWidth();
  const unsigned end_width =
      llvm::cast<ElementsAttr>(end).getElementType().getIntOrFloatBitWidth();
  const unsigned stride_width = llvm::cast<ElementsAttr>(strides)
                                    .getElementType()
                                    .getIntOrFloatBitWidth();
  int64_t shrunk = 0;
  for (const auto [axis, positive] : llvm::enumerate(*axes)) {
    if (!FitsWidth(positive.begin, begin_width) ||
        !FitsWidth(positive.end, end_width) ||
        !FitsWidth(positive.stride, stride_width))
      return false;
    if (Bit(masks.shrink_axis, axis)) ++shrunk;
  }
  // Each shrunk axis takes one dimension from the result. ReverseNegativeStrides counts its
  // reversal axes on the same footing, so a different rank would make them name the wrong
  // dimensions.
  return result_type.getRank() == input_type.getRank() - shrunk;
}

// Replaces the slice by one with positive strides followed by a reversal of the axes that used to
// run backwards. The call to PositiveAxes must succeed here, which NegativeStridesReversible has
// established.
Value ReverseNegativeStrides(PatternRewriter& rewriter, Value root,
                             Attribute begin, Attribute end,
                             Attribute strides) {
  auto slice = llvm::cast<tfl::StridedSliceOp>(root.getDefiningOp());
  auto input_type = llvm::cast<RankedTensorType>(slice.getInput().getType());
  StridedSliceMasks masks = MasksOf(slice);
  llvm::SmallVector<PositiveAxis> axes =
      *PositiveAxes(input_type.getShape(), *ReadIntegers(begin),
                    *ReadIntegers(end), *ReadIntegers(strides), masks);
  llvm::SmallVector<int64_t> begins, ends, steps;
  llvm::SmallVector<int32_t> reversed;
  int32_t shrunk_before = 0;
  for (const auto [axis, positive] : llvm::enumerate(axes)) {
    begins.push_back(positive.begin);
    ends.push_back(positive.end);
    steps.push_back(positive.stride);
    // The reversal's axes count in the result, where shrunk axes are gone.
    if (positive.reversed)
      reversed.push_back(static_cast<int32_t>(axis) - shrunk_before);
    // Counting after the axis has been handled shifts it only by the shrunk axes before it: with
    // axis 0 shrunk and axis 2 reversed, the reversal names axis 1 of the result.
    if (Bit(masks.shrink_axis, axis)) ++shrunk_before;
  }
  const Location location = slice.getLoc();
  Value new_begin = CreateVectorLike(rewriter, slice.getBegin(), begin, begins);
  Value new_end = CreateVectorLike(rewriter, slice.getEnd(), end, ends);
  Value new_strides =
      CreateVectorLike(rewriter, slice.getStrides(), strides, steps);
  // The begin and end masks are the ones edited by PositiveAxes, while the shrink mask is as it
  // was. The slice thus already has the root's type, and the reversal changes only the order of
  // elements.
  auto positive = rewriter.create<tfl::StridedSliceOp>(
      location, root.getType(), slice.getInput(), new_begin, new_end,
      new_strides, rewriter.getI32IntegerAttr(masks.begin),
      rewriter.getI32IntegerAttr(masks.end),
      rewriter.getI32IntegerAttr(masks.ellipsis),
      rewriter.getI32IntegerAttr(masks.new_axis),
      rewriter.getI32IntegerAttr(masks.shrink_axis), /*offset=*/Attribute());
  return rewriter.create<ReverseOp>(location, root.getType(), positive,
                                    I32Vector(rewriter, reversed));
}

// Requires one begin and one size per input axis, with the selected range inside the dimension. An
// empty range is accepted.
bool SliceFitsInput(Value input, Attribute begin, Attribute size) {
  RankedTensorType type = StaticTensorType(input);
  std::optional<llvm::SmallVector<int64_t>> begins = ReadShortVector(begin);
  std::optional<llvm::SmallVector<int64_t>> sizes = ReadShortVector(size);
  if (!type || !begins || !sizes ||
      static_cast<int64_t>(begins->size()) != type.getRank() ||
      static_cast<int64_t>(sizes->size()) != type.getRank())
    return false;
  for (auto [axis, dimension] : llvm::enumerate(type.getShape())) {
    const int64_t first = (*begins)[axis];
    // A size of -1 means the rest of the axis: for dimension 10 and begin 4 the count is 6.
    const int64_t count =
        (*sizes)[axis] == -1 ? dimension - first : (*sizes)[axis];
    // Comparing the count with the room left avoids adding two unchecked numbers; the sum is
    // formed only once it is known to stay within the dimension. For dimension 10, begin 8 and
    // size 3 are refused because 3 exceeds 2.
    if (first < 0 || count < 0 || first > dimension ||
        count > dimension - first || !FitsInt32(first + count))
      return false;
  }
  return true;
}

Value CreateSliceEnds(PatternRewriter& rewriter, Value root, Value input,
                      Attribute begin, Attribute size) {
  auto type = llvm::cast<RankedTensorType>(input.getType());
  llvm::SmallVector<int64_t> begins = *ReadIntegers(begin);
  llvm::SmallVector<int64_t> sizes = *ReadIntegers(size);
  llvm::SmallVector<int32_t> ends;
  // Turns sizes into exclusive ends: begin 4 and size 3 give 7, and a size of -1 gives the
  // dimension itself. SliceFitsInput has checked that each end fits 32 bits.
  for (auto [axis, dimension] : llvm::enumerate(type.getShape()))
    ends.push_back(static_cast<int32_t>(
        sizes[axis] == -1 ? dimension : begins[axis] + sizes[axis]));
  DenseIntElementsAttr value = I32Vector(rewriter, ends);
  return rewriter.create<GenericConstantOp>(root.getLoc(), value.getType(),
                                            value);
}

// Gives one stride per input axis, the same length as the vector from CreateSliceEnds, so that the
// two can serve one strided slice.
Value CreateUnitStrides(PatternRewriter& rewriter, Value root, Value input) {
  auto type = llvm::cast<RankedTensorType>(input.getType());
  DenseIntElementsAttr value =
      I32Vector(rewriter, llvm::SmallVector<int32_t>(type.getRank(), 1));
  return rewriter.create<GenericConstantOp>(root.getLoc(), value.getType(),
                                            value);
}

// Checks in two stages: first what must hold of any split, then the axis and piece shapes where
// they are known.
bool SplitFits(ValueRange results, Value split_dim, Value value,
               Attribute num_splits) {
  if (results.empty()) return false;
  Operation* split = results.front().getDefiningOp();
  auto count = llvm::dyn_cast_or_null<IntegerAttr>(num_splits);
  auto dim_type = llvm::dyn_cast<RankedTensorType>(split_dim.getType());
  auto input = llvm::dyn_cast<TensorType>(value.getType());
  if (!split || !count || !count.getType().isSignlessInteger(32) ||
      count.getInt() < 1 ||
      static_cast<int64_t>(split->getNumResults()) != count.getInt() ||
      !dim_type || !dim_type.hasStaticShape() ||
      dim_type.getNumElements() != 1 ||
      !dim_type.getElementType().isSignlessInteger(32) || !input ||
      !llvm::all_of(split->getResultTypes(),
                    [](Type type) { return llvm::isa<TensorType>(type); }))
    return false;
  DenseIntElementsAttr axis_value;
  // With a computed axis or an input that is not static, there is nothing further to compare, and
  // the split is accepted on the first stage alone.
  if (!matchPattern(split_dim, m_Constant(&axis_value)) ||
      !input.hasStaticShape())
    return true;
  const int64_t rank = input.getRank();
  int64_t axis = (*axis_value.begin()).getSExtValue();
  // Negative axes count from the end, so -1 of rank 4 is 3. The range test comes before the
  // dimension is read, and an uneven division is refused.
  if (axis < 0) axis += rank;
  if (axis < 0 || axis >= rank || input.getDimSize(axis) % count.getInt() != 0)
    return false;
  llvm::SmallVector<int64_t> piece(input.getShape());
  piece[axis] /= count.getInt();
  // For an input [1, 8, 8, 6] split in 3 along axis 3, each result must be compatible with [1, 8,
  // 8, 2]. Unranked results pass, and dynamic extents match any number.
  return llvm::all_of(split->getResultTypes(), [&](Type type) {
    auto shaped = llvm::cast<TensorType>(type);
    return !shaped.hasRank() ||
           succeeded(verifyCompatibleShape(shaped.getShape(), piece));
  });
}

bool IsSplitElementType(Value value) {
  auto type = llvm::dyn_cast<TensorType>(value.getType());
  if (!type) return false;
  Type element = type.getElementType();
  // Quantized elements are judged by storage width alone, so signed and unsigned 8-bit storage
  // both pass, while a plain i8 falls through to the list below and fails.
  if (auto quantized = llvm::dyn_cast<quant::QuantizedType>(element))
    return quantized.getStorageTypeIntegralWidth() == 8;
  return element.isF32() || element.isSignlessInteger(16) ||
         element.isSignlessInteger(32) || element.isSignlessInteger(64);
}

bool FillFits(Value root, Attribute dims, Attribute value) {
  std::optional<int64_t> count = ElementCount(dims);
  auto element = llvm::dyn_cast_or_null<DenseElementsAttr>(value);
  auto result = llvm::dyn_cast<RankedTensorType>(root.getType());
  // The length of `dims` is limited to 8 before its elements are read.
  if (!count || *count > 8 || !element || !result) return false;
  std::optional<llvm::SmallVector<int64_t>> shape = ReadIntegers(dims);
  if (!shape || llvm::ArrayRef<int64_t>(*shape) != result.getShape())
    return false;
  // The running product must stay within a signed 32-bit integer at each step: [65536, 32768]
  // gives 2147483648, one too many. A zero extent is allowed.
  int64_t elements = 1;
  for (int64_t extent : *shape)
    if (extent < 0 || __builtin_mul_overflow(elements, extent, &elements) ||
        elements > std::numeric_limits<int32_t>::max())
      return false;
  Type stored = element.getElementType();
  Type declared = result.getElementType();
  // A quantized result is filled with raw storage integers, so the data is compared with the
  // storage type instead of the quantized one.
  if (auto quantized = llvm::dyn_cast<quant::QuantizedType>(declared))
    declared = quantized.getStorageType();
  return declared == stored;
}

Value CreateFill(PatternRewriter& rewriter, Value root, Attribute dims,
                 Attribute value) {
  auto element = llvm::cast<DenseElementsAttr>(value);
  auto type =
      RankedTensorType::get(*ReadIntegers(dims), element.getElementType());
  // The data has the plain stored type, while the operation's result keeps the root's type, which
  // may be quantized. The one value is kept as a splat rather than written out per element, so
  // `value` must itself be a splat, as a one-element constant is.
  return rewriter.create<GenericConstantOp>(
      root.getLoc(), root.getType(),
      DenseElementsAttr::get(type, element.getSplatValue<Attribute>()));
}

bool PackFits(Value root, Attribute axis) {
  Operation* pack = root.getDefiningOp();
  auto result = llvm::dyn_cast<RankedTensorType>(root.getType());
  auto axis_value = llvm::dyn_cast_or_null<IntegerAttr>(axis);
  if (!pack || pack->getNumOperands() == 0 || !result || !axis_value)
    return false;
  auto first = llvm::dyn_cast<RankedTensorType>(pack->getOperand(0).getType());
  if (!first || llvm::any_of(pack->getOperandTypes(),
                             [&](Type type) { return type != first; }))
    return false;
  const int64_t rank = first.getRank();
  const int64_t a = Int32Value(axis);
  // The axis is a position in the result, which has one dimension more than the inputs: for inputs
  // of rank 3 it runs from -4 to 3.
  if (a < -(rank + 1) || a > rank) return false;
  llvm::SmallVector<int64_t> shape(first.getShape());
  // Two inputs of [4, 5] with axis -1 insert at -1 + 2 + 1 = 2 and give [4, 5, 2]. The bounds test
  // above keeps the insertion point inside the vector.
  shape.insert(shape.begin() + (a < 0 ? a + rank + 1 : a),
               static_cast<int64_t>(pack->getNumOperands()));
  return result == RankedTensorType::get(shape, first.getElementType(),
                                         first.getEncoding());
}

Value CreatePack(PatternRewriter& rewriter, Value root, Attribute axis) {
  Operation* pack = root.getDefiningOp();
  auto first = llvm::cast<RankedTensorType>(pack->getOperand(0).getType());
  const int64_t rank = first.getRank();
  const int32_t a = Int32Value(axis);
  llvm::SmallVector<int64_t> shape(first.getShape());
  // The new dimension has extent 1 for each operand, and the concatenation along it then adds up
  // to the operand count.
  shape.insert(shape.begin() + (a < 0 ? a + rank + 1 : a), 1);
  auto packed =
      RankedTensorType::get(shape, first.getElementType(), first.getEncoding());
  const Location location = pack->getLoc();
  llvm::SmallVector<Value> reshaped;
  for (Value value : pack->getOperands())
    reshaped.push_back(rewriter.create<ReshapeOp>(location, packed, value));
  // With a single operand the reshape already has the root's type, as PackFits compared it with a
  // new dimension of 1, so no concatenation is needed.
  if (reshaped.size() == 1) return reshaped.front();
  return rewriter.create<ConcatenationOp>(location, root.getType(), reshaped,
                                          rewriter.getI32IntegerAttr(a));
}

bool TileFits(Value root, Value input, Attribute multiples) {
  auto type = llvm::dyn_cast<RankedTensorType>(input.getType());
  std::optional<int64_t> count = ElementCount(multiples);
  if (!type || !count || *count != type.getRank()) return false;
  std::optional<llvm::SmallVector<int64_t>> values = ReadIntegers(multiples);
  if (!values) return false;
  // The multiples are judged after narrowing to 32 bits, and CreateTile narrows them the same way,
  // so the test sees the numbers that the builder uses.
  llvm::SmallVector<int32_t> narrow;
  for (int64_t value : *values) narrow.push_back(Truncate(value));
  if (JudgeTileMultiples(narrow) != TileMultiplesFit::kFits) return false;
  // One zero is enough to make the result empty. This case returns before the type comparison
  // below, because the rank-0 constant built for it does not have the root's type.
  const bool zero = llvm::is_contained(narrow, 0);
  const llvm::SmallVector<int64_t> truncated(narrow.begin(), narrow.end());
  // The rank-0 zero has another type than the root: a terminator using the
  // root would then contradict its function's or region's signature.
  if (zero)
    return IsIntegerOrFloat(type.getElementType()) &&
           llvm::none_of(root.getUsers(), [](Operation* user) {
             return user->hasTrait<OpTrait::IsTerminator>();
           });
  // The last concatenation must produce the root's type exactly, including its encoding; a root
  // that is less static than the computed shape is refused.
  std::optional<llvm::SmallVector<int64_t>> shape =
      TiledShape(type.getShape(), truncated);
  return shape &&
         root.getType() == RankedTensorType::get(*shape, type.getElementType(),
                                                 type.getEncoding());
}

// Builds one concatenation per axis with a multiple of at least 2, each repeating the result of
// the one before. When no multiple exceeds 1, it creates nothing and returns the input itself.
Value CreateTile(PatternRewriter& rewriter, Value root, Value input,
                 Attribute multiples) {
  auto type = llvm::cast<RankedTensorType>(input.getType());
  const Location location = root.getLoc();
  llvm::SmallVector<int64_t> values;
  const llvm::SmallVector<int64_t> read = *ReadIntegers(multiples);
  for (int64_t value : read) values.push_back(Truncate(value));
  if (llvm::is_contained(values, 0)) {
    auto zero_type = RankedTensorType::get({}, type.getElementType());
    Attribute zero = rewriter.getZeroAttr(type.getElementType());
    return rewriter.create<GenericConstantOp>(
        location, zero_type, DenseElementsAttr::get(zero_type, zero));
  }
  llvm::SmallVector<int64_t> shape(type.getShape());
  Value current = input;
  for (auto [axis, multiple] : llvm::enumerate(values)) {
    if (multiple < 2) continue;
    // Tiling [2, 3] by [2, 4] goes through [4, 3] to [4, 12] with 2 + 4 operands. A dynamic extent
    // is a marker value and must not be multiplied.
    if (!ShapedType::isDynamic(shape[axis])) shape[axis] *= multiple;
    llvm::SmallVector<Value> copies(multiple, current);
    current = rewriter.create<ConcatenationOp>(
        location,
        RankedTensorType::get(shape, type.getElementType(), type.getEncoding()),
        copies, rewriter.getI32IntegerAttr(static_cast<int32_t>(axis)));
  }
  return current;
}

}  // namespace mlir::veltran_layer
