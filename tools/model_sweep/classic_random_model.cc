/*
 * Builds a random int8 TensorFlow Lite model from a seed, mostly as a chain: Generate makes an
 * input, then Step picks an operator for the current value and returns its output as the next one.
 * A Value mirrors a tensor already added to the builder, so its shape, scale and zero point must
 * agree with that tensor. Ranks are 2 or 4, and a rank 4 value has a leading dimension of 1, which
 * several operators hard-code. One Random feeds the choices, so adding, removing or moving a draw
 * changes the models that existing seeds give.
 */
#include "tools/model_sweep/classic_random_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "tflite/model_builder.h"
#include "tools/model_sweep/arithmetic_options.h"
#include "tools/model_sweep/seeded_random.h"
#include "tools/model_sweep/shape_text.h"

namespace korvex::model_sweep {
namespace {

using tflite::ModelBuilder;
using tflite::Quantization;
using tflite::schema::ActivationFunctionType;
using tflite::schema::BuiltinOperator;
using tflite::schema::BuiltinOptionsUnion;
using tflite::schema::Padding;
using tflite::schema::TensorType;

// A quantized int8 activation tensor of the model being built.
struct Value {
  // Index in the builder's subgraph; -1 until a tensor has been added.
  int tensor = -1;
  std::vector<int32_t> shape;
  float scale = 1.0f;
  int64_t zero_point = 0;
};

// Good for one Generate call: the builder, the text and the name counter accumulate, and the text
// is moved out at the end.
class Generator {
 public:
  Generator(uint64_t seed, bool more_operators)
      : random_(seed), more_operators_(more_operators) {}

  RandomModel Generate(const RandomModelOptions& options) {
    // Float edges wrap the int8 body: MakeInput puts a QUANTIZE after a float input, and a
    // DEQUANTIZE is put before each output below.
    const bool float_edges = random_.Chance(15);
    Value current = MakeInput(float_edges);
    std::vector<Value> outputs;
    int steps = random_.Int(1, std::max(1, options.max_steps));
    // Cut after the draw, so the random stream is untouched and a run stopped after 3 steps
    // repeats the first 3 steps of the full model. With 0 the input value itself becomes the
    // output.
    if (options.stop_after >= 0) steps = std::min(steps, options.stop_after);
    for (int i = 0; i < steps; ++i) {
      current = Step(current);
      // Now and then a side output, as multi-headed models have.
      if (random_.Chance(4) && i + 1 < steps) outputs.push_back(current);
    }
    // The last value is kept out of the side outputs above, so adding it here lists it once. The
    // chance is drawn even on the last step, which keeps the stream independent of stop_after.
    outputs.push_back(current);
    for (const Value& output : outputs) {
      if (float_edges) {
        const int result =
            builder_.AddTensor(TensorType::FLOAT32, output.shape, Name("out"));
        builder_.AddOperator(BuiltinOperator::DEQUANTIZE, {output.tensor},
                             {result}, {}, 2);
        Describe("DEQUANTIZE", output, {});
        builder_.AddOutput(result);
      } else {
        builder_.AddOutput(output.tensor);
      }
    }
    RandomModel model;
    model.bytes = builder_.Build();
    model.description = std::move(description_);
    // Includes the edge QUANTIZE and DEQUANTIZE operators and the helper operators some steps add,
    // so it can exceed the number of steps.
    model.operator_count =
        static_cast<int>(builder_.subgraph().operators.size());
    return model;
  }

 private:
  // One counter serves all stems, so no two names share a number: input_0, t_1, w_2.
  std::string Name(absl::string_view stem) {
    return absl::StrCat(stem, "_", names_++);
  }

  void Describe(absl::string_view op, const Value& result,
                const std::string& attributes) {
    absl::StrAppend(&description_, op, " -> ", ShapeText(result.shape), " ",
                    attributes, "\n");
  }

