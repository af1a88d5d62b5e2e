/*
 * Supplies the hand-written parts of the image transform ops: a fold that drops an interpolation
 * which changes nothing, the support-check flags, and verifiers that tie the operand and result
 * shapes together.
 */
#include "mlir/layer/ir/image_transform_ops.h"

#define GET_OP_CLASSES
#include "mlir/layer/ir/image_transform_ops.cc.inc"

namespace mlir::veltran_layer {
namespace {

LogicalResult ImproperShapes(Operation* op) {
  return op->emitOpError("doesn't have a proper tensor shapes.");
}

}  // namespace

// Types are compared whole, so an equal shape with another element type does not fold; the empty
// result tells MLIR that the op stays.
OpFoldResult ImageInterpolationOp::fold(FoldAdaptor) {
  if (getInput().getType() == getType()) return getInput();
  return {};
}

bool TransformLandmarksOp::HasSupportCheck() { return true; }
bool TransformTensorBilinearOp::HasSupportCheck() { return true; }

// Landmarks have 2 or 3 coordinates in the last dimension and share the batch size with the 3x3
// matrices, so 1x468x3 with 1x3x3 passes.
LogicalResult TransformLandmarksOp::verify() {
  auto input = llvm::cast<ShapedType>(getInput().getType());
  auto matrix = llvm::cast<ShapedType>(getMatrix().getType());
  // The rank tests come first because the getDimSize calls after them index up to dimension 2.
  if (input.getRank() != 3 || matrix.getRank() != 3 ||
      input.getDimSize(0) != matrix.getDimSize(0) ||
      matrix.getDimSize(1) != 3 || matrix.getDimSize(2) != 3 ||
      (input.getDimSize(2) != 2 && input.getDimSize(2) != 3))
    return ImproperShapes(*this);
  return success();
}

LogicalResult TransformTensorBilinearOp::verify() {
  auto input = llvm::cast<ShapedType>(getInput().getType());
  auto matrix = llvm::cast<ShapedType>(getMatrix().getType());
  auto output = llvm::cast<ShapedType>(getOutput().getType());
  // Batch and channels must carry over from input to output, while height and width come from the
  // op's attributes rather than from the input.
  if (input.getRank() != 4 || matrix.getRank() != 3 || output.getRank() != 4 ||
      input.getDimSize(0) != matrix.getDimSize(0) ||
      input.getDimSize(0) != output.getDimSize(0) ||
      input.getDimSize(3) != output.getDimSize(3) ||
      matrix.getDimSize(1) != 3 || matrix.getDimSize(2) != 3 ||
      output.getDimSize(1) != static_cast<int64_t>(getOutputHeight()) ||
      output.getDimSize(2) != static_cast<int64_t>(getOutputWidth()))
    return ImproperShapes(*this);
  return success();
}

}  // namespace mlir::veltran_layer
