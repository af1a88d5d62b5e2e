/*
 * Builds the evaluators that turn the raw results of element-wise layers into output values.
 * MakeVectorLayerEvaluator and MakeScatterNdLayerEvaluator gather types, scales and activation
 * from their layer into ElementwiseStageInputs, and BuildElementwiseOutputStage makes the
 * evaluator from these. It uses a function evaluator when with_function is set, and otherwise a
 * rescale evaluator bounded by the layer's output range. VectorValuesAndFactor chooses the bias
 * values and input factor by operation. Inputs with no valid stage end the process.
 */
#include "model/layers/elementwise_output_stage.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "absl/strings/str_format.h"
#include "model/builders/activation_function.h"
#include "model/layers/generic_output_stage.h"
#include "model/layers/layer_kinds.h"
#include "model/layers/output_stage_builders.h"
#include "model/layers/vector_layer.h"
#include "model/schema/tensor_type.pb.h"
#include "model/shapes/window_padding.h"
#include "support/check.h"

namespace korvex {
namespace {

using Operation = model::VectorLayerParameters;

// Returns its argument so that the check can wrap an expression. Types 0 to 5 pass.
int32_t CheckedDataType(int32_t type) {
  KORVEX_CHECK(type >= 0 && type < 6);
  return type;
}

}  // namespace

LayerEvaluator BuildElementwiseOutputStage(const ElementwiseStageInputs& in) {
  // A NaN output scale would turn every multiplier or coefficient into NaN.
  CheckOutputScale(in.output_scale);
  const int32_t type = CheckedDataType(in.output_data_type);
  if (type == model::SFIXED_INT32) {
    Fatal("element-wise output stage for a 32-bit output");
  }
  const model::ActivationScales scales =
      model::CombineScales(in.function, /*extra=*/{});
  const BiasSource values = BiasSource::FromList(in.values);
  const OutputOffset offset = ZeroPointOffset(type, in.output_zero_point);
  // The evaluators receive the reciprocal, so an output scale of 0.5 is passed on as 2.
  const float inverse_output_scale = 1.0f / in.output_scale;

  // This path returns early: it neither asks for the output range nor looks at the parameter
  // count.
  if (in.with_function) {
    const int function_case = in.function.function_case();
    return LayerEvaluator(
        in.float_source, type,
        MakeFunctionEvaluator(
            values, scales.scale_pred, scales.scales, scales.extra_scales,
            std::nullopt, in.input_factor, inverse_output_scale, std::nullopt,
            model::ActivationCaseMode(function_case),
            FunctionPolynomial(in.function), offset));
  }
  if (in.require_no_parameters) KORVEX_CHECK(in.parameter_count == 0);
  // The callback is run only on this path, so the range is computed just when it is needed.
  const auto [min, max] = in.output_range();
  return LayerEvaluator(
      in.float_source, type,
      MakeRescaleEvaluator(values, scales.scale_pred, scales.scales,
                           scales.extra_scales, min, in.input_factor,
                           inverse_output_scale, max, std::nullopt, offset));
}

ElementwiseValues VectorValuesAndFactor(
    int operation, bool float_source,
    const std::vector<QuantizationParams>& inputs,
    const VectorRescaleConstants& rescale) {
  switch (operation) {
    case Operation::ADD:
    case Operation::SUBTRACT:
      // Float sources need no bias and no rescaling, so the constants in `rescale` go unread.
      if (float_source) return {{}, 1.0f};
      return {{rescale.bias}, rescale.value_rescale};
    case Operation::MULTIPLY:
      if (float_source) return {{}, 1.0f};
      // Float sources have returned already, so only the others need two quantized inputs.
      KORVEX_CHECK(inputs.size() >= 2);
      // A product of two quantized values carries the product of their scales: 0.5 and 0.25 give
      // 0.125.
      return {{}, inputs[0].scale * inputs[1].scale};
    case Operation::SUM_OF_SQUARED_DIFFERENCE:
    case Operation::SUM_OF_ABSOLUTE_DIFFERENCE:
      KORVEX_CHECK(inputs.size() >= 2);
      // Equal zero points cancel in a difference, so no bias value is needed: with zero point 10,
      // (12 - 10) - (7 - 10) equals 12 - 7.
      KORVEX_CHECK(inputs[0].zero_point == inputs[1].zero_point);
      return {{}, 1.0f};
    case Operation::MINIMUM:
    case Operation::MAXIMUM:
    case Operation::EQUAL:
    case Operation::NOT_EQUAL:
    case Operation::GREATER:
    case Operation::GREATER_EQUAL:
    case Operation::LESS:
    case Operation::LESS_EQUAL:
    case Operation::LOGICAL_AND:
    case Operation::LOGICAL_OR:
      // Comparisons, minimum, maximum and the logical operations share this result, whatever the
      // source type, and the input list is not read.
      return {{}, 0.0f};
    default:
      // Shifts, bitwise AND, POW, DIVIDE and operations this build does
      // not know have no output stage.
      Fatal(absl::StrFormat("VECTOR operation %d has no output stage",
                            operation));
  }
}

LayerEvaluator MakeVectorLayerEvaluator(const VectorLayer& layer) {
  ElementwiseStageInputs in;
  in.float_source = SourceTypeIn3To5(layer);
  in.output_data_type =
      CheckedDataType(layer.layer_proto().output_type().data_type());
  in.function = layer.parameters().flexible_activation_function();
  in.with_function = layer.HasSplineActivation();
  const ElementwiseValues values =
      VectorValuesAndFactor(layer.operation(), in.float_source,
                            layer.input_quantization(), layer.rescale());
  in.values = values.values;
  in.input_factor = values.input_factor;
  in.output_zero_point = layer.output_quantization().zero_point;
  in.output_scale = layer.output_quantization().scale;
  in.require_no_parameters = true;
  in.parameter_count = layer.parameter_quantization().size();
  // The lambda holds the layer by reference. That works because the call below runs it, if at all,
  // before returning, while the layer is still alive.
  in.output_range = [&layer] { return layer.OutputRange(); };
  return BuildElementwiseOutputStage(in);
}

LayerEvaluator MakeScatterNdLayerEvaluator(const Layer& layer) {
  KORVEX_CHECK(layer.kind() == layer_kind::kScatterNd);
  KORVEX_CHECK(layer.inputs().size() >= 2);
  ElementwiseStageInputs in;
  // The source type comes from input 1, as does the scale below. Once the range check has passed,
  // a value above 2 means types 3 to 5.
  in.float_source =
      CheckedDataType(
          layer.inputs()[1]->layer_proto().output_type().data_type()) > 2;
  in.output_data_type =
      CheckedDataType(layer.layer_proto().output_type().data_type());
  in.function = layer.layer_proto().scatter_nd().flexible_activation_function();
  in.with_function = layer.HasSplineActivation();
  // Linked inputs and their quantization are separate lists, so the earlier size check does not
  // cover index 1 here.
  KORVEX_CHECK(layer.input_quantization().size() >= 2);
  // A list with one 0 in it, not the empty list that several vector operations use.
  in.values = {0};
  in.input_factor = layer.input_quantization()[1].scale;
  in.output_zero_point = layer.output_quantization().zero_point;
  in.output_scale = layer.output_quantization().scale;
  in.output_range = [&layer] { return layer.OutputRange(); };
  return BuildElementwiseOutputStage(in);
}

}  // namespace korvex
