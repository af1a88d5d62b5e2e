// Models whose order between layers only the layer boundaries give: each
// compiled program, replayed by the ordering checker, orders every access
// and releases every wait.

#include <string>
#include <vector>

#include "config/chip_config.pb.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "tests/compiler_test.h"
#include "tests/package_waits.h"
#include "tflite/testing/quantized_net.h"

namespace korvex {
namespace {

using ::korvex::testing::RunResult;
using Net = tflite::testing::QuantizedNet;

class OrderedLayersTest : public ::korvex::testing::CompilerTest {
 protected:
  void ExpectCompiledOrdered(const std::string& name,
                             const std::string& model) {
    const RunResult run =
        Compile({"-o", out_, WriteModel(name + ".tflite", model)});
    ASSERT_EQ(run.exit_status, 0) << run.standard_error;
    const absl::StatusOr<testing::OutputModelPackages> output =
        CheckedOutput(name);
    ASSERT_TRUE(output.ok()) << output.status();
    ASSERT_FALSE(output->packages.empty());
    const ChipConfig& chip = isa::testing::FirstGenerationChip();
    for (const testing::CheckedPackage& package : output->packages) {
      for (const testing::CheckedExecutable& executable : package.executables) {
        testing::ExpectExecutableOrdered(executable, chip);
      }
    }
  }
};

// A convolution whose 7 x 2 output leaves tiles of the group idle, then a
// padding to 10 x 5 that the other tiles share: the padding starts only
// once the convolution's tiles are done (their flags start again for it),
// and the fully connected layers after it find their flags where they
// expect them.
TEST_F(OrderedLayersTest, ALayerOfAnotherExtentFollowsTheTilesBefore) {
  Net net(7);
  int x = net.Input({1, 8, 3, 10});
  x = net.Conv2D(x, 9, 2, 1, tflite::schema::Padding::VALID,
                 Net::Activation::NONE, "conv");
  x = net.Pad(x, {0, 3}, {3, 0}, "pad");
  x = net.PadDepth(x, {3, 0}, "pad_depth");
  x = net.Reshape(x, {1, 600}, "flat");
  x = net.FullyConnected(x, 28, Net::Activation::RELU, "fc1");
  x = net.FullyConnected(x, 20, Net::Activation::RELU, "fc2");
  x = net.Softmax(x, "softmax");
  net.Output(x);
  ExpectCompiledOrdered("extents", net.Build());
}

// Rows of 13 bytes reach the tiles word by word: a tile whose first row
// starts inside a word reads one word more with its first row group than
// the group's own words, and waits for it before it pads the rows.
TEST_F(OrderedLayersTest, ATileWhoseRowsStartInsideAWordWaitsForTheirLastWord) {
  Net net(3);
  int x = net.Input({1, 29, 1, 13});
  x = net.GlobalAveragePool(x, "mean");
  net.Output(x);
  ExpectCompiledOrdered("unaligned_rows", net.Build());
}

// A padding written over its own input: the fill of the rows above the
// image lands on input the padding has still to read, so it waits for the
// padding's progress as the sends of its rows do.
TEST_F(OrderedLayersTest, AHaloFilledOverTheLayersInputWaitsForItsProgress) {
  Net net(5);
  const int input = net.Input({1, 60, 16, 14});
  int x = net.Add(input, input, Net::Activation::NONE, "add");
  x = net.Pad(x, {2, 1}, {0, 3}, "pad");
  x = net.Conv2D(x, 60, 1, 1, tflite::schema::Padding::SAME,
                 Net::Activation::RELU6, "conv");
  x = net.DepthwiseConv2D(x, 3, 1, tflite::schema::Padding::SAME,
                          Net::Activation::NONE, "depthwise");
  net.Output(x);
  ExpectCompiledOrdered("padded_in_place", net.Build());
}

// Rows of 7 channels sit packed in the tiles' input rings. The padding
// for the 3 x 3 window writes its whole allocated box, a row above and one
// below each tile's rows, and so releases the ring twice for each block it
// reads: the ring's writer frees a block only once both releases of the
// block before last have come.
TEST_F(OrderedLayersTest, APackedPaddingReleasesItsRingBlockByBlock) {
  Net net(11);
  int x = net.Input({1, 16, 8, 7});
  x = net.Conv2D(x, 8, 3, 1, tflite::schema::Padding::SAME,
                 Net::Activation::RELU6, "conv");
  net.Output(x);
  ExpectCompiledOrdered("packed_rows", net.Build());
}

// A softmax over 36 values, added to its input: the exponentials, 2-byte
// values, stream into wide memory in blocks of 4 rows, and the last block
// reaches 2 rows past their 18. The exponentials take whole blocks in
// narrow memory, so that read stays clear of the products written after
// them.
TEST_F(OrderedLayersTest, AStreamedInputTakesTheWholeBlocksItsCopyReads) {
  Net net(15);
  const int input = net.Input({1, 36});
  const int x = net.Softmax(input, "softmax");
  net.Output(net.Add(x, input, Net::Activation::NONE, "add"));
  ExpectCompiledOrdered("blocks", net.Build());
}

// A pooling over a batch of images signals once per z block of each image,
// while a halo send of its output walks the z blocks of every image at
// once: the send waits for the signal of the last image's block, not the
// first image's. The images come from a reshape of one computed image.
TEST_F(OrderedLayersTest, AHaloOfABatchedPoolingWaitsForItsLastImage) {
  struct Case {
    std::string name;
    std::vector<int32_t> input;
    std::vector<int32_t> images;
    bool average;
    int channels;  // of a 3 x 3 convolution after the pooling; none: depthwise
  };
  const Case cases[] = {
      {"max_then_depthwise", {1, 40}, {3, 11, 1, 1}, false, 0},
      {"average_then_conv", {1, 24, 6, 8}, {2, 12, 6, 8}, true, 8},
      {"max_then_conv", {1, 24, 6, 8}, {2, 12, 6, 8}, false, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Net net(21);
    int x = net.Input(c.input);
    x = c.input.size() == 2
            ? net.FullyConnected(x, 33, Net::Activation::RELU6, "image")
            : net.Conv2D(x, c.images[3], 1, 1, tflite::schema::Padding::SAME,
                         Net::Activation::NONE, "image");
    x = net.Reshape(x, c.images, "images");
    x = c.average
            ? net.AveragePool(x, 3, 1, tflite::schema::Padding::SAME, "pool")
            : net.MaxPool(x, 3, 2, tflite::schema::Padding::SAME, "pool");
    x = c.channels == 0
            ? net.DepthwiseConv2D(x, 3, 2, tflite::schema::Padding::SAME,
                                  Net::Activation::RELU, "depthwise")
            : net.Conv2D(x, c.channels, 3, 1, tflite::schema::Padding::SAME,
                         Net::Activation::RELU, "conv");
    net.Output(x);
    ExpectCompiledOrdered(c.name, net.Build());
  }
}

}  // namespace
}  // namespace korvex
