/*
 * Builds whole networks and parameterized chains on QuantizedNet. Each function starts a fresh net
 * with the default seed, carries the current tensor index in x through the layers, marks the last
 * one as output and returns the serialized model. Skip connections work by holding on to an
 * earlier index until the ADD that reads it. Since weights are drawn in call order, moving or
 * inserting a layer also changes the constants of the layers after it.
 */
#include "tflite/testing/reference_models.h"

#include <algorithm>
#include <string>

#include "tflite/testing/quantized_net.h"

namespace korvex::tflite::testing {
namespace {

using Activation = QuantizedNet::Activation;
using schema::Padding;

// A run of blocks with the same output channels. The stride applies to the first block of the run
// only; the rest use 1.
struct BlockGroup {
  int expansion;
  int channels;
  int repeats;
  int stride;
};

// One inverted residual block of Keras' MobileNetV2; `prefix` names it.
int InvertedResidual(QuantizedNet& net, int input, const BlockGroup& group,
                     int stride, const std::string& prefix) {
  // Taken before the expansion widens x, because the ADD at the end compares the block's own input
  // with its output.
  const int in_channels = net.Shape(input)[3];
  int x = input;
  if (group.expansion != 1) {
    x = net.Conv2D(x, in_channels * group.expansion, 1, 1, Padding::SAME,
                   Activation::RELU6, prefix + "expand");
  }
  Padding padding = Padding::SAME;
  if (stride == 2) {
    // Keras pads an even size by one row and column at the end.
    const int y_end = 1, x_end = 1;
    // An odd size gets one at the start as well. With the VALID 3x3 convolution below, both cases
    // halve rounding up: 112 becomes 113 and then 56, while 7 becomes 9 and then 4.
    const int y_begin = net.Shape(x)[1] % 2, x_begin = net.Shape(x)[2] % 2;
    x = net.Pad(x, {y_begin, y_end}, {x_begin, x_end}, prefix + "pad");
    padding = Padding::VALID;
  }
  x = net.DepthwiseConv2D(x, 3, stride, padding, Activation::RELU6,
                          prefix + "depthwise");
  x = net.Conv2D(x, group.channels, 1, 1, Padding::SAME, Activation::NONE,
                 prefix + "project");
  // ADD needs equal shapes, so the shortcut exists only where neither the image size nor the
  // channel count changes.
  if (stride == 1 && in_channels == group.channels) {
    x = net.Add(input, x, Activation::NONE, prefix + "add");
  }
  return x;
}

}  // namespace

std::string MobileNetV2() {
  static const BlockGroup kGroups[] = {
      {1, 16, 1, 1}, {6, 24, 2, 2},  {6, 32, 3, 2}, {6, 64, 4, 2},
      {6, 96, 3, 1}, {6, 160, 3, 2}, {6, 320, 1, 1}};
  QuantizedNet net;
  int x = net.Input({1, 224, 224, 3}, "input_1");
  x = net.Conv2D(x, 32, 3, 2, Padding::SAME, Activation::RELU6, "Conv1");
  int block = 0;
  // The block number runs on across groups, which keeps the tensor names unique: 17 blocks,
  // numbered 0 to 16.
  for (const BlockGroup& group : kGroups) {
    for (int i = 0; i < group.repeats; ++i, ++block) {
      const std::string prefix = block == 0
                                     ? "expanded_conv_"
                                     : "block_" + std::to_string(block) + "_";
      x = InvertedResidual(net, x, group, i == 0 ? group.stride : 1, prefix);
    }
  }
  x = net.Conv2D(x, 1280, 1, 1, Padding::SAME, Activation::RELU6, "Conv_1");
  // Conv1 and the four groups of stride 2 halve the image five times, 224 / 32 = 7, so this window
  // covers it once and leaves 1 x 1 x 1280 for the reshape.
  x = net.AveragePool(x, 7, 1, Padding::VALID, "global_average_pooling2d");
  x = net.Reshape(x, {1, 1280}, "flatten");
  x = net.FullyConnected(x, 1000, Activation::NONE, "predictions");
  net.Output(x);
  return net.Build();
}

std::string ResNet8() {
  QuantizedNet net;
  int x = net.Input({1, 32, 32, 3}, "input_1");
  x = net.Conv2D(x, 40, 3, 1, Padding::SAME, Activation::RELU, "conv2d");
  int stack = 0;
  for (const int channels : {40, 80, 160}) {
    const std::string prefix = "stack_" + std::to_string(stack) + "_";
    const int stride = stack == 0 ? 1 : 2;
    int y = net.Conv2D(x, channels, 3, stride, Padding::SAME, Activation::RELU,
                       prefix + "conv_a");
    y = net.Conv2D(y, channels, 3, 1, Padding::SAME, Activation::NONE,
                   prefix + "conv_b");
    // The first stack keeps 40 channels and the full size, so x can be added as it is. The later
    // ones change both, and a 1x1 convolution of the same stride brings x to the shape of y.
    const int shortcut =
        stride == 1 ? x
                    : net.Conv2D(x, channels, 1, stride, Padding::SAME,
                                 Activation::NONE, prefix + "shortcut");
    x = net.Add(shortcut, y, Activation::RELU, prefix + "add");
    ++stack;
  }
  // Two stacks of stride 2 take 32 down to 8, so the result is 1 x 1 x 160.
  x = net.AveragePool(x, 8, 8, Padding::VALID, "average_pooling2d");
  x = net.Reshape(x, {1, 160}, "flatten");
  x = net.FullyConnected(x, 10, Activation::NONE, "dense");
  x = net.Softmax(x, "softmax");
  net.Output(x);
  return net.Build();
}

std::string LayerChain(int operators) {
  QuantizedNet net;
  int x = net.Input({1, 16, 16, 16}, "input");
  int residual = x;
  // Three operators follow the loop, so 10 asks for 7 here. Anything below 4 still gives a model
  // of 4 operators.
  const int body = std::max(operators, 4) - 3;
  for (int i = 0; i < body; ++i) {
    const std::string name = "layer_" + std::to_string(i);
    switch (i % 3) {
      case 0:
        // Kept for the ADD two steps later. All body layers preserve 16 x 16 x 16, so its inputs
        // have equal shapes wherever the loop stops.
        residual = x;
        x = net.Conv2D(x, 16, 3, 1, Padding::SAME, Activation::RELU, name);
        break;
      case 1:
        x = net.DepthwiseConv2D(x, 3, 1, Padding::SAME, Activation::RELU, name);
        break;
      default:
        x = net.Add(residual, x, Activation::NONE, name);
    }
  }
  x = net.GlobalAveragePool(x, "pool");
  x = net.Reshape(x, {1, 16}, "flatten");
  x = net.FullyConnected(x, 10, Activation::NONE, "logits");
  net.Output(x);
  return net.Build();
}

std::string ConvolutionChain(int operators) {
  constexpr int32_t kSide = 8;
  constexpr int32_t kChannels = 16;
  QuantizedNet net;
  int x = net.Input({1, kSide, kSide, 1}, "input");
  // The reshape and the final layer make up the other two, and the minimum is 3 operators. At
  // least one body layer runs, and the first is a convolution, which takes the single input
  // channel to the 16 that the flattened size of 8 * 8 * 16 = 1024 relies on.
  const int body = std::max(operators, 3) - 2;
  for (int i = 0; i < body; ++i) {
    const std::string name = "layer_" + std::to_string(i);
    x = i % 2 == 0 ? net.Conv2D(x, kChannels, 3, 1, Padding::SAME,
                                Activation::RELU, name)
                   : net.DepthwiseConv2D(x, 3, 1, Padding::SAME,
                                         Activation::RELU, name);
  }
  x = net.Reshape(x, {1, kSide * kSide * kChannels}, "flatten");
  x = net.FullyConnected(x, kChannels, Activation::NONE, "logits");
  net.Output(x);
  return net.Build();
}

// A length of 10 with 2 before and 3 after gives a [1, 15] output.
std::string PaddedVector(int32_t length, int32_t before, int32_t after) {
  QuantizedNet net;
  const int x = net.Input({1, length}, "input");
  net.Output(net.PadDepth(x, {before, after}, "padded"));
  return net.Build();
}

// Each ADD reads the graph input again, so the input stays in use until the last one. Apart from
// rounding, count additions yield count + 1 times the input; a count of 0 returns the input
// itself.
std::string ChainedAdds(int32_t rows, int32_t width, int count) {
  QuantizedNet net;
  const int x = net.Input({1, rows, width, 1}, "input");
  int sum = x;
  for (int i = 0; i < count; ++i) {
    sum = net.Add(sum, x, schema::ActivationFunctionType::NONE,
                  "sum" + std::to_string(i));
  }
  net.Output(sum);
  return net.Build();
}

}  // namespace korvex::tflite::testing
