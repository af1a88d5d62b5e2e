#ifndef KORVEX_TOOLS_MODEL_SWEEP_RANDOM_STEPS_H_
#define KORVEX_TOOLS_MODEL_SWEEP_RANDOM_STEPS_H_

// The random generator's steps: each adds an operator (now and then a few)
// reading `input`, and gives the value later steps read on from, or
// nothing, adding nothing, when `input` does not suit it. Steps that join
// two values take the second from those the draft kept; steps with more
// results keep the others there. One file per family of operators.

#include <optional>

#include "tools/model_sweep/model_draft.h"
#include "tools/model_sweep/window_draw.h"

namespace korvex::model_sweep {

using StepResult = std::optional<Value>;

// Weighted layers (weighted_steps.cc).
StepResult Conv2d(ModelDraft& draft, const Value& input);
StepResult DepthwiseConv2d(ModelDraft& draft, const Value& input);
StepResult TransposeConv(ModelDraft& draft, const Value& input);
StepResult FullyConnected(ModelDraft& draft, const Value& input);
StepResult BatchMatMul(ModelDraft& draft, const Value& input);

// Windows over rows and columns (window_steps.cc): AVERAGE_POOL_2D,
// MAX_POOL_2D; SPACE_TO_DEPTH; RESIZE_BILINEAR, RESIZE_NEAREST_NEIGHBOR.
StepResult Pool(ModelDraft& draft, const Value& input);
StepResult SpaceToDepth(ModelDraft& draft, const Value& input);
StepResult Resize(ModelDraft& draft, const Value& input);

// Element-wise joins (elementwise_steps.cc): ADD, MUL; SUB, MAXIMUM,
// MINIMUM, SQUARED_DIFFERENCE; GREATER and SELECT; PRELU.
StepResult AddOrMul(ModelDraft& draft, const Value& input);
StepResult SubMaxMin(ModelDraft& draft, const Value& input);
StepResult Compare(ModelDraft& draft, const Value& input);
StepResult Prelu(ModelDraft& draft, const Value& input);

// One input, one output of its shape (unary_steps.cc): RELU, RELU6,
// RELU_N1_TO_1, LOGISTIC, TANH; HARD_SWISH, LEAKY_RELU, ABS, RSQRT;
// QUANTIZE; SOFTMAX; LOG_SOFTMAX, L2_NORMALIZATION.
StepResult Activation(ModelDraft& draft, const Value& input);
StepResult OtherActivation(ModelDraft& draft, const Value& input);
StepResult Requantize(ModelDraft& draft, const Value& input);
StepResult Softmax(ModelDraft& draft, const Value& input);
StepResult Normalization(ModelDraft& draft, const Value& input);

// Reductions (reduction_steps.cc): MEAN; SUM, REDUCE_MAX, REDUCE_MIN.
StepResult Mean(ModelDraft& draft, const Value& input);
StepResult OtherReduction(ModelDraft& draft, const Value& input);

// Layout (layout_steps.cc): RESHAPE, SQUEEZE, EXPAND_DIMS, PAD; TRANSPOSE,
// TILE. `Reshape` goes to rank 4 more often from lower ranks.
StepResult Reshape(ModelDraft& draft, const Value& input);
StepResult Squeeze(ModelDraft& draft, const Value& input);
StepResult ExpandDims(ModelDraft& draft, const Value& input);
StepResult Pad(ModelDraft& draft, const Value& input);
StepResult Transpose(ModelDraft& draft, const Value& input);
StepResult Tile(ModelDraft& draft, const Value& input);

// Cuts and joins along axes (slicing_steps.cc): CONCATENATION; SLICE,
// STRIDED_SLICE, SPLIT, PACK.
StepResult Concatenation(ModelDraft& draft, const Value& input);
StepResult Slice(ModelDraft& draft, const Value& input);
StepResult StridedSlice(ModelDraft& draft, const Value& input);
StepResult Split(ModelDraft& draft, const Value& input);
StepResult Pack(ModelDraft& draft, const Value& input);

// Blocks as image models hold them (block_steps.cc): MobileNet v2's
// inverted residual and a squeeze-and-excite gate.
StepResult InvertedResidual(ModelDraft& draft, const Value& input);
StepResult SqueezeExcite(ModelDraft& draft, const Value& input);

// A CONV_2D or DEPTHWISE_CONV_2D of a given window over a 4-D value
// (weighted_steps.cc), for the steps and blocks that choose their own.
struct ConvShape {
  bool depthwise = false;
  WindowShape window;
  // Output channels; the depth multiplier when depthwise.
  int channels = 1;
  ActivationFunctionType activation = ActivationFunctionType::NONE;
  bool per_channel = true;
  bool with_bias = true;
};
Value Convolution(ModelDraft& draft, const Value& input,
                  const ConvShape& drawn);
// A 1x1 CONV_2D to `channels` of a 4-D value, of fresh quantization: a
// branch beside the main road.
Value PointwiseBranch(ModelDraft& draft, const Value& input, int channels);
// The MEAN of `input` over its `reduced` axes, kept as 1, of fresh
// quantization (reduction_steps.cc).
Value KeptMean(ModelDraft& draft, const Value& input,
               const std::vector<bool>& reduced);
// A QUANTIZE of `value` to `like`'s quantization, or `value` itself when
// it has it already (unary_steps.cc).
Value Requantized(ModelDraft& draft, const Value& value, const Value& like);

}  // namespace korvex::model_sweep

#endif  // KORVEX_TOOLS_MODEL_SWEEP_RANDOM_STEPS_H_
