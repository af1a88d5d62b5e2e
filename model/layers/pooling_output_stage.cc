/*
 * Builds the evaluator that turns a window's pooled result into an output element.
 * MakePoolingOutputStage checks the output type and chooses by mode: max and sum share one path
 * with a clamp or an activation function, average folds L into its multiplier, and modes 4 and 5
 * pass an index through unchanged. Each path checks the inputs it relies on and ends the process
 * when they do not hold.
 */
#include "model/layers/pooling_output_stage.h"

#include <limits>
#include <optional>
#include <utility>

#include "model/layers/output_stage_builders.h"
#include "support/check.h"

namespace korvex {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr int32_t kActivationNone = 1;
constexpr int32_t kActivationLinear = 2;

// Infinite bounds mean the result is never clamped. Both multiplier lists get the same single
// value.
RescaleEvaluator UnboundedRescale(float multiplier, OutputOffset offset) {
  RescaleEvaluator record;
  record.multipliers_a = {multiplier};
  record.multipliers_b = {multiplier};
  record.low = -kInfinity;
  record.high = kInfinity;
  record.offset = offset;
  return record;
}

LayerEvaluator MaxOrSum(const PoolingOutputStageInputs& in, bool float_source,
                        OutputOffset offset) {
  KORVEX_CHECK(in.input_records.size() == 1);
  const StageQuantization& input = in.input_records[0];
  std::vector<int64_t> bias;
  // Sum and float inputs leave the bias list empty. The zero point is widened before its sign is
  // changed, so the lowest 32-bit value can be negated too.
  if (in.mode == 1 && in.input_data_type >= 0 && in.input_data_type <= 2) {
    bias.push_back(-static_cast<int64_t>(input.zero_point));
  }
  CheckOutputScale(in.output_record.scale);
  const float inverse_output_scale = 1.0f / in.output_record.scale;
  // This branch reads the spline and never the output range, so output_range may be unset here;
  // the path below needs it.
  if (in.activation_function) {
    return LayerEvaluator(
        float_source, in.output_data_type,
        MakeFunctionEvaluator(BiasSource::FromList(std::move(bias)), 0, {}, {},
                              std::nullopt, input.scale, inverse_output_scale,
                              std::nullopt, in.function_mode,
                              ReadSplineOrDie(in.spline), offset));
  }
  KORVEX_CHECK(in.output_range != nullptr);
  const auto [low, high] = in.output_range();
  // A 32-bit output keeps the input's units.
  const float rescale_inverse =
      in.output_data_type == 2 ? 1.0f : inverse_output_scale;
  return LayerEvaluator(
      float_source, in.output_data_type,
      MakeRescaleEvaluator(BiasSource::FromList(std::move(bias)), 0, {}, {},
                           low, input.scale, rescale_inverse, high,
                           std::nullopt, offset));
}

LayerEvaluator Average(const PoolingOutputStageInputs& in, bool float_source,
                       OutputOffset offset) {
  KORVEX_CHECK(!in.activation_function);
  KORVEX_CHECK(in.activation == kActivationLinear);
  KORVEX_CHECK(!in.input_records.empty());
  CheckOutputScale(in.output_record.scale);
  const float ratio = in.input_records[0].scale / in.output_record.scale;
  // Each sum arrives multiplied by L / count, so dividing by L leaves the mean. With scales 0.5
  // and 0.25 and L = 36 the multiplier is 2 / 36.
  const float multiplier = ratio / static_cast<float>(in.common_multiple);
  return LayerEvaluator(float_source, in.output_data_type,
                        UnboundedRescale(multiplier, offset));
}

// An index is a position and not a scaled quantity, so the output must have scale 1 and zero point
// 0; any other record would alter it.
LayerEvaluator IndexPassThrough(const PoolingOutputStageInputs& in) {
  KORVEX_CHECK(in.activation == kActivationNone);
  KORVEX_CHECK(in.output_record.zero_point == 0);
  KORVEX_CHECK(in.output_record.scale == 1.0f);
  return LayerEvaluator(
      false, in.output_data_type,
      UnboundedRescale(1.0f, ZeroPointOffset(in.output_data_type, 0)));
}

}  // namespace

LayerEvaluator MakePoolingOutputStage(const PoolingOutputStageInputs& in) {
  if (in.output_data_type < 0 || in.output_data_type > 5) {
    Fatal("Unsupported output data type of a pooling layer");
  }
  // Leaves before the offset is derived from the output record, because the index path always uses
  // a zero point of 0.
  if (in.mode == 4 || in.mode == 5) return IndexPassThrough(in);
  const OutputOffset offset =
      ZeroPointOffset(in.output_data_type, in.output_record.zero_point);
  switch (in.mode) {
    case 1:
    case 3:
      return MaxOrSum(in, in.float_source, offset);
    case 2:
      return Average(in, in.float_source, offset);
    default:
      Fatal("Unsupported pooling mode");
  }
}

}  // namespace korvex
