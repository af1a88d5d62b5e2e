// Writes one of the models that tests and benchmarks build in code, so that
// korvex_compiler can be run on it by hand:
//
//   korvex_write_test_model mobilenet_v2 out.tflite
//   korvex_write_test_model resnet8 out.tflite
//   korvex_write_test_model fully_connected_chain 400 out.tflite
//
// Models: mobilenet_v2, resnet8, layer_chain N, convolution_chain N,
// fully_connected_chain N, skip_connection_chain N, conv3x3_chain N,
// conv3x3_8x8x16_chain N (3x3 convolutions over 8x8x16), add_chain N (ADDs
// on [1, 4]), fully_connected_64_chain N (64 -> 64, own weights),
// fully_connected_2048_chain N (2048 -> 2048, own weights: 4 MiB a layer, so
// that 125 layers make a model of about 500 MB),
// separable_chain N (N depthwise/pointwise pairs), padded_vector N (one PAD
// of an int8 [1, N] vector, 1 zero before and 2 after), long_add N (one
// ADD of an int8 [1, 128, N, 1] image to itself), long_adds N (three such
// ADDs, each adding the image to the sum before it).

#include <iostream>
#include <string>

#include "absl/strings/numbers.h"
#include "support/file_io.h"
#include "tflite/testing/layer_chain_models.h"
#include "tflite/testing/reference_models.h"

int main(int argc, char** argv) {
  namespace testing = korvex::tflite::testing;
  namespace chains = korvex::tflite;
  const std::string usage =
      "Usage: korvex_write_test_model <mobilenet_v2 | resnet8> <path>\n"
      "       korvex_write_test_model <layer_chain | convolution_chain | "
      "fully_connected_chain | skip_connection_chain | conv3x3_chain | "
      "conv3x3_8x8x16_chain | add_chain | fully_connected_64_chain | "
      "fully_connected_2048_chain | separable_chain | padded_vector | long_add "
      "| long_adds> <count> "
      "<path>\n";
  if (argc < 3) {
    std::cerr << usage;
    return 1;
  }
  const std::string name = argv[1];
  std::string model;
  std::string path;
  if (name == "mobilenet_v2" && argc == 3) {
    model = testing::MobileNetV2();
    path = argv[2];
  } else if (name == "resnet8" && argc == 3) {
    model = testing::ResNet8();
    path = argv[2];
  } else if (argc == 4) {
    int count = 0;
    if (!absl::SimpleAtoi(argv[2], &count) || count < 1) {
      std::cerr << "Not a positive count: " << argv[2] << "\n";
      return 1;
    }
    path = argv[3];
    if (name == "layer_chain") {
      model = testing::LayerChain(count);
    } else if (name == "convolution_chain") {
      model = testing::ConvolutionChain(count);
    } else if (name == "fully_connected_chain") {
      model = chains::FullyConnectedChainModel(count);
    } else if (name == "skip_connection_chain") {
      model = chains::SkipConnectionChainModel(count);
    } else if (name == "conv3x3_chain") {
      model = chains::ConvolutionChainModel(count);
    } else if (name == "conv3x3_8x8x16_chain") {
      model = chains::ConvolutionChainModel(count, /*side=*/8, /*channels=*/16);
    } else if (name == "add_chain") {
      model = chains::AddChainModel(count);
    } else if (name == "fully_connected_64_chain") {
      model = chains::OwnWeightsFullyConnectedChainModel(count);
    } else if (name == "fully_connected_2048_chain") {
      model = chains::OwnWeightsFullyConnectedChainModel(count, /*units=*/2048);
    } else if (name == "separable_chain") {
      model = chains::DepthwiseSeparableChainModel(count);
    } else if (name == "padded_vector") {
      model = testing::PaddedVector(count, /*before=*/1, /*after=*/2);
    } else if (name == "long_add") {
      model = testing::ChainedAdds(/*rows=*/128, /*width=*/count, 1);
    } else if (name == "long_adds") {
      model = testing::ChainedAdds(/*rows=*/128, /*width=*/count, 3);
    } else {
      std::cerr << usage;
      return 1;
    }
  } else {
    std::cerr << usage;
    return 1;
  }
  const absl::Status status = korvex::WriteWholeFile(path, model);
  if (!status.ok()) {
    std::cerr << "Could not write " << path << ": " << status.message() << "\n";
    return 1;
  }
  return 0;
}