  // Adds the tensor at once, with the same numbers as the Value. A later change of shape has to be
  // made to both, as Conv does for dilation.
  Value NewValue(std::vector<int32_t> shape, float scale, int64_t zero_point) {
    Value value;
    value.shape = std::move(shape);
    value.scale = scale;
    value.zero_point = zero_point;
    value.tensor =
        builder_.AddTensor(TensorType::INT8, value.shape, Name("t"),
                           Quantization::PerTensor(scale, zero_point));
    return value;
  }
  // Takes over the shape alone; scale and zero point are drawn anew, so the operator has to
  // rescale.
  Value NewValueLike(std::vector<int32_t> shape) {
    return NewValue(std::move(shape), random_.Scale(), random_.Int(-128, 127));
  }
  // An output as a converter quantizes it: its range, taken from what the
  // activation lets through, always holds zero, so RELU outputs start at
  // the lowest code and bounded activations span little more than their
  // bounds.
  Value NewActivationOutput(std::vector<int32_t> shape,
                            ActivationFunctionType activation) {
    // At zero point -128 the top code stands for 255 times the scale: for RELU6 that is 6 at the
    // full factor and 3 at 0.5. RELU_N1_TO_1 with scale 2/255 and zero point 0 runs from about
    // -1.004 to 0.996.
    switch (activation) {
      case ActivationFunctionType::RELU:
        return NewValue(std::move(shape), random_.Scale(), -128);
      case ActivationFunctionType::RELU6:
        return NewValue(std::move(shape), 6.0f / 255 * random_.Float(0.5f, 1),
                        -128);
      case ActivationFunctionType::RELU_N1_TO_1:
        return NewValue(std::move(shape), 2.0f / 255, 0);
      default:
        return NewValueLike(std::move(shape));
    }
  }
  // For operators that do not rescale, such as PAD, RESHAPE and pooling, whose int8 kernels expect
  // equal quantization on both sides.
  Value SameQuantization(const Value& input, std::vector<int32_t> shape) {
    return NewValue(std::move(shape), input.scale, input.zero_point);
  }

  Value MakeInput(bool float_edges) {
    std::vector<int32_t> shape;
    // Three in four inputs are [1, h, w, c] images, the rest [1, n] vectors; the rank decides
    // which operators Step offers.
    if (random_.Chance(75)) {
      shape = {1, random_.Int(1, 64), random_.Int(1, 64), random_.Int(1, 16)};
    } else {
      shape = {1, random_.Int(1, 256)};
    }
    const float scale = random_.Scale();
    const int64_t zero_point = random_.Int(-128, 127);
    if (!float_edges) {
      Value input;
      input.shape = shape;
      input.scale = scale;
      input.zero_point = zero_point;
      input.tensor =
          builder_.AddInput(TensorType::INT8, shape, Name("input"),
                            Quantization::PerTensor(scale, zero_point));
      absl::StrAppend(&description_, "input ", ShapeText(shape), "\n");
      return input;
    }
    const int input =
        builder_.AddInput(TensorType::FLOAT32, shape, Name("input"));
    Value result = NewValue(shape, scale, zero_point);
    builder_.AddOperator(BuiltinOperator::QUANTIZE, {input}, {result.tensor},
                         {}, 1);
    Describe("QUANTIZE from float", result, "");
    return result;
  }

  ActivationFunctionType FusedActivation() {
    // NONE stands twice in the list, which doubles its weight.
    static const std::vector<ActivationFunctionType> kActivations = {
        ActivationFunctionType::NONE, ActivationFunctionType::NONE,
        ActivationFunctionType::RELU, ActivationFunctionType::RELU6,
        ActivationFunctionType::RELU_N1_TO_1};
    return random_.Pick(kActivations);
  }

  // One draw per byte, of which the low eight bits are kept. Read as int8 data, the bytes can take
  // the full range including -128.
  std::vector<uint8_t> RandomBytes(int64_t count) {
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random_.Next());
    return bytes;
  }

  // Per-channel int8 weights along `dimension` and their int32 bias.
  std::pair<int, int> Weights(const std::vector<int32_t>& shape, int dimension,
                              float input_scale, bool per_channel) {
    // Gives back the filter and bias tensor indices. The dimension is the filter's output channel
    // axis: 0 for CONV_2D and FULLY_CONNECTED, 3 for DEPTHWISE_CONV_2D. Its size sets the bias
    // length even when one scale serves the whole filter.
    const int channels = shape[static_cast<size_t>(dimension)];
    std::vector<float> scales;
    const int scale_count = per_channel ? channels : 1;
    for (int i = 0; i < scale_count; ++i) scales.push_back(random_.Scale());
    const int filter = builder_.AddConstant(
        TensorType::INT8, shape, RandomBytes(Elements(shape)), Name("w"),
        Quantization::PerAxis(scales, std::vector<int64_t>(scales.size(), 0),
                              per_channel ? dimension : 0));
    // An index of -1 in an operator's input list is the format's mark for an optional input left
    // out.
    if (random_.Chance(5)) return {filter, -1};
    std::vector<int32_t> bias(static_cast<size_t>(channels));
    std::vector<float> bias_scales;
    for (int i = 0; i < scale_count; ++i) {
      // Bias is added to products of input and filter codes, so its scale has to be the product of
      // theirs: 0.5 and 0.02 give 0.01. Its zero points are 0.
      bias_scales.push_back(input_scale * scales[static_cast<size_t>(i)]);
    }
    for (int32_t& b : bias) b = random_.Int(-5000, 5000);
    // The bias has a single dimension, so its channel axis is 0 even when the filter's is 3.
    const int bias_tensor = builder_.AddInt32Constant(
        {channels}, bias, Name("b"),
        Quantization::PerAxis(bias_scales,
                              std::vector<int64_t>(bias_scales.size(), 0), 0));
    return {filter, bias_tensor};
  }

