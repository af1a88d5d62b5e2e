#ifndef KORVEX_MODEL_BUILDERS_COMPUTE_LAYER_BUILDERS_H_
#define KORVEX_MODEL_BUILDERS_COMPUTE_LAYER_BUILDERS_H_

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "absl/strings/string_view.h"
#include "absl/types/span.h"
#include "model/builders/layer_builder_arguments.h"
#include "model/schema/layer_model.pb.h"
#include "model/schema/tensor_schema.pb.h"
#include "model/schema/tensor_type.pb.h"

// Builders of complete layer messages for the layers that compute. Every
// builder starts from a default LayerProto, sets the name, appends the
// inputs in argument order, selects its kind (creating the parameters even
// when no field of them is set) and sets every field it names explicitly,
// so each is present on the wire even when 0. Broken rules are fatal checks.

namespace korvex::model {

// RESCALING. Checks the predicated-scale rule of the activation.
LayerProto MakeRescalingLayer(
    absl::string_view name,
    RescalingLayerParameters::PreprocessingFunction preprocessing,
    absl::Span<const float> per_z_out_scales,
    RescalingLayerParameters::ScalesPaddingMethod scale_padding,
    const FlexibleActivationFunctionProto& activation,
    const TensorTypeProto& output_type, absl::string_view input);
LayerProto MakeRescalingLayerForActivationKind(
    absl::string_view name, absl::Span<const float> per_z_out_scales,
    const TensorTypeProto& output_type, LayerActivationFunction activation,
    absl::string_view input);
LayerProto MakeRescalingLayerWithPaddingScale(
    absl::string_view name, absl::Span<const float> per_z_out_scales,
    RescalingLayerParameters::ScalesPaddingMethod scale_padding,
    const FlexibleActivationFunctionProto& activation,
    const TensorTypeProto& output_type, absl::string_view input);
LayerProto MakeRescalingLayerWithActivation(
    absl::string_view name, absl::Span<const float> per_z_out_scales,
    const FlexibleActivationFunctionProto& activation,
    const TensorTypeProto& output_type, absl::string_view input);
LayerProto MakeRescalingLayerWithPaddingScaleForActivationKind(
    absl::string_view name, absl::Span<const float> per_z_out_scales,
    RescalingLayerParameters::ScalesPaddingMethod scale_padding,
    const TensorTypeProto& output_type, LayerActivationFunction activation,
    absl::string_view input);

// CONVOLUTION. The core leaves the window's padding rule unset.
LayerProto BuildConvolutionLayer(
    absl::string_view name, const TensorTypeProto& parameter_type,
    const TensorTypeProto& output_type, LayerCellOperation cell_operation,
    LayerActivationFunction activation, int32_t z_out_dim,
    const KernelAndStrides& kernel, const Dilations& dilations,
    absl::string_view input);
LayerProto MakeConvolutionLayer(
    absl::string_view name, const TensorTypeProto& parameter_type,
    const TensorTypeProto& output_type, LayerCellOperation cell_operation,
    LayerActivationFunction activation, PaddingType padding, int32_t z_out_dim,
    const KernelAndStrides& kernel, absl::string_view input);
LayerProto MakeConvolutionLayerDefault(absl::string_view name,
                                       const TensorTypeProto& parameter_type,
                                       const TensorTypeProto& output_type,
                                       LayerActivationFunction activation,
                                       PaddingType padding, int32_t z_out_dim,
                                       const KernelAndStrides& kernel,
                                       absl::string_view input);
LayerProto MakeConvolutionLayerWithPadding(
    absl::string_view name, const TensorTypeProto& parameter_type,
    const TensorTypeProto& output_type, LayerCellOperation cell_operation,
    LayerActivationFunction activation, const Padding2dProto& padding,
    int32_t z_out_dim, const KernelAndStrides& kernel, absl::string_view input);
LayerProto MakeConvolutionLayerWithPaddingDefault(
    absl::string_view name, const TensorTypeProto& parameter_type,
    const TensorTypeProto& output_type, LayerActivationFunction activation,
    const Padding2dProto& padding, int32_t z_out_dim,
    const KernelAndStrides& kernel, absl::string_view input);
LayerProto MakeConvolutionLayerExplicit(
    absl::string_view name, const TensorTypeProto& parameter_type,
    const TensorTypeProto& output_type, LayerCellOperation cell_operation,
    LayerActivationFunction activation, PaddingType padding, int32_t z_out_dim,
    const KernelAndStrides& kernel, const Dilations& dilations,
    absl::string_view input);
LayerProto MakeConvolutionLayerExplicitDefault(
    absl::string_view name, const TensorTypeProto& parameter_type,
    const TensorTypeProto& output_type, LayerActivationFunction activation,
    PaddingType padding, int32_t z_out_dim, const KernelAndStrides& kernel,
    const Dilations& dilations, absl::string_view input);
LayerProto MakeConvolutionLayerWithPaddingExplicit(
    absl::string_view name, const TensorTypeProto& parameter_type,
    const TensorTypeProto& output_type, LayerCellOperation cell_operation,
    LayerActivationFunction activation, const Padding2dProto& padding,
    int32_t z_out_dim, const KernelAndStrides& kernel,
    const Dilations& dilations, absl::string_view input);
LayerProto MakeConvolutionLayerWithPaddingExplicitDefault(
    absl::string_view name, const TensorTypeProto& parameter_type,
    const TensorTypeProto& output_type, LayerActivationFunction activation,
    const Padding2dProto& padding, int32_t z_out_dim,
    const KernelAndStrides& kernel, const Dilations& dilations,
    absl::string_view input);

// DEPTHWISE_CONVOLUTION. In each direction the stride or the dilation must
// be 1. The core leaves the window's padding rule unset.
LayerProto BuildDepthwiseConvolutionLayer(
    absl::string_view name, const TensorTypeProto& parameter_type,
    const TensorTypeProto& output_type, LayerCellOperation cell_operation,
    const FlexibleActivationFunctionProto& activation,
    const KernelAndStrides& kernel, const Dilations& dilations,
    int32_t depth_multiplier, absl::string_view input);
LayerProto MakeDepthwiseConvolutionLayer(
    absl::string_view name, const TensorTypeProto& parameter_type,
    const TensorTypeProto& output_type, LayerCellOperation cell_operation,
    LayerActivationFunction activation, PaddingType padding,
    const KernelAndStrides& kernel, const Dilations& dilations,
    int32_t depth_multiplier, absl::string_view input);
LayerProto MakeDepthwiseConvolutionLayerDefault(
    absl::string_view name, const TensorTypeProto& parameter_type,
    const TensorTypeProto& output_type, LayerActivationFunction activation,
    PaddingType padding, const KernelAndStrides& kernel,
    int32_t depth_multiplier, absl::string_view input);
LayerProto MakeDilatedDepthwiseConvolutionLayerDefault(
    absl::string_view name, const TensorTypeProto& parameter_type,
    const TensorTypeProto& output_type, LayerActivationFunction activation,
    PaddingType padding, const KernelAndStrides& kernel,
    const Dilations& dilations, int32_t depth_multiplier,
    absl::string_view input);

// TRANSPOSED_CONVOLUTION. The window holds only its padding rule.
LayerProto MakeTransposedConvolutionLayer(
    absl::string_view name, const TensorTypeProto& parameter_type,
    const TensorTypeProto& output_type, LayerCellOperation cell_operation,
    const FlexibleActivationFunctionProto& activation, PaddingType padding,
    int32_t y_out_dim, int32_t x_out_dim, int32_t z_out_dim,
    const KernelAndStrides& kernel, absl::string_view input);
LayerProto MakeTransposedConvolutionLayerDefault(
    absl::string_view name, const TensorTypeProto& parameter_type,
    const TensorTypeProto& output_type, LayerActivationFunction activation,
    PaddingType padding, int32_t y_out_dim, int32_t x_out_dim,
    int32_t z_out_dim, const KernelAndStrides& kernel, absl::string_view input);

// FULLY_CONNECTED and SFC: the activation goes to `actv_function`.
LayerProto MakeFullyConnectedLayer(absl::string_view name,
                                   const TensorTypeProto& parameter_type,
                                   const TensorTypeProto& output_type,
                                   LayerCellOperation cell_operation,
                                   LayerActivationFunction activation,
                                   int32_t z_out_dim, absl::string_view input);
LayerProto MakeFullyConnectedLayerDefault(absl::string_view name,
                                          const TensorTypeProto& parameter_type,
                                          const TensorTypeProto& output_type,
                                          LayerActivationFunction activation,
                                          int32_t z_out_dim,
                                          absl::string_view input);
LayerProto MakeSfcLayer(absl::string_view name,
                        const TensorTypeProto& parameter_type,
                        const TensorTypeProto& output_type,
                        LayerCellOperation cell_operation,
                        LayerActivationFunction activation, int32_t z_out_dim,
                        absl::string_view input);
LayerProto MakeSfcLayerDefault(absl::string_view name,
                               const TensorTypeProto& parameter_type,
                               const TensorTypeProto& output_type,
                               LayerActivationFunction activation,
                               int32_t z_out_dim, absl::string_view input);

// POOLING. AVERAGE requires LINEAR; ARGMAX and POOL_MODE_5 require NONE.
LayerProto MakePoolingLayer(absl::string_view name,
                            const TensorTypeProto& output_type,
                            PoolingLayerParameters::PoolingMode mode,
                            LayerActivationFunction activation,
                            PaddingType padding, const KernelAndStrides& kernel,
                            absl::string_view input);
// LINEAR for AVERAGE, NONE for every other mode.
LayerProto MakePoolingLayerForMode(absl::string_view name,
                                   const TensorTypeProto& output_type,
                                   PoolingLayerParameters::PoolingMode mode,
                                   PaddingType padding,
                                   const KernelAndStrides& kernel,
                                   absl::string_view input);

// NORMALIZATION, always with `actv_function` RECIPROCAL_SQRT.
LayerProto MakeBiasedNormalizationLayer(absl::string_view name,
                                        const TensorTypeProto& output_type,
                                        absl::string_view input, float alpha);
LayerProto MakeL2NormalizationLayer(absl::string_view name,
                                    const TensorTypeProto& output_type,
                                    absl::string_view input);
// Without stddev_inv_max the output type must not be UFIXED_INT8 or
// UFIXED_INT16.
LayerProto MakeLayerNormalizationLayer(absl::string_view name,
                                       const TensorTypeProto& output_type,
                                       std::optional<float> stddev_inv_max,
                                       absl::string_view input);

// VECTOR. Checks the predicated-scale rule of the activation.
LayerProto MakeVectorLayer(absl::string_view name,
                           const TensorTypeProto& output_type,
                           VectorLayerParameters::VectorOperation op,
                           const FlexibleActivationFunctionProto& activation,
                           absl::Span<const std::string> inputs);
LayerProto MakeVectorLayerForActivationKind(
    absl::string_view name, const TensorTypeProto& output_type,
    VectorLayerParameters::VectorOperation op,
    LayerActivationFunction activation, absl::Span<const std::string> inputs);

// SCALAR_OP. With an immediate, the output's first quantization entry must
// have scale 1 and zero point 0, and at most one input is allowed; the op
// must be 1 .. 8, and the comparisons 1 .. 3 need a UFIXED_INT8 output.
LayerProto MakeScalarOpLayer(absl::string_view name,
                             const TensorTypeProto& output_type, int op,
                             std::optional<int32_t> immediate,
                             absl::Span<const std::string> inputs);

// CLASSIFIER.
LayerProto MakeClassifierLayer(absl::string_view name,
                               const TensorTypeProto& output_type,
                               ClassifierOperation op, absl::string_view input,
                               float beta);

// REDUCTION: the dimensions are written in ascending order.
LayerProto MakeReductionLayer(
    absl::string_view name, const TensorTypeProto& output_type,
    ReductionLayerParameters::ReductionOperation op,
    LayerActivationFunction activation,
    const std::set<ReductionLayerParameters::ReductionDimension>& dimensions,
    absl::string_view input);

// The codes of a BROADCAST's dimension list, which count batch, y, x and z
// from 1 (not the DimensionKind order of the other layers).
inline constexpr DimensionKind kBroadcastBatch = static_cast<DimensionKind>(1);
inline constexpr DimensionKind kBroadcastY = static_cast<DimensionKind>(2);
inline constexpr DimensionKind kBroadcastX = static_cast<DimensionKind>(3);
inline constexpr DimensionKind kBroadcastZ = static_cast<DimensionKind>(4);

// BROADCAST: all four extents are set; the dimensions in list order.
LayerProto MakeBroadcastLayer(absl::string_view name,
                              absl::Span<const DimensionKind> dimensions,
                              int32_t batch, int32_t y, int32_t x, int32_t z,
                              absl::string_view input);
LayerProto MakeBroadcastLayerUnitBatch(
    absl::string_view name, absl::Span<const DimensionKind> dimensions,
    int32_t y, int32_t x, int32_t z, absl::string_view input);

// IDENTITY.
LayerProto MakeIdentityLayer(absl::string_view name, absl::string_view input);

// A predicated scale; the predicate is NO_PREDICATION exactly when the
// scale list is empty.
PredicatedScaleFunctionProto MakePredicatedScaleFunction(
    ScalePredicate predicate, absl::Span<const float> scales);
// The empty function with an LT_ZERO predicated scale: values below zero
// are multiplied by their channel's scale.
FlexibleActivationFunctionProto MakeNegativeScaleActivation(
    absl::Span<const float> scales);

}  // namespace korvex::model

#endif  // KORVEX_MODEL_BUILDERS_COMPUTE_LAYER_BUILDERS_H_
