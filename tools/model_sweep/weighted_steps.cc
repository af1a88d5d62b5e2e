// CONV_2D, DEPTHWISE_CONV_2D, TRANSPOSE_CONV, FULLY_CONNECTED and
// BATCH_MATMUL: the layers with weights, their filters int8 with zero zero
// points and their biases int32 at input times filter scale, in the
// versions the converter writes for int8 (3, 3, 2 or 3 with a bias, 4, 2).

#include <algorithm>
#include <utility>

#include "absl/strings/str_cat.h"
#include "tools/model_sweep/random_steps.h"

namespace korvex::model_sweep {
namespace {

std::string ActivationName(ActivationFunctionType activation) {
  return tflite::schema::EnumNameActivationFunctionType(activation);
}

// Records nothing for NONE, so callers may pass whatever activation they drew.
void ReachActivation(ModelDraft& draft, BuiltinOperator op,
                     ActivationFunctionType activation) {
  if (activation != ActivationFunctionType::NONE) {
    draft.Reach(op, absl::StrCat("fused ", ActivationName(activation)));
  }
}

// Output channels from 1 to 64, now and then up to 256, within the weight
// and activation budgets for `per_channel_weights` weights per channel and
// `pixels` output pixels.
int DrawChannels(Random& random, int64_t per_channel_weights, int64_t pixels) {
  // Drawn freely first, then halved until both budgets hold: 200 goes to 100, 50, 25, 12 and so
  // on. The loop stops at 1 even if a budget is still exceeded, so callers with large windows or
  // images have to check that case themselves. The 64-bit parameters keep the products from
  // wrapping.
  int channels = random.Chance(88) ? random.Int(1, 64) : random.Int(65, 256);
  while (channels > 1 && (channels * per_channel_weights > kMaxWeights ||
                          channels * pixels > kMaxElements)) {
    channels /= 2;
  }
  return channels;
}

// The options of a convolution (`ConvOptions`, plain or depthwise) of the
// window `w` with `activation` fused.
template <typename ConvOptions>
ConvOptions ConvolutionOptions(const WindowShape& w,
                               ActivationFunctionType activation) {
  ConvOptions conv;
  SetPaddingAndStrides(w, conv);
  conv.dilation_h_factor = w.dilation_h;
  conv.dilation_w_factor = w.dilation_w;
  conv.fused_activation_function = activation;
  return conv;
}

}  // namespace

// Turns choices already made in `drawn` into weights, output value and operator. The input must
// have four axes, and the window's output extents must already be worked out for it.
Value Convolution(ModelDraft& draft, const Value& input,
                  const ConvShape& drawn) {
  const WindowShape& w = drawn.window;
  const int in_c = input.shape[3];
  // For a depthwise layer `channels` is the multiplier: 8 input channels with a multiplier of 2
  // give 16 outputs.
  const int out_c = drawn.depthwise ? in_c * drawn.channels : drawn.channels;
  const std::vector<int32_t> filter_shape =
      drawn.depthwise ? std::vector<int32_t>{1, w.height, w.width, out_c}
                      : std::vector<int32_t>{out_c, w.height, w.width, in_c};
  // The second argument is the filter axis that counts output channels, the last for a depthwise
  // filter and the first for a plain one. The input's scale goes in because the bias scale is
  // derived from it.
  const ModelDraft::Weights weights =
      draft.AddWeights(filter_shape, drawn.depthwise ? 3 : 0, input.scale,
                       drawn.per_channel, drawn.with_bias);
  Value out = draft.ActivationOutput({input.shape[0], w.out_h, w.out_w, out_c},
                                     drawn.activation);
  BuiltinOptionsUnion options;
  const BuiltinOperator op = drawn.depthwise
                                 ? BuiltinOperator::DEPTHWISE_CONV_2D
                                 : BuiltinOperator::CONV_2D;
  if (drawn.depthwise) {
    auto conv = ConvolutionOptions<tflite::schema::DepthwiseConv2DOptionsT>(
        w, drawn.activation);
    conv.depth_multiplier = drawn.channels;
    options.Set(std::move(conv));
  } else {
    options.Set(ConvolutionOptions<tflite::schema::Conv2DOptionsT>(
        w, drawn.activation));
  }
  if (!drawn.per_channel) draft.Reach(op, "filter quantized per tensor");
  if (!drawn.with_bias) draft.Reach(op, "no bias");
  ReachActivation(draft, op, drawn.activation);
  // The bias has its place in the inputs even when `with_bias` is false, unlike in TransposeConv,
  // which then lists two inputs and no third.
  draft.Emit(op, {input.tensor, weights.filter, weights.bias}, {out.tensor},
             std::move(options), 3,
             absl::StrCat(WindowText(w), drawn.depthwise ? " multiplier " : "",
                          drawn.depthwise ? absl::StrCat(drawn.channels) : "",
                          " act ", ActivationName(drawn.activation)));
  return out;
}

// Sets only the output extents and the channels; the rest comes from the defaults of ConvShape.
// Rows and columns are copied from the input and not computed, so those defaults must describe a
// window that keeps them. The input must have four axes.
Value PointwiseBranch(ModelDraft& draft, const Value& input, int channels) {
  ConvShape drawn;
  drawn.window.out_h = input.shape[1];
  drawn.window.out_w = input.shape[2];
  drawn.channels = channels;
  return Convolution(draft, input, drawn);
}

StepResult Conv2d(ModelDraft& draft, const Value& input) {
  if (input.rank() != 4) return std::nullopt;
  Random& random = draft.random();
  ConvShape drawn;
  // The window comes before the channels, because its size and output extents set the budgets that
  // the channel count is drawn under.
  drawn.window =
      DrawWindow(draft, input, 5, /*dilate=*/true, BuiltinOperator::CONV_2D);
  const WindowShape& w = drawn.window;
  // The braces widen the first factor to 64 bits, so that the whole product is computed in 64
  // bits.
  drawn.channels =
      DrawChannels(random, int64_t{w.height} * w.width * input.shape[3],
                   int64_t{input.shape[0]} * w.out_h * w.out_w);
  drawn.per_channel = random.Chance(85);
  drawn.with_bias = random.Chance(95);
  drawn.activation = draft.FusedActivation();
  if (input.shape[3] == 1)
    draft.Reach(BuiltinOperator::CONV_2D, "one input channel");
  return Convolution(draft, input, drawn);
}

StepResult DepthwiseConv2d(ModelDraft& draft, const Value& input) {
  if (input.rank() != 4) return std::nullopt;
  Random& random = draft.random();
  const BuiltinOperator op = BuiltinOperator::DEPTHWISE_CONV_2D;
  ConvShape drawn;
  drawn.depthwise = true;
  drawn.window = DrawWindow(draft, input, 5, /*dilate=*/true, op);
  const WindowShape& w = drawn.window;
  const int in_c = input.shape[3];
  drawn.channels = random.Chance(75) ? 1 : random.Int(2, 4);
  // Lowers the multiplier one by one until at most 512 output channels and the element budget
  // remain: 200 input channels with a multiplier of 4 go from 800 to 600 to 400. A multiplier of 1
  // is kept in any case.
  while (drawn.channels > 1 &&
         (in_c * drawn.channels > 512 ||
          int64_t{input.shape[0]} * w.out_h * w.out_w * in_c * drawn.channels >
              kMaxElements)) {
    --drawn.channels;
  }
  if (drawn.channels > 1) {
    draft.Reach(op, in_c == 1 ? "multiplier above 1 over one channel"
                              : "multiplier above 1");
  }
  drawn.per_channel = random.Chance(85);
  drawn.with_bias = random.Chance(95);
  drawn.activation = draft.FusedActivation();
  return Convolution(draft, input, drawn);
}

// Works out the output extent first, since a transposed convolution enlarges its input and several
// outputs are valid for one input. Refusals come before any weights are added to the draft.
StepResult TransposeConv(ModelDraft& draft, const Value& input) {
  if (input.rank() != 4) return std::nullopt;
  Random& random = draft.random();
  const BuiltinOperator op = BuiltinOperator::TRANSPOSE_CONV;
  const int kh = random.Int(1, 5);
  const int kw = random.Chance(75) ? kh : random.Int(1, 5);
  const int sh = random.Int(1, 3);
  const int sw = random.Chance(85) ? sh : random.Int(1, 3);
  const Padding padding = random.Chance(60) ? Padding::SAME : Padding::VALID;
  // The output a convolution of this window shrinks back to the input:
  // the usual extent, or one of the others that do.
  const bool unusual = random.Chance(20);
  // Up to `s - 1` extents more shrink back to the same input. With input 5 and stride 3, SAME
  // allows 13 to 15, as each divided by 3 rounds up to 5; VALID with a window of 3 allows 15 to
  // 17. At stride 1 the spare is always 0.
  auto extent = [&](int in, int k, int s) {
    const int spare = unusual ? random.Int(0, s - 1) : 0;
    return padding == Padding::SAME ? in * s - spare : (in - 1) * s + k + spare;
  };
  const int out_h = extent(input.shape[1], kh, sh);
  const int out_w = extent(input.shape[2], kw, sw);
  const int64_t pixels = int64_t{input.shape[0]} * out_h * out_w;
  // Once the pixels alone are within the budget, a single output channel is too, so the halving in
  // DrawChannels can always meet the element budget.
  if (out_h < 1 || out_w < 1 || pixels > kMaxElements) return std::nullopt;
  const int in_c = input.shape[3];
  const int out_c = DrawChannels(random, int64_t{kh} * kw * in_c, pixels);
  const bool with_bias = random.Chance(70);
  const ModelDraft::Weights weights = draft.AddWeights(
      {out_c, kh, kw, in_c}, 0, input.scale, random.Chance(85), with_bias);
  const std::vector<int32_t> shape = {input.shape[0], out_h, out_w, out_c};
  // The strides and padding leave the output extent open, so the operator reads it from this
  // tensor.
  const int output_shape = draft.Int32Constant({4}, shape);
  Value out = draft.Fresh(shape);
  BuiltinOptionsUnion options;
  tflite::schema::TransposeConvOptionsT conv;
  conv.padding = padding;
  conv.stride_h = sh;
  conv.stride_w = sw;
  options.Set(std::move(conv));
  draft.Reach(op, kh == kw ? absl::StrCat("window ", kh, "x", kw)
                           : "window not square");
  draft.Reach(op, sh == sw ? absl::StrCat("stride ", sh) : "strides differ");
  draft.Reach(op, padding == Padding::SAME ? "padding SAME" : "padding VALID");
  if (unusual) draft.Reach(op, "output not the usual extent");
  draft.Reach(op, with_bias ? "bias (version 3)" : "no bias (version 2)");
  // The output shape comes first and the data third, the reverse of the other convolutions; the
  // bias is added only if there is one.
  std::vector<int32_t> inputs = {output_shape, weights.filter, input.tensor};
  if (with_bias) inputs.push_back(weights.bias);
  draft.Emit(op, std::move(inputs), {out.tensor}, std::move(options),
             with_bias ? 3 : 2,
             absl::StrCat("window ", kh, "x", kw, " stride ", sh, ",", sw,
                          padding == Padding::SAME ? " SAME" : " VALID"));
  return out;
}

StepResult FullyConnected(ModelDraft& draft, const Value& input) {
  Random& random = draft.random();
  const BuiltinOperator op = BuiltinOperator::FULLY_CONNECTED;
  const int64_t elements = Elements(input.shape);
  // Image inputs are often flattened whole per batch, as a classifier head
  // does; otherwise the rows of the innermost axis are multiplied.
  const bool flatten = input.rank() >= 3 && random.Chance(50);
  // An input of [2,8,8,3] flattened has depth 192 and batch 2; by rows it has depth 3 and batch
  // 128. Batch times depth equals the element count either way.
  const int64_t depth =
      flatten ? elements / input.shape[0] : input.shape.back();
  const int64_t batch = elements / depth;
  int units = random.Chance(90) ? random.Int(1, 64) : random.Int(65, 512);
  // Halves the units until both the weights and the output fit, or one unit is left.
  while (units > 1 &&
         (units * depth > kMaxWeights || units * batch > kMaxElements)) {
    units /= 2;
  }
  // Only for rows of the innermost axis: flattening merges the axes that would be kept. At rank 2
  // the output has the same shape with or without the option.
  const bool keep_dims = !flatten && input.rank() > 2 && random.Chance(10);
  // One draw settles three forms: up to 90 a bias, 91 to 97 none but its place still listed, above
  // 97 only two inputs.
  const int bias_kind = random.Int(1, 100);
  const bool with_bias = bias_kind <= 90;
  const ModelDraft::Weights weights =
      draft.AddWeights({units, static_cast<int32_t>(depth)}, 0, input.scale,
                       /*per_channel=*/false, with_bias);
  std::vector<int32_t> shape = {static_cast<int32_t>(batch), units};
  // For [2,8,8,3] the output is [2,8,8,units] here, and [128,units] without the kept dimensions.
  if (keep_dims) {
    shape = input.shape;
    shape.back() = units;
  }
  const ActivationFunctionType activation = draft.FusedActivation();
  Value out = draft.ActivationOutput(shape, activation);
  BuiltinOptionsUnion options;
  tflite::schema::FullyConnectedOptionsT fc;
  fc.fused_activation_function = activation;
  fc.keep_num_dims = keep_dims;
  options.Set(std::move(fc));
  std::vector<int32_t> inputs = {input.tensor, weights.filter, weights.bias};
  // The converter writes version 6 for two inputs, 5 for kept dimensions.
  int version = 4;
  if (bias_kind > 97) {
    // Removes the bias place, which must therefore be the last entry of `inputs`.
    inputs.pop_back();
    version = 6;
    draft.Reach(op, "two inputs, no bias (version 6)");
  } else if (!with_bias) {
    draft.Reach(op, "no bias");
  }
  if (keep_dims) {
    // Raises 4 to 5 but leaves the 6 of two inputs alone, as the higher version is needed when
    // both apply.
    version = std::max(version, 5);
    draft.Reach(op, "keep_num_dims (version 5)");
  }
  draft.Reach(op,
              flatten ? "flattens its input" : "rows of the innermost axis");
  if (units == 1) draft.Reach(op, "one unit");
  if (units > 64) draft.Reach(op, "units above 64");
  ReachActivation(draft, op, activation);
  draft.Emit(op, std::move(inputs), {out.tensor}, std::move(options), version,
             absl::StrCat("units ", units, " depth ", depth, " keep_dims ",
                          keep_dims, " act ", ActivationName(activation)));
  return out;
}

// Reads the last two axes as matrices and the ones before as batches. The right side must offer
// `depth` rows once `adj_y` is applied; each branch below arranges that.
StepResult BatchMatMul(ModelDraft& draft, const Value& input) {
  if (input.rank() < 2) return std::nullopt;
  Random& random = draft.random();
  const BuiltinOperator op = BuiltinOperator::BATCH_MATMUL;
  const int r = input.rank();
  const bool adj_x = random.Chance(15);
  // `adj_x` swaps the roles of the last two axes: [4,6] has 4 rows and depth 6, or with `adj_x` 6
  // rows and depth 4.
  const int rows = input.shape[r - (adj_x ? 1 : 2)];
  const int depth = input.shape[r - (adj_x ? 2 : 1)];
  // The product of the leading axes, which is 1 for an input of rank 2.
  const int64_t batches = Elements(input.shape) / (int64_t{rows} * depth);
  // The right side: the input itself (a product with its own transpose),
  // or constant weights, shared by every batch or one set per batch.
  const int kind = random.Int(1, 100);
  bool adj_y = random.Chance(20);
  std::vector<int32_t> rhs_shape;
  Value rhs;
  int cols;
  // Needs the left side as stored: [4,6] times its transpose [6,4] gives [4,4]. With `adj_x` the
  // inner extents would agree only for square matrices, so those draws go on to constant weights.
  if (kind <= 20 && !adj_x) {
    adj_y = true;
    cols = rows;
    if (batches * rows * cols > kMaxElements) return std::nullopt;
    rhs = input;
    draft.Reach(op, "the input times its own transpose");
  } else {
    cols = random.Int(1, 64);
    // Counts the weights as if every batch had its own set, so the bound also holds when
    // `per_batch` is chosen just after.
    while (cols > 1 && (int64_t{cols} * depth * batches > kMaxWeights ||
                        batches * rows * cols > kMaxElements)) {
      cols /= 2;
    }
    const bool per_batch = r > 2 && kind > 80;
    if (per_batch) {
      rhs_shape.assign(input.shape.begin(), input.shape.end() - 2);
    }
    // With `adj_y` the constant is stored transposed: depth 6 and 5 columns make [5,6] instead of
    // [6,5]. The output shape is the same.
    rhs_shape.push_back(adj_y ? cols : depth);
    rhs_shape.push_back(adj_y ? depth : cols);
    // The halving stops at one column, where the depth times the batches can still be too much;
    // the step then gives up before the constant is made.
    if (Elements(rhs_shape) > kMaxWeights) return std::nullopt;
    const float scale = random.Scale();
    const int64_t zero_point = random.Chance(70) ? 0 : draft.ZeroPoint();
    rhs = draft.Constant(rhs_shape, scale, zero_point);
    draft.Reach(op, per_batch ? "constant right side per batch"
                              : "constant right side shared by the batches");
  }
  // The output keeps the leading axes even when the right side is a single matrix shared by all
  // batches.
  std::vector<int32_t> shape(input.shape.begin(), input.shape.end() - 2);
  shape.push_back(rows);
  shape.push_back(cols);
  Value out = draft.Fresh(shape);
  BuiltinOptionsUnion options;
  tflite::schema::BatchMatMulOptionsT matmul;
  matmul.adj_x = adj_x;
  matmul.adj_y = adj_y;
  options.Set(std::move(matmul));
  if (adj_x) draft.Reach(op, "adj_x");
  if (adj_y) draft.Reach(op, "adj_y");
  draft.Emit(op, {input.tensor, rhs.tensor}, {out.tensor}, std::move(options),
             2, absl::StrCat("adj ", adj_x, ",", adj_y));
  return out;
}

}  // namespace korvex::model_sweep