  // Output extent of a window along one axis, or 0 when it does not fit.
  static int WindowOutput(int in, int window, int stride, Padding padding) {
    // SAME rounds up and ignores the window: 7 with stride 2 gives 4. VALID counts whole windows:
    // 7 with window 3 and stride 2 gives (7 - 3) / 2 + 1 = 3.
    if (padding == Padding::SAME) return (in + stride - 1) / stride;
    if (window > in) return 0;
    return (in - window) / stride + 1;
  }

  // The output extents follow from the other fields; Pool resets them together when it turns the
  // window into a global one.
  struct Window {
    int kh, kw, stride;
    Padding padding;
    int out_h, out_w;
  };
  Window PickWindow(const Value& input, int max_size) {
    Window w;
    for (int attempt = 0;; ++attempt) {
      w.kh = random_.Int(1, max_size);
      w.kw = random_.Chance(70) ? w.kh : random_.Int(1, max_size);
      w.stride = random_.Chance(60) ? 1 : random_.Int(2, 3);
      w.padding = random_.Chance(50) ? Padding::SAME : Padding::VALID;
      // After six failed tries a 1x1 SAME window is forced. Its output is at least 1 for a
      // nonempty input, so the loop ends.
      if (attempt > 5) {
        w.kh = w.kw = 1;
        w.padding = Padding::SAME;
      }
      w.out_h = WindowOutput(input.shape[1], w.kh, w.stride, w.padding);
      w.out_w = WindowOutput(input.shape[2], w.kw, w.stride, w.padding);
      if (w.out_h > 0 && w.out_w > 0) return w;
    }
  }
  static std::string WindowText(const Window& w) {
    return absl::StrCat("window ", w.kh, "x", w.kw, " stride ", w.stride,
                        w.padding == Padding::SAME ? " SAME" : " VALID");
  }

  Value Conv(const Value& input) {
    const Window w = PickWindow(input, 5);
    const int in_c = input.shape[3];
    int out_c = random_.Int(1, 64);
    // Keeps weights small enough for quick sweeps.
    while (out_c > 1 && int64_t{out_c} * w.kh * w.kw * in_c > 200000) {
      // 64 filters of 5x5 over 256 channels hold 409600 weights, then 204800, then 102400 at 16
      // filters. A single filter is accepted whatever its size.
      out_c /= 2;
    }
    auto [filter, bias] =
        Weights({out_c, w.kh, w.kw, in_c}, 0, input.scale, random_.Chance(85));
    const ActivationFunctionType activation = FusedActivation();
    Value out = NewActivationOutput({1, w.out_h, w.out_w, out_c}, activation);
    BuiltinOptionsUnion options;
    tflite::schema::Conv2DOptionsT conv;
    conv.padding = w.padding;
    conv.stride_h = conv.stride_w = w.stride;
    conv.fused_activation_function = activation;
    if (random_.Chance(8)) conv.dilation_h_factor = conv.dilation_w_factor = 2;
    // With dilation 2 a window of k covers 2 * (k - 1) + 1 elements, 9 for k = 5. VALID cannot
    // place a window wider than the input, so dilation falls back to 1.
    if (conv.dilation_h_factor == 2 && w.padding == Padding::VALID &&
        (2 * (w.kh - 1) + 1 > input.shape[1] ||
         2 * (w.kw - 1) + 1 > input.shape[2])) {
      conv.dilation_h_factor = conv.dilation_w_factor = 1;
    }
    // The output tensor was added with the undilated extent, so both the Value and the builder's
    // tensor are corrected. An input of 12 with window 3 and stride 1 gives 8 where the undilated
    // window gave 10. SAME extents do not depend on the window and stay.
    if (conv.dilation_h_factor == 2 && w.padding == Padding::VALID) {
      out.shape[1] = (input.shape[1] - 2 * (w.kh - 1) - 1) / w.stride + 1;
      out.shape[2] = (input.shape[2] - 2 * (w.kw - 1) - 1) / w.stride + 1;
      builder_.subgraph().tensors[static_cast<size_t>(out.tensor)]->shape =
          out.shape;
    }
    const std::string text =
        absl::StrCat(WindowText(w), " dilation ", conv.dilation_h_factor,
                     " act ", static_cast<int>(conv.fused_activation_function));
    options.Set(std::move(conv));
    builder_.AddOperator(BuiltinOperator::CONV_2D, {input.tensor, filter, bias},
                         {out.tensor}, std::move(options), 3);
    Describe("CONV_2D", out, text);
    return out;
  }

