/*
 * Builds, verifies, infers and constant-folds the operation that adds a bias to its input,
 * multiplies by output scales and applies an activation. The shorter builders fill in defaults and
 * end in the one overload that writes operands, attributes and result type. Verification
 * constrains quantized biases so that they share the input's units, while folding handles float
 * constants and gives up on the settings it does not evaluate. When it does fold, it computes in
 * the input's format and rounds to the result's format at the end.
 */
#include "mlir/layer/ir/rescaling_ops.h"

#include "mlir/layer/ir/inferred_shapes.h"

#define GET_OP_CLASSES
#include "mlir/layer/ir/rescaling_ops.cc.inc"

namespace mlir::veltran_layer {
namespace {

// Both conditions matter: a bare f32 scalar is refused because the fold needs a shape, and f64 or
// quantized elements are refused because their format is not in the list.
bool IsFoldableFloat(Type type) {
  Type element = GetElementTypeOrSelf(type);
  return llvm::isa<ShapedType>(type) &&
         (element.isF32() || element.isF16() || element.isBF16());
}

// Takes the value by copy, since convert changes it in place. The flag for lost precision is
// required by the call but not used, so narrowing f32 to f16 rounds without notice.
llvm::APFloat Converted(llvm::APFloat value,
                        const llvm::fltSemantics& semantics) {
  bool lost = false;
  value.convert(semantics, llvm::APFloat::rmNearestTiesToEven, &lost);
  return value;
}

}  // namespace

void RescalingOp::build(OpBuilder& builder, OperationState& state, Type output,
                        Value input, Value bias) {
  // The null preprocessing attribute means the attribute is left off the operation, whereas the
  // other defaults are stored explicitly.
  build(builder, state, output, input, bias, Attribute(),
        builder.getArrayAttr({}), builder.getStringAttr("NONE"),
        FlexibleActivationFunctionAttr::get(builder.getContext(),
                                            builder.getStringAttr("NONE")));
}

void RescalingOp::build(OpBuilder&, OperationState& state, Type output,
                        Value input, Value bias,
                        Attribute preprocessing_function,
                        Attribute output_activation_per_z_out_scales,
                        Attribute per_z_out_scales_padding,
                        Attribute activation_function) {
  state.addOperands({input, bias});
  // A null attribute must not be stored under a name, so absence is expressed by not adding it.
  // The getter then returns an empty optional, which fold treats like IDENTITY.
  if (preprocessing_function)
    state.addAttribute("preprocessing_function", preprocessing_function);
  state.addAttribute("output_activation_per_z_out_scales",
                     output_activation_per_z_out_scales);
  state.addAttribute("per_z_out_scales_padding", per_z_out_scales_padding);
  state.addAttribute("activation_function", activation_function);
  state.addTypes(output);
}

void RescalingOp::build(OpBuilder& builder, OperationState& state, Type output,
                        Value input, Value bias,
                        Attribute output_activation_per_z_out_scales,
                        Attribute per_z_out_scales_padding,
                        StringAttr activation_name) {
  build(builder, state, output, input, bias, Attribute(),
        output_activation_per_z_out_scales, per_z_out_scales_padding,
        FlexibleActivationFunctionAttr::get(builder.getContext(),
                                            activation_name));
}

void RescalingOp::build(OpBuilder& builder, OperationState& state, Value input,
                        Value bias, Attribute preprocessing_function,
                        Attribute output_activation_per_z_out_scales,
                        Attribute per_z_out_scales_padding,
                        Attribute activation_function) {
  // A builder has no way to return failure, so the error goes to the diagnostics and the operation
  // is still created with the input's type as its result type.
  if (!llvm::isa<ShapedType>(input.getType()))
    mlir::emitError(state.location, "non-shaped-typed input");
  build(builder, state, input.getType(), input, bias, preprocessing_function,
        output_activation_per_z_out_scales, per_z_out_scales_padding,
        activation_function);
}

LogicalResult RescalingOp::verify() {
  // A bias of none type has nothing to check.
  if (!llvm::isa<ShapedType>(getBias().getType())) return success();
  auto input = llvm::dyn_cast<quant::QuantizedType>(
      GetElementTypeOrSelf(getInput().getType()));
  auto bias = llvm::dyn_cast<quant::QuantizedType>(
      GetElementTypeOrSelf(getBias().getType()));
  // The rules below apply when both sides are quantized; float or plain integer pairs pass.
  if (!input || !bias) return success();
  auto input_tensor = llvm::dyn_cast<quant::UniformQuantizedType>(input);
  auto bias_tensor = llvm::dyn_cast<quant::UniformQuantizedType>(bias);
  // Per-axis quantization is not a UniformQuantizedType, so it ends here on either side.
  if (!input_tensor || !bias_tensor)
    return emitOpError("unsupported quant type");
  // With a shared scale s and a bias zero point of 0, (q - z) * s + b * s equals (q - z + b) * s,
  // so the stored integers can be added without rescaling. A bias scale of 0.25 beside an input
  // scale of 0.5 is rejected.
  if (!(input_tensor.getScale() == bias_tensor.getScale()))
    return emitOpError("input and bias should have the same scale");
  if (!bias_tensor.isSigned() ||
      !bias_tensor.getStorageType().isSignlessInteger(32))
    return emitOpError("bias should have i32 storage type");
  if (bias_tensor.getZeroPoint() != 0)
    return emitOpError("bias should have zero point of zero");
  return success();
}

LogicalResult RescalingOp::inferReturnTypeComponents(
    MLIRContext*, std::optional<Location> location, ValueShapeRange operands,
    DictionaryAttr, OpaqueProperties, RegionRange,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
  // Operand 0 is the input; the bias and the attributes have no influence on the inferred type.
  return InferTypeFromOperand(0, location, operands, inferred);
}

OpFoldResult RescalingOp::fold(FoldAdaptor adaptor) {
  if (!IsFoldableFloat(getType()) || !IsFoldableFloat(getInput().getType()))
    return {};
  auto input = llvm::dyn_cast_or_null<DenseFPElementsAttr>(adaptor.getInput());
  // The adaptor gives a null attribute for an operand that is not constant, which ends the fold
  // here.
  if (!input || getPerZOutScalesPadding() != "NONE") return {};
  // A preprocessing function is not evaluated here.
  if (std::optional<llvm::StringRef> function = getPreprocessingFunction();
      function && *function != "IDENTITY")
    return {};
  FlexibleActivationFunctionAttr activation = getActivationFunction();
  const bool reciprocal = activation.IsReciprocal();
  // Just two activations are evaluated: none and reciprocal. A scale predication stops the fold
  // even for those.
  if ((!activation.IsNone() && !reciprocal) || activation.HasScalePredication())
    return {};
  // Stays null when the operation has no bias, and the null is what later leaves the list of
  // biases empty.
  DenseFPElementsAttr bias;
  if (!llvm::isa<NoneType>(getBias().getType())) {
    bias = llvm::dyn_cast_or_null<DenseFPElementsAttr>(adaptor.getBias());
    // Read by flat position: only a non-empty vector of floats.
    if (!bias || bias.empty() || bias.getType().getRank() != 1) return {};
  }
  auto result = llvm::cast<ShapedType>(getType());
  if (!result.hasStaticShape() ||
      result.getNumElements() != input.getNumElements())
    return {};

  // The arithmetic runs in the input's format; the constant takes the
  // result's.
  const llvm::fltSemantics& arithmetic =
      llvm::cast<FloatType>(input.getElementType()).getFloatSemantics();
  const llvm::fltSemantics& stored =
      llvm::cast<FloatType>(result.getElementType()).getFloatSemantics();
  llvm::SmallVector<llvm::APFloat> biases;
  // Biases and scales are converted up front because APFloat arithmetic needs both operands in the
  // same format.
  if (bias)
    for (const llvm::APFloat& b : bias.getValues<llvm::APFloat>())
      biases.push_back(Converted(b, arithmetic));
  llvm::SmallVector<llvm::APFloat> scales;
  for (Attribute scale : getOutputActivationPerZOutScales())
    scales.push_back(
        Converted(llvm::cast<FloatAttr>(scale).getValue(), arithmetic));
  const llvm::APFloat one = Converted(llvm::APFloat(1.0), arithmetic);
  constexpr auto kRounding = llvm::APFloat::rmNearestTiesToEven;

  llvm::SmallVector<llvm::APFloat> values;
  values.reserve(input.getNumElements());
  size_t i = 0;
  for (llvm::APFloat x : input.getValues<llvm::APFloat>()) {
    // The flat index wraps around the list, so a list as long as the innermost dimension repeats
    // for every row: for a 2x3 input and three biases, element 4 is row 1, column 1 and takes
    // biases[1]. A single entry applies to all elements.
    if (!biases.empty()) x.add(biases[i % biases.size()], kRounding);
    if (!scales.empty()) x.multiply(scales[i % scales.size()], kRounding);
    // The reciprocal comes last, after bias and scale: x = 1, bias 1 and scale 2 give 4, then
    // 0.25. A zero at this point yields an infinity, not an error.
    if (reciprocal) {
      llvm::APFloat quotient = one;
      quotient.divide(x, kRounding);
      x = quotient;
    }
    values.push_back(Converted(x, stored));
    ++i;
  }
  return DenseElementsAttr::get(result, values);
}

}  // namespace mlir::veltran_layer
