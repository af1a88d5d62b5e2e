/*
 * Builds, verifies, folds and infers shapes for the slice ops and the pseudo split. The update
 * keeps its input's shape; the other slices replace the size along `mode` by the slice size, in
 * the builders as in inference. Inference gets its attributes as a dictionary, so they are read by
 * name and may be absent. The split takes its axis from a constant operand; without one the
 * verifier checks just the output count, while inference fails.
 */
#include "mlir/layer/ir/slice_ops.h"

#include "mlir/IR/Matchers.h"
#include "mlir/layer/ir/axis_helpers.h"
#include "mlir/layer/ir/inferred_shapes.h"

#define GET_OP_CLASSES
#include "mlir/layer/ir/slice_ops.cc.inc"

namespace mlir::veltran_layer {
namespace {

// Gives nothing for a null dictionary, a missing name or an attribute that isn't an integer, so
// callers handle the three alike.
std::optional<int32_t> ReadI32(DictionaryAttr attributes,
                               llvm::StringRef name) {
  auto value = llvm::dyn_cast_or_null<IntegerAttr>(
      attributes ? attributes.get(name) : Attribute());
  if (!value) return std::nullopt;
  return static_cast<int32_t>(value.getValue().getSExtValue());
}

// The input shape with the size along `mode` replaced by `size`; the axis
// must lie in the rank.
LogicalResult InferAlongAxis(std::optional<Location> location,
                             llvm::SmallVector<int64_t> shape, int32_t mode,
                             int64_t size,
                             llvm::SmallVectorImpl<ShapedTypeComponents>& out) {
  const auto rank = static_cast<int32_t>(shape.size());
  // NormalizeAxis ends the process on an axis outside the rank, so a bad mode has to be reported
  // before it runs.
  if (!IsValidAxis(mode, rank))
    return FailInference(location, "invalid slice mode (mode " +
                                       llvm::Twine(mode) + ", input rank " +
                                       llvm::Twine(rank) + ")");
  // `shape` is passed by value, so the caller's copy stays as it was. Input [2, 3, 4] with mode -1
  // and size 2 gives [2, 3, 2].
  shape[NormalizeAxis(mode, rank)] = size;
  return InferShape(shape, out);
}

// The shared inference of the slice and the indexed slice.
LogicalResult InferSliceShape(
    std::optional<Location> location, ValueShapeRange operands,
    DictionaryAttr attributes,
    llvm::SmallVectorImpl<ShapedTypeComponents>& out) {
  // operands[0] is read next, so an empty list has to be turned away first.
  if (operands.empty()) return FailInference(location, "expected an input");
  auto input = GetStaticOperandShape(location, operands[0]);
  if (failed(input)) return failure();
  std::optional<int32_t> mode = ReadI32(attributes, "mode");
  if (!mode) return FailInference(location, "'mode' attribute doesn't exist");
  std::optional<int32_t> size = ReadI32(attributes, "in_size");
  // 0 is accepted and gives an empty slice, unlike in DynamicSliceOp, which needs at least 1.
  if (!size || *size < 0)
    return FailInference(
        location, "'in_size' attribute doesn't exist or has a negative value");
  return InferAlongAxis(location, *input, *mode, *size, out);
}

// The mode must name an axis of the input: plain errors, as the slices
// report them.
LogicalResult VerifyMode(Operation* op, int32_t mode, int64_t rank) {
  if (IsValidAxis(mode, static_cast<int32_t>(rank))) return success();
  return op->emitError("invalid slice mode (mode ")
         << mode << ", input rank " << rank << ")";
}

// The inferring builders: the input's shape with `size` along `mode`.
Type SlicedType(Location location, Value input, Attribute mode,
                Attribute size) {
  auto shaped = llvm::dyn_cast<ShapedType>(input.getType());
  if (!shaped) {
    // A builder has no result to fail with, so the error is emitted and an unranked type still
    // comes back.
    mlir::emitError(location, "non-shaped-typed input");
    return UnrankedTensorType::get(input.getType());
  }
  auto axis = llvm::dyn_cast_or_null<IntegerAttr>(mode);
  auto extent = llvm::dyn_cast_or_null<IntegerAttr>(size);
  // An unranked type can't be asked for its rank, so 0 is used; the hasRank test below then picks
  // the unranked result.
  const auto rank =
      static_cast<int32_t>(shaped.hasRank() ? shaped.getRank() : 0);
  // An unknown axis or size, or an axis outside the rank, leaves the result unranked; passing a
  // bad axis on to ReplaceShapeDimension would end the process.
  if (!shaped.hasRank() || !axis || !extent ||
      !IsValidAxis(static_cast<int32_t>(axis.getInt()), rank))
    return UnrankedTensorType::get(shaped.getElementType());
  return RankedTensorType::get(
      ReplaceShapeDimension(shaped.getShape(),
                            static_cast<int32_t>(axis.getInt()),
                            extent.getInt()),
      shaped.getElementType());
}

// The split shape, or failure reported at `location` when given.
FailureOr<llvm::SmallVector<int64_t>> SplitShape(
    std::optional<Location> location, llvm::ArrayRef<int64_t> input,
    int64_t axis, int64_t count) {
  const auto rank = static_cast<int64_t>(input.size());
  // For [4, 6], axis -1 and count 3, the axis becomes 1, 6 % 3 is 0 and the result is [4, 2].
  if (axis < 0) axis += rank;
  if (axis < 0 || axis >= rank)
    return FailInference(location, "'split_dim' should be in [-rank, rank)");
  // Testing count first keeps the remainder from dividing by zero. Both callers pass static
  // shapes, so input[axis] is a real size.
  if (count < 1 || input[axis] % count != 0)
    return FailInference(location,
                         "'num_splits' should evenly divide 'split_dim' axis");
  llvm::SmallVector<int64_t> shape(input);
  shape[axis] /= count;
  return shape;
}

// The split axis when `split_dim` is a constant.
std::optional<int64_t> ConstantSplitAxis(Value split_dim) {
  DenseIntElementsAttr value;
  // The first element is read below, so an empty constant is treated like an operand that isn't
  // constant.
  if (!matchPattern(split_dim, m_Constant(&value)) || value.empty())
    return std::nullopt;
  return (*value.begin()).getSExtValue();
}

}  // namespace

// The four slice ops answer alike: the axis is held in `mode` and refers to operand 0, the input
// whose rank bounds it.
llvm::StringRef SliceOp::GetAxisAttributeName() { return "mode"; }
unsigned SliceOp::GetAxisOperandIndex() { return 0; }
llvm::StringRef DynamicSliceOp::GetAxisAttributeName() { return "mode"; }
unsigned DynamicSliceOp::GetAxisOperandIndex() { return 0; }
llvm::StringRef DynamicUpdateSliceOp::GetAxisAttributeName() { return "mode"; }
unsigned DynamicUpdateSliceOp::GetAxisOperandIndex() { return 0; }
llvm::StringRef IndexedSliceOp::GetAxisAttributeName() { return "mode"; }
unsigned IndexedSliceOp::GetAxisOperandIndex() { return 0; }

void SliceOp::build(OpBuilder& builder, OperationState& state, Value input,
                    Attribute mode, Attribute in_begin, Attribute in_size) {
  // The leading type selects the overload that takes a result type, so this call doesn't recurse.
  build(builder, state, SlicedType(state.location, input, mode, in_size), input,
        mode, in_begin, in_size);
}

LogicalResult SliceOp::verify() {
  auto input = llvm::cast<ShapedType>(getInput().getType());
  const int32_t mode = getMode();
  // Has to come before NormalizeAxis, which is fatal for an axis outside the rank.
  if (failed(VerifyMode(*this, mode, input.getRank()))) return failure();
  const int64_t extent = input.getDimSize(
      NormalizeAxis(mode, static_cast<int32_t>(input.getRank())));
  // Adding in 64 bits keeps a large begin and size from wrapping past the check. On an axis of 5,
  // begin 3 with size 2 reaches 5 and passes; size 3 reaches 6 and fails.
  if (static_cast<int64_t>(getInBegin()) + getInSize() > extent)
    return emitError("expect slice range included in input shape");
  return VerifyInferredResultShapes(*this);
}

LogicalResult SliceOp::inferReturnTypeComponents(
    MLIRContext*, std::optional<Location> location, ValueShapeRange operands,
    DictionaryAttr attributes, OpaqueProperties, RegionRange,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
  return InferSliceShape(location, operands, attributes, inferred);
}

// A slice whose type equals its input's folds to the input, and a constant input folds to a new
// constant. An empty return value leaves the op in place.
OpFoldResult SliceOp::fold(FoldAdaptor adaptor) {
  if (getType() == getInput().getType()) return getInput();
  auto value = llvm::dyn_cast_or_null<DenseElementsAttr>(adaptor.getInput());
  auto result = llvm::cast<ShapedType>(getType());
  // The kept elements are stored under the result type, so both element types must be the same.
  if (!value || value.getElementType() != result.getElementType()) return {};
  llvm::ArrayRef<int64_t> shape = value.getType().getShape();
  const auto rank = static_cast<int32_t>(shape.size());
  // Folding declines a bad mode here instead of letting NormalizeAxis end the process.
  if (!IsValidAxis(getMode(), rank)) return {};
  const int32_t axis = NormalizeAxis(getMode(), rank);
  const int64_t begin = getInBegin();
  const int64_t end = begin + getInSize();
  llvm::SmallVector<Attribute> kept;
  int64_t index = 0;
  for (Attribute element : value.getValues<Attribute>()) {
    // Elements come in row-major order, so the counter is the linear index. For shape [2, 3], mode
    // 1, begin 1 and size 2, the positions run 0, 1, 2, 0, 1, 2 and elements 1, 2, 4 and 5 are
    // kept, already in result order.
    const int64_t position = DelinearizeIndex(index++, shape)[axis];
    if (position >= begin && position < end) kept.push_back(element);
  }
  // The values have to fill the result type exactly; on a mismatch the op stays unfolded.
  if (static_cast<int64_t>(kept.size()) != result.getNumElements()) return {};
  return DenseElementsAttr::get(result, kept);
}

// Support rests on the tensor types alone; mode, begin and size play no part.
bool SliceOp::CheckSupported() { return !HasI32TensorOperandOrResult(*this); }

void DynamicSliceOp::build(OpBuilder& builder, OperationState& state,
                           Value input, Value begin, Attribute mode,
                           Attribute slice_size) {
  build(builder, state, SlicedType(state.location, input, mode, slice_size),
        input, begin, mode, slice_size);
}

// The begin is an operand here, so inference works from the input's shape and the two attributes
// and doesn't look at it.
LogicalResult DynamicSliceOp::inferReturnTypeComponents(
    MLIRContext*, std::optional<Location> location, ValueShapeRange operands,
    DictionaryAttr attributes, OpaqueProperties, RegionRange,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
  if (operands.empty()) return FailInference(location, "expected an input");
  auto input = GetStaticOperandShape(location, operands[0]);
  if (failed(input)) return failure();
  std::optional<int32_t> mode = ReadI32(attributes, "mode");
  std::optional<int32_t> size = ReadI32(attributes, "slice_size");
  // A missing mode and a size that is absent, 0 or negative share one message.
  if (!mode || !size || *size < 1)
    return FailInference(location,
                         "'mode' or a positive 'slice_size' is missing");
  return InferAlongAxis(location, *input, *mode, *size, inferred);
}

LogicalResult DynamicUpdateSliceOp::inferReturnTypeComponents(
    MLIRContext*, std::optional<Location> location, ValueShapeRange operands,
    DictionaryAttr, OpaqueProperties, RegionRange,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
  // The result has operand 0's shape whatever the mode is, so the attributes aren't read.
  return InferTypeFromOperand(0, location, operands, inferred);
}

LogicalResult IndexedSliceOp::verify() {
  auto input = llvm::cast<ShapedType>(getInput().getType());
  const int32_t mode = getMode();
  if (failed(VerifyMode(*this, mode, input.getRank()))) return failure();
  // There is no begin to add, so the size alone must fit: on an axis of 5, 5 passes and 6 fails.
  if (input.getDimSize(NormalizeAxis(
          mode, static_cast<int32_t>(input.getRank()))) < getInSize())
    return emitError("expect slice size fit to input shape");
  return VerifyInferredResultShapes(*this);
}

LogicalResult IndexedSliceOp::inferReturnTypeComponents(
    MLIRContext*, std::optional<Location> location, ValueShapeRange operands,
    DictionaryAttr attributes, OpaqueProperties, RegionRange,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
  // `mode` and `in_size` have the same names as on the slice, so both ops can share the helper;
  // operands after the input don't affect the shape.
  return InferSliceShape(location, operands, attributes, inferred);
}

LogicalResult PseudoSplitOp::verify() {
  // Inference appends one shape per split, so the output count has to agree with the attribute.
  if (getOutputs().size() != getNumSplits())
    return emitOpError("output count should match 'num_splits' attribute");
  std::optional<int64_t> axis = ConstantSplitAxis(getSplitDim());
  // Without a constant axis or, below, a static input there is no shape to compare with, so the op
  // is accepted.
  if (!axis) return success();
  auto input = llvm::cast<ShapedType>(getInput().getType());
  if (!input.hasStaticShape()) return success();
  // SplitShape reports at the op's location itself, so the failure is passed on without a second
  // message.
  auto shape = SplitShape(getLoc(), input.getShape(), *axis, getNumSplits());
  if (failed(shape)) return failure();
  for (auto [i, output] : llvm::enumerate(getOutputs())) {
    auto type = llvm::cast<ShapedType>(output.getType());
    // Unranked outputs are accepted, and verifyCompatibleShape lets a dynamic size match a static
    // one: [?, 2] agrees with [4, 2].
    if (type.hasRank() &&
        failed(verifyCompatibleShape(type.getShape(), *shape)))
      return emitOpError("shape of output #")
             << i << " mismatches with inferred output shape";
  }
  return success();
}

LogicalResult PseudoSplitOp::inferReturnTypeComponents(
    MLIRContext*, std::optional<Location> location, ValueShapeRange operands,
    DictionaryAttr attributes, OpaqueProperties, RegionRange,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
  // The split axis is operand 0 and the input operand 1. Too few operands or an axis that isn't
  // constant fails without a message.
  if (operands.size() < 2) return failure();
  std::optional<int64_t> axis = ConstantSplitAxis(operands[0]);
  if (!axis) return failure();
  auto input = GetStaticOperandShape(location, operands[1]);
  if (failed(input)) return failure();
  std::optional<int32_t> count = ReadI32(attributes, "num_splits");
  if (!count || *count < 1)
    return FailInference(location, "'num_splits' should be positive");
  auto shape = SplitShape(location, *input, *axis, *count);
  if (failed(shape)) return failure();
  // The outputs are equal parts, so one shape is appended count times: [4, 6] split in 3 along
  // axis 1 gives [4, 2] three times.
  for (int32_t i = 0; i < *count; ++i) inferred.emplace_back(*shape);
  return success();
}

}  // namespace mlir::veltran_layer