  Value Depthwise(const Value& input) {
    const Window w = PickWindow(input, 5);
    const int in_c = input.shape[3];
    // The condition groups as (chance or in_c > 32) ? 1 : 2, so doubling happens up to 32 input
    // channels and gives at most 64.
    const int multiplier = random_.Chance(80) || in_c > 32 ? 1 : 2;
    const int out_c = in_c * multiplier;
    // Depthwise filters are laid out [1, h, w, out], so channels run along axis 3.
    auto [filter, bias] =
        Weights({1, w.kh, w.kw, out_c}, 3, input.scale, random_.Chance(85));
    const ActivationFunctionType activation = FusedActivation();
    Value out = NewActivationOutput({1, w.out_h, w.out_w, out_c}, activation);
    BuiltinOptionsUnion options;
    tflite::schema::DepthwiseConv2DOptionsT conv;
    conv.padding = w.padding;
    conv.stride_h = conv.stride_w = w.stride;
    conv.depth_multiplier = multiplier;
    conv.fused_activation_function = activation;
    const std::string text =
        absl::StrCat(WindowText(w), " multiplier ", multiplier, " act ",
                     static_cast<int>(conv.fused_activation_function));
    options.Set(std::move(conv));
    builder_.AddOperator(BuiltinOperator::DEPTHWISE_CONV_2D,
                         {input.tensor, filter, bias}, {out.tensor},
                         std::move(options), 3);
    Describe("DEPTHWISE_CONV_2D", out, text);
    return out;
  }

  Value FullyConnected(const Value& input) {
    // Image inputs are mostly flattened whole, as a classifier head does.
    const int depth = input.shape.size() > 2 && random_.Chance(80)
                          ? static_cast<int>(Elements(input.shape))
                          : input.shape.back();
    // The operator treats the input as batch rows of depth values. [1, 4, 4, 8] flattened whole
    // gives one row of 128; otherwise it gives 16 rows of 8, and the output is [16, units]. This
    // is how a rank 2 value gets a first dimension above 1.
    const int64_t batch = Elements(input.shape) / depth;
    int units = random_.Int(1, 64);
    while (units > 1 && int64_t{units} * depth > 200000) units /= 2;
    auto [weights, bias] =
        Weights({units, depth}, 0, input.scale, random_.Chance(30));
    // Keeping the dimensions replaces the last one alone, so it is possible when depth is exactly
    // that last dimension.
    const bool keep_dims = input.shape.size() > 2 &&
                           depth == input.shape.back() && random_.Chance(20);
    std::vector<int32_t> shape;
    if (keep_dims) {
      shape = input.shape;
      shape.back() = units;
    } else {
      shape = {static_cast<int32_t>(batch), units};
    }
    const ActivationFunctionType activation = FusedActivation();
    Value out = NewActivationOutput(shape, activation);
    BuiltinOptionsUnion options;
    tflite::schema::FullyConnectedOptionsT fc;
    fc.fused_activation_function = activation;
    fc.keep_num_dims = keep_dims;
    const std::string text =
        absl::StrCat("units ", units, " keep_dims ", keep_dims, " act ",
                     static_cast<int>(fc.fused_activation_function));
    options.Set(std::move(fc));
    builder_.AddOperator(BuiltinOperator::FULLY_CONNECTED,
                         {input.tensor, weights, bias}, {out.tensor},
                         std::move(options), 4);
    Describe("FULLY_CONNECTED", out, text);
    return out;
  }

  Value Pool(const Value& input) {
    const bool average = random_.Chance(50);
    Window w = PickWindow(input, 3);
    // Global pooling now and then, as classifier heads do.
    if (random_.Chance(15) && input.shape[1] <= 32 && input.shape[2] <= 32) {
      // Overrides the drawn window as a whole. A VALID window as large as the input has one
      // position, hence the 1x1 output.
      w.kh = input.shape[1];
      w.kw = input.shape[2];
      w.stride = 1;
      w.padding = Padding::VALID;
      w.out_h = w.out_w = 1;
    }
    Value out = SameQuantization(input, {1, w.out_h, w.out_w, input.shape[3]});
    BuiltinOptionsUnion options;
    tflite::schema::Pool2DOptionsT pool;
    pool.padding = w.padding;
    pool.stride_h = pool.stride_w = w.stride;
    pool.filter_height = w.kh;
    pool.filter_width = w.kw;
    pool.fused_activation_function = random_.Chance(80)
                                         ? ActivationFunctionType::NONE
                                         : ActivationFunctionType::RELU;
    options.Set(std::move(pool));
    const BuiltinOperator op = average ? BuiltinOperator::AVERAGE_POOL_2D
                                       : BuiltinOperator::MAX_POOL_2D;
    builder_.AddOperator(op, {input.tensor}, {out.tensor}, std::move(options),
                         2);
    Describe(average ? "AVERAGE_POOL_2D" : "MAX_POOL_2D", out, WindowText(w));
    return out;
  }

