/*
 * Verifies pooling and infers its output shape. The inference validates the input and both kernel
 * sizes, then leaves strides, padding mode and the windowed extents to InferWindowedOpShape; the
 * verifier adds an element type rule and compares the declared result with the inferred one.
 */
#include "mlir/layer/ir/pooling_ops.h"

#include "mlir/layer/ir/inferred_shapes.h"
#include "mlir/layer/ir/windowed_shape.h"

#define GET_OP_CLASSES
#include "mlir/layer/ir/pooling_ops.cc.inc"

namespace mlir::veltran_layer {

LogicalResult PoolingOp::verify() {
  Type input = GetElementTypeOrSelf(getInput().getType());
  Type output = GetElementTypeOrSelf(getOutput().getType());
  // Limited to floating point maximum pooling: integer or quantized inputs may differ from the
  // output type, as may other pool kinds.
  if (getPool() == "MAX" && input != output && llvm::isa<FloatType>(input))
    return emitOpError("floating point input element type ")
           << input << " does not match output element type " << output;
  return VerifyInferredResultShapes(*this);
}

LogicalResult PoolingOp::inferReturnTypeComponents(
    MLIRContext*, std::optional<Location> location, ValueShapeRange operands,
    DictionaryAttr attributes, OpaqueProperties, RegionRange,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
  if (operands.empty())
    return FailInference(location, "expected an input operand");
  auto input = GetStaticOperandShape(location, operands[0]);
  if (failed(input)) return failure();
  // Rejects rank 0 here because input->back() below needs at least one dimension.
  if (input->empty())
    return FailInference(location, "input should be a 3-D or 4-D tensor: ");
  // A missing attribute, a non-integer one and a size below 1 share one message.
  auto kernel = [&](llvm::StringRef name) -> FailureOr<int64_t> {
    auto size = llvm::dyn_cast_or_null<IntegerAttr>(
        attributes ? attributes.get(name) : Attribute());
    if (!size || size.getValue().getSExtValue() < 1)
      return FailInference(location, "'" + name + "' is not a positive size");
    return size.getValue().getSExtValue();
  };
  FailureOr<int64_t> kernel_y = kernel("kernel_y_dim");
  if (failed(kernel_y)) return failure();
  FailureOr<int64_t> kernel_x = kernel("kernel_x_dim");
  if (failed(kernel_x)) return failure();
  // The last input dimension is passed on as the output's channel count. The kernel sizes go in x
  // first, then y, and as both are plain integers the compiler would not notice a swap.
  auto output = InferWindowedOpShape(location, *input, input->back(), *kernel_x,
                                     *kernel_y, attributes);
  if (failed(output)) return failure();
  return InferShape(*output, inferred);
}

}  // namespace mlir::veltran_layer
