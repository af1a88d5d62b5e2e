/*
 * Turns the collected scales, records and readers of a convolution into either a polynomial or a
 * clamping evaluator. Both paths share the combined channel scales and the offset, and differ in
 * where the output scale goes and which reader is called.
 */
#include "model/layers/convolution_output_stage.h"

#include <optional>

#include "model/layers/output_stage_builders.h"
#include "support/check.h"

namespace korvex {

LayerEvaluator MakeConvolutionOutputStage(
    const ConvolutionOutputStageInputs& in) {
  const int32_t type = in.output_data_type;
  if (type < 0 || type > 5) Fatal("Output data type out of range");
  // Without exactly one record, as for a float input, the input scale is neutral.
  const float input_scale =
      in.input_records.size() == 1 ? in.input_records[0].scale : 1.0f;
  KORVEX_CHECK(in.combine_scales != nullptr);
  const CombinedScaleLists combined = in.combine_scales(in.parameter_scales);
  const OutputOffset offset =
      ZeroPointOffset(type, in.output_record.zero_point);
  // Must come before the division in the next statement.
  CheckOutputScale(in.output_record.scale);
  const float inverse_output_scale = 1.0f / in.output_record.scale;
  if (in.activation_function) {
    KORVEX_CHECK(in.input_records.size() == 1);
    return LayerEvaluator(
        in.float_source, type,
        MakeFunctionEvaluator(
            in.bias, combined.scale_kind, combined.a, combined.b, std::nullopt,
            input_scale, inverse_output_scale, std::nullopt, in.function_mode,
            ReadSplineOrDie(in.spline), offset));
  }
  // The range is read only here, so a polynomial activation needs no range reader.
  KORVEX_CHECK(in.output_range != nullptr);
  const auto [low, high] = in.output_range();
  return LayerEvaluator(
      in.float_source, type,
      MakeRescaleEvaluator(in.bias, combined.scale_kind, combined.a, combined.b,
                           low, input_scale,
                           type == 2 ? 1.0f : inverse_output_scale, high,
                           std::nullopt, offset));
}

}  // namespace korvex