  // The other operand of a binary operator: a branch computed from the
  // input, or a constant of the same or a broadcast shape.
  Value Operand(const Value& input) {
    // Each result broadcasts to the input's shape, which lets Binary and SubMaxMin give their
    // output that shape. Choice 0 feeds the same tensor twice; choice 1 on a rank 2 value falls
    // through to the constant.
    const int choice = random_.Int(0, 3);
    if (choice == 0) return input;
    if (choice == 1 && input.shape.size() == 4 && input.shape[1] > 0) {
      // A 1x1 convolution keeping the shape: a residual branch.
      const int channels = input.shape[3];
      auto [filter, bias] =
          Weights({channels, 1, 1, channels}, 0, input.scale, true);
      Value out = NewValueLike(input.shape);
      BuiltinOptionsUnion options;
      tflite::schema::Conv2DOptionsT conv;
      conv.padding = Padding::SAME;
      conv.stride_h = conv.stride_w = 1;
      options.Set(std::move(conv));
      builder_.AddOperator(BuiltinOperator::CONV_2D,
                           {input.tensor, filter, bias}, {out.tensor},
                           std::move(options), 3);
      Describe("CONV_2D branch", out, "window 1x1");
      return out;
    }
    std::vector<int32_t> shape = input.shape;
    // For [1, 8, 8, 16] the forms 0 to 3 give the full shape, [1, 1, 1, 16], [16] and [1, 1, 1,
    // 1].
    const int form = random_.Int(0, 3);
    if (form == 1) {
      // Per-channel constant.
      for (size_t i = 0; i + 1 < shape.size(); ++i) shape[i] = 1;
    } else if (form == 2) {
      shape = {shape.back()};
    } else if (form == 3) {
      shape.assign(shape.size(), 1);
    }
    Value constant;
    constant.shape = shape;
    constant.scale = random_.Scale();
    constant.zero_point = random_.Int(-128, 127);
    constant.tensor = builder_.AddConstant(
        TensorType::INT8, shape, RandomBytes(Elements(shape)), Name("c"),
        Quantization::PerTensor(constant.scale, constant.zero_point));
    return constant;
  }

  Value Binary(const Value& input) {
    const bool add = random_.Chance(60);
    Value other = Operand(input);
    const bool swap = random_.Chance(30);
    const ActivationFunctionType activation = FusedActivation();
    Value out = NewActivationOutput(input.shape, activation);
    BuiltinOptionsUnion options = AddOrMulOptions(add, activation);
    std::vector<int32_t> inputs = {input.tensor, other.tensor};
    // Puts the other operand first, so a broadcast constant can stand on either side.
    if (swap) std::swap(inputs[0], inputs[1]);
    builder_.AddOperator(add ? BuiltinOperator::ADD : BuiltinOperator::MUL,
                         inputs, {out.tensor}, std::move(options), 2);
    Describe(add ? "ADD" : "MUL", out,
             absl::StrCat("other ", ShapeText(other.shape), " act ",
                          static_cast<int>(activation)));
    return out;
  }

  Value Concatenation(const Value& input) {
    const int rank = static_cast<int>(input.shape.size());
    // Axis 0 is left out, so the leading 1 of images survives. Rank 2 leaves axis 1 as the one
    // choice.
    const int axis = random_.Chance(70) ? rank - 1 : random_.Int(1, rank - 1);
    std::vector<int> inputs = {input.tensor};
    std::vector<int32_t> shape = input.shape;
    const int extra = random_.Int(1, 2);
    for (int i = 0; i < extra; ++i) {
      std::vector<int32_t> part = input.shape;
      part[static_cast<size_t>(axis)] = random_.Int(1, 16);
      int tensor;
      if (random_.Chance(50)) {
        tensor = input.tensor;
        // The input joins once more, so the drawn extent is replaced by its own. With 16 channels,
        // one repeat and a constant of 5 the total is 16 + 16 + 5 = 37.
        part = input.shape;
      } else {
        tensor = builder_.AddConstant(
            TensorType::INT8, part, RandomBytes(Elements(part)), Name("c"),
            Quantization::PerTensor(random_.Scale(), random_.Int(-128, 127)));
      }
      inputs.push_back(tensor);
      shape[static_cast<size_t>(axis)] += part[static_cast<size_t>(axis)];
    }
    Value out = random_.Chance(50) ? SameQuantization(input, shape)
                                   : NewValueLike(shape);
    BuiltinOptionsUnion options;
    tflite::schema::ConcatenationOptionsT concat;
    // A negative axis counts from the end: 3 of rank 4 becomes -1. The output shape was computed
    // from the plain axis.
    concat.axis = random_.Chance(20) ? axis - rank : axis;
    const std::string text = absl::StrCat("axis ", concat.axis);
    options.Set(std::move(concat));
    builder_.AddOperator(BuiltinOperator::CONCATENATION,
                         std::vector<int32_t>(inputs.begin(), inputs.end()),
                         {out.tensor}, std::move(options), 2);
    Describe("CONCATENATION", out, text);
    return out;
  }

