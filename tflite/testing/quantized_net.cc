/*
 * Adds layers to a ModelBuilder and keeps a shape and a quantization for the activation tensors,
 * indexed by tensor, so that a later layer can size its constants and output from the index it is
 * given. A typical layer looks up its input, adds constants if it needs them, creates the output
 * tensor, records it and then adds the operator. Random scales, weights and biases come from one
 * generator state, so the order of the calls, and of the draws inside each, is part of what fixes
 * the model bytes.
 */
#include "tflite/testing/quantized_net.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace korvex::tflite::testing {
namespace {

using schema::BuiltinOperator;
using schema::BuiltinOptionsUnion;
using schema::Padding;
using schema::TensorType;

// The int8 kernels' operator versions.
constexpr int32_t kConvVersion = 3;
constexpr int32_t kFullyConnectedVersion = 4;
constexpr int32_t kInt8Version = 2;

// SAME rounds in / stride up and ignores the window: 224 at stride 2 gives (224 + 1) / 2 = 112.
// Otherwise only windows that fit whole are counted: 113 with window 3 and stride 2 gives 110 / 2
// + 1 = 56. That branch needs a window no larger than the input.
int32_t WindowOutput(int32_t in, int32_t window, int32_t stride,
                     Padding padding) {
  if (padding == Padding::SAME) return (in + stride - 1) / stride;
  return (in - window) / stride + 1;
}

// An empty shape counts as one element, as for a scalar.
int64_t Elements(const std::vector<int32_t>& shape) {
  int64_t count = 1;
  for (int32_t d : shape) count *= d;
  return count;
}

}  // namespace

QuantizedNet::QuantizedNet(uint64_t seed) : state_(seed) {}

