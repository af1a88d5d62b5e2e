// One input, one output of its shape: the activations, QUANTIZE, SOFTMAX,
// LOG_SOFTMAX and L2_NORMALIZATION, with the fixed output quantization the
// int8 kernels of LOGISTIC (1/256, -128), TANH (1/128, 0), SOFTMAX (1/256,
// -128), LOG_SOFTMAX (16/256, 127) and L2_NORMALIZATION (1/128, 0) ask for.

#include <cmath>
#include <utility>

#include "absl/strings/str_cat.h"
#include "tools/model_sweep/random_steps.h"

namespace korvex::model_sweep {
namespace {

// The caller makes `out` with the shape and quantization that `op` needs; nothing is checked or
// adjusted here.
Value Unary(ModelDraft& draft, BuiltinOperator op, const Value& input,
            const Value& out, int version, BuiltinOptionsUnion options = {},
            const std::string& attributes = "") {
  draft.Emit(op, {input.tensor}, {out.tensor}, std::move(options), version,
             attributes);
  return out;
}

}  // namespace

// Emits nothing when scale and zero point already agree, so the result may be `value` itself.
// Otherwise the new value takes its shape from `value` and only its quantization from `like`.
Value Requantized(ModelDraft& draft, const Value& value, const Value& like) {
  if (value.SameQuantization(like)) return value;
  draft.Reach(BuiltinOperator::QUANTIZE, "to another value's quantization");
  return Unary(draft, BuiltinOperator::QUANTIZE, value,
               draft.Like(like, value.shape), 2);
}

StepResult Activation(ModelDraft& draft, const Value& input) {
  static const std::vector<BuiltinOperator> kOps = {
      BuiltinOperator::RELU, BuiltinOperator::RELU6,
      BuiltinOperator::RELU_N1_TO_1, BuiltinOperator::LOGISTIC,
      BuiltinOperator::TANH};
  Random& random = draft.random();
  const BuiltinOperator op = random.Pick(kOps);
  if (op == BuiltinOperator::LOGISTIC) {
    // A byte q stands for (q + 128) / 256, so -128 to 127 cover 0 to 255/256, the range of a
    // sigmoid.
    return Unary(draft, op, input,
                 draft.NewValue(input.shape, 1.0f / 256, -128), 2);
  }
  if (op == BuiltinOperator::TANH) {
    // The bytes cover -1 to 127/128, the range of a hyperbolic tangent.
    return Unary(draft, op, input, draft.NewValue(input.shape, 1.0f / 128, 0),
                 2);
  }
  // Clamping to the input's own quantization is as valid as a converter's
  // tighter output.
  if (random.Chance(15)) {
    draft.Reach(op, "keeps its input's quantization");
    return Unary(draft, op, input, draft.Like(input, input.shape), 2);
  }
  // LOGISTIC and TANH have returned by now, so the last case can only be RELU_N1_TO_1. An
  // activation added to `kOps` needs a case of its own here.
  const ActivationFunctionType fused =
      op == BuiltinOperator::RELU    ? ActivationFunctionType::RELU
      : op == BuiltinOperator::RELU6 ? ActivationFunctionType::RELU6
                                     : ActivationFunctionType::RELU_N1_TO_1;
  return Unary(draft, op, input, draft.ActivationOutput(input.shape, fused), 2);
}

StepResult OtherActivation(ModelDraft& draft, const Value& input) {
  static const std::vector<BuiltinOperator> kOps = {
      BuiltinOperator::HARD_SWISH, BuiltinOperator::LEAKY_RELU,
      BuiltinOperator::ABS, BuiltinOperator::RSQRT};
  Random& random = draft.random();
  const BuiltinOperator op = random.Pick(kOps);
  if (op == BuiltinOperator::HARD_SWISH) {
    // Its int8 kernel scales the output down from 1/128 of the input scale.
    const float scale = input.scale * random.Float(0.25f, 2.0f);
    return Unary(draft, op, input,
                 draft.NewValue(input.shape, scale, draft.ZeroPoint()), 1);
  }
  if (op == BuiltinOperator::LEAKY_RELU) {
    BuiltinOptionsUnion options;
    tflite::schema::LeakyReluOptionsT leaky;
    leaky.alpha = random.Float(0.01f, 0.5f);
    options.Set(std::move(leaky));
    // Half the time the output shares the input's quantization, otherwise it gets a new one, so
    // both cases of the kernel's rescaling occur.
    const Value out = random.Chance(50) ? draft.Like(input, input.shape)
                                        : draft.Fresh(input.shape);
    return Unary(draft, op, input, out, 2, std::move(options));
  }
  if (op == BuiltinOperator::ABS) {
    const Value out = random.Chance(50) ? draft.Like(input, input.shape)
                                        : draft.Fresh(input.shape);
    return Unary(draft, op, input, out, 2);
  }
  // RSQRT is defined for what a RELU lets through.
  Value positive = input;
  // With a zero point of -128 the lowest byte stands for 0, so the input can hold nothing negative
  // and needs no RELU. With a zero point of 0, the byte -5 would stand for -5 times the scale.
  if (input.zero_point != -128) {
    positive = Unary(
        draft, BuiltinOperator::RELU, input,
        draft.ActivationOutput(input.shape, ActivationFunctionType::RELU), 2);
  }
  return Unary(draft, op, positive, draft.Fresh(input.shape), 2);
}

// Unlike Requantized, always emits a QUANTIZE. Concatenation dereferences the result unchecked, so
// this must never return an empty one.
StepResult Requantize(ModelDraft& draft, const Value& input) {
  return Unary(draft, BuiltinOperator::QUANTIZE, input,
               draft.Fresh(input.shape), 2);
}

StepResult Softmax(ModelDraft& draft, const Value& input) {
  Random& random = draft.random();
  BuiltinOptionsUnion options;
  tflite::schema::SoftmaxOptionsT softmax;
  softmax.beta = random.Chance(80) ? 1.0f : random.Float(0.25f, 2.0f);
  if (softmax.beta != 1.0f) draft.Reach(BuiltinOperator::SOFTMAX, "beta not 1");
  // Over a single element softmax yields 1 whatever the input; the nearest value the output can
  // hold is 255/256.
  if (input.shape.back() == 1) {
    draft.Reach(BuiltinOperator::SOFTMAX, "over an axis of extent 1");
  }
  const std::string text = absl::StrCat("beta ", softmax.beta);
  options.Set(std::move(softmax));
  return Unary(draft, BuiltinOperator::SOFTMAX, input,
               draft.NewValue(input.shape, 1.0f / 256, -128), 2,
               std::move(options), text);
}

// At a scale of 16/256 with zero point 127, LOG_SOFTMAX covers -15.9375 to 0, as a log probability
// is never positive. L2_NORMALIZATION covers -1 to 127/128, as no component of a unit vector
// exceeds 1 in size.
StepResult Normalization(ModelDraft& draft, const Value& input) {
  if (draft.random().Chance(50)) {
    BuiltinOptionsUnion options;
    options.Set(tflite::schema::LogSoftmaxOptionsT());
    return Unary(draft, BuiltinOperator::LOG_SOFTMAX, input,
                 draft.NewValue(input.shape, 16.0f / 256, 127), 2,
                 std::move(options));
  }
  BuiltinOptionsUnion options;
  options.Set(tflite::schema::L2NormOptionsT());
  return Unary(draft, BuiltinOperator::L2_NORMALIZATION, input,
               draft.NewValue(input.shape, 1.0f / 128, 0), 2,
               std::move(options));
}

}  // namespace korvex::model_sweep
