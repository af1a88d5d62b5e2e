// The non-linear-unit settings of a layer's output stage.

#include <variant>

#include "emit/instruction_emitter.h"
#include "model/layers/layer_evaluator.h"

namespace korvex::emit {
namespace {

uint16_t OffsetValue(const OutputOffset& offset) {
  if (const uint16_t* value = std::get_if<uint16_t>(&offset)) return *value;
  if (const int32_t* value = std::get_if<int32_t>(&offset)) {
    // The cast keeps the low 16 bits, so a negative offset becomes its two's complement pattern:
    // -3 gives 65533.
    return static_cast<uint16_t>(*value);
  }
  // Float outputs carry a zero offset.
  return 0;
}

}  // namespace

NluParameters OutputStageToNluParameters(const Layer& layer) {
  return EvaluatorToNluParameters(
      layer.evaluator_ready() ? layer.evaluator() : layer.MakeEvaluator());
}

NluParameters EvaluatorToNluParameters(const LayerEvaluator& evaluator) {
  NluParameters nlu;
  // Without a record neither evaluator is read, and the caller gets default-constructed
  // parameters.
  if (!evaluator.has_record()) return nlu;
  if (evaluator.with_function()) {
    const FunctionEvaluator& function = evaluator.function();
    nlu.bias = function.bias.Values();
    nlu.scale_mode = function.scale_kind;
    nlu.scale = function.multipliers_a;
    nlu.second_scale = function.multipliers_b;
    // The low bound goes to clamp_b and the high one to clamp_a, here and in the rescale case;
    // swapping them would invert the range.
    nlu.clamp_b = function.input_low;
    nlu.clamp_a = function.input_high;
    nlu.activation = function.mode;
    nlu.value_16bit = OffsetValue(function.offset);
    return nlu;
  }
  // Reached only with a record and no function; activation is not set on this path and keeps the
  // default of NluParameters.
  const RescaleEvaluator& rescale = evaluator.rescale();
  nlu.bias = rescale.bias.Values();
  nlu.scale_mode = rescale.scale_kind;
  nlu.scale = rescale.multipliers_a;
  nlu.second_scale = rescale.multipliers_b;
  nlu.clamp_b = rescale.low;
  nlu.clamp_a = rescale.high;
  nlu.value_16bit = OffsetValue(rescale.offset);
  return nlu;
}

}  // namespace korvex::emit
