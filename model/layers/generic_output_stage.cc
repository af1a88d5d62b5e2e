/*
 * Turns a layer's quantization and element-wise function into the record that finishes its output.
 * GenericStageInputsOf first flattens the layer into plain inputs, which BuildGenericOutputStage
 * then reads without seeing the layer itself. From there with_function picks one of two paths: a
 * rescale bounded by the output range, or a polynomial from FunctionPolynomial scaled to output
 * units.
 */
#include "model/layers/generic_output_stage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "model/builders/activation.h"
#include "model/builders/activation_function.h"
#include "model/layers/kind_support.h"
#include "model/layers/layer_kinds.h"
#include "model/layers/layer_predicates.h"
#include "model/layers/output_stage_builders.h"
#include "model/schema/spline.pb.h"
#include "model/shapes/window_padding.h"
#include "model/splines/piecewise_polynomial.h"
#include "model/splines/spline_table.h"
#include "support/check.h"

namespace korvex {
namespace {

// Shorter pieces are padded with zeros, constant term first: 2 + x becomes 2, 1, 0, 0, 0 before
// scaling.
constexpr int kCoefficientsPerPiece = 5;

}  // namespace

model::FlexibleActivationFunctionProto ElementwiseFunctionOf(
    const Layer& layer) {
  const LayerType kind = layer.kind();
  if (kind == layer_kind::kScatterNd) {
    Fatal("SCATTER_ND has no generic element-wise function");
  }
  if (LayerKindIsConvLikeOrVector(kind)) {
    return ParameterActivationOf(layer.layer_proto());
  }
  return model::MakeActivation(layer.layer_proto().actv_function());
}

model::PiecewisePolynomial FunctionPolynomial(
    const model::FlexibleActivationFunctionProto& function) {
  const int function_case = function.function_case();
  if (const std::optional<model::SplineKind> kind =
          model::SplineKindOfActivationCase(function_case)) {
    return model::SplineForKind(model::SplineTable(), *kind);
  }
  // Both arms are references to messages that outlive the call, so nothing is copied. A case with
  // neither a table spline nor a custom one converts the empty default message.
  const model::SplineProto& spline =
      function_case ==
              model::FlexibleActivationFunctionProto::kPiecewisePolynomial
          ? function.piecewise_polynomial()
          : model::SplineProto::default_instance();
  absl::StatusOr<model::PiecewisePolynomial> polynomial =
      model::SplineToPiecewisePolynomial(kCoefficientsPerPiece, spline);
  if (!polynomial.ok()) Fatal(std::string(polynomial.status().message()));
  return *std::move(polynomial);
}

GenericStageInputs GenericStageInputsOf(const Layer& layer) {
  GenericStageInputs in;
  in.function = ElementwiseFunctionOf(layer);
  in.float_source = SourceTypeIn3To5(layer);
  in.output_data_type = OutputDataType(layer);
  in.with_function = layer.HasSplineActivation();
  in.values = LayerKindHasWeights(layer.kind()) ? LayerValueListReader(layer)
                                                : BiasSource::FromList({});
  for (const QuantizationParams& q : layer.parameter_quantization()) {
    in.parameter_scales.push_back(q.scale);
  }
  for (const QuantizationParams& q : layer.input_quantization()) {
    in.input_scales.push_back(q.scale);
  }
  in.output_zero_point = layer.output_quantization().zero_point;
  in.output_scale = layer.output_quantization().scale;
  // The range is read when the stage is built, not here, so the layer must outlive these inputs.
  in.output_range = [&layer] { return layer.OutputRange(); };
  return in;
}

LayerEvaluator BuildGenericOutputStage(const GenericStageInputs& in) {
  // A NaN output scale would turn every multiplier or coefficient into NaN.
  CheckOutputScale(in.output_scale);
  // A zero scale gets past this check: a 32-bit rescale never divides by it, while on the other
  // paths its infinite inverse is fatal later.
  const int32_t type = in.output_data_type;
  // Several inputs have no single scale to take accumulated values from.
  const float input_scale =
      in.input_scales.size() == 1 ? in.input_scales[0] : 1.0f;
  const OutputOffset offset = ZeroPointOffset(type, in.output_zero_point);

  if (!in.with_function) {
    const model::ActivationScales scales =
        model::CombineScales(in.function, in.parameter_scales);
    const auto [min, max] = in.output_range();
    // A 32-bit output keeps the accumulator's units: its scale is not
    // divided out.
    const float inverse_output_scale =
        type == model::SFIXED_INT32 ? 1.0f : 1.0f / in.output_scale;
    // With input scale 0.25, parameter scale 0.5, output scale 0.125 and range [-1, 2], the
    // multipliers are 0.25 x 0.5 / 0.125 = 1 and 0.25 / 0.125 = 2, and the bounds -8 and 16. The
    // four floats around the input scale go in the order min, input, inverse output, max; the
    // compiler would not notice a swap.
    return LayerEvaluator(
        in.float_source, type,
        MakeRescaleEvaluator(in.values, scales.scale_pred, scales.scales,
                             scales.extra_scales, min, input_scale,
                             inverse_output_scale, max, std::nullopt, offset));
  }

  KORVEX_CHECK(in.input_scales.size() == 1);
  const model::PiecewisePolynomial polynomial = FunctionPolynomial(in.function);
  const int32_t mode = model::ActivationCaseMode(in.function.function_case());
  // The output scale goes into the polynomial here, not into the multipliers, and it is divided
  // out for 32-bit outputs too.
  return LayerEvaluator(
      in.float_source, type,
      MakeFunctionEvaluator(in.values, /*scale_kind=*/0, in.parameter_scales,
                            /*b=*/{}, std::nullopt, input_scale,
                            1.0f / in.output_scale, std::nullopt, mode,
                            polynomial, offset));
}

LayerEvaluator MakeGenericLayerEvaluator(const Layer& layer) {
  return BuildGenericOutputStage(GenericStageInputsOf(layer));
}

}  // namespace korvex