  Value Pad(const Value& input) {
    const int rank = static_cast<int>(input.shape.size());
    // Row d holds the padding before and after dimension d, at 2 * d and 2 * d + 1. Row 0 stays
    // zero to keep the batch. An extent of 8 padded by 2 and 1 becomes 11.
    std::vector<int32_t> paddings(static_cast<size_t>(rank) * 2, 0);
    std::vector<int32_t> shape = input.shape;
    for (int d = 1; d < rank; ++d) {
      if (!random_.Chance(60)) continue;
      paddings[static_cast<size_t>(2 * d)] = random_.Int(0, 3);
      paddings[static_cast<size_t>(2 * d + 1)] = random_.Int(0, 3);
      shape[static_cast<size_t>(d)] += paddings[static_cast<size_t>(2 * d)] +
                                       paddings[static_cast<size_t>(2 * d + 1)];
    }
    const int pads =
        builder_.AddInt32Constant({rank, 2}, paddings, Name("paddings"));
    Value out = SameQuantization(input, shape);
    builder_.AddOperator(BuiltinOperator::PAD, {input.tensor, pads},
                         {out.tensor}, {}, 2);
    Describe("PAD", out, absl::StrCat("paddings ", ShapeText(paddings)));
    return out;
  }

  Value Reshape(const Value& input) {
    const int64_t count = Elements(input.shape);
    std::vector<int32_t> shape;
    const int form = random_.Int(0, 2);
    if (form == 0 || count > 64 * 64 * 64) {
      shape = {1, static_cast<int32_t>(count)};
    } else if (form == 1) {
      // [1, h, w, c] from the divisors of the count.
      std::vector<int32_t> divisors;
      // 1 divides any count, so the pick below has at least one entry.
      for (int32_t d = 1; d <= 64 && d <= count; ++d) {
        if (count % d == 0) divisors.push_back(d);
      }
      const int32_t c = random_.Pick(divisors);
      const int64_t rest = count / c;
      std::vector<int32_t> heights;
      // Accepts a height when both it and the width stay within 64. For 1000 elements and c = 8
      // the rest is 125, and heights 5 and 25 qualify; 1 would need a width of 125.
      for (int32_t d = 1; d <= rest && d <= 64; ++d) {
        if (rest % d == 0 && rest / d <= 64) heights.push_back(d);
      }
      // A large prime count has no such split: 127 with c = 1 ends as [1, 127].
      if (heights.empty()) {
        shape = {1, static_cast<int32_t>(count)};
      } else {
        const int32_t h = random_.Pick(heights);
        shape = {1, h, static_cast<int32_t>(rest / h), c};
      }
    } else if (count <= 1024) {
      shape = {1, 1, 1, static_cast<int32_t>(count)};
    } else {
      shape = {1, static_cast<int32_t>(count)};
    }
    if (count > 64 * 64 * 64) shape = {1, static_cast<int32_t>(count)};
    Value out = SameQuantization(input, shape);
    builder_.AddReshape(input.tensor, out.tensor, shape);
    Describe("RESHAPE", out, "");
    return out;
  }

  Value Softmax(const Value& input) {
    // Int8 SOFTMAX is defined with this fixed output quantization, covering 0 to 255/256.
    Value out = NewValue(input.shape, 1.0f / 256, -128);
    builder_.AddSoftmax(input.tensor, out.tensor,
                        random_.Chance(80) ? 1.0f : 0.5f);
    // AddSoftmax uses version 1; int8 needs the second.
    auto& ops = builder_.subgraph().operators;
    // Works on the last operator, so it has to follow AddSoftmax directly.
    ops.back()->opcode_index =
        static_cast<uint32_t>(SetVersion(ops.back()->opcode_index, 2));
    Describe("SOFTMAX", out, "");
    return out;
  }

  // Finds or adds an operator code entry with this version and returns its index. The old entry is
  // copied, not edited, because other operators may refer to it by index.
  uint32_t SetVersion(uint32_t opcode_index, int32_t version) {
    auto& codes = builder_.model().operator_codes;
    const auto op = codes[opcode_index]->builtin_code;
    for (size_t i = 0; i < codes.size(); ++i) {
      if (codes[i]->builtin_code == op && codes[i]->version == version) {
        return static_cast<uint32_t>(i);
      }
    }
    auto code =
        std::make_unique<tflite::schema::OperatorCodeT>(*codes[opcode_index]);
    code->version = version;
    codes.push_back(std::move(code));
    return static_cast<uint32_t>(codes.size() - 1);
  }

