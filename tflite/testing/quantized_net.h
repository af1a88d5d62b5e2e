#ifndef KORVEX_TFLITE_TESTING_QUANTIZED_NET_H_
#define KORVEX_TFLITE_TESTING_QUANTIZED_NET_H_

// Builds int8 networks layer by layer, for tests and benchmarks that need
// models larger than a handful of operators. Every tensor keeps TensorFlow
// Lite's int8 rules: per-channel symmetric filters (zero points 0), int32
// biases at input times filter scale, equal input and output quantization
// where the kernels ask for it (PAD, RESHAPE, pooling), and SOFTMAX's fixed
// output quantization. Filter values and scales are drawn from a seed, so
// the same calls give the same bytes.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tflite/model_builder.h"

namespace korvex::tflite::testing {

class QuantizedNet {
 public:
  using Activation = schema::ActivationFunctionType;

  explicit QuantizedNet(uint64_t seed = 1);

  // An int8 graph input.
  int Input(std::vector<int32_t> shape, const std::string& name = "input");
  void Output(int tensor);

  // Convolutions over NHWC tensors; `name` names the output tensor and
  // prefixes the constants.
  int Conv2D(int input, int out_channels, int kernel, int stride,
             schema::Padding padding, Activation activation,
             const std::string& name);
  int DepthwiseConv2D(int input, int kernel, int stride,
                      schema::Padding padding, Activation activation,
                      const std::string& name);
  int FullyConnected(int input, int units, Activation activation,
                     const std::string& name);
  int Add(int a, int b, Activation activation, const std::string& name);
  // The inputs joined along their innermost axis; they share the first
  // input's quantization.
  int Concatenation(const std::vector<int>& inputs, const std::string& name);
  // Zero padding of y and x: {before, after} of each.
  int Pad(int input, std::array<int32_t, 2> y, std::array<int32_t, 2> x,
          const std::string& name);
  // Zero padding of the innermost axis of a tensor of any rank.
  int PadDepth(int input, std::array<int32_t, 2> depth,
               const std::string& name);
  int AveragePool(int input, int window, int stride, schema::Padding padding,
                  const std::string& name);
  int MaxPool(int input, int window, int stride, schema::Padding padding,
              const std::string& name);
  // The part [begin, end) of every dimension, in steps of 1.
  int StridedSlice(int input, std::vector<int32_t> begin,
                   std::vector<int32_t> end, const std::string& name);
  // Average over the whole of y and x, keeping a 1 x 1 image.
  int GlobalAveragePool(int input, const std::string& name);
  int Reshape(int input, std::vector<int32_t> shape, const std::string& name);
  int Softmax(int input, const std::string& name);
  int L2Normalization(int input, const std::string& name);

  const std::vector<int32_t>& Shape(int tensor) const;
  ModelBuilder& builder() { return builder_; }
  // The finished model bytes.
  std::string Build() const { return builder_.Build(); }

 private:
  struct TensorQuantization {
    float scale = 1.0f;
    int64_t zero_point = 0;
  };

  void Remember(int tensor, std::vector<int32_t> shape,
                TensorQuantization quantization);
  float InputScale(int tensor) const;
  int Pool(schema::BuiltinOperator op, int input, int window, int stride,
           schema::Padding padding, const std::string& name);
  uint64_t Next();
  float Uniform(float low, float high);
  // A new activation tensor, quantized as a converter would for what the
  // activation lets through.
  int Activations(std::vector<int32_t> shape, Activation activation,
                  const std::string& name);
  int SameQuantization(int like, std::vector<int32_t> shape,
                       const std::string& name);
  // Per-channel filter of `channels` along `dimension`, and its bias for
  // an input of `input_scale`.
  std::pair<int, int> FilterAndBias(std::vector<int32_t> shape, int dimension,
                                    float input_scale, const std::string& name);

  ModelBuilder builder_;
  uint64_t state_;
  std::vector<std::vector<int32_t>> shapes_;
  std::vector<TensorQuantization> quantization_;
};

}  // namespace korvex::tflite::testing

#endif  // KORVEX_TFLITE_TESTING_QUANTIZED_NET_H_
