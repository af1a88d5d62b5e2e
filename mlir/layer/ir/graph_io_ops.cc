/*
 * Verifies and infers shapes for the ops where values enter and leave the graph, including their
 * sharded forms. Plain input, output, copy and identity ops take their result type from operand 0,
 * while shard ops overwrite spatial dimensions with sizes read from attributes. Ops that carry a
 * host data type share VerifyHostDataType, which compares it with the accelerator-side value.
 * GetEntryFunctionInputName stands apart and maps an op's operand to a name listed on the
 * enclosing function.
 */
#include "mlir/layer/ir/graph_io_ops.h"

#include "mlir/Interfaces/FunctionInterfaces.h"
#include "mlir/layer/ir/inferred_shapes.h"

#define GET_OP_CLASSES
#include "mlir/layer/ir/graph_io_ops.cc.inc"

namespace mlir::OpTrait::veltran_layer::impl {

// Counts elements and ignores shape: 2x3 and 6 agree because both hold 6. Values that are not
// shaped, or whose shape is not static, pass unchecked.
LogicalResult VerifySameOperandAndResultElementCount(Operation* op) {
  if (op->getNumOperands() != 1 || op->getNumResults() != 1)
    return op->emitOpError("op has more than one input or output");
  auto input = llvm::dyn_cast<ShapedType>(op->getOperand(0).getType());
  auto output = llvm::dyn_cast<ShapedType>(op->getResult(0).getType());
  if (input && output && input.hasStaticShape() && output.hasStaticShape() &&
      input.getNumElements() != output.getNumElements())
    return op->emitOpError("input and output has different number of elements");
  return success();
}

}  // namespace mlir::OpTrait::veltran_layer::impl

