/*
 * Builds layer messages for the computing layer kinds from plain arguments, checking the
 * combinations that a layer must not have. A builder typically starts from a named layer, attaches
 * its inputs and output type, and then fills the parameter member of its kind. The many
 * convenience variants fix a few arguments, such as the MAC cell operation or default dilations,
 * and forward to one full builder, so a rule belongs in that full builder to reach them all.
 * Activations given as a kind become messages through MakeActivation where the layer stores a
 * message, while the fully connected, pooling, reduction and normalization kinds store the kind
 * number itself. No state is kept between calls.
 */
#include "model/builders/compute_layer_builders.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "absl/strings/string_view.h"
#include "absl/types/span.h"
#include "model/builders/activation.h"
#include "model/builders/layer_builder_support.h"
#include "support/check.h"

namespace korvex::model {
namespace {

// Kernel size and strides are stored on the layer itself, whereas padding and dilation go into the
// window of the kind's own parameters.
void SetKernelAndStrides(LayerProto* layer, const KernelAndStrides& kernel) {
  layer->set_kernel_y_dim(kernel.kernel_y_dim);
  layer->set_kernel_x_dim(kernel.kernel_x_dim);
  layer->set_y_stride(kernel.y_stride);
  layer->set_x_stride(kernel.x_stride);
}

// A named layer on `input` with weights of `parameter_type` over a kernel
// window: the common start of the convolution kinds.
LayerProto KernelLayer(absl::string_view name,
                       const TensorTypeProto& parameter_type,
                       const TensorTypeProto& output_type,
                       const KernelAndStrides& kernel,
                       absl::string_view input) {
  // Selects no parameter member; the caller must do that through the mutable accessor of its kind,
  // or the layer stays without one.
  LayerProto layer = NamedLayer(name);
  AddInput(&layer, input);
  SetKernelAndStrides(&layer, kernel);
  *layer.mutable_parameter_type() = parameter_type;
  *layer.mutable_output_type() = output_type;
  return layer;
}

// Every weighted kind's parameters carry a cell operation.
template <typename Parameters>
void SetCellOperation(Parameters* parameters,
                      LayerCellOperation cell_operation) {
  // A C++ enum variable can hold a number that no enumerator has, so values pass through
  // CheckedEnum together with the enum's own validity test before they are stored.
  parameters->set_cell_operation(CheckedEnum<LayerCellOperation>(
      cell_operation, LayerCellOperation_IsValid));
}

// The fully connected kinds share their output depth and cell operation.
template <typename Parameters>
void SetFullyConnectedParameters(Parameters* parameters, int32_t z_out_dim,
                                 LayerCellOperation cell_operation) {
  // Works for the fully connected and the sfc parameters alike, as a template over two message
  // types that share these field names.
  parameters->set_z_out_dim(z_out_dim);
  SetCellOperation(parameters, cell_operation);
}

// A predicate and its scales come together or not at all. LT_ZERO with an empty list fails, and so
// does NO_PREDICATION with two scales; NO_PREDICATION with an empty list passes.
void CheckPredicatedScaleRule(const PredicatedScaleFunctionProto& scale) {
  KORVEX_CHECK((scale.scale_pred() != NO_PREDICATION) ==
               (scale.per_z_out_scales_size() > 0));
}

// A message without a predicated scale passes untouched. The presence test comes first because
// reading an absent scale would only yield a default one.
void CheckPredicatedScaleRule(const FlexibleActivationFunctionProto& function) {
  if (function.has_predicated_scale()) {
    CheckPredicatedScaleRule(function.predicated_scale());
  }
}

// Common path of the convolution builders that take a padding rule. The base builder leaves the
// padding open, and this step completes it.
LayerProto ConvolutionWithPaddingRule(
    absl::string_view name, const TensorTypeProto& parameter_type,
    const TensorTypeProto& output_type, LayerCellOperation cell_operation,
    LayerActivationFunction activation, PaddingType padding, int32_t z_out_dim,
    const KernelAndStrides& kernel, const Dilations& dilations,
    absl::string_view input) {
  LayerProto layer =
      BuildConvolutionLayer(name, parameter_type, output_type, cell_operation,
                            activation, z_out_dim, kernel, dilations, input);
  // Returns the window that already holds the dilation rates, so setting the padding adds to them
  // and does not replace them.
  layer.mutable_convolution()->mutable_window()->set_padding(
      CheckedEnum<PaddingType>(padding, PaddingType_IsValid));
  return layer;
}

// Counterpart of ConvolutionWithPaddingRule for callers that give the padding amounts themselves.
LayerProto ConvolutionWithExplicitPadding(
    absl::string_view name, const TensorTypeProto& parameter_type,
    const TensorTypeProto& output_type, LayerCellOperation cell_operation,
    LayerActivationFunction activation, const Padding2dProto& padding,
    int32_t z_out_dim, const KernelAndStrides& kernel,
    const Dilations& dilations, absl::string_view input) {
  LayerProto layer =
      BuildConvolutionLayer(name, parameter_type, output_type, cell_operation,
                            activation, z_out_dim, kernel, dilations, input);
  WindowProto* window = layer.mutable_convolution()->mutable_window();
  // The rule has to be CUSTOM for the amounts stored next to it to have a meaning; the two are set
  // as a pair.
  window->set_padding(CUSTOM);
  *window->mutable_custom_padding() = padding;
  return layer;
}

// Fills what the fully connected and sfc layers have in common. The caller then opens one of the
// two parameter members, and that choice is the only difference between the kinds.
LayerProto FullyConnected(absl::string_view name,
                          const TensorTypeProto& parameter_type,
                          const TensorTypeProto& output_type,
                          LayerActivationFunction activation,
                          absl::string_view input) {
  LayerProto layer = NamedLayer(name);
  AddInput(&layer, input);
  *layer.mutable_parameter_type() = parameter_type;
  *layer.mutable_output_type() = output_type;
  // The activation is stored as a kind on the layer, not as a function message, so
  // MakeActivation's range check never sees it and the enum is checked here instead.
  layer.set_actv_function(CheckedEnum<LayerActivationFunction>(
      activation, LayerActivationFunction_IsValid));
  return layer;
}

// Shared start of the three normalization builders. It leaves the normalization type open, and
// each caller must select one.
LayerProto Normalization(absl::string_view name,
                         const TensorTypeProto& output_type,
                         absl::string_view input) {
  LayerProto layer = NamedLayer(name);
  AddInput(&layer, input);
  *layer.mutable_output_type() = output_type;
  // Fixed for normalization layers, so their builders take no activation argument. The bounds
  // reported for such a layer come from its layer kind and not from this activation.
  layer.set_actv_function(RECIPROCAL_SQRT);
  return layer;
}

}  // namespace

// Full form that the other rescaling builders forward to, so the predicated scale rule holds for
// them as well.
LayerProto MakeRescalingLayer(
    absl::string_view name,
    RescalingLayerParameters::PreprocessingFunction preprocessing,
    absl::Span<const float> per_z_out_scales,
    RescalingLayerParameters::ScalesPaddingMethod scale_padding,
    const FlexibleActivationFunctionProto& activation,
    const TensorTypeProto& output_type, absl::string_view input) {
  // Checked before any building starts; the activation comes from the caller and may carry a scale
  // that was filled in by hand.
  CheckPredicatedScaleRule(activation);
  LayerProto layer = NamedLayer(name);
  AddInput(&layer, input);
  *layer.mutable_output_type() = output_type;
  RescalingLayerParameters* parameters = layer.mutable_rescaling();
  // Scales are appended in the caller's order, one per entry, and an empty span leaves the
  // repeated field empty.
  for (float scale : per_z_out_scales) {
    parameters->add_output_activation_per_z_out_scales(scale);
  }
  parameters->set_preprocessing_function(
      CheckedEnum<RescalingLayerParameters::PreprocessingFunction>(
          preprocessing,
          RescalingLayerParameters::PreprocessingFunction_IsValid));
  parameters->set_per_z_out_scales_padding(
      CheckedEnum<RescalingLayerParameters::ScalesPaddingMethod>(
          scale_padding,
          RescalingLayerParameters::ScalesPaddingMethod_IsValid));
  *parameters->mutable_activation_function() = activation;
  return layer;
}

// Takes a kind in place of a message and uses identity preprocessing without scale padding. The
// NONE passed here belongs to the scale padding enum and is unrelated to the activation kind of
// the same name.
LayerProto MakeRescalingLayerForActivationKind(
    absl::string_view name, absl::Span<const float> per_z_out_scales,
    const TensorTypeProto& output_type, LayerActivationFunction activation,
    absl::string_view input) {
  return MakeRescalingLayer(name, RescalingLayerParameters::IDENTITY,
                            per_z_out_scales, RescalingLayerParameters::NONE,
                            MakeActivation(activation), output_type, input);
}

// Fixes only the preprocessing to identity; the scale padding method stays the caller's choice.
LayerProto MakeRescalingLayerWithPaddingScale(
    absl::string_view name, absl::Span<const float> per_z_out_scales,
    RescalingLayerParameters::ScalesPaddingMethod scale_padding,
    const FlexibleActivationFunctionProto& activation,
    const TensorTypeProto& output_type, absl::string_view input) {
  return MakeRescalingLayer(name, RescalingLayerParameters::IDENTITY,
                            per_z_out_scales, scale_padding, activation,
                            output_type, input);
}

// For activations that a kind cannot express, for example the message from
// MakeNegativeScaleActivation.
LayerProto MakeRescalingLayerWithActivation(
    absl::string_view name, absl::Span<const float> per_z_out_scales,
    const FlexibleActivationFunctionProto& activation,
    const TensorTypeProto& output_type, absl::string_view input) {
  return MakeRescalingLayer(name, RescalingLayerParameters::IDENTITY,
                            per_z_out_scales, RescalingLayerParameters::NONE,
                            activation, output_type, input);
}

// Combines a chosen scale padding with an activation kind, which MakeActivation turns into a
// message; a kind outside its range ends the process there.
LayerProto MakeRescalingLayerWithPaddingScaleForActivationKind(
    absl::string_view name, absl::Span<const float> per_z_out_scales,
    RescalingLayerParameters::ScalesPaddingMethod scale_padding,
    const TensorTypeProto& output_type, LayerActivationFunction activation,
    absl::string_view input) {
  return MakeRescalingLayer(name, RescalingLayerParameters::IDENTITY,
                            per_z_out_scales, scale_padding,
                            MakeActivation(activation), output_type, input);
}

// Base of all convolution builders. Padding is left unset, so a caller that uses this directly has
// to fill in the window's padding itself. The activation kind needs no enum check of its own,
// since MakeActivation refuses values outside its range.
LayerProto BuildConvolutionLayer(
    absl::string_view name, const TensorTypeProto& parameter_type,
    const TensorTypeProto& output_type, LayerCellOperation cell_operation,
    LayerActivationFunction activation, int32_t z_out_dim,
    const KernelAndStrides& kernel, const Dilations& dilations,
    absl::string_view input) {
  LayerProto layer =
      KernelLayer(name, parameter_type, output_type, kernel, input);
  ConvolutionLayerParameters* parameters = layer.mutable_convolution();
  parameters->set_z_out_dim(z_out_dim);
  SetCellOperation(parameters, cell_operation);
  // The mutable accessor creates the window on first use, and later calls return the same one,
  // which is why the padding helpers can extend it afterwards.
  WindowProto* window = parameters->mutable_window();
  window->set_y_dilation_rate(dilations.y);
  window->set_x_dilation_rate(dilations.x);
  *parameters->mutable_flexible_activation_function() =
      MakeActivation(activation);
  return layer;
}

// Undilated form with a padding rule. Dilations{} supplies the struct's default rates, and they
// are still written into the window explicitly.
LayerProto MakeConvolutionLayer(
    absl::string_view name, const TensorTypeProto& parameter_type,
    const TensorTypeProto& output_type, LayerCellOperation cell_operation,
    LayerActivationFunction activation, PaddingType padding, int32_t z_out_dim,
    const KernelAndStrides& kernel, absl::string_view input) {
  return ConvolutionWithPaddingRule(name, parameter_type, output_type,
                                    cell_operation, activation, padding,
                                    z_out_dim, kernel, Dilations{}, input);
}

// As MakeConvolutionLayer, with the cell operation fixed to MAC.
LayerProto MakeConvolutionLayerDefault(absl::string_view name,
                                       const TensorTypeProto& parameter_type,
                                       const TensorTypeProto& output_type,
                                       LayerActivationFunction activation,
                                       PaddingType padding, int32_t z_out_dim,
                                       const KernelAndStrides& kernel,
                                       absl::string_view input) {
  return ConvolutionWithPaddingRule(name, parameter_type, output_type, MAC,
                                    activation, padding, z_out_dim, kernel,
                                    Dilations{}, input);
}

// Takes explicit padding amounts, so the resulting window is marked CUSTOM and there is no padding
// rule argument to contradict them.
LayerProto MakeConvolutionLayerWithPadding(
    absl::string_view name, const TensorTypeProto& parameter_type,
    const TensorTypeProto& output_type, LayerCellOperation cell_operation,
    LayerActivationFunction activation, const Padding2dProto& padding,
    int32_t z_out_dim, const KernelAndStrides& kernel,
    absl::string_view input) {
  return ConvolutionWithExplicitPadding(name, parameter_type, output_type,
                                        cell_operation, activation, padding,
                                        z_out_dim, kernel, Dilations{}, input);
}

// Explicit padding with MAC cells and default dilations, the shortest form for a caller that
// computes its own padding.
LayerProto MakeConvolutionLayerWithPaddingDefault(
    absl::string_view name, const TensorTypeProto& parameter_type,
    const TensorTypeProto& output_type, LayerActivationFunction activation,
    const Padding2dProto& padding, int32_t z_out_dim,
    const KernelAndStrides& kernel, absl::string_view input) {
  return ConvolutionWithExplicitPadding(name, parameter_type, output_type, MAC,
                                        activation, padding, z_out_dim, kernel,
                                        Dilations{}, input);
}

// Full form for a padding rule: the cell operation and the dilations both come from the caller.
LayerProto MakeConvolutionLayerExplicit(
    absl::string_view name, const TensorTypeProto& parameter_type,
    const TensorTypeProto& output_type, LayerCellOperation cell_operation,
    LayerActivationFunction activation, PaddingType padding, int32_t z_out_dim,
    const KernelAndStrides& kernel, const Dilations& dilations,
    absl::string_view input) {
  return ConvolutionWithPaddingRule(name, parameter_type, output_type,
                                    cell_operation, activation, padding,
                                    z_out_dim, kernel, dilations, input);
}

// Leaves the dilations to the caller but fixes the cell operation to MAC.
LayerProto MakeConvolutionLayerExplicitDefault(
    absl::string_view name, const TensorTypeProto& parameter_type,
    const TensorTypeProto& output_type, LayerActivationFunction activation,
    PaddingType padding, int32_t z_out_dim, const KernelAndStrides& kernel,
    const Dilations& dilations, absl::string_view input) {
  return ConvolutionWithPaddingRule(name, parameter_type, output_type, MAC,
                                    activation, padding, z_out_dim, kernel,
                                    dilations, input);
}

// Full form for explicit padding. "Explicit" in these names refers to the dilation argument, and
// "WithPadding" to the padding amounts.
LayerProto MakeConvolutionLayerWithPaddingExplicit(
    absl::string_view name, const TensorTypeProto& parameter_type,
    const TensorTypeProto& output_type, LayerCellOperation cell_operation,
    LayerActivationFunction activation, const Padding2dProto& padding,
    int32_t z_out_dim, const KernelAndStrides& kernel,
    const Dilations& dilations, absl::string_view input) {
  return ConvolutionWithExplicitPadding(name, parameter_type, output_type,
                                        cell_operation, activation, padding,
                                        z_out_dim, kernel, dilations, input);
}

// Explicit padding and dilations with MAC cells.
LayerProto MakeConvolutionLayerWithPaddingExplicitDefault(
    absl::string_view name, const TensorTypeProto& parameter_type,
    const TensorTypeProto& output_type, LayerActivationFunction activation,
    const Padding2dProto& padding, int32_t z_out_dim,
    const KernelAndStrides& kernel, const Dilations& dilations,
    absl::string_view input) {
  return ConvolutionWithExplicitPadding(name, parameter_type, output_type, MAC,
                                        activation, padding, z_out_dim, kernel,
                                        dilations, input);
}

// Base of the depthwise builders. The parameters carry a depth multiplier where a plain
// convolution has an output depth. The activation is a complete message here, and the padding is
// left for the caller to set, as in BuildConvolutionLayer.
LayerProto BuildDepthwiseConvolutionLayer(
    absl::string_view name, const TensorTypeProto& parameter_type,
    const TensorTypeProto& output_type, LayerCellOperation cell_operation,
    const FlexibleActivationFunctionProto& activation,
    const KernelAndStrides& kernel, const Dilations& dilations,
    int32_t depth_multiplier, absl::string_view input) {
  // Stride and dilation exclude each other on the same axis. A y stride of 2 with a y dilation of
  // 1 passes, while 2 with 2 is fatal. The axes are judged separately, so a y stride of 2 may go
  // with an x dilation of 2 as long as the x stride is 1.
  KORVEX_CHECK(kernel.y_stride == 1 || dilations.y == 1);
  KORVEX_CHECK(kernel.x_stride == 1 || dilations.x == 1);
  LayerProto layer =
      KernelLayer(name, parameter_type, output_type, kernel, input);
  DepthwiseConvolutionLayerParameters* parameters =
      layer.mutable_depthwise_convolution();
  parameters->set_depth_multiplier(depth_multiplier);
  SetCellOperation(parameters, cell_operation);
  WindowProto* window = parameters->mutable_window();
  window->set_y_dilation_rate(dilations.y);
  window->set_x_dilation_rate(dilations.x);
  *parameters->mutable_flexible_activation_function() = activation;
  return layer;
}

// Adds the two things the base leaves to its caller: the activation kind turned into a message,
// and the padding rule.
LayerProto MakeDepthwiseConvolutionLayer(
    absl::string_view name, const TensorTypeProto& parameter_type,
    const TensorTypeProto& output_type, LayerCellOperation cell_operation,
    LayerActivationFunction activation, PaddingType padding,
    const KernelAndStrides& kernel, const Dilations& dilations,
    int32_t depth_multiplier, absl::string_view input) {
  LayerProto layer = BuildDepthwiseConvolutionLayer(
      name, parameter_type, output_type, cell_operation,
      MakeActivation(activation), kernel, dilations, depth_multiplier, input);
  // Has to follow the base call, which creates the depthwise parameters and their window; the
  // dilation rates written there are kept.
  layer.mutable_depthwise_convolution()->mutable_window()->set_padding(
      CheckedEnum<PaddingType>(padding, PaddingType_IsValid));
  return layer;
}

// MAC cells and default dilations, for a depthwise layer that may then use any stride its kernel
// asks for.
LayerProto MakeDepthwiseConvolutionLayerDefault(
    absl::string_view name, const TensorTypeProto& parameter_type,
    const TensorTypeProto& output_type, LayerActivationFunction activation,
    PaddingType padding, const KernelAndStrides& kernel,
    int32_t depth_multiplier, absl::string_view input) {
  return MakeDepthwiseConvolutionLayer(name, parameter_type, output_type, MAC,
                                       activation, padding, kernel, Dilations{},
                                       depth_multiplier, input);
}

// With dilations from the caller, the stride rule of the base builder applies: an axis dilated by
// 2 needs a stride of 1.
LayerProto MakeDilatedDepthwiseConvolutionLayerDefault(
    absl::string_view name, const TensorTypeProto& parameter_type,
    const TensorTypeProto& output_type, LayerActivationFunction activation,
    PaddingType padding, const KernelAndStrides& kernel,
    const Dilations& dilations, int32_t depth_multiplier,
    absl::string_view input) {
  return MakeDepthwiseConvolutionLayer(name, parameter_type, output_type, MAC,
                                       activation, padding, kernel, dilations,
                                       depth_multiplier, input);
}

// The output extents are passed in and stored, not derived here from input size, stride and
// padding. The caller has to keep them consistent with the output type, because nothing in this
// builder compares the two. There is no dilation argument, and the window receives only the
// padding rule.
LayerProto MakeTransposedConvolutionLayer(
    absl::string_view name, const TensorTypeProto& parameter_type,
    const TensorTypeProto& output_type, LayerCellOperation cell_operation,
    const FlexibleActivationFunctionProto& activation, PaddingType padding,
    int32_t y_out_dim, int32_t x_out_dim, int32_t z_out_dim,
    const KernelAndStrides& kernel, absl::string_view input) {
  LayerProto layer =
      KernelLayer(name, parameter_type, output_type, kernel, input);
  TransposedConvolutionLayerParameters* parameters =
      layer.mutable_transposed_convolution();
  parameters->mutable_window()->set_padding(
      CheckedEnum<PaddingType>(padding, PaddingType_IsValid));
  parameters->set_y_out_dim(y_out_dim);
  parameters->set_x_out_dim(x_out_dim);
  parameters->set_z_out_dim(z_out_dim);
  SetCellOperation(parameters, cell_operation);
  *parameters->mutable_flexible_activation_function() = activation;
  return layer;
}

// Takes an activation kind and MAC cells; the conversion to a message happens before the full
// builder is called.
LayerProto MakeTransposedConvolutionLayerDefault(
    absl::string_view name, const TensorTypeProto& parameter_type,
    const TensorTypeProto& output_type, LayerActivationFunction activation,
    PaddingType padding, int32_t y_out_dim, int32_t x_out_dim,
    int32_t z_out_dim, const KernelAndStrides& kernel,
    absl::string_view input) {
  return MakeTransposedConvolutionLayer(
      name, parameter_type, output_type, MAC, MakeActivation(activation),
      padding, y_out_dim, x_out_dim, z_out_dim, kernel, input);
}

// Stores the output depth in the parameters next to the separately given output type.
LayerProto MakeFullyConnectedLayer(absl::string_view name,
                                   const TensorTypeProto& parameter_type,
                                   const TensorTypeProto& output_type,
                                   LayerCellOperation cell_operation,
                                   LayerActivationFunction activation,
                                   int32_t z_out_dim, absl::string_view input) {
  LayerProto layer =
      FullyConnected(name, parameter_type, output_type, activation, input);
  SetFullyConnectedParameters(layer.mutable_fully_connected(), z_out_dim,
                              cell_operation);
  return layer;
}

// Fully connected layer with MAC cells.
LayerProto MakeFullyConnectedLayerDefault(absl::string_view name,
                                          const TensorTypeProto& parameter_type,
                                          const TensorTypeProto& output_type,
                                          LayerActivationFunction activation,
                                          int32_t z_out_dim,
                                          absl::string_view input) {
  return MakeFullyConnectedLayer(name, parameter_type, output_type, MAC,
                                 activation, z_out_dim, input);
}

// Same arguments and steps as MakeFullyConnectedLayer. Opening the sfc member is what makes this a
// different layer kind.
LayerProto MakeSfcLayer(absl::string_view name,
                        const TensorTypeProto& parameter_type,
                        const TensorTypeProto& output_type,
                        LayerCellOperation cell_operation,
                        LayerActivationFunction activation, int32_t z_out_dim,
                        absl::string_view input) {
  LayerProto layer =
      FullyConnected(name, parameter_type, output_type, activation, input);
  SetFullyConnectedParameters(layer.mutable_sfc(), z_out_dim, cell_operation);
  return layer;
}

// Sfc layer with MAC cells.
LayerProto MakeSfcLayerDefault(absl::string_view name,
                               const TensorTypeProto& parameter_type,
                               const TensorTypeProto& output_type,
                               LayerActivationFunction activation,
                               int32_t z_out_dim, absl::string_view input) {
  return MakeSfcLayer(name, parameter_type, output_type, MAC, activation,
                      z_out_dim, input);
}

// Pooling has no weights, so it takes neither a parameter type nor a cell operation. The mode
// restricts which activation is allowed, and the checks run before anything is built.
LayerProto MakePoolingLayer(absl::string_view name,
                            const TensorTypeProto& output_type,
                            PoolingLayerParameters::PoolingMode mode,
                            LayerActivationFunction activation,
                            PaddingType padding, const KernelAndStrides& kernel,
                            absl::string_view input) {
  // An average accepts LINEAR only, so even NONE is fatal here although both kinds give the same
  // empty function in MakeActivation.
  if (mode == PoolingLayerParameters::AVERAGE)
    KORVEX_CHECK(activation == LINEAR);
  // These two modes accept no activation but NONE. Modes named in neither check may use any valid
  // kind.
  if (mode == PoolingLayerParameters::ARGMAX ||
      mode == PoolingLayerParameters::POOL_MODE_5) {
    KORVEX_CHECK(activation == NONE);
  }
  LayerProto layer = NamedLayer(name);
  AddInput(&layer, input);
  *layer.mutable_output_type() = output_type;
  SetKernelAndStrides(&layer, kernel);
  layer.set_actv_function(CheckedEnum<LayerActivationFunction>(
      activation, LayerActivationFunction_IsValid));
  PoolingLayerParameters* parameters = layer.mutable_pooling();
  parameters->mutable_window()->set_padding(
      CheckedEnum<PaddingType>(padding, PaddingType_IsValid));
  parameters->set_mode(CheckedEnum<PoolingLayerParameters::PoolingMode>(
      mode, PoolingLayerParameters::PoolingMode_IsValid));
  return layer;
}

// Picks the one activation that satisfies the checks in MakePoolingLayer for each restricted mode:
// AVERAGE gets LINEAR, and ARGMAX gets NONE. A new mode with a different requirement needs a
// change in both places.
LayerProto MakePoolingLayerForMode(absl::string_view name,
                                   const TensorTypeProto& output_type,
                                   PoolingLayerParameters::PoolingMode mode,
                                   PaddingType padding,
                                   const KernelAndStrides& kernel,
                                   absl::string_view input) {
  const LayerActivationFunction activation =
      mode == PoolingLayerParameters::AVERAGE ? LINEAR : NONE;
  return MakePoolingLayer(name, output_type, mode, activation, padding, kernel,
                          input);
}

// Opening the biased variant through the chain of accessors also selects it as the normalization
// type, so no separate type field is set.
LayerProto MakeBiasedNormalizationLayer(absl::string_view name,
                                        const TensorTypeProto& output_type,
                                        absl::string_view input, float alpha) {
  LayerProto layer = Normalization(name, output_type, input);
  layer.mutable_normalization()
      ->mutable_normalization_type()
      ->mutable_biased_normalization()
      ->set_alpha(alpha);
  return layer;
}

LayerProto MakeL2NormalizationLayer(absl::string_view name,
                                    const TensorTypeProto& output_type,
                                    absl::string_view input) {
  LayerProto layer = Normalization(name, output_type, input);
  // The chain is needed even though no value is stored: the accessors create and select the L2
  // variant, and clearing epsilon leaves that field absent. Without this statement the layer would
  // have no normalization type.
  layer.mutable_normalization()
      ->mutable_normalization_type()
      ->mutable_l2_normalization()
      ->clear_epsilon();
  return layer;
}

// The maximum for the inverse standard deviation is optional, but whether it may be left out
// depends on the output data type.
LayerProto MakeLayerNormalizationLayer(absl::string_view name,
                                       const TensorTypeProto& output_type,
                                       std::optional<float> stddev_inv_max,
                                       absl::string_view input) {
  if (!stddev_inv_max.has_value()) {
    // Compares enum numbers, so the rule depends on the order in which the data types are
    // declared. Without a maximum, UFIXED_INT16 and each type numbered below it are refused.
    KORVEX_CHECK(output_type.data_type() > UFIXED_INT16);
  }
  LayerProto layer = Normalization(name, output_type, input);
  LayerNormalizationParameters* parameters =
      layer.mutable_normalization()
          ->mutable_normalization_type()
          ->mutable_layer_normalization();
  parameters->clear_epsilon();
  // Left unset when not given, so that a reader can tell a missing maximum from a value of 0.
  if (stddev_inv_max.has_value()) {
    parameters->set_stddev_inv_max(*stddev_inv_max);
  }
  return layer;
}

// Takes a list of inputs, unlike most builders here, and attaches them in the order given. The
// activation is a message and may hold a predicated scale, hence the same check as for rescaling
// layers.
LayerProto MakeVectorLayer(absl::string_view name,
                           const TensorTypeProto& output_type,
                           VectorLayerParameters::VectorOperation op,
                           const FlexibleActivationFunctionProto& activation,
                           absl::Span<const std::string> inputs) {
  CheckPredicatedScaleRule(activation);
  LayerProto layer = NamedLayer(name);
  AddInputs(&layer, inputs);
  *layer.mutable_output_type() = output_type;
  VectorLayerParameters* parameters = layer.mutable_vector();
  parameters->set_op(CheckedEnum<VectorLayerParameters::VectorOperation>(
      op, VectorLayerParameters::VectorOperation_IsValid));
  *parameters->mutable_flexible_activation_function() = activation;
  return layer;
}

// The message from MakeActivation never has a predicated scale, so the scale check in
// MakeVectorLayer passes for each valid kind.
LayerProto MakeVectorLayerForActivationKind(
    absl::string_view name, const TensorTypeProto& output_type,
    VectorLayerParameters::VectorOperation op,
    LayerActivationFunction activation, absl::Span<const std::string> inputs) {
  return MakeVectorLayer(name, output_type, op, MakeActivation(activation),
                         inputs);
}

// The operation arrives as a plain int and is range checked before it is cast. An immediate brings
// further conditions on the output quantization and on the number of inputs.
LayerProto MakeScalarOpLayer(absl::string_view name,
                             const TensorTypeProto& output_type, int op,
                             std::optional<int32_t> immediate,
                             absl::Span<const std::string> inputs) {
  LayerProto layer = NamedLayer(name);
  ScalarOpLayerParameters* parameters = layer.mutable_scalar_op();
  AddInputs(&layer, inputs);
  // The immediate is a raw integer, so the output must be in unit quantization: with scale 1 and
  // zero point 0, a stored 7 stands for exactly 7. The size test has to come before
  // quantization(0) is read.
  if (immediate.has_value()) {
    parameters->set_immediate(*immediate);
    // A missing entry cannot be the unit quantization an immediate needs.
    KORVEX_CHECK(output_type.quantization_size() > 0);
    KORVEX_CHECK(output_type.quantization(0).scale() == 1.0);
    KORVEX_CHECK(output_type.quantization(0).zero_point() == 0);
    // The immediate takes the place of one operand, which leaves room for at most one input
    // tensor.
    KORVEX_CHECK(inputs.size() <= 1);
  }
  // Both ends are inclusive. The check relies on NOT_EQUAL being the first and SUBTRACT the last
  // operation in the enum, and it is what makes the cast further down valid.
  KORVEX_CHECK(op >= ScalarOpLayerParameters::NOT_EQUAL &&
               op <= ScalarOpLayerParameters::SUBTRACT);
  // The operations numbered up to LESS must write UFIXED_INT8. This too depends on the enum order,
  // so an operation inserted before LESS would fall under the rule.
  if (op <= ScalarOpLayerParameters::LESS) {
    KORVEX_CHECK(output_type.data_type() == UFIXED_INT8);
  }
  *layer.mutable_output_type() = output_type;
  parameters->set_op(static_cast<ScalarOpLayerParameters::ScalarOperation>(op));
  return layer;
}

// Beta is stored exactly as given and for every operation, with no range check.
LayerProto MakeClassifierLayer(absl::string_view name,
                               const TensorTypeProto& output_type,
                               ClassifierOperation op, absl::string_view input,
                               float beta) {
  LayerProto layer = NamedLayer(name);
  AddInput(&layer, input);
  *layer.mutable_output_type() = output_type;
  ClassifierLayerParameters* parameters = layer.mutable_classifier();
  parameters->set_op(
      CheckedEnum<ClassifierOperation>(op, ClassifierOperation_IsValid));
  parameters->set_beta(beta);
  return layer;
}

// Dimensions come as a std::set, so duplicates are already gone and the message lists them in
// ascending enum order, whatever order the caller inserted them in. Equal requests therefore give
// equal messages.
LayerProto MakeReductionLayer(
    absl::string_view name, const TensorTypeProto& output_type,
    ReductionLayerParameters::ReductionOperation op,
    LayerActivationFunction activation,
    const std::set<ReductionLayerParameters::ReductionDimension>& dimensions,
    absl::string_view input) {
  LayerProto layer = NamedLayer(name);
  AddInput(&layer, input);
  *layer.mutable_output_type() = output_type;
  layer.set_actv_function(CheckedEnum<LayerActivationFunction>(
      activation, LayerActivationFunction_IsValid));
  ReductionLayerParameters* parameters = layer.mutable_reduction();
  parameters->set_op(CheckedEnum<ReductionLayerParameters::ReductionOperation>(
      op, ReductionLayerParameters::ReductionOperation_IsValid));
  // An empty set passes and leaves the dimension list empty.
  for (ReductionLayerParameters::ReductionDimension dimension : dimensions) {
    parameters->add_dimensions(
        CheckedEnum<ReductionLayerParameters::ReductionDimension>(
            dimension, ReductionLayerParameters::ReductionDimension_IsValid));
  }
  return layer;
}

// Sets no output type; the shape is given only by the four extents. The batch extent comes first
// in the argument list, before y, x and z, and as all four are plain integers a swapped pair would
// compile.
LayerProto MakeBroadcastLayer(absl::string_view name,
                              absl::Span<const DimensionKind> dimensions,
                              int32_t batch, int32_t y, int32_t x, int32_t z,
                              absl::string_view input) {
  LayerProto layer = NamedLayer(name);
  AddInput(&layer, input);
  BroadcastLayerParameters* parameters = layer.mutable_broadcast();
  // Keeps the caller's order and any repeated entries, unlike the set used for reductions.
  for (DimensionKind dimension : dimensions) {
    parameters->add_dimensions(
        CheckedEnum<DimensionKind>(dimension, DimensionKind_IsValid));
  }
  // All four extents are written, including those of dimensions that are not in the list.
  parameters->set_y_out_dim(y);
  parameters->set_x_out_dim(x);
  parameters->set_z_out_dim(z);
  parameters->set_batch_out_dim(batch);
  return layer;
}

// The literal 1 lands in the batch position of MakeBroadcastLayer.
LayerProto MakeBroadcastLayerUnitBatch(
    absl::string_view name, absl::Span<const DimensionKind> dimensions,
    int32_t y, int32_t x, int32_t z, absl::string_view input) {
  return MakeBroadcastLayer(name, dimensions, 1, y, x, z, input);
}

LayerProto MakeIdentityLayer(absl::string_view name, absl::string_view input) {
  LayerProto layer = NamedLayer(name);
  AddInput(&layer, input);
  // Called only for its effect: it selects the identity member, which has no fields to fill here.
  // Without it the layer would have no kind. The output type is left unset.
  layer.mutable_identity();
  return layer;
}

// Builds the scale message on its own, so that it can be attached to any activation function.
PredicatedScaleFunctionProto MakePredicatedScaleFunction(
    ScalePredicate predicate, absl::Span<const float> scales) {
  PredicatedScaleFunctionProto function;
  function.set_scale_pred(
      CheckedEnum<ScalePredicate>(predicate, ScalePredicate_IsValid));
  for (float scale : scales) function.add_per_z_out_scales(scale);
  // Has to run after the loop, since the rule relates the predicate to the number of scales
  // already added.
  CheckPredicatedScaleRule(function);
  return function;
}

// Leaves the function itself empty and puts the whole effect into scales predicated on LT_ZERO. At
// least one scale is required, because an empty span fails the predicate rule. ActivationKindOf
// gives no kind for the result, so it has to travel as a message and cannot be reduced to a kind.
FlexibleActivationFunctionProto MakeNegativeScaleActivation(
    absl::Span<const float> scales) {
  FlexibleActivationFunctionProto function;
  // A function must be selected even when it does nothing, as ActivationKindOf treats an unset
  // case as fatal.
  function.mutable_none();
  *function.mutable_predicated_scale() =
      MakePredicatedScaleFunction(LT_ZERO, scales);
  return function;
}

}  // namespace korvex::model
