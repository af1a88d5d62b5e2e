/*
 * Verifies the 2-D and depthwise convolutions and infers their output shapes. Both inference hooks
 * go through one helper, which reads the static input shape, takes z_out and the kernel from the
 * parameter and hands them to the windowed-shape computation. The verifiers end by comparing the
 * declared result with that inference; the depthwise one first checks the parameter's layout.
 */
#include "mlir/layer/ir/convolution_ops.h"

#include "mlir/layer/ir/inferred_shapes.h"
#include "mlir/layer/ir/windowed_shape.h"

#define GET_OP_CLASSES
#include "mlir/layer/ir/convolution_ops.cc.inc"

namespace mlir::veltran_layer {
namespace {

// The shared inference of the 2-D and depthwise convolutions: the window
// of the parameter's kernel over the input, z the parameter's z_out.
LogicalResult InferConvolutionShape(
    std::optional<Location> location, ValueShapeRange operands,
    DictionaryAttr attributes,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
  // Guards the indexing of operands 0 and 1 below; a bias operand is not needed for the shape.
  if (operands.size() < 2)
    return FailInference(location, "expected input and parameter operands");
  auto input = GetStaticOperandShape(location, operands[0]);
  if (failed(input)) return failure();
  auto dims = GetConvolutionParameterDims(location, operands[1]);
  if (failed(dims)) return failure();
  // The parameter stores y before x, while the call below takes kernel_x before kernel_y. Mixing
  // them up would go unnoticed with square kernels.
  auto [z_out, kernel_y, kernel_x] = *dims;
  auto output = InferWindowedOpShape(location, *input, z_out, kernel_x,
                                     kernel_y, attributes);
  if (failed(output)) return failure();
  return InferShape(*output, inferred);
}

}  // namespace

FailureOr<std::array<int64_t, 3>> GetConvolutionParameterDims(
    std::optional<Location> location, Value parameter) {
  auto shape = GetStaticOperandShape(location, parameter);
  if (failed(shape)) return failure();
  if (shape->size() != 4) {
    // Without a location the failure is silent, so callers can probe a parameter without emitting
    // a diagnostic.
    if (location)
      emitError(*location, "parameter should be a 4-D tensor:")
          << parameter.getType();
    return failure();
  }
  return std::array<int64_t, 3>{(*shape)[0], (*shape)[1], (*shape)[2]};
}

LogicalResult ConvolutionOp::verify() {
  return VerifyInferredResultShapes(*this);
}

LogicalResult ConvolutionOp::inferReturnTypeComponents(
    MLIRContext*, std::optional<Location> location, ValueShapeRange operands,
    DictionaryAttr attributes, OpaqueProperties, RegionRange,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
  return InferConvolutionShape(location, operands, attributes, inferred);
}

LogicalResult DepthwiseConvolutionOp::verify() {
  auto parameter = llvm::cast<ShapedType>(getParameter().getType());
  // Static shape comes before rank: an unranked type is not static and is refused here, so getRank
  // and getDimSize below have a rank to work on.
  if (!parameter.hasStaticShape())
    return emitOpError("'parameter' does not have a static shape");
  if (parameter.getRank() != 4)
    return emitOpError("'parameter' does not have a 4-D shape");
  bool in_format = parameter.getDimSize(3) == 1;
  auto input = llvm::cast<ShapedType>(getInput().getType());
  // The z_out test needs the input's depth and is skipped for a dynamic input; the trailing 1 is
  // required either way.
  if (in_format && input.hasStaticShape()) {
    // The multiplier is unsigned; the product needs 64 bits.
    int64_t depth = input.getDimSize(input.getRank() - 1) *
                    static_cast<int64_t>(getDepthMultiplier());
    // With an input of 1x5x5x8 and a multiplier of 2, dimension 0 must be 8 * 2 = 16, so 16x3x3x1
    // fits and 8x3x3x1 does not.
    in_format = parameter.getDimSize(0) == depth;
  }
  if (!in_format)
    return emitOpError("'parameter' type ")
           << getParameter().getType()
           << " is not in [z_out, kernel_y, kernel_x, 1] format";
  return VerifyInferredResultShapes(*this);
}

LogicalResult DepthwiseConvolutionOp::inferReturnTypeComponents(
    MLIRContext*, std::optional<Location> location, ValueShapeRange operands,
    DictionaryAttr attributes, OpaqueProperties, RegionRange,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
  return InferConvolutionShape(location, operands, attributes, inferred);
}

}  // namespace mlir::veltran_layer