// Each call moves the state on, so one draw added or removed changes all the values drawn after
// it. The arithmetic is unsigned and wraps by design.
uint64_t QuantizedNet::Next() {
  // splitmix64: the same values with every standard library.
  uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// The shift leaves the top 24 bits, which a float holds exactly; dividing by 2^24 turns them into
// a fraction from 0 to just below 1. Each call uses up one draw.
float QuantizedNet::Uniform(float low, float high) {
  return low + (high - low) * static_cast<float>(Next() >> 40) /
                   static_cast<float>(1 << 24);
}

// The reference points into shapes_, which grows when a new tensor is recorded, so copy the shape
// if it is needed after another layer call. An index beyond the recorded tensors fails in at(); a
// constant within the range gives an empty shape.
const std::vector<int32_t>& QuantizedNet::Shape(int tensor) const {
  return shapes_.at(static_cast<size_t>(tensor));
}

float QuantizedNet::InputScale(int tensor) const {
  return quantization_.at(static_cast<size_t>(tensor)).scale;
}

// Call this after the tensor is in the builder, because the tables are sized from the builder's
// tensor list. If an input is tensor 0 and a filter and bias are 1 and 2, recording output 3 grows
// both tables to four entries and leaves 1 and 2 with an empty shape and the default quantization.
void QuantizedNet::Remember(int tensor, std::vector<int32_t> shape,
                            TensorQuantization quantization) {
  // Constants made on the way take indices too.
  shapes_.resize(builder_.subgraph().tensors.size());
  quantization_.resize(shapes_.size());
  shapes_.at(static_cast<size_t>(tensor)) = std::move(shape);
  quantization_.at(static_cast<size_t>(tensor)) = quantization;
}

// The name and scale go to the builder, while the shape and scale are also recorded here for the
// layers that read this input.
int QuantizedNet::Input(std::vector<int32_t> shape, const std::string& name) {
  const TensorQuantization q{Uniform(0.005f, 0.02f), 0};
  const int tensor =
      builder_.AddInput(TensorType::INT8, shape, name,
                        Quantization::PerTensor(q.scale, q.zero_point));
  Remember(tensor, std::move(shape), q);
  return tensor;
}

void QuantizedNet::Output(int tensor) { builder_.AddOutput(tensor); }

// For RELU6, zero point -128 and scale 6 / 255 map the int8 range exactly onto 0 to 6: 127 stands
// for 255 * 6 / 255. RELU also puts zero at -128, so no code is spent on negative values, but its
// upper end is drawn.
int QuantizedNet::Activations(std::vector<int32_t> shape, Activation activation,
                              const std::string& name) {
  TensorQuantization q;
  switch (activation) {
    case Activation::RELU6:
      q = {6.0f / 255, -128};
      break;
    case Activation::RELU:
      q = {Uniform(0.01f, 0.05f), -128};
      break;
    default:
      // Next() % 21 is 0 to 20, so the zero point lies between -10 and 10. The braces fix the
      // order of the two draws: scale first, then zero point.
      q = {Uniform(0.02f, 0.1f), static_cast<int64_t>(Next() % 21) - 10};
      break;
  }
  const int tensor =
      builder_.AddTensor(TensorType::INT8, shape, name,
                         Quantization::PerTensor(q.scale, q.zero_point));
  Remember(tensor, std::move(shape), q);
  return tensor;
}

// For operators that move or pool values without rescaling them. It draws nothing, so such a layer
// leaves the random sequence as it was.
int QuantizedNet::SameQuantization(int like, std::vector<int32_t> shape,
                                   const std::string& name) {
  const TensorQuantization q = quantization_.at(static_cast<size_t>(like));
  const int tensor =
      builder_.AddTensor(TensorType::INT8, shape, name,
                         Quantization::PerTensor(q.scale, q.zero_point));
  Remember(tensor, std::move(shape), q);
  return tensor;
}

// Returns the tensor indices of the filter and the bias, in that order. The size of the given
// dimension is the channel count, which sets the number of filter scales, biases and bias scales.
// Draws run scales first, then weights, then biases; reordering the loops would change the models.
std::pair<int, int> QuantizedNet::FilterAndBias(std::vector<int32_t> shape,
                                                int dimension,
                                                float input_scale,
                                                const std::string& name) {
  const int32_t channels = shape[static_cast<size_t>(dimension)];
  std::vector<float> scales(static_cast<size_t>(channels));
  for (float& scale : scales) scale = Uniform(0.002f, 0.02f);
  std::vector<uint8_t> values(static_cast<size_t>(Elements(shape)));
  for (uint8_t& value : values) {
    // Mostly small weights, as trained filters have.
    const int32_t magnitude = static_cast<int32_t>(Next() % 128);
    // Squaring pulls the weights towards zero while keeping the full range: magnitude 127 stays
    // 127, 64 becomes 4096 / 127 = 32, and anything below 12 becomes 0. The result lies in -127 to
    // 127, so -128 does not occur, as symmetric int8 filters require.
    const int32_t weight = static_cast<int32_t>((Next() % 2 == 0 ? 1 : -1) *
                                                magnitude * magnitude / 127);
    // Stores the two's complement byte of the signed weight, so -32 becomes 224.
    value = static_cast<uint8_t>(static_cast<int8_t>(weight));
  }
  const int filter = builder_.AddConstant(
      TensorType::INT8, shape, values, name + "/weights",
      Quantization::PerAxis(scales, std::vector<int64_t>(scales.size(), 0),
                            dimension));
  std::vector<int32_t> biases(static_cast<size_t>(channels));
  std::vector<float> bias_scales(scales.size());
  for (size_t c = 0; c < scales.size(); ++c) {
    // An int32 accumulator of input times filter products has this scale, so the bias can be added
    // to it directly. An input scale of 0.01 and a filter scale of 0.005 give 0.00005.
    bias_scales[c] = input_scale * scales[c];
    // Draws a bias from -1000 to 1000.
    biases[c] = static_cast<int32_t>(Next() % 2001) - 1000;
  }
  const int bias = builder_.AddInt32Constant(
      {channels}, biases, name + "/bias",
      Quantization::PerAxis(bias_scales,
                            std::vector<int64_t>(bias_scales.size(), 0), 0));
  return {filter, bias};
}

// Needs a rank 4 input. The filter is laid out as output channels, height, width, input channels,
// so its scales run along dimension 0. The filter and bias are drawn before the output's
// quantization.
int QuantizedNet::Conv2D(int input, int out_channels, int kernel, int stride,
                         Padding padding, Activation activation,
                         const std::string& name) {
  const std::vector<int32_t> in = Shape(input);
  auto [filter, bias] = FilterAndBias({out_channels, kernel, kernel, in[3]}, 0,
                                      InputScale(input), name);
  const int output =
      Activations({in[0], WindowOutput(in[1], kernel, stride, padding),
                   WindowOutput(in[2], kernel, stride, padding), out_channels},
                  activation, name);
  BuiltinOptionsUnion options;
  schema::Conv2DOptionsT conv;
  conv.padding = padding;
  conv.stride_h = conv.stride_w = stride;
  conv.fused_activation_function = activation;
  options.Set(std::move(conv));
  builder_.AddOperator(BuiltinOperator::CONV_2D, {input, filter, bias},
                       {output}, std::move(options), kConvVersion);
  return output;
}

// The filter has a leading 1 and holds the channels in dimension 3, so the scales run along 3
// rather than 0 as in Conv2D.
int QuantizedNet::DepthwiseConv2D(int input, int kernel, int stride,
                                  Padding padding, Activation activation,
                                  const std::string& name) {
  const std::vector<int32_t> in = Shape(input);
  auto [filter, bias] =
      FilterAndBias({1, kernel, kernel, in[3]}, 3, InputScale(input), name);
  const int output =
      Activations({in[0], WindowOutput(in[1], kernel, stride, padding),
                   WindowOutput(in[2], kernel, stride, padding), in[3]},
                  activation, name);
  BuiltinOptionsUnion options;
  schema::DepthwiseConv2DOptionsT conv;
  conv.padding = padding;
  conv.stride_h = conv.stride_w = stride;
  // One output channel per input channel, which is why the filter's last dimension and the output
  // depth are both in[3].
  conv.depth_multiplier = 1;
  conv.fused_activation_function = activation;
  options.Set(std::move(conv));
  builder_.AddOperator(BuiltinOperator::DEPTHWISE_CONV_2D,
                       {input, filter, bias}, {output}, std::move(options),
                       kConvVersion);
  return output;
}

// Only the innermost dimension changes. A [1, 1280] input with 1000 units gets [1000, 1280]
// weights with one scale per unit, and a [1, 1000] output.
int QuantizedNet::FullyConnected(int input, int units, Activation activation,
                                 const std::string& name) {
  const std::vector<int32_t> in = Shape(input);
  const int32_t depth = in.back();
  auto [weights, bias] =
      FilterAndBias({units, depth}, 0, InputScale(input), name);
  std::vector<int32_t> shape = in;
  shape.back() = units;
  const int output = Activations(std::move(shape), activation, name);
  BuiltinOptionsUnion options;
  schema::FullyConnectedOptionsT fully_connected;
  fully_connected.fused_activation_function = activation;
  options.Set(std::move(fully_connected));
  builder_.AddOperator(BuiltinOperator::FULLY_CONNECTED, {input, weights, bias},
                       {output}, std::move(options), kFullyConnectedVersion);
  return output;
}

// The output takes the shape of a, so b has to have that shape or broadcast to it. Its
// quantization is new and need not match either input's.
int QuantizedNet::Add(int a, int b, Activation activation,
                      const std::string& name) {
  const int output = Activations(Shape(a), activation, name);
  BuiltinOptionsUnion options;
  schema::AddOptionsT add;
  add.fused_activation_function = activation;
  options.Set(std::move(add));
  builder_.AddOperator(BuiltinOperator::ADD, {a, b}, {output},
                       std::move(options), kInt8Version);
  return output;
}

// Needs at least one input, since the first supplies the other dimensions and the quantization.
int QuantizedNet::Concatenation(const std::vector<int>& inputs,
                                const std::string& name) {
  std::vector<int32_t> shape = Shape(inputs.front());
  // Cleared because the loop counts the first input too: depths 8 and 16 give 24.
  shape.back() = 0;
  for (int input : inputs) shape.back() += Shape(input).back();
  const int axis = static_cast<int>(shape.size()) - 1;
  const int output = SameQuantization(inputs.front(), std::move(shape), name);
  BuiltinOptionsUnion options;
  schema::ConcatenationOptionsT concatenation;
  concatenation.axis = axis;
  options.Set(std::move(concatenation));
  builder_.AddOperator(BuiltinOperator::CONCATENATION, inputs, {output},
                       std::move(options), kInt8Version);
  return output;
}

int QuantizedNet::Pad(int input, std::array<int32_t, 2> y,
                      std::array<int32_t, 2> x, const std::string& name) {
  std::vector<int32_t> shape = Shape(input);
  shape[1] += y[0] + y[1];
  shape[2] += x[0] + x[1];
  // One before and after pair per NHWC dimension, in dimension order; batch and channels get none.
  // The [4, 2] constant reads this list row by row.
  const std::vector<int32_t> paddings = {0, 0, y[0], y[1], x[0], x[1], 0, 0};
  const int pads = builder_.AddInt32Constant({4, 2}, paddings, name + "/pads");
  const int output = SameQuantization(input, std::move(shape), name);
  builder_.AddOperator(BuiltinOperator::PAD, {input, pads}, {output}, {},
                       kInt8Version);
  return output;
}

int QuantizedNet::PadDepth(int input, std::array<int32_t, 2> depth,
                           const std::string& name) {
  std::vector<int32_t> shape = Shape(input);
  const int rank = static_cast<int>(shape.size());
  shape.back() += depth[0] + depth[1];
  // A pair for each dimension, with only the last one set. For a [1, 4] input and depth {3, 5} the
  // list is {0, 0, 3, 5} and the output is [1, 12].
  std::vector<int32_t> paddings(2 * rank, 0);
  paddings[2 * rank - 2] = depth[0];
  paddings[2 * rank - 1] = depth[1];
  const int pads =
      builder_.AddInt32Constant({rank, 2}, paddings, name + "/pads");
  const int output = SameQuantization(input, std::move(shape), name);
  builder_.AddOperator(BuiltinOperator::PAD, {input, pads}, {output}, {},
                       kInt8Version);
  return output;
}

// The bounds are plain positions, one per input dimension, with each end above its begin: {0, 2}
// to {1, 10} gives a [1, 8] output. Negative positions, which count from the end in TensorFlow, do
// not fit this subtraction.
int QuantizedNet::StridedSlice(int input, std::vector<int32_t> begin,
                               std::vector<int32_t> end,
                               const std::string& name) {
  const int rank = static_cast<int>(begin.size());
  std::vector<int32_t> shape(rank);
  for (int d = 0; d < rank; ++d) shape[d] = end[d] - begin[d];
  const int b = builder_.AddInt32Constant({rank}, begin, name + "/begin");
  const int e = builder_.AddInt32Constant({rank}, end, name + "/end");
  const int s = builder_.AddInt32Constant({rank}, std::vector<int32_t>(rank, 1),
                                          name + "/strides");
  const int output = SameQuantization(input, std::move(shape), name);
  BuiltinOptionsUnion options;
  options.Set(schema::StridedSliceOptionsT());
  builder_.AddOperator(BuiltinOperator::STRIDED_SLICE, {input, b, e, s},
                       {output}, std::move(options), kInt8Version);
  return output;
}

// Average and max pooling differ only in the operator code. The depth passes through, and the
// output keeps the input's quantization.
int QuantizedNet::Pool(BuiltinOperator op, int input, int window, int stride,
                       Padding padding, const std::string& name) {
  const std::vector<int32_t> in = Shape(input);
  const int output =
      SameQuantization(input,
                       {in[0], WindowOutput(in[1], window, stride, padding),
                        WindowOutput(in[2], window, stride, padding), in[3]},
                       name);
  BuiltinOptionsUnion options;
  schema::Pool2DOptionsT pool;
  pool.padding = padding;
  pool.stride_h = pool.stride_w = stride;
  pool.filter_height = pool.filter_width = window;
  options.Set(std::move(pool));
  builder_.AddOperator(op, {input}, {output}, std::move(options), kInt8Version);
  return output;
}

int QuantizedNet::AveragePool(int input, int window, int stride,
                              Padding padding, const std::string& name) {
  return Pool(BuiltinOperator::AVERAGE_POOL_2D, input, window, stride, padding,
              name);
}

int QuantizedNet::MaxPool(int input, int window, int stride, Padding padding,
                          const std::string& name) {
  return Pool(BuiltinOperator::MAX_POOL_2D, input, window, stride, padding,
              name);
}

int QuantizedNet::GlobalAveragePool(int input, const std::string& name) {
  // This has to be a copy: recording the output below can reallocate the shape table, and in is
  // read again for the filter size afterwards.
  const std::vector<int32_t> in = Shape(input);
  const int output = SameQuantization(input, {in[0], 1, 1, in[3]}, name);
  BuiltinOptionsUnion options;
  schema::Pool2DOptionsT pool;
  // A window as large as the image fits exactly once, so VALID at stride 1 gives the 1 x 1 output
  // declared above.
  pool.padding = Padding::VALID;
  pool.stride_h = pool.stride_w = 1;
  pool.filter_height = in[1];
  pool.filter_width = in[2];
  options.Set(std::move(pool));
  builder_.AddOperator(BuiltinOperator::AVERAGE_POOL_2D, {input}, {output},
                       std::move(options), kInt8Version);
  return output;
}

int QuantizedNet::Reshape(int input, std::vector<int32_t> shape,
                          const std::string& name) {
  // Passes a copy of the shape, because the next call moves it away. The new shape must hold as
  // many elements as the input.
  const int output = SameQuantization(input, shape, name);
  builder_.AddReshape(input, output, std::move(shape));
  return output;
}

// Results lie between 0 and 1, so -128 stands for 0 and 127 for 255 / 256, whatever the input's
// quantization is.
int QuantizedNet::Softmax(int input, const std::string& name) {
  // The int8 kernel's fixed output quantization.
  const TensorQuantization q{1.0f / 256, -128};
  const int output =
      builder_.AddTensor(TensorType::INT8, Shape(input), name,
                         Quantization::PerTensor(q.scale, q.zero_point));
  Remember(output, Shape(input), q);
  BuiltinOptionsUnion options;
  schema::SoftmaxOptionsT softmax;
  softmax.beta = 1.0f;
  options.Set(std::move(softmax));
  builder_.AddOperator(BuiltinOperator::SOFTMAX, {input}, {output},
                       std::move(options), kInt8Version);
  return output;
}

// Results lie between -1 and 1, so zero sits at code 0, -128 stands for -1 and 127 for 127 / 128.
int QuantizedNet::L2Normalization(int input, const std::string& name) {
  // The int8 kernel's fixed output quantization.
  const TensorQuantization q{1.0f / 128, 0};
  const int output =
      builder_.AddTensor(TensorType::INT8, Shape(input), name,
                         Quantization::PerTensor(q.scale, q.zero_point));
  Remember(output, Shape(input), q);
  BuiltinOptionsUnion options;
  options.Set(schema::L2NormOptionsT());
  builder_.AddOperator(BuiltinOperator::L2_NORMALIZATION, {input}, {output},
                       std::move(options), kInt8Version);
  return output;
}

}  // namespace korvex::tflite::testing