  Value Activation(const Value& input) {
    static const std::vector<BuiltinOperator> kOps = {
        BuiltinOperator::RELU,         BuiltinOperator::RELU6,
        BuiltinOperator::RELU_N1_TO_1, BuiltinOperator::LOGISTIC,
        BuiltinOperator::TANH,         BuiltinOperator::LEAKY_RELU,
        BuiltinOperator::HARD_SWISH};
    const BuiltinOperator op = random_.Pick(kOps);
    Value out;
    BuiltinOptionsUnion options;
    // LOGISTIC and TANH have fixed int8 output quantization: 1/256 at -128 covers 0 to 255/256,
    // and 1/128 at 0 covers -1 to 127/128.
    if (op == BuiltinOperator::LOGISTIC) {
      out = NewValue(input.shape, 1.0f / 256, -128);
    } else if (op == BuiltinOperator::TANH) {
      out = NewValue(input.shape, 1.0f / 128, 0);
    } else if (op == BuiltinOperator::RELU) {
      out = NewActivationOutput(input.shape, ActivationFunctionType::RELU);
    } else if (op == BuiltinOperator::RELU6) {
      out = NewActivationOutput(input.shape, ActivationFunctionType::RELU6);
    } else if (op == BuiltinOperator::RELU_N1_TO_1) {
      out = NewActivationOutput(input.shape,
                                ActivationFunctionType::RELU_N1_TO_1);
    } else if (random_.Chance(50)) {
      out = NewValueLike(input.shape);
    } else {
      out = SameQuantization(input, input.shape);
    }
    if (op == BuiltinOperator::LEAKY_RELU) {
      tflite::schema::LeakyReluOptionsT leaky;
      leaky.alpha = random_.Float(0.01f, 0.5f);
      options.Set(std::move(leaky));
    }
    builder_.AddOperator(op, {input.tensor}, {out.tensor}, std::move(options),
                         2);
    Describe(tflite::schema::EnumNameBuiltinOperator(op), out, "");
    return out;
  }

  Value Requantize(const Value& input) {
    Value out = NewValueLike(input.shape);
    builder_.AddOperator(BuiltinOperator::QUANTIZE, {input.tensor},
                         {out.tensor}, {}, 2);
    Describe("QUANTIZE", out, "");
    return out;
  }

  Value Mean(const Value& input) {
    // Spatial mean, keeping or dropping the reduced axes.
    const bool keep = random_.Chance(50);
    const int axes = builder_.AddInt32Constant({2}, {1, 2}, Name("axes"));
    // Dropping the axes gives [1, c], after which Step draws from the rank 2 operators. The shape
    // has to agree with keep_dims.
    std::vector<int32_t> shape =
        keep ? std::vector<int32_t>{1, 1, 1, input.shape[3]}
             : std::vector<int32_t>{1, input.shape[3]};
    Value out = NewValueLike(shape);
    BuiltinOptionsUnion options;
    tflite::schema::ReducerOptionsT reducer;
    reducer.keep_dims = keep;
    options.Set(std::move(reducer));
    builder_.AddOperator(BuiltinOperator::MEAN, {input.tensor, axes},
                         {out.tensor}, std::move(options), 2);
    Describe("MEAN", out, absl::StrCat("keep_dims ", keep));
    return out;
  }

  Value SubMaxMin(const Value& input) {
    static const std::vector<BuiltinOperator> kOps = {BuiltinOperator::SUB,
                                                      BuiltinOperator::MAXIMUM,
                                                      BuiltinOperator::MINIMUM};
    const BuiltinOperator op = random_.Pick(kOps);
    // Operand may add a convolution; called here, it lands ahead of the operator that reads it, as
    // execution order requires.
    Value other = Operand(input);
    Value out;
    BuiltinOptionsUnion options;
    if (op == BuiltinOperator::SUB) {
      out = NewValueLike(input.shape);
      tflite::schema::SubOptionsT sub;
      options.Set(std::move(sub));
    } else {
      // The int8 kernels ask for one quantization throughout; a branch
      // operand is requantized to it.
      if (other.scale != input.scale || other.zero_point != input.zero_point) {
        // Covers constants as well as branches; the input used as its own operand already matches
        // and skips this.
        Value requantized = SameQuantization(input, other.shape);
        builder_.AddOperator(BuiltinOperator::QUANTIZE, {other.tensor},
                             {requantized.tensor}, {}, 2);
        other = requantized;
      }
      out = SameQuantization(input, input.shape);
    }
    builder_.AddOperator(op, {input.tensor, other.tensor}, {out.tensor},
                         std::move(options), 2);
    Describe(tflite::schema::EnumNameBuiltinOperator(op), out,
             absl::StrCat("other ", ShapeText(other.shape)));
    return out;
  }

