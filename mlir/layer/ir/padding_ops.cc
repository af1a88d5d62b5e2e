/*
 * Infers, builds, verifies and folds zero padding, and verifies the run-based shape of internal
 * padding. PaddedShape holds the whole zero padding rule; the builder and the inference hook both
 * call it, so they accept the same attributes and report the same errors. The builder adds one
 * message of its own and leaves the op without a result type when the rule fails.
 */
#include "mlir/layer/ir/padding_ops.h"

#include "mlir/layer/ir/inferred_shapes.h"

#define GET_OP_CLASSES
#include "mlir/layer/ir/padding_ops.cc.inc"

namespace mlir::veltran_layer {
namespace {

// Gives nullopt for a null dictionary, an absent name or an attribute that is not an integer, so
// callers report all three as not found. Wider integers are cut to their low 32 bits.
std::optional<int32_t> ReadI32(DictionaryAttr attributes,
                               llvm::StringRef name) {
  auto value = llvm::dyn_cast_or_null<IntegerAttr>(
      attributes ? attributes.get(name) : Attribute());
  if (!value) return std::nullopt;
  return static_cast<int32_t>(value.getValue().getSExtValue());
}

// The zero padding's output shape from its input and attributes.
FailureOr<llvm::SmallVector<int64_t>> PaddedShape(
    std::optional<Location> location, Value input, DictionaryAttr attributes) {
  auto shape = GetStaticOperandShape(location, input);
  if (failed(shape)) return failure();
  std::optional<int32_t> pre = ReadI32(attributes, "pre_padding");
  if (!pre) return FailInference(location, "'pre_padding' attribute not found");
  std::optional<int32_t> post = ReadI32(attributes, "post_padding");
  if (!post)
    return FailInference(location, "'post_padding' attribute not found");
  std::optional<int32_t> dimension = ReadI32(attributes, "dimension");
  if (!dimension)
    return FailInference(location, "'dimension' attribute not found");
  // In 64 bits: two paddings near the 32-bit limit must not wrap.
  const int64_t total = static_cast<int64_t>(*pre) + *post;
  // All three attributes have been read by now, so a missing one is an error even without padding.
  // A total of 0 returns before the dimension's range is tested.
  if (total == 0) return shape;
  const auto rank = static_cast<int64_t>(shape->size());
  int64_t axis = *dimension;
  if (axis < -rank || axis > rank - 1)
    return FailInference(location, "invalid 'dimension' attribute");
  // For [1, 4, 4, 3] with dimension -1, pre 1 and post 2, the axis becomes 3 and the size 3 + 3 =
  // 6.
  if (axis < 0) axis += rank;
  const int64_t size = (*shape)[axis] + total;
  // Negative amounts shrink the dimension and are accepted down to size 0: a size of 4 with a
  // total of -4 gives 0, with -5 it fails.
  if (size < 0) return FailInference(location, "invalid padding amounts");
  (*shape)[axis] = size;
  return shape;
}

}  // namespace

llvm::StringRef ZeroPaddingOp::GetAxisAttributeName() { return "dimension"; }
unsigned ZeroPaddingOp::GetAxisOperandIndex() { return 0; }

void ZeroPaddingOp::build(OpBuilder& builder, OperationState& state,
                          Value input, Attribute dimension,
                          Attribute pre_padding, Attribute post_padding) {
  state.addOperands(input);
  state.addAttribute("dimension", dimension);
  state.addAttribute("pre_padding", pre_padding);
  state.addAttribute("post_padding", post_padding);
  // The attributes must already be in the state, because PaddedShape reads them back from its
  // dictionary.
  auto shape =
      PaddedShape(state.location, input,
                  state.attributes.getDictionary(builder.getContext()));
  if (failed(shape)) {
    // No result type: the operation then fails its one-result check.
    mlir::emitError(state.location, "Shape inference for ZeroPadding failed.");
    return;
  }
  state.addTypes(RankedTensorType::get(
      *shape, llvm::cast<ShapedType>(input.getType()).getElementType()));
}

LogicalResult ZeroPaddingOp::verify() {
  return VerifyInferredResultShapes(*this);
}

LogicalResult ZeroPaddingOp::inferReturnTypeComponents(
    MLIRContext*, std::optional<Location> location, ValueShapeRange operands,
    DictionaryAttr attributes, OpaqueProperties, RegionRange,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
  if (operands.empty()) return FailInference(location, "expected an input");
  auto shape = PaddedShape(location, operands[0], attributes);
  if (failed(shape)) return failure();
  return InferShape(*shape, inferred);
}

// Whole types are compared, so a differing element type keeps the op as well as a differing shape.
// An empty result means no fold.
OpFoldResult ZeroPaddingOp::fold(FoldAdaptor) {
  if (getType() == getInput().getType()) return getInput();
  return {};
}

LogicalResult InternalPaddingOp::verify() {
  auto output = llvm::cast<ShapedType>(getType());
  ArrayAttr shape = getOutputShape();
  // The equal count is what makes every axis in the loop a valid dimension of the output.
  if (static_cast<int64_t>(shape.size()) != output.getRank())
    return emitOpError("output_shape must has same length as output rank");
  for (auto [axis, entry] : llvm::enumerate(shape)) {
    auto pattern = llvm::cast<InternalPaddingPatternAttr>(entry);
    int64_t length = 0;
    for (Attribute segment : pattern.pattern()) {
      auto run = llvm::cast<ArrayAttr>(segment);
      // Entries 1 and 2 of a run are its first and last index, both inclusive, hence the + 1. Runs
      // [0, 3] and [5, 5] add 4 and 1, and a repeat of 2 makes the axis 10 long.
      length += llvm::cast<IntegerAttr>(run[2]).getValue().getSExtValue() -
                llvm::cast<IntegerAttr>(run[1]).getValue().getSExtValue() + 1;
    }
    length *= pattern.pattern_repeat().getInt();
    if (length != output.getDimSize(axis))
      return emitOpError("for axis ")
             << axis << " output_shape length (=" << length
             << ") mismatched with output type length (="
             << output.getDimSize(axis) << ") ";
  }
  return success();
}

}  // namespace mlir::veltran_layer
