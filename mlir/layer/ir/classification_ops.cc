/*
 * Verifies the classification and random number operations and infers result shapes for two of
 * them. Inference copies the shape of one chosen operand: the input for the classifier, the random
 * numbers for the multinomial. The verifiers check what the types already tell and accept what
 * stays unknown until run time, such as a requested shape that is not a constant.
 */
#include "mlir/layer/ir/classification_ops.h"

#include "mlir/layer/ir/constant_ops.h"
#include "mlir/layer/ir/inferred_shapes.h"

#define GET_OP_CLASSES
#include "mlir/layer/ir/classification_ops.cc.inc"

namespace mlir::veltran_layer {
namespace {

// The shape without its leading dimensions of size 1.
llvm::ArrayRef<int64_t> DropLeadingOnes(llvm::ArrayRef<int64_t> shape) {
  while (!shape.empty() && shape.front() == 1) shape = shape.drop_front();
  // 1x1x4 becomes 4, while 1x1 becomes empty, so callers must test for empty before they take the
  // last dimension off.
  return shape;
}

}  // namespace

LogicalResult ClassifierOp::inferReturnTypeComponents(
    MLIRContext*, std::optional<Location> location, ValueShapeRange operands,
    DictionaryAttr, OpaqueProperties, RegionRange,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
  return InferTypeFromOperand(0, location, operands, inferred);
}

LogicalResult MultinomialOp::verify() {
  auto random = llvm::cast<ShapedType>(getRandomNumber().getType());
  auto output = llvm::cast<ShapedType>(getOutput().getType());
  // An unranked side is compatible with any shape.
  if (random.hasRank() && output.hasRank() &&
      failed(verifyCompatibleShape(random.getShape(), output.getShape())))
    return emitOpError(
        "failed to verify that random_number and output have compatible "
        "shapes");
  auto input = llvm::cast<ShapedType>(getInput().getType());
  if (!input.hasStaticShape() || !random.hasStaticShape()) return success();
  // The rank is tested first because a scalar has no last dimension to read. The largest class
  // count accepted is 32767.
  if (input.getRank() == 0 || input.getShape().back() >= 32768)
    return emitOpError(
        "num_classes exceeds what can be represented by `kUFixedInt16`");
  // Leading ones are dropped so that shapes of different rank can match: 1x4x1000 and 4x1 become
  // 4x1000 and 4x1, both with batch 4.
  llvm::ArrayRef<int64_t> scores = DropLeadingOnes(input.getShape());
  llvm::ArrayRef<int64_t> draws = DropLeadingOnes(random.getShape());
  if (scores.empty() || draws.empty()) return success();
  // With one dimension left on each side there is no batch to compare, as for 1x1000 and 1x7.
  // 1x1000 against 4x1 is refused, since one dimension stands against two.
  bool same_batch =
      scores.size() == draws.size() &&
      (scores.size() == 1 || scores.drop_back() == draws.drop_back());
  if (!same_batch)
    return emitOpError(
               "expect 'input' and 'random_number' have the same batch "
               "dimension, but got ")
           << getInput().getType() << " and " << getRandomNumber().getType();
  return success();
}

LogicalResult MultinomialOp::inferReturnTypeComponents(
    MLIRContext*, std::optional<Location> location, ValueShapeRange operands,
    DictionaryAttr, OpaqueProperties, RegionRange,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
  // Operand 1 holds the random numbers; the result has one entry for each of them, whatever the
  // number of classes.
  return InferTypeFromOperand(1, location, operands, inferred);
}

bool MultinomialOp::KeepsFloatOperand() { return true; }

LogicalResult TopKOp::verify() {
  auto input = llvm::cast<ShapedType>(getInput().getType()).getShape();
  auto output = llvm::cast<ShapedType>(getOutput().getType()).getShape();
  // The first and last dimensions are exempt: for 2x1x1x10 the loop looks at 1 and 2. Writing i +
  // 1 < size() instead of size() - 1 avoids an unsigned wrap on an empty shape.
  for (size_t i = 1; i + 1 < input.size(); ++i)
    if (input[i] != 1)
      return emitOpError("size of x or y dimension for input should be 1");
  if (input.empty() || input.back() >= 65536)
    return emitOpError("input z dim exceeds uint16 maximum limit");
  if (output.empty() || output.back() != getZOutDim())
    return emitOpError("output z dim doesn't match z_out_dim");
  return success();
}

LogicalResult UniformRandomNumberGenerationOp::verify() {
  auto key = llvm::cast<ShapedType>(getKey().getType());
  if (!key.hasStaticShape() || key.getNumElements() != 4)
    return emitOpError("key should have 4 elements.");
  // Only a shape given by a constant can be compared here; any other is accepted.
  auto constant = getShape().getDefiningOp<GenericConstantOp>();
  if (!constant) return success();
  auto values = llvm::dyn_cast<DenseIntElementsAttr>(constant.getValue());
  if (!values) return success();
  llvm::SmallVector<int64_t> requested;
  for (const llvm::APInt& size : values)
    requested.push_back(static_cast<int32_t>(size.getSExtValue()));
  auto output = llvm::cast<ShapedType>(getOutput().getType());
  if (!output.hasRank()) return success();
  // The lengths must agree before the loop below, because zip stops at the shorter list and would
  // ignore extra dimensions.
  if (requested.size() != static_cast<size_t>(output.getRank()))
    return emitOpError("has incompatible output shape.");
  // A requested -1 matches any size: {2, -1} fits a 2x3 result, {2, 4} does not.
  for (auto [want, have] : llvm::zip(requested, output.getShape()))
    if (want != have && want != -1 && !ShapedType::isDynamic(have))
      return emitOpError("has incompatible output shape.");
  return success();
}

bool UniformRandomNumberGenerationOp::HasSupportCheck() { return true; }

}  // namespace mlir::veltran_layer
