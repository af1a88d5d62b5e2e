#ifndef KORVEX_TFLITE_TESTING_REFERENCE_MODELS_H_
#define KORVEX_TFLITE_TESTING_REFERENCE_MODELS_H_

// Whole int8 networks built in code, for end-to-end tests and benchmarks:
// filters hold seeded random values of realistic scales, so they compile
// like trained models of the same shape without any file.

#include <cstdint>
#include <string>

namespace korvex::tflite::testing {

// MobileNet v2 (width 1.0, 224 x 224 x 3 input) as Keras publishes it:
// a 3 x 3 stride-2 convolution to 32 channels; inverted residual blocks
// (a 1 x 1 expansion by 6 except in the first block, a 3 x 3 depthwise
// convolution, a linear 1 x 1 projection) to 16, 24, 32, 64, 96, 160 and
// 320 channels in 1, 2, 3, 4, 3, 3 and 1 blocks, whose first block strides
// 1, 2, 2, 2, 1, 2 and 1 (a PAD of one row and column at the bottom right
// before each stride-2 depthwise convolution); ADD joins every block that
// keeps its shape to its input; then a 1 x 1 convolution to 1280, a 7 x 7
// average pooling and a fully connected layer to 1000 classes. Layers are
// named as Keras names them ("block_13_project").
std::string MobileNetV2();

// The ResNet-8 image classifier of the small-device benchmarks, at 40, 80
// and 160 channels over a 32 x 32 x 3 input: a 3 x 3 convolution, then
// three residual stacks of two 3 x 3 convolutions (the second and third
// stride 2, their shortcut a 1 x 1 stride-2 convolution) joined by an ADD
// with RELU, an 8 x 8 average pooling of the 160 channels (two whole
// blocks of cells and a short one), a RESHAPE, a fully connected layer to
// 10 classes and a SOFTMAX: 16 operators.
std::string ResNet8();

// A chain of `operators` operators at 16 x 16 x 16: 3 x 3 convolutions,
// 3 x 3 depthwise convolutions and residual ADDs in turn, ended by a
// global average pooling, a RESHAPE and a fully connected layer (which
// count among the operators; at least 4).
std::string LayerChain(int operators);

// A chain of `operators` operators on an 8 x 8 image of one channel: 3 x 3
// convolutions (the first to 16 channels) and 3 x 3 depthwise convolutions
// in turn, all SAME with RELU, ended by a RESHAPE of the 8 x 8 x 16 image
// into a vector and a fully connected layer of 16 units (both count among
// the operators; at least 3).
std::string ConvolutionChain(int operators);

// One PAD of an int8 [1, `length`] vector along its only axis, `before`
// zeros in front and `after` behind: a waveform padded to a window.
std::string PaddedVector(int32_t length, int32_t before, int32_t after);

// `count` ADDs in a chain over one int8 [1, rows, width, 1] image: the
// first adds the input to itself, each further one its predecessor's sum
// to the input.
std::string ChainedAdds(int32_t rows, int32_t width, int count);

}  // namespace korvex::tflite::testing

#endif  // KORVEX_TFLITE_TESTING_REFERENCE_MODELS_H_
