/*
 * Generates models of a chosen length by passing each layer's output tensor index on as the next
 * layer's input, then marking the last index as the graph output and serializing. Two of the
 * chains use a local builder that hangs each FULLY_CONNECTED on one pair of constants. The others
 * use QuantizedNet with its default seed, which draws new constants for each layer that has any.
 * With a layer count of zero the loops add nothing, and the graph input is also the output.
 */
#include "tflite/testing/layer_chain_models.h"

#include <cstdint>
#include <vector>

#include "absl/strings/str_cat.h"
#include "tflite/model_builder.h"
#include "tflite/testing/quantized_net.h"

namespace korvex::tflite {
namespace {

constexpr int32_t kWidth = 16;

// Creates its constants once, so the weight data does not grow with the chain. One object makes
// one model: Input, then the layers, then Finish.
class ChainBuilder {
 public:
  // The bias scale is activation scale times weight scale: 0.05 * 0.01 = 0.0005.
  ChainBuilder()
      : quantization_(Quantization::PerTensor(0.05f, -3)),
        weights_(builder_.AddConstant(
            schema::TensorType::INT8, {kWidth, kWidth},
            std::vector<uint8_t>(kWidth * kWidth, 3), "shared/weights",
            Quantization::PerTensor(0.01f, 0))),
        bias_(builder_.AddInt32Constant(
            {kWidth}, std::vector<int32_t>(kWidth, 100), "shared/bias",
            Quantization::PerTensor(0.0005f, 0))) {}

  int Input() {
    return builder_.AddInput(schema::TensorType::INT8, {1, kWidth}, "input",
                             quantization_);
  }
  int FullyConnected(int input, int index) {
    const int output = Activation("fc", index);
    builder_.AddFullyConnected(input, weights_, bias_, output);
    return output;
  }
  int Add(int lhs, int rhs, int index) {
    const int output = Activation("add", index);
    builder_.AddAdd(lhs, rhs, output);
    return output;
  }
  std::string Finish(int output) {
    builder_.AddOutput(output);
    return builder_.Build();
  }

 private:
  int Activation(const char* kind, int index) {
    return builder_.AddTensor(schema::TensorType::INT8, {1, kWidth},
                              std::string(kind) + std::to_string(index),
                              quantization_);
  }

  // Members are initialized in this order, and weights_ and bias_ call into builder_, so it has to
  // stay ahead of them.
  ModelBuilder builder_;
  const Quantization quantization_;
  const int weights_;
  const int bias_;
};

}  // namespace

std::string FullyConnectedChainModel(int layers) {
  ChainBuilder chain;
  int tensor = chain.Input();
  for (int i = 0; i < layers; ++i) tensor = chain.FullyConnected(tensor, i);
  return chain.Finish(tensor);
}

// With period 4, operators 0 to 2 are FULLY_CONNECTED and operator 3 adds the result of 2 to the
// graph input; operator 7 then adds the result of 6 to that of 3.
std::string SkipConnectionChainModel(int layers, int period) {
  ChainBuilder chain;
  int tensor = chain.Input();
  int skipped = tensor;
  for (int i = 0; i < layers; ++i) {
    // A period of 1 or less gives no ADD at all, and the first test also keeps a zero period away
    // from the modulo.
    if (period > 1 && (i + 1) % period == 0) {
      tensor = chain.Add(tensor, skipped, i);
      skipped = tensor;
    } else {
      tensor = chain.FullyConnected(tensor, i);
    }
  }
  return chain.Finish(tensor);
}

std::string ConvolutionChainModel(int layers, int side, int channels) {
  testing::QuantizedNet net;
  int tensor = net.Input({1, side, side, channels});
  for (int i = 0; i < layers; ++i) {
    tensor = net.Conv2D(tensor, channels, 3, 1, schema::Padding::SAME,
                        testing::QuantizedNet::Activation::RELU,
                        absl::StrCat("conv", i));
  }
  net.Output(tensor);
  return net.Build();
}

std::string AddChainModel(int layers, int width) {
  testing::QuantizedNet net;
  int tensor = net.Input({1, width});
  for (int i = 0; i < layers; ++i) {
    tensor = net.Add(tensor, tensor, testing::QuantizedNet::Activation::NONE,
                     absl::StrCat("add", i));
  }
  net.Output(tensor);
  return net.Build();
}

std::string OwnWeightsFullyConnectedChainModel(int layers, int units) {
  testing::QuantizedNet net;
  int tensor = net.Input({1, units});
  for (int i = 0; i < layers; ++i) {
    tensor = net.FullyConnected(tensor, units,
                                testing::QuantizedNet::Activation::NONE,
                                absl::StrCat("fc", i));
  }
  net.Output(tensor);
  return net.Build();
}

// Gives 2 * pairs operators. Stride 1 with SAME padding keeps the image at side x side, so each
// pair takes and returns the same shape.
std::string DepthwiseSeparableChainModel(int pairs, int channels, int side) {
  testing::QuantizedNet net;
  int tensor = net.Input({1, side, side, channels});
  for (int i = 0; i < pairs; ++i) {
    tensor = net.DepthwiseConv2D(tensor, 3, 1, schema::Padding::SAME,
                                 testing::QuantizedNet::Activation::RELU6,
                                 absl::StrCat("depthwise", i));
    tensor = net.Conv2D(tensor, channels, 1, 1, schema::Padding::SAME,
                        testing::QuantizedNet::Activation::RELU6,
                        absl::StrCat("pointwise", i));
  }
  net.Output(tensor);
  return net.Build();
}

}  // namespace korvex::tflite
