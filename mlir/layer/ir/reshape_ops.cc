/*
 * Computes result shapes for the reshape family and uses them for building, verifying and
 * inferring types. Three free functions hold the shape rules. The two with an axes attribute share
 * a signature, so one set of helpers can take either as a function pointer and serve the builder,
 * the verifier and the inference of both operations. The dynamic reshape instead reads its target
 * shape from a constant operand. The rules report through an optional location and signal failure
 * by their result.
 */
#include "mlir/layer/ir/reshape_ops.h"

#include <set>

#include "mlir/layer/ir/constant_ops.h"
#include "mlir/layer/ir/inferred_shapes.h"

#define GET_OP_CLASSES
#include "mlir/layer/ir/reshape_ops.cc.inc"

namespace mlir::veltran_layer {
namespace {

constexpr char kOutOfRange[] = "Dimension is out of range.";

// A null attribute or one of another kind gives an empty list, the same as an attribute without
// entries. Callers that need to tell these apart have to test the attribute first.
llvm::SmallVector<int32_t> AxisValues(Attribute attr) {
  llvm::SmallVector<int32_t> values;
  if (auto axes = llvm::dyn_cast_or_null<DenseIntElementsAttr>(attr))
    for (const llvm::APInt& value : axes)
      values.push_back(static_cast<int32_t>(value.getSExtValue()));
  return values;
}

using ShapeRule = LogicalResult (*)(std::optional<Location>,
                                    llvm::ArrayRef<int64_t>,
                                    llvm::ArrayRef<int32_t>,
                                    llvm::SmallVectorImpl<int64_t>&);

// The inference of the two pseudo forms with an axes attribute.
LogicalResult InferWithRule(ShapeRule rule, llvm::StringRef attribute,
                            std::optional<Location> location,
                            ValueShapeRange operands, DictionaryAttr attrs,
                            llvm::SmallVectorImpl<ShapedTypeComponents>& out) {
  if (operands.empty()) return FailInference(location, "expected an input");
  auto input = GetStaticOperandShape(location, operands[0]);
  if (failed(input)) return failure();
  // The kind of attribute is tested before AxisValues because an empty list has a meaning of its
  // own: for squeeze, a missing attribute would otherwise read as a request to drop every
  // dimension of size 1.
  Attribute axes = attrs ? attrs.get(attribute) : Attribute();
  if (!llvm::isa_and_nonnull<DenseIntElementsAttr>(axes))
    return FailInference(location, "'" + attribute + "' is missing");
  llvm::SmallVector<int64_t> shape;
  if (failed(rule(location, *input, AxisValues(axes), shape))) return failure();
  return InferShape(shape, out);
}

// With both shapes static, the rule must give the declared result.
LogicalResult VerifyWithRule(Operation* op, ShapeRule rule, Attribute axes) {
  auto input = llvm::cast<ShapedType>(op->getOperand(0).getType());
  auto output = llvm::cast<ShapedType>(op->getResult(0).getType());
  if (!input.hasStaticShape() || !output.hasStaticShape()) return success();
  llvm::SmallVector<int64_t> shape;
  // The rule reports its own failure at the operation's location, so no second error is added
  // here.
  if (failed(rule(op->getLoc(), input.getShape(), AxisValues(axes), shape)))
    return failure();
  if (llvm::ArrayRef<int64_t>(shape) != output.getShape())
    return op->emitOpError(
        "inferred output shape doesn't match op's output "
        "shape.");
  return success();
}

// The builders' result type: ranked when the rule gives a shape.
Type InferredType(Location location, Value input, ShapeRule rule,
                  Attribute axes) {
  auto type = llvm::cast<ShapedType>(input.getType());
  llvm::SmallVector<int64_t> shape;
  // Dynamic sizes are passed on to the rule; an unranked input skips it and produces no message.
  // If the rule fails, its error is reported at the given location and the result type falls back
  // to unranked.
  if (type.hasRank() &&
      succeeded(rule(location, type.getShape(), AxisValues(axes), shape)))
    return RankedTensorType::get(shape, type.getElementType());
  return UnrankedTensorType::get(type.getElementType());
}

}  // namespace

LogicalResult InferDynamicReshapeShape(std::optional<Location> location,
                                       int64_t total_elements,
                                       llvm::SmallVectorImpl<int64_t>& dims) {
  // Index of the -1 entry, kept out of the product so that the product covers the known dimensions
  // alone.
  std::optional<size_t> unknown;
  int64_t product = 1;
  for (size_t i = 0; i < dims.size(); ++i) {
    if (dims[i] == -1) {
      if (unknown)
        return FailInference(location,
                             "Dynamic shape dims are more than two, cannot "
                             "infer the shape.");
      unknown = i;
    } else if (dims[i] < -1) {
      return FailInference(
          location,
          "Target dimension " + llvm::Twine(dims[i]) + " is below -1.");
    } else {
      product *= dims[i];
    }
  }
  if (unknown) {
    // Guards the division below: with a known dimension of 0, any size would fit the unknown one.
    if (product == 0)
      return FailInference(location,
                           "Cannot infer a -1 dimension beside a dimension of "
                           "size 0.");
    // For 24 elements and {2, -1, 3} the known product is 6, so the entry becomes 4. This is the
    // sole write to dims and comes after all checks, so a failure leaves dims unchanged. Without a
    // -1 the element count is not consulted.
    dims[*unknown] = total_elements / product;
  }
  return success();
}

LogicalResult InferExpandDimsShape(std::optional<Location> location,
                                   llvm::ArrayRef<int64_t> input,
                                   llvm::ArrayRef<int32_t> dims,
                                   llvm::SmallVectorImpl<int64_t>& output) {
  const int64_t rank = static_cast<int64_t>(input.size());
  std::set<int64_t> positions;
  for (int32_t d : dims) {
    // There are rank + 1 places to insert at, one more than there are dimensions, so for rank 2
    // the range is -3 to 2.
    if (d < -(rank + 1) || d > rank)
      return FailInference(location, kOutOfRange);
    // A repeated position would consume more input dimensions than exist.
    if (!positions.insert((d + rank + 1) % (rank + 1)).second)
      return FailInference(location, "Dimension is repeated.");
  }
  // The output is cleared before the input is read, so the two must not share storage.
  output.clear();
  size_t next = 0;
  // Positions refer to the output. For {2, 3} with positions 0 and 2, j = 0 gives 1, j = 1 gives
  // 2, j = 2 gives 1 and j = 3 gives 3. Since the positions are distinct and in range, next
  // advances exactly rank times.
  for (int64_t j = 0; j < rank + static_cast<int64_t>(dims.size()); ++j)
    output.push_back(positions.count(j) ? 1 : input[next++]);
  return success();
}

LogicalResult InferSqueezeShape(std::optional<Location> location,
                                llvm::ArrayRef<int64_t> input,
                                llvm::ArrayRef<int32_t> squeeze_dims,
                                llvm::SmallVectorImpl<int64_t>& output) {
  // Cleared ahead of the checks, so a failure leaves the output empty. The input must not be a
  // view of it.
  output.clear();
  if (squeeze_dims.empty()) {
    // A dynamic size is not equal to 1 and is therefore kept.
    for (int64_t size : input)
      if (size != 1) output.push_back(size);
    return success();
  }
  const int64_t rank = static_cast<int64_t>(input.size());
  std::set<int64_t> removed;
  for (int32_t d : squeeze_dims) {
    // At rank 0 this refuses every entry, which also keeps the modulo below from dividing by zero.
    if (d >= rank || d < -rank) return FailInference(location, kOutOfRange);
    int64_t position = (rank + d) % rank;
    if (input[position] != 1)
      return FailInference(location, "Dimension is not one in squeezed dim.");
    // The set lets a dimension be named twice: at rank 4, 0 and -4 both mean position 0, and it is
    // dropped once.
    removed.insert(position);
  }
  for (int64_t i = 0; i < rank; ++i)
    if (!removed.count(i)) output.push_back(input[i]);
  return success();
}

LogicalResult ReshapeOp::verify() {
  auto input = llvm::cast<ShapedType>(getInput().getType());
  auto output = llvm::cast<ShapedType>(getType());
  // Element counts exist for static shapes only, so a dynamic side passes unchecked.
  if (input.hasStaticShape() && output.hasStaticShape() &&
      input.getNumElements() != output.getNumElements())
    return emitOpError("input and output has different number of elements");
  return success();
}

OpFoldResult ReshapeOp::fold(FoldAdaptor adaptor) {
  // Needs no constant, so it comes before the constant is looked at.
  if (getType() == getInput().getType()) return getInput();
  auto value = llvm::dyn_cast_or_null<DenseElementsAttr>(adaptor.getInput());
  auto result = llvm::cast<ShapedType>(getType());
  if (!value || !result.hasStaticShape() ||
      result.getNumElements() != value.getNumElements())
    return {};
  // The new type takes the constant's own element type, because reshape changes the shape of the
  // data and cannot change its elements.
  return value.reshape(
      RankedTensorType::get(result.getShape(), value.getElementType()));
}

// Sets no condition of its own, which is why a reshape in a loop's body does not make
// WhileOp::CheckSupported fail.
bool ReshapeOp::CheckSupported() { return true; }

LogicalResult PseudoDynamicReshapeOp::inferReturnTypeComponents(
    MLIRContext*, std::optional<Location> location, ValueShapeRange operands,
    DictionaryAttr, OpaqueProperties, RegionRange,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
  if (operands.size() < 2) return failure();
  // A target shape that is not a generic constant fails without a message, since the shape is
  // simply not known yet.
  auto constant = operands[1].getDefiningOp<GenericConstantOp>();
  if (!constant) return failure();
  auto values = llvm::dyn_cast<DenseIntElementsAttr>(constant.getValue());
  if (!values) return failure();
  llvm::SmallVector<int64_t> dims;
  for (const llvm::APInt& value : values)
    dims.push_back(static_cast<int32_t>(value.getSExtValue()));
  // Tested ahead of the input's shape, so this error is reported even when reading that shape
  // would fail.
  if (llvm::count(dims, -1) >= 2)
    return FailInference(location,
                         "Dynamic shape dims are more than two, cannot infer "
                         "the shape.");
  auto input = GetStaticOperandShape(location, operands[0]);
  if (failed(input)) return failure();
  // A rank 0 input leaves the total at 1, its one element.
  int64_t total = 1;
  for (int64_t size : *input) total *= size;
  if (failed(InferDynamicReshapeShape(location, total, dims))) return failure();
  return InferShape(dims, inferred);
}

void PseudoExpandDimsOp::build(OpBuilder&, OperationState& state, Value input,
                               Attribute axes) {
  state.addOperands(input);
  // The name has to match the one inferReturnTypeComponents looks up, or inference would report
  // the attribute as missing.
  state.addAttribute("dims", axes);
  state.addTypes(
      InferredType(state.location, input, InferExpandDimsShape, axes));
}

LogicalResult PseudoExpandDimsOp::verify() {
  // The same rule serves the builder and this check, so a type that the builder inferred passes
  // here.
  return VerifyWithRule(*this, InferExpandDimsShape, getDimsAttr());
}

LogicalResult PseudoExpandDimsOp::inferReturnTypeComponents(
    MLIRContext*, std::optional<Location> location, ValueShapeRange operands,
    DictionaryAttr attributes, OpaqueProperties, RegionRange,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
  return InferWithRule(InferExpandDimsShape, "dims", location, operands,
                       attributes, inferred);
}

void PseudoSqueezeOp::build(OpBuilder&, OperationState& state, Value input,
                            Attribute axes) {
  state.addOperands(input);
  state.addAttribute("squeeze_dims", axes);
  // With an empty axes attribute the result loses every dimension of size 1.
  state.addTypes(InferredType(state.location, input, InferSqueezeShape, axes));
}

LogicalResult PseudoSqueezeOp::verify() {
  return VerifyWithRule(*this, InferSqueezeShape, getSqueezeDimsAttr());
}

LogicalResult PseudoSqueezeOp::inferReturnTypeComponents(
    MLIRContext*, std::optional<Location> location, ValueShapeRange operands,
    DictionaryAttr attributes, OpaqueProperties, RegionRange,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
  return InferWithRule(InferSqueezeShape, "squeeze_dims", location, operands,
                       attributes, inferred);
}

}  // namespace mlir::veltran_layer
