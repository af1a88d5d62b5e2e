/*
 * Verifies, infers and simplifies the operations that join, reverse or gather tensors.
 * ConcatenatedShape holds the rule for joined shapes and serves verification, inference and
 * constant folding alike, so a change to it reaches all three. Its callers differ in what they
 * check beforehand and in whether they pass a location for errors. Axis attributes may be negative
 * for concatenation, and are range-checked before NormalizeAxis, which ends the process on an
 * invalid axis. Gathers by a single index are rewritten into dynamic slices.
 */
#include "mlir/layer/ir/concatenation_ops.h"

#include "mlir/layer/ir/axis_helpers.h"
#include "mlir/layer/ir/inferred_shapes.h"
#include "mlir/layer/ir/reshape_ops.h"
#include "mlir/layer/ir/slice_ops.h"

#define GET_OP_CLASSES
#include "mlir/layer/ir/concatenation_ops.cc.inc"

namespace mlir::veltran_layer {
namespace {

// The shape the inputs join into along `mode`; a dynamic size along the
// axis makes the sum dynamic.
FailureOr<llvm::SmallVector<int64_t>> ConcatenatedShape(
    std::optional<Location> location,
    llvm::ArrayRef<llvm::ArrayRef<int64_t>> inputs, int32_t mode) {
  // Must come first: the rank and the starting shape are both read from the first input.
  if (inputs.empty()) return FailInference(location, "expected inputs");
  const auto rank = static_cast<int32_t>(inputs.front().size());
  // Equal ranks are settled before the loops below index each input by the first one's dimensions.
  for (llvm::ArrayRef<int64_t> input : inputs)
    if (static_cast<int32_t>(input.size()) != rank)
      return FailInference(location, "operands don't have the same rank");
  // Reported as a failed inference here, because NormalizeAxis would treat the same mode as fatal.
  if (!IsValidAxis(mode, rank))
    return FailInference(location, "invalid mode attribute (mode " +
                                       llvm::Twine(mode) + ", output rank " +
                                       llvm::Twine(rank) + ")");
  const int32_t axis = NormalizeAxis(mode, rank);
  // Starts as a copy of the first input; the entry along the axis is replaced by the sum at the
  // end. 2x3 and 2x5 with mode 1 or -1 give 2x8.
  llvm::SmallVector<int64_t> shape(inputs.front());
  int64_t sum = 0;
  for (llvm::ArrayRef<int64_t> input : inputs) {
    for (int32_t i = 0; i < rank; ++i)
      if (i != axis && !ShapedType::isDynamic(input[i]) && input[i] != shape[i])
        return FailInference(location, "operands don't have compatible shapes");
    // The sum is tested too, so that once dynamic it stays so: sizes 2, ?, 3 give 2, then dynamic,
    // then dynamic. Otherwise 3 would be added to the marker value.
    if (ShapedType::isDynamic(input[axis]) || ShapedType::isDynamic(sum))
      sum = ShapedType::kDynamic;
    else
      sum += input[axis];
  }
  shape[axis] = sum;
  return shape;
}

// Every input against the result, then the sum along the axis.
LogicalResult VerifyDimensions(Operation* op, llvm::ArrayRef<int64_t> output,
                               llvm::ArrayRef<llvm::ArrayRef<int64_t>> inputs,
                               int32_t mode) {
  const auto rank = static_cast<int64_t>(output.size());
  // Needs a valid mode, which the calling verifier has checked against this same rank.
  const int32_t axis = NormalizeAxis(mode, static_cast<int32_t>(rank));
  for (auto [b, input] : llvm::enumerate(inputs)) {
    // Checked before the loop below, which indexes the input by the result's dimensions.
    if (static_cast<int64_t>(input.size()) != rank)
      return op->emitOpError("rank of operand #")
             << b << " must be equal to rank of output, expected " << rank
             << ", got " << input.size();
    for (int64_t i = 0; i < rank; ++i) {
      // Only two known sizes can differ.
      if (i == axis || ShapedType::isDynamic(input[i]) ||
          ShapedType::isDynamic(output[i]) || input[i] == output[i])
        continue;
      return op->emitOpError("dimension size of dimension #")
             << i << " of operand #" << b
             << " must be equal to dimension size of dimension #" << i
             << " of output, expected " << output[i] << ", got " << input[i];
    }
  }
  // The location is passed on so that a failure in the shared rule is reported to the user; this
  // function then adds no message of its own.
  auto inferred = ConcatenatedShape(op->getLoc(), inputs, mode);
  if (failed(inferred)) return failure();
  const int64_t sum = (*inferred)[axis];
  // A dynamic size on either side leaves nothing to compare. The message prints the mode as
  // written, which may be negative.
  if (!ShapedType::isDynamic(output[axis]) && !ShapedType::isDynamic(sum) &&
      output[axis] != sum)
    return op->emitOpError("dimension size of dimension #")
           << mode
           << " of output must be equal to the sum of dimension sizes of "
              "dimension #"
           << mode << ", expected " << sum << ", got " << output[axis];
  return success();
}

// True for 0x4, but not for ?x0: with any dynamic size the type is not static, and the value is
// kept as if it had elements.
bool IsEmptyStatic(Value value) {
  auto type = llvm::cast<ShapedType>(value.getType());
  return type.hasStaticShape() && type.getNumElements() == 0;
}

// A gather by one index is a dynamic slice of size 1.
class ConvertGatherToDynamicSlice : public OpRewritePattern<GatherOp> {
 public:
  using OpRewritePattern::OpRewritePattern;

