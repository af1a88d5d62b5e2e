#ifndef KORVEX_TESTS_CACHED_LAYER_MODELS_H_
#define KORVEX_TESTS_CACHED_LAYER_MODELS_H_

// Models and plan pieces the parameter-caching tests share.

#include <cstdint>
#include <string>

#include "executable/parameter_caching_info.h"
#include "tflite/testing/quantized_net.h"

namespace korvex::testing {

// A layer of `units` fully connected to 16 inputs, then one of `units`
// fully connected to it: with 256 units each computes on the first four
// tiles of the top row, 64 output channels (one z-out block) a tile.
inline std::string TwoFullyConnectedLayers(int units) {
  tflite::testing::QuantizedNet net;
  const int hidden =
      net.FullyConnected(net.Input({1, 16}), units,
                         tflite::schema::ActivationFunctionType::RELU, "fc1");
  net.Output(net.FullyConnected(
      hidden, units, tflite::schema::ActivationFunctionType::RELU, "fc2"));
  return net.Build();
}

// `count` rows from row `first` of `tile`, not for in-place use.
inline executable::TileCachingRegion Piece(int32_t row, int32_t column,
                                           int32_t first, int32_t count) {
  executable::TileCachingRegion piece;
  piece.tile = {row, column};
  piece.rows = {first, first + count - 1};
  return piece;
}

}  // namespace korvex::testing

#endif  // KORVEX_TESTS_CACHED_LAYER_MODELS_H_
