/*
 * Builds the evaluators that rescale a layer's results. BuildLayerRescale starts from the layer's
 * evaluator and at most swaps its bias, whereas the two normalization builders fill a new
 * RescaleEvaluator from quantization scales. An evaluator the layer already holds is reused;
 * otherwise one is made for the call.
 */
#include "model/layers/layer_rescale.h"

#include <cstdint>
#include <limits>
#include <optional>

#include "model/graph/layer_query_support.h"
#include "model/graph/movement_queries.h"
#include "model/layers/kind_support.h"
#include "model/layers/layer_kinds.h"
#include "support/check.h"

namespace korvex {
namespace {

// Whether the operand a VECTOR layer reads through a broadcast or movement
// duplicates along the batch.
bool HasBatchDuplicatingOperand(const Layer& layer) {
  // Settles both conditions before MovementInputIndex is asked, so that only a VECTOR with inputs
  // reaches it.
  if (layer.kind() != layer_kind::kVector || layer.inputs().empty()) {
    return false;
  }
  const std::optional<int32_t> index = MovementInputIndex(layer);
  return index.has_value() && DuplicatesBatch(InputAt(layer, *index));
}

}  // namespace

LayerEvaluator BuildLayerRescale(const Layer& layer) {
  LayerEvaluator evaluator =
      layer.evaluator_ready() ? layer.evaluator() : layer.MakeEvaluator();
  KORVEX_CHECK(evaluator.has_record());
  if (!HasBatchDuplicatingOperand(layer)) return evaluator;
  const BiasSource zeros = BiasSource::FromList({0, 0});
  // The bias sits in either the function record or the rescale record. The chosen one is copied,
  // given the zero bias and wrapped again with the same float source and data type.
  if (evaluator.with_function()) {
    FunctionEvaluator function = evaluator.function();
    function.bias = zeros;
    return LayerEvaluator(evaluator.float_source(),
                          evaluator.output_data_type(), std::move(function));
  }
  RescaleEvaluator rescale = evaluator.rescale();
  rescale.bias = zeros;
  return LayerEvaluator(evaluator.float_source(), evaluator.output_data_type(),
                        std::move(rescale));
}

RescaleEvaluator BuildNormalizationRescale(const NormalizationLayer& layer) {
  // front() on an empty vector is undefined, so this check must stay ahead of it.
  KORVEX_CHECK(!layer.input_quantization().empty());
  const float s0 = layer.input_quantization().front().scale;
  const int32_t t = OutputDataType(layer);
  KORVEX_CHECK(t >= 0 && t < 6);
  // Needed only for its clamp bounds; the bias and multiplier come from the input scale. With s0 =
  // 0.5 the bias term is given 2 and the multiplier is 0.25.
  const LayerEvaluator evaluator =
      layer.evaluator_ready() ? layer.evaluator() : layer.MakeEvaluator();
  KORVEX_CHECK(evaluator.has_record());
  RescaleEvaluator record;
  // The term's bits as the one 32-bit integer multiplier.
  record.bias = BiasSource::FromList({static_cast<int32_t>(
      NormalizationBiasTermBits(t, layer.normalization_kind(), 1 / s0))});
  record.multipliers_a = {s0 * s0};
  // A function's clamp is the domain it is evaluated over.
  if (evaluator.with_function()) {
    record.low = evaluator.function().input_low;
    record.high = evaluator.function().input_high;
  } else {
    record.low = evaluator.rescale().low;
    record.high = evaluator.rescale().high;
  }
  record.stage_mode = 2;
  record.offset = uint16_t{0};
  return record;
}

RescaleEvaluator BuildClampedRescale(const NormalizationLayer& layer) {
  const QuantizationParams& output = layer.output_quantization();
  const float zp = output.zero_point;
  const float s = output.scale;
  RescaleEvaluator record;
  if (output.num_fxp_values > 0) {
    const float n = static_cast<float>(output.num_fxp_values);
    // Bounds count output steps from the zero point: n = 256, zp = 128 and s = 0.5 give -128 and
    // 127. Cancelling s by hand could change the last bit, as float multiplication and division
    // round.
    record.low = (-zp * s) / s;
    record.high = ((n - 1 - zp) * s) / s;
  } else {
    // With no count of fixed-point values there is no clamp; for a positive finite scale the
    // bounds stay infinite.
    record.low = -std::numeric_limits<float>::infinity() / s;
    record.high = std::numeric_limits<float>::infinity() / s;
  }
  KORVEX_CHECK(!layer.input_quantization().empty());
  const float s0 = layer.input_quantization().front().scale;
  // The scale is chosen by the input's type here, whereas BuildNormalizationRescale goes by the
  // output's.
  const int32_t t = InputDataType(layer, 0);
  KORVEX_CHECK(t >= 0 && t < 6);
  const float g = NormalizationScaleForKind(t, layer.normalization_kind(), s0);
  // For s0 = 0.5, g = 0.25 and s = 0.5 this is 2 * 2 = 4.
  record.multipliers_a = {(s0 / g) * (1 / s)};
  record.offset = output.zero_point;
  return record;
}

}  // namespace korvex