  // For params of 5x8, axis 0 and a tensor of one index, the result is the 1x8 slice that starts
  // at that index.
  LogicalResult matchAndRewrite(GatherOp op,
                                PatternRewriter& rewriter) const override {
    auto indices = llvm::cast<ShapedType>(op.getIndices().getType());
    // Exactly one index: without any there is nothing to slice, and the
    // index could not become a start value.
    if (!indices.hasStaticShape() || indices.getRank() > 1 ||
        indices.getNumElements() != 1)
      return failure();
    // The checks are done before anything is created, because a pattern that returns failure must
    // leave the IR unchanged.
    Value begin = op.getIndices();
    // The slice takes its start as a scalar, so a one-element vector is first reshaped to rank 0;
    // an index that is already a scalar is used directly.
    if (indices.getRank() == 1)
      begin = rewriter.create<ReshapeOp>(
          op.getLoc(), RankedTensorType::get({}, indices.getElementType()),
          begin);
    // The gather's own result type is kept, so its users see no change of type.
    rewriter.replaceOpWithNewOp<DynamicSliceOp>(
        op, op.getType(), op.getParams(), begin, op.getAxisAttr(),
        rewriter.getI32IntegerAttr(1));
    return success();
  }
};

}  // namespace

// The same string is used to look up the attribute during inference below, so the two must stay
// equal. The reverse operation keeps its axis under another name.
llvm::StringRef ConcatenationOp::GetAxisAttributeName() { return "mode"; }
unsigned ConcatenationOp::GetAxisOperandIndex() { return 0; }
llvm::StringRef ReverseOp::GetAxisAttributeName() { return "dimensions"; }
unsigned ReverseOp::GetAxisOperandIndex() { return 0; }

LogicalResult ConcatenationOp::verify() {
  if (getInputs().size() < 2)
    return emitOpError(" must have at least two input operands");
  auto output = llvm::dyn_cast<RankedTensorType>(getType());
  // An unranked result gives no rank to check the mode against.
  if (!output) return success();
  const auto rank = static_cast<int32_t>(output.getRank());
  const int32_t mode = getMode();
  // The range test must come first, since IsOuterAxis is fatal on an invalid axis. With rank 5,
  // modes 2 to 4 and -3 to -1 pass; 0, 1, -5 and -4 are refused.
  if (!IsValidAxis(mode, rank) || IsOuterAxis(mode, rank))
    return emitOpError("invalid mode attribute (mode ")
           << mode << ", output rank " << rank << ")";
  llvm::SmallVector<llvm::ArrayRef<int64_t>> inputs;
  for (Value input : getInputs()) {
    auto type = llvm::cast<ShapedType>(input.getType());
    // An unranked input has no sizes to check.
    if (!type.hasRank()) return success();
    inputs.push_back(type.getShape());
  }
  return VerifyDimensions(*this, output.getShape(), inputs, mode);
}

LogicalResult ConcatenationOp::inferReturnTypeComponents(
    MLIRContext*, std::optional<Location> location, ValueShapeRange operands,
    DictionaryAttr attributes, OpaqueProperties, RegionRange,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
  // Owns the sizes while the array references taken below point into it. Those are made only after
  // the last push, because growing the vector would move the sizes.
  llvm::SmallVector<llvm::SmallVector<int64_t>> shapes;
  for (Value operand : operands) {
    auto shape = GetStaticOperandShape(location, operand);
    if (failed(shape)) return failure();
    shapes.push_back(*shape);
  }
  // No operation exists yet during inference, so the mode is read from the attribute dictionary,
  // which may be null.
  auto mode = llvm::dyn_cast_or_null<IntegerAttr>(
      attributes ? attributes.get("mode") : Attribute());
  if (!mode) return FailInference(location, "'mode' attribute doesn't exist");
  llvm::SmallVector<llvm::ArrayRef<int64_t>> inputs(shapes.begin(),
                                                    shapes.end());
  auto shape =
      ConcatenatedShape(location, inputs, static_cast<int32_t>(mode.getInt()));
  if (failed(shape)) return failure();
  return InferShape(*shape, inferred);
}

// Tries two simplifications in turn: constant inputs are joined into one constant, and otherwise
// inputs without elements are dropped.
OpFoldResult ConcatenationOp::fold(FoldAdaptor adaptor) {
  auto output = llvm::dyn_cast<RankedTensorType>(getType());
  llvm::SmallVector<DenseElementsAttr> constants;
  // An input that is not constant has a null attribute and is skipped, so comparing the counts
  // below tells whether all of them are constant.
  for (Attribute value : adaptor.getInputs())
    if (auto dense = llvm::dyn_cast_or_null<DenseElementsAttr>(value))
      constants.push_back(dense);
  if (output && output.hasStaticShape() && !constants.empty() &&
      constants.size() == getInputs().size()) {
    const auto rank = static_cast<int32_t>(output.getRank());
    // Folding may not end the process over a bad mode, so the range is tested before the axis is
    // normalized.
    if (!IsValidAxis(getMode(), rank)) return {};
    llvm::SmallVector<llvm::ArrayRef<int64_t>> shapes;
    for (DenseElementsAttr constant : constants)
      shapes.push_back(constant.getType().getShape());
    // A verified operation passes; anything else is left unfolded.
    for (llvm::ArrayRef<int64_t> shape : shapes)
      if (static_cast<int32_t>(shape.size()) != rank) return {};
    // No location is passed, so a mismatch yields no error message: not being able to fold is no
    // fault of the program.
    auto inferred = ConcatenatedShape(std::nullopt, shapes, getMode());
    if (failed(inferred) ||
        llvm::ArrayRef<int64_t>(*inferred) != output.getShape())
      return {};
    const int32_t axis = NormalizeAxis(getMode(), rank);
    // outer counts the index combinations before the axis, inner the elements below one step along
    // it. For 2x3 and 2x5 joined along axis 1, outer is 2 and inner is 1.
    int64_t outer = 1, inner = 1;
    for (int32_t i = 0; i < axis; ++i) outer *= output.getDimSize(i);
    for (int32_t i = axis + 1; i < rank; ++i) inner *= output.getDimSize(i);
    llvm::SmallVector<llvm::SmallVector<Attribute>> elements;
    for (DenseElementsAttr constant : constants)
      elements.emplace_back(constant.getValues<Attribute>().begin(),
                            constant.getValues<Attribute>().end());
    llvm::SmallVector<Attribute> joined;
    // Elements are stored with the last dimension varying fastest, so the result takes one block
    // from each input in turn, for each outer index. In the example that is 3 then 5 values for
    // row 0, and the same for row 1.
    for (int64_t o = 0; o < outer; ++o)
      for (auto [constant, values] : llvm::zip(constants, elements)) {
        // The block length differs between inputs, as it depends on each one's own size along the
        // axis.
        const int64_t n = constant.getType().getDimSize(axis) * inner;
        joined.append(values.begin() + o * n, values.begin() + (o + 1) * n);
      }
    return DenseElementsAttr::get(
        RankedTensorType::get(output.getShape(),
                              constants.front().getElementType()),
        joined);
  }
  llvm::SmallVector<Value> kept;
  for (Value input : getInputs())
    if (!IsEmptyStatic(input)) kept.push_back(input);
  // Nothing dropped, or nothing left to keep.
  if (kept.size() == getInputs().size() || kept.empty()) return {};
  // The remaining input may stand for the result only if the types are identical; a static input
  // cannot replace a result declared with a dynamic size.
  if (kept.size() == 1)
    return kept.front().getType() == getType() ? kept.front() : OpFoldResult();
  // Folders may not create operations: the empty inputs go in place.
  (*this)->setOperands(kept);
  // Returning the operation's own result tells MLIR that it was updated in place, not replaced.
  return getResult();
}

LogicalResult ReverseOp::inferReturnTypeComponents(
    MLIRContext*, std::optional<Location> location, ValueShapeRange operands,
    DictionaryAttr, OpaqueProperties, RegionRange,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
  return InferTypeFromOperand(0, location, operands, inferred);
}

LogicalResult GatherOp::inferReturnTypeComponents(
    MLIRContext*, std::optional<Location> location, ValueShapeRange operands,
    DictionaryAttr attributes, OpaqueProperties, RegionRange,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
  // Guards the two operand reads below.
  if (operands.size() < 2)
    return FailInference(location, "expected two operands");
  // Both operands need static shapes, since the result is assembled from the sizes of each.
  auto params = GetStaticOperandShape(location, operands[0]);
  if (failed(params)) return failure();
  auto indices = GetStaticOperandShape(location, operands[1]);
  if (failed(indices)) return failure();
  auto axis_attr = llvm::dyn_cast_or_null<IntegerAttr>(
      attributes ? attributes.get("axis") : Attribute());
  if (!axis_attr)
    return FailInference(location, "'axis' attribute doesn't exist");
  const int64_t axis = axis_attr.getValue().getSExtValue();
  if (axis < 0 || axis >= static_cast<int64_t>(params->size()))
    return InferShape(*params, inferred);
  // The indices' shape takes the place of the axis dimension: params 5x6x7 with indices 2x3 and
  // axis 1 give 5x2x3x7. A scalar index adds nothing, so the dimension disappears and 5x7 remains.
  llvm::SmallVector<int64_t> shape(params->begin(), params->begin() + axis);
  shape.append(indices->begin(), indices->end());
  shape.append(params->begin() + axis + 1, params->end());
  return InferShape(shape, inferred);
}

bool GatherOp::HasSupportCheck() { return true; }

// Makes the single-index rewrite above available to the canonicalizer; gathers by several indices
// do not match it and stay as they are.
void GatherOp::getCanonicalizationPatterns(RewritePatternSet& patterns,
                                           MLIRContext* context) {
  patterns.add<ConvertGatherToDynamicSlice>(context);
}

}  // namespace mlir::veltran_layer