namespace mlir::veltran_layer {
namespace {

// The host keeps a signed quantized type of the accelerator side's width.
LogicalResult VerifyHostDataType(Operation* op, std::optional<Type> host,
                                 Value device, const char* not_quantized) {
  // The host type is optional, and without it there is no rule to check, even for a device type
  // that is not quantized.
  if (!host) return success();
  auto host_type = llvm::dyn_cast<quant::QuantizedType>(*host);
  if (!host_type) return op->emitOpError("host_data_type should be quantized");
  // The quantized type sits inside the tensor type, so the element type is what gets examined.
  auto device_type = llvm::dyn_cast<quant::QuantizedType>(
      GetElementTypeOrSelf(device.getType()));
  if (!device_type) return op->emitOpError(not_quantized);
  // Signedness is asked of the host type alone. An unsigned 8-bit device type may pair with a
  // signed 8-bit host type, but not with a signed 16-bit one.
  if (!host_type.isSigned())
    return op->emitOpError("host_data_type should be signed");
  if (host_type.getStorageTypeIntegralWidth() !=
      device_type.getStorageTypeIntegralWidth())
    return op->emitOpError(
        "output type and host_data_type should have same storage bit width");
  return success();
}

// Input ops check their result against the host type and output ops check their operand, hence one
// message for each side.
constexpr char kOutputNotQuantized[] =
    "output type should be quantized if host_data_type is specified";
constexpr char kInputNotQuantized[] =
    "input operand type should be quantized if host_data_type is specified";

// A null dictionary, a missing name and an attribute that is not an integer all give nullopt, so
// the caller chooses what absence means. The value is sign-extended first, so negative ones stay
// negative.
std::optional<int32_t> ReadI32(DictionaryAttr attributes,
                               llvm::StringRef name) {
  auto value = llvm::dyn_cast_or_null<IntegerAttr>(
      attributes ? attributes.get(name) : Attribute());
  if (!value) return std::nullopt;
  return static_cast<int32_t>(value.getValue().getSExtValue());
}

// The shards replace y (rank - 3) and maybe x (rank - 2): rank 3 at least.
FailureOr<llvm::SmallVector<int64_t>> ShardedInput(
    std::optional<Location> location, ValueShapeRange operands) {
  if (operands.empty()) return FailInference(location, "expected an input");
  auto shape = GetStaticOperandShape(location, operands[0]);
  if (failed(shape)) return failure();
  // The callers write to index rank - 3, which would wrap around for a smaller rank.
  if (shape->size() < 3)
    return FailInference(location, "a shard needs an input of rank 3 or 4");
  return shape;
}

}  // namespace

// Returns an empty string after reporting an error. An empty result alone does not prove failure,
// though: with "a,,b" the second argument's name is itself empty.
std::string GetEntryFunctionInputName(Operation* op) {
  auto function = op->getParentOfType<FunctionOpInterface>();
  if (!function) {
    op->emitError(
        "must has valid tf.entry_function attribute in parent "
        "function");
    return "";
  }
  // Empty pieces count: "a,,b" names three arguments.
  llvm::SmallVector<llvm::StringRef> names;
  // If either the dictionary or its "inputs" entry is missing, `names` stays empty and the count
  // check below reports it for a function that has arguments.
  if (auto entry = function->getAttrOfType<DictionaryAttr>("tf.entry_function"))
    if (auto inputs = entry.getAs<StringAttr>("inputs"))
      inputs.getValue().split(names, ',', /*MaxSplit=*/-1,
                              /*KeepEmpty=*/true);
  // One name per argument is what makes indexing by argument number valid further down.
  if (names.size() != function.getNumArguments()) {
    op->emitError(
        "must has valid tf.entry_function attribute in parent "
        "function");
    return "";
  }
  // An argument of a block nested in some inner region has its own numbering, so its number would
  // pick the wrong name. The owner must therefore be the function itself.
  auto argument = llvm::dyn_cast<BlockArgument>(op->getOperand(0));
  if (!argument || argument.getOwner()->getParentOp() != function) {
    op->emitError("'input' operand must be a function argument");
    return "";
  }
  // `names` refers to the attribute's text; str() makes a copy for the caller.
  return names[argument.getArgNumber()].str();
}

LogicalResult InputOp::verify() {
  return VerifyHostDataType(*this, getHostDataType(), getOutput(),
                            kOutputNotQuantized);
}

LogicalResult InputOp::inferReturnTypeComponents(
    MLIRContext*, std::optional<Location> location, ValueShapeRange operands,
    DictionaryAttr, OpaqueProperties, RegionRange,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
  return InferTypeFromOperand(0, location, operands, inferred);
}

LogicalResult OutputOp::verify() {
  return VerifyHostDataType(*this, getHostDataType(), getInput(),
                            kInputNotQuantized);
}

LogicalResult OutputOp::inferReturnTypeComponents(
    MLIRContext*, std::optional<Location> location, ValueShapeRange operands,
    DictionaryAttr, OpaqueProperties, RegionRange,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
  return InferTypeFromOperand(0, location, operands, inferred);
}

// The result shape is checked before the data type, so a wrong shard size is the error reported
// when both are wrong.
LogicalResult InputShardOp::verify() {
  if (failed(VerifyInferredResultShapes(*this))) return failure();
  return VerifyHostDataType(*this, getHostDataType(), getOutput(),
                            kOutputNotQuantized);
}

LogicalResult InputShardOp::inferReturnTypeComponents(
    MLIRContext*, std::optional<Location> location, ValueShapeRange operands,
    DictionaryAttr attributes, OpaqueProperties, RegionRange,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
  auto shape = ShardedInput(location, operands);
  if (failed(shape)) return failure();
  // A missing attribute is folded into -1, so one test covers both absent and negative values.
  // Zero gets through these tests.
  const int32_t y = ReadI32(attributes, "sharded_y_in_dim").value_or(-1);
  const int32_t x = ReadI32(attributes, "sharded_x_in_dim").value_or(-1);
  if (y < 0)
    return FailInference(location,
                         "'sharded_y_in_dim' attribute doesn't "
                         "exist or has a negative value");
  if (x < 0)
    return FailInference(location,
                         "'sharded_x_in_dim' attribute doesn't "
                         "exist or has a negative value");
  // Dimensions are counted from the end so that ranks 3 and 4 work alike. With y = 112 and x =
  // 100, 1x224x224x3 becomes 1x112x100x3 and 224x224x3 becomes 112x100x3.
  const size_t rank = shape->size();
  (*shape)[rank - 3] = y;
  (*shape)[rank - 2] = x;
  return InferShape(*shape, inferred);
}

LogicalResult OutputShardOp::verify() {
  // The shape check covers the result, while the host type is compared with the input, the
  // accelerator side of an output op.
  if (failed(VerifyInferredResultShapes(*this))) return failure();
  return VerifyHostDataType(*this, getHostDataType(), getInput(),
                            kInputNotQuantized);
}

LogicalResult OutputShardOp::inferReturnTypeComponents(
    MLIRContext*, std::optional<Location> location, ValueShapeRange operands,
    DictionaryAttr attributes, OpaqueProperties, RegionRange,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
  auto shape = ShardedInput(location, operands);
  if (failed(shape)) return failure();
  // Only y is replaced and x is kept from the input: 1x56x56x8 with y_out_dim = 28 gives
  // 1x28x56x8.
  std::optional<int32_t> y = ReadI32(attributes, "y_out_dim");
  if (!y) return FailInference(location, "'y_out_dim' attribute doesn't exist");
  (*shape)[shape->size() - 3] = *y;
  return InferShape(*shape, inferred);
}

LogicalResult ArgumentCopyOp::verify() {
  // An argument of any block will do, including one in a nested region, unlike in
  // GetEntryFunctionInputName.
  if (!llvm::isa<BlockArgument>(getInput()))
    return emitOpError("'input' must be a block argument");
  return success();
}

LogicalResult ArgumentCopyOp::inferReturnTypeComponents(
    MLIRContext*, std::optional<Location> location, ValueShapeRange operands,
    DictionaryAttr, OpaqueProperties, RegionRange,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
  return InferTypeFromOperand(0, location, operands, inferred);
}

LogicalResult IdentityOp::inferReturnTypeComponents(
    MLIRContext*, std::optional<Location> location, ValueShapeRange operands,
    DictionaryAttr, OpaqueProperties, RegionRange,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
  return InferTypeFromOperand(0, location, operands, inferred);
}

}  // namespace mlir::veltran_layer
