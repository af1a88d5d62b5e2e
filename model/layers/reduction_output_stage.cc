#include "model/layers/reduction_output_stage.h"

#include <limits>
#include <optional>
#include <utility>

#include "model/layers/output_stage_builders.h"
#include "support/check.h"

namespace korvex {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr int32_t kActivationNone = 1;

// Activations that clamp the output range (RELU, RELU6, CLAMP_TO_N1_1,
// CLAMP_POSITIVE_TO_ZERO).
bool IsClampActivation(int32_t activation) {
  return activation == 6 || activation == 7 || activation == 11 ||
         activation == 13;
}

RescaleEvaluator DirectRescale(std::vector<int64_t> bias, float multiplier,
                               float low, float high, OutputOffset offset) {
  RescaleEvaluator record;
  record.bias = BiasSource::FromList(std::move(bias));
  record.multipliers_a = {multiplier};
  record.multipliers_b = {multiplier};
  record.low = low;
  record.high = high;
  record.offset = offset;
  return record;
}

LayerEvaluator Max(const ReductionOutputStageInputs& in, OutputOffset offset) {
  KORVEX_CHECK(in.activation == kActivationNone);
  KORVEX_CHECK(in.input_records.size() == 1);
  const StageQuantization& input = in.input_records[0];
  CheckOutputScale(in.output_record.scale);
  const float multiplier = (1.0f / in.output_record.scale) * input.scale;
  std::vector<int64_t> bias;
  if (in.input_data_type >= 0 && in.input_data_type <= 2) {
    bias.push_back(-static_cast<int64_t>(input.zero_point));
  }
  return LayerEvaluator(in.float_source, in.output_data_type,
                        DirectRescale(std::move(bias), multiplier, -kInfinity,
                                      kInfinity, offset));
}

LayerEvaluator Mean(const ReductionOutputStageInputs& in, OutputOffset offset) {
  int32_t count = 1;
  if (in.reduces_z) count *= in.input_z;
  if (in.reduces_x) count *= in.input_x;
  if (in.reduces_y) count *= in.input_y;
  KORVEX_CHECK(in.input_records.size() == 1);
  const StageQuantization& input = in.input_records[0];
  CheckOutputScale(in.output_record.scale);
  if (!in.activation_is_spline) {
    const float ratio = input.scale / in.output_record.scale;
    const float multiplier = ratio / static_cast<float>(count);
    float low = -kInfinity;
    float high = kInfinity;
    if (IsClampActivation(in.activation)) {
      // The activation is kept: its clamp bounds the output, in output
      // units, as every other rescale record is bounded.
      KORVEX_CHECK(in.output_range != nullptr);
      const auto [range_low, range_high] = in.output_range();
      const float inverse_output_scale = 1.0f / in.output_record.scale;
      low = range_low * inverse_output_scale;
      high = range_high * inverse_output_scale;
    }
    return LayerEvaluator(in.float_source, in.output_data_type,
                          DirectRescale({}, multiplier, low, high, offset));
  }
  const float input_scale = input.scale / static_cast<float>(count);
  return LayerEvaluator(
      in.float_source, in.output_data_type,
      MakeFunctionEvaluator(BiasSource(), 0, {}, {}, std::nullopt, input_scale,
                            1.0f / in.output_record.scale, std::nullopt,
                            in.function_mode, ReadSplineOrDie(in.spline),
                            offset));
}

}  // namespace

LayerEvaluator MakeReductionOutputStage(const ReductionOutputStageInputs& in) {
  const int32_t type = in.output_data_type;
  if (type != 0 && type != 1 && type != 3 && type != 4) {
    Fatal("Unsupported output data type of a reduction output stage");
  }
  const OutputOffset offset =
      ZeroPointOffset(type, in.output_record.zero_point);
  switch (in.op) {
    case 1:
      return Max(in, offset);
    case 3:
      return Mean(in, offset);
    default:
      Fatal("Reduction operation without an output stage of its own");
  }
}

}  // namespace korvex
