#ifndef KORVEX_TFLITE_TESTING_CONVOLUTION_MODELS_H_
#define KORVEX_TFLITE_TESTING_CONVOLUTION_MODELS_H_

// Small int8 convolution models whose weights and biases follow simple
// formulas, so that tests can write the packed parameters they expect.

#include <string>

namespace korvex::tflite::testing {

// The input, the kernel, the stride (SAME padding) and the output depth.
struct ConvolutionShape {
  int y, x, z, ky, kx, stride, out_z;
};

// in [1, y, x, z] -> CONV_2D (RELU) -> [1, ceil(y / stride),
// ceil(x / stride), out_z], then optionally DEPTHWISE_CONV_2D 3x3 SAME,
// with bias when `depthwise_bias` is set. Activations are quantized with
// scale 0.05 and zero point -3, filters with scale 0.02 and zero point 0.
// The convolution's filter element i (in [out_z, ky, kx, z] order) is
// (7 i) mod 5, bias c is 2 c; the depthwise filter element i (in
// [1, 3, 3, out_z] order) is (3 i) mod 5, its bias c is 5 c - 20.
std::string ConvolutionModel(const ConvolutionShape& shape, bool depthwise,
                             bool depthwise_bias = false);

}  // namespace korvex::tflite::testing

#endif  // KORVEX_TFLITE_TESTING_CONVOLUTION_MODELS_H_
