#include "model/layers/rescaling_output_stage.h"

#include <limits>
#include <optional>
#include <utility>

#include "model/layers/output_stage_builders.h"
#include "support/check.h"

namespace korvex {
namespace {

constexpr int32_t kPaddingFloatMax = 1;
constexpr int32_t kPaddingFloatMin = 2;
constexpr int32_t kPaddingFloatZero = 3;

float PaddingValue(int32_t padding) {
  switch (padding) {
    case kPaddingFloatMax:
      return std::numeric_limits<float>::max();
    case kPaddingFloatMin:
      return -std::numeric_limits<float>::max();
    case kPaddingFloatZero:
      return 0.0f;
    default:
      Fatal("Unknown scale padding method");
  }
}

}  // namespace

std::vector<float> RescalingScaleList(const std::vector<float>& listed,
                                      int32_t padding, int32_t z_size) {
  std::vector<float> scales = listed;
  if (padding != 0 && z_size > 0 &&
      scales.size() < static_cast<size_t>(z_size)) {
    scales.resize(static_cast<size_t>(z_size), PaddingValue(padding));
  }
  bool all_equal = true;
  for (size_t i = 1; i < scales.size(); ++i) {
    if (!(scales[i] == scales[i - 1])) all_equal = false;
  }
  if (!scales.empty() && all_equal) scales.resize(1);
  return scales;
}

LayerEvaluator MakeRescalingOutputStage(const RescalingOutputStageInputs& in) {
  bool float_source = in.float_source;
  if (in.load_exponent) {
    KORVEX_CHECK(!in.input_records.empty());
    const StageQuantization& input = in.input_records[0];
    KORVEX_CHECK(input.scale == 1.0f);
    KORVEX_CHECK(input.zero_point == 0 || input.zero_point == 127);
    float_source = true;
  }
  const int32_t type = in.output_data_type;
  if (type < 0 || type > 5) Fatal("Output data type out of range");
  if (type == 2) Fatal("A rescaling layer cannot produce 32-bit integers");

  const std::vector<float> scales =
      RescalingScaleList(in.listed_scales, in.scales_padding, in.output_z_size);
  const float input_scale =
      in.input_records.size() == 1 ? in.input_records[0].scale : 1.0f;
  const OutputOffset offset =
      ZeroPointOffset(type, in.output_record.zero_point);
  KORVEX_CHECK(in.combine_scales != nullptr);
  const CombinedScaleLists combined = in.combine_scales(scales);
  CheckOutputScale(in.output_record.scale);
  const float inverse_output_scale = 1.0f / in.output_record.scale;

  if (in.activation_function) {
    KORVEX_CHECK(in.input_records.size() == 1);
    return LayerEvaluator(
        float_source, type,
        MakeFunctionEvaluator(
            in.bias, combined.scale_kind, combined.a, combined.b, std::nullopt,
            input_scale, inverse_output_scale, std::nullopt, in.function_mode,
            ReadSplineOrDie(in.spline), offset));
  }
  KORVEX_CHECK(in.parameter_record_count == 0);
  KORVEX_CHECK(in.output_range != nullptr);
  const auto [low, high] = in.output_range();
  return LayerEvaluator(
      float_source, type,
      MakeRescaleEvaluator(in.bias, combined.scale_kind, combined.a, combined.b,
                           low, input_scale, inverse_output_scale, high,
                           std::nullopt, offset));
}

}  // namespace korvex
