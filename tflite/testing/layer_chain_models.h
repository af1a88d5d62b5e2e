#ifndef KORVEX_TFLITE_TESTING_LAYER_CHAIN_MODELS_H_
#define KORVEX_TFLITE_TESTING_LAYER_CHAIN_MODELS_H_

// Generated int8 models of any length, for measuring how the compile grows
// with the model and for comparing compile results of long models.

#include <string>

namespace korvex::tflite {

// `layers` 16x16 FULLY_CONNECTED operators in a chain on a [1, 16] input,
// all reading one shared weight tensor and one shared bias.
std::string FullyConnectedChainModel(int layers);

// The same chain with a skip connection: every `period`-th operator is an
// ADD of the previous operator's result and the result `period` operators
// back. `layers` counts both kinds.
std::string SkipConnectionChainModel(int layers, int period = 4);

// `layers` 3x3 SAME convolutions (RELU) of `channels` -> `channels` on a
// [1, side, side, channels] input, each with its own weights. At the
// defaults, 9,216 weight bytes a layer, so that a few hundred layers
// outgrow the on-chip parameter cache.
std::string ConvolutionChainModel(int layers, int side = 32, int channels = 32);

// `layers` ADD operators in a chain on an int8 [1, width] input, each
// adding the sum before it to itself.
std::string AddChainModel(int layers, int width = 4);

// `layers` FULLY_CONNECTED operators of `units` -> `units` in a chain on a
// [1, units] input, each with its own weights and bias.
std::string OwnWeightsFullyConnectedChainModel(int layers, int units = 64);

// `pairs` depthwise 3x3 SAME convolutions each followed by a pointwise 1x1
// convolution of `channels` -> `channels` (both RELU6) on a
// [1, side, side, channels] input, each layer with its own weights.
std::string DepthwiseSeparableChainModel(int pairs, int channels = 128,
                                         int side = 8);

}  // namespace korvex::tflite

#endif  // KORVEX_TFLITE_TESTING_LAYER_CHAIN_MODELS_H_
