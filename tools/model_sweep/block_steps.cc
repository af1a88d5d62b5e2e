// Blocks of several operators as image models hold them: MobileNet v2's
// inverted residual (expand, depthwise, project, add) and the squeeze and
// excite gate of MobileNet v3 and EfficientNet (mean, two pointwise
// convolutions, logistic, multiply).

#include <algorithm>
#include <utility>

#include "absl/strings/str_cat.h"
#include "tools/model_sweep/random_steps.h"

namespace korvex::model_sweep {

// Declines anything but rank 4 by returning nullopt, before a number is drawn or an operator
// emitted.
StepResult InvertedResidual(ModelDraft& draft, const Value& input) {
  if (input.rank() != 4) return std::nullopt;
  Random& random = draft.random();
  const int channels = input.shape[3];
  int expansion = random.Pick(std::vector<int>{1, 2, 4, 6});
  // Lowers the factor until channels and elements are both within bounds: 64 channels with factor
  // 6 give 384, then 320, then 256, so 4 stays if the elements fit too. A factor of 1 is let
  // through and drops the expand convolution below.
  while (expansion > 1 && (channels * expansion > 256 ||
                           Elements(input.shape) * expansion > kMaxElements)) {
    --expansion;
  }
  const int stride = random.Chance(70) ? 1 : 2;
  // The add needs equal shapes, so it is possible at stride 1 alone, and the projection then has
  // to return to the input's channel count.
  const bool residual = stride == 1 && random.Chance(80);
  draft.Reach("graph", residual ? "inverted residual block"
                                : "inverted residual block without the add");
  Value x = input;
  if (expansion > 1) {
    ConvShape expand;
    expand.window.out_h = input.shape[1];
    expand.window.out_w = input.shape[2];
    expand.channels = channels * expansion;
    expand.activation = ActivationFunctionType::RELU6;
    x = Convolution(draft, x, expand);
  }
  ConvShape depthwise;
  depthwise.depthwise = true;
  depthwise.window.height = depthwise.window.width = 3;
  depthwise.window.stride_h = depthwise.window.stride_w = stride;
  FitWindow(x, depthwise.window);
  depthwise.activation = ActivationFunctionType::RELU6;
  x = Convolution(draft, x, depthwise);
  ConvShape project;
  project.window.out_h = x.shape[1];
  project.window.out_w = x.shape[2];
  project.channels = residual ? channels : random.Int(4, 64);
  x = Convolution(draft, x, project);
  if (!residual) return x;
  const float min_scale = std::max(input.scale, x.scale) / 131072;
  Value out = draft.ActivationOutput(input.shape, ActivationFunctionType::NONE,
                                     min_scale);
  BuiltinOptionsUnion options;
  options.Set(tflite::schema::AddOptionsT());
  draft.Emit(BuiltinOperator::ADD, {x.tensor, input.tensor}, {out.tensor},
             std::move(options), 2, "residual");
  return out;
}

StepResult SqueezeExcite(ModelDraft& draft, const Value& input) {
  if (input.rank() != 4) return std::nullopt;
  Random& random = draft.random();
  const int channels = input.shape[3];
  const int n = input.shape[0];
  draft.Reach("graph", "squeeze and excite block");
  const int axes = draft.Int32Constant({2}, {1, 2});
  Value pooled = draft.Fresh({n, 1, 1, channels});
  BuiltinOptionsUnion mean_options;
  tflite::schema::ReducerOptionsT reducer;
  // The reduced axes stay as size 1, which keeps the value rank 4 for the convolutions and lets
  // the gate broadcast over the input in the final MUL.
  reducer.keep_dims = true;
  mean_options.Set(std::move(reducer));
  draft.Emit(BuiltinOperator::MEAN, {input.tensor, axes}, {pooled.tensor},
             std::move(mean_options), 2, "squeeze");
  ConvShape reduce;
  // The division can reach zero, as 3 / 8 does, and a convolution needs at least one channel.
  reduce.channels = std::max(1, channels / random.Pick(std::vector<int>{4, 8}));
  reduce.activation = ActivationFunctionType::RELU;
  const Value squeezed = Convolution(draft, pooled, reduce);
  ConvShape restore;
  restore.channels = channels;
  const Value excited = Convolution(draft, squeezed, restore);
  // Int8 LOGISTIC has this fixed output quantization: code -128 is 0 and code 127 is 255/256, the
  // range of a gate.
  Value gate = draft.NewValue(excited.shape, 1.0f / 256, -128);
  draft.Emit(BuiltinOperator::LOGISTIC, {excited.tensor}, {gate.tensor}, {}, 2);
  Value out = draft.Fresh(input.shape);
  BuiltinOptionsUnion options;
  options.Set(tflite::schema::MulOptionsT());
  // TensorFlow Lite's MUL takes a rescale factor of 1 or more from version 3 on. Scales 0.5 and
  // 1/256 into 0.001 give about 1.95, hence 3; into 0.01 about 0.2, hence 2.
  const int version = input.scale * gate.scale / out.scale >= 1.0f ? 3 : 2;
  draft.Emit(BuiltinOperator::MUL, {input.tensor, gate.tensor}, {out.tensor},
             std::move(options), version, "excite");
  return out;
}

}  // namespace korvex::model_sweep