  Value Resize(const Value& input) {
    const bool bilinear = random_.Chance(50);
    const int factor = random_.Int(1, 2);
    std::vector<int32_t> shape = input.shape;
    // Doubling 40 and adding 1 gives 81, which is cut to 64; an extent already above 64 therefore
    // shrinks.
    shape[1] = std::min(64, shape[1] * factor + random_.Int(0, 1));
    shape[2] = std::min(64, shape[2] * factor + random_.Int(0, 1));
    const int size =
        builder_.AddInt32Constant({2}, {shape[1], shape[2]}, Name("size"));
    Value out = SameQuantization(input, shape);
    BuiltinOptionsUnion options;
    const bool half_pixel = random_.Chance(50);
    if (bilinear) {
      tflite::schema::ResizeBilinearOptionsT resize;
      resize.half_pixel_centers = half_pixel;
      options.Set(std::move(resize));
    } else {
      tflite::schema::ResizeNearestNeighborOptionsT resize;
      resize.half_pixel_centers = half_pixel;
      options.Set(std::move(resize));
    }
    builder_.AddOperator(bilinear ? BuiltinOperator::RESIZE_BILINEAR
                                  : BuiltinOperator::RESIZE_NEAREST_NEIGHBOR,
                         {input.tensor, size}, {out.tensor}, std::move(options),
                         bilinear ? 3 : 3);
    Describe(bilinear ? "RESIZE_BILINEAR" : "RESIZE_NEAREST_NEIGHBOR", out,
             absl::StrCat("half_pixel ", half_pixel));
    return out;
  }

  Value StridedSlice(const Value& input) {
    const int rank = static_cast<int>(input.shape.size());
    std::vector<int32_t> begin(rank, 0), end = input.shape, strides(rank, 1);
    std::vector<int32_t> shape = input.shape;
    for (int d = 1; d < rank; ++d) {
      // A dimension of 1 has nothing to cut. Dimension 0 is left out of the loop to keep the
      // batch.
      if (!random_.Chance(50) || input.shape[d] < 2) continue;
      begin[d] = random_.Int(0, input.shape[d] - 1);
      // The end is exclusive and lies past begin, so at least one element remains.
      end[d] = random_.Int(begin[d] + 1, input.shape[d]);
      strides[d] = random_.Chance(70) ? 1 : 2;
      // Rounds up, since a last partial stride still yields an element: 1 to 8 by 2 takes 1, 3, 5
      // and 7, and (8 - 1 + 2 - 1) / 2 is 4.
      shape[d] = (end[d] - begin[d] + strides[d] - 1) / strides[d];
    }
    const int b = builder_.AddInt32Constant({rank}, begin, Name("begin"));
    const int e = builder_.AddInt32Constant({rank}, end, Name("end"));
    const int s = builder_.AddInt32Constant({rank}, strides, Name("strides"));
    Value out = SameQuantization(input, shape);
    BuiltinOptionsUnion options;
    // Default options leave the masks at zero, so begin and end are taken as given.
    options.Set(tflite::schema::StridedSliceOptionsT());
    builder_.AddOperator(BuiltinOperator::STRIDED_SLICE,
                         {input.tensor, b, e, s}, {out.tensor},
                         std::move(options), 2);
    Describe("STRIDED_SLICE", out,
             absl::StrCat("begin ", ShapeText(begin), " strides ",
                          ShapeText(strides)));
    return out;
  }

  Value Step(const Value& input) {
    const bool image = input.shape.size() == 4;
    // Without the flag the chance is not drawn, because the test stops at the first operand, so
    // such a model spends no random number here.
    if (more_operators_ && random_.Chance(25)) {
      const int kind = random_.Int(0, 2);
      if (kind == 0) return SubMaxMin(input);
      // Resize needs a height and a width, so on rank 2 this kind ends in StridedSlice.
      if (kind == 1 && image) return Resize(input);
      return StridedSlice(input);
    }
    const int kind = random_.Int(0, 99);
    // The limits are cumulative: 22 and 34 give Depthwise the 12 draws from 22 to 33. Conv,
    // Depthwise, Pool and Mean read a fourth dimension and must stay out of the rank 2 list.
    if (image) {
      if (kind < 22) return Conv(input);
      if (kind < 34) return Depthwise(input);
      if (kind < 44) return Pool(input);
      if (kind < 54) return Binary(input);
      if (kind < 60) return Concatenation(input);
      if (kind < 66) return Pad(input);
      if (kind < 72) return Reshape(input);
      if (kind < 80) return Activation(input);
      if (kind < 84) return Requantize(input);
      if (kind < 88) return Mean(input);
      if (kind < 92) return Softmax(input);
      return FullyConnected(input);
    }
    if (kind < 35) return FullyConnected(input);
    if (kind < 50) return Binary(input);
    if (kind < 60) return Softmax(input);
    if (kind < 72) return Activation(input);
    if (kind < 78) return Requantize(input);
    if (kind < 84) return Concatenation(input);
    if (kind < 90) return Pad(input);
    return Reshape(input);
  }

  Random random_;
  const bool more_operators_;
  ModelBuilder builder_;
  std::string description_;
  int names_ = 0;
};

}  // namespace

RandomModel GenerateClassicRandomModel(uint64_t seed,
                                       const RandomModelOptions& options) {
  // A new Generator each time, so no tensors, names or text carry over between calls.
  return Generator(seed, options.more_operators).Generate(options);
}

}  // namespace korvex::model_sweep
