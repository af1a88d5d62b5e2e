// Layers over two or more batches. Made inside the model (a convolution's
// rows reshaped into batches), windowed layers read their halo rows from
// the tiles around them through a halo padding and a halo movement, whose
// copies of data already in place must move nothing; each model compiles
// whole into packages whose every access is ordered. Batched forms the
// layers or the input road do not build keep their operator on the CPU.

#include <functional>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "tests/compiler_test.h"
#include "tests/output_packages.h"
#include "tests/package_waits.h"
#include "tflite/schema_generated.h"
#include "tflite/testing/quantized_net.h"

namespace korvex {
namespace {

using ::korvex::testing::RunResult;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using Net = tflite::testing::QuantizedNet;
using tflite::schema::Padding;

constexpr char kNotMapped[] =
    "Operation is otherwise supported, but not mapped due to some "
    "unspecified limitation";

struct Case {
  std::string name;
  // Builds the model; returns its output.
  std::function<int(Net&)> build;
  // The operator left on the CPU, none when everything maps.
  std::string cpu_op = {};
};

class BatchedLayersTest : public ::korvex::testing::CompilerTest {
 protected:
  void Check(const std::vector<Case>& cases) {
    const ChipConfig& chip = isa::testing::FirstGenerationChip();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Net net;
      net.Output(c.build(net));
      const RunResult run = CompileWithSummary(c.name, net.Build());
      if (!c.cpu_op.empty()) {
        EXPECT_THAT(run.standard_output,
                    MatchesRegex("(.|\n)*\n" + c.cpu_op + " +1 +" + kNotMapped +
                                 "\n(.|\n)*"));
      }
      const absl::StatusOr<testing::OutputModelPackages> output =
          CheckedOutput(c.name);
      ASSERT_TRUE(output.ok()) << output.status();
      EXPECT_EQ(output->cpu_operators, c.cpu_op.empty() ? 0 : 1)
          << run.standard_output;
      testing::ExpectOutputSound(*output, chip, c.name);
    }
  }
};

// `batches` images of 4 x 4 pixels of 8 channels, made by a 1 x 1
// convolution of their rows stacked in one image.
int Batches(Net& net, int32_t batches) {
  const int rows = net.Conv2D(net.Input({1, 4 * batches, 4, 8}), 8, 1, 1,
                              Padding::SAME, Net::Activation::NONE, "rows");
  return net.Reshape(rows, {batches, 4, 4, 8}, "batches");
}

// The window's output back in one image, as the model gives it out.
int Stacked(Net& net, int tensor) {
  const std::vector<int32_t> shape = net.Shape(tensor);
  return net.Reshape(tensor, {1, shape[0] * shape[1], shape[2], shape[3]},
                     "stacked");
}

TEST_F(BatchedLayersTest, WindowsReachTheirHaloRowsInPlace) {
  std::vector<Case> cases;
  for (const int32_t batches : {2, 3}) {
    const std::string of = absl::StrCat("_of_", batches, "_batches");
    cases.push_back({"convolution" + of, [batches](Net& net) {
                       return Stacked(
                           net, net.Conv2D(Batches(net, batches), 8, 3, 1,
                                           Padding::SAME, Net::Activation::RELU,
                                           "window"));
                     }});
    cases.push_back({"depthwise_convolution" + of, [batches](Net& net) {
                       return Stacked(
                           net, net.DepthwiseConv2D(
                                    Batches(net, batches), 3, 1, Padding::SAME,
                                    Net::Activation::RELU6, "window"));
                     }});
    cases.push_back({"average_pooling" + of, [batches](Net& net) {
                       return Stacked(
                           net, net.AveragePool(Batches(net, batches), 3, 1,
                                                Padding::SAME, "window"));
                     }});
  }
  cases.push_back(
      {"padding_then_convolution", [](Net& net) {
         const int padded = net.Pad(Batches(net, 2), {1, 1}, {0, 1}, "padded");
         return Stacked(net, net.Conv2D(padded, 8, 3, 1, Padding::SAME,
                                        Net::Activation::RELU, "window"));
       }});
  Check(cases);
}

// Rows of several batches moved within their tiles: each tile's copy
// takes its part of every batch through the tensor unit, multiplying by
// the one-hot row and nothing after it.
TEST_F(BatchedLayersTest, BatchedRowsCopyWithinTheirTiles) {
  Check({
      {"eight_images_into_rows",
       [](Net& net) {
         return net.Reshape(net.Input({8, 4, 4, 3}), {8, 48}, "flat");
       },
       ""},
  });
}

// Inputs of several batches whose pixels of one or two bytes are narrower
// than a narrow word come in whole, one word per pixel on each tile, into
// a convolution, a depthwise one, an addition of two such inputs, a mean
// or a reshape.
TEST_F(BatchedLayersTest, BatchedInputsOfNarrowPixels) {
  std::vector<Case> cases;
  for (const int32_t channels : {1, 2}) {
    const std::string of = absl::StrCat("_of_", channels, "_channels");
    cases.push_back({"convolution" + of, [channels](Net& net) {
                       return Stacked(
                           net, net.Conv2D(net.Input({2, 1, 8, channels}), 8, 1,
                                           1, Padding::SAME,
                                           Net::Activation::RELU, "window"));
                     }});
    cases.push_back(
        {"depthwise_convolution" + of, [channels](Net& net) {
           return Stacked(
               net, net.DepthwiseConv2D(net.Input({2, 1, 8, channels}), 3, 1,
                                        Padding::SAME, Net::Activation::RELU6,
                                        "window"));
         }});
    cases.push_back({"addition" + of, [channels](Net& net) {
                       return Stacked(
                           net, net.Add(net.Input({3, 2, 5, channels}, "a"),
                                        net.Input({3, 2, 5, channels}, "b"),
                                        Net::Activation::NONE, "sum"));
                     }});
  }
  // A mean over the columns of each batch, and a vector reshaped into
  // batches of one channel.
  cases.push_back(
      {"mean_over_columns_of_three_batches",
       [](Net& net) {
         const int in = net.Input({3, 1, 12, 1});
         const int axes = net.builder().AddInt32Constant({1}, {2}, "axes");
         const int out = net.builder().AddTensor(
             tflite::schema::TensorType::INT8, {3, 1, 1, 1}, "mean",
             tflite::Quantization::PerTensor(0.05f, 0));
         tflite::schema::BuiltinOptionsUnion options;
         tflite::schema::ReducerOptionsT reducer;
         reducer.keep_dims = true;
         options.Set(std::move(reducer));
         net.builder().AddOperator(tflite::schema::BuiltinOperator::MEAN,
                                   {in, axes}, {out}, std::move(options), 2);
         return out;
       },
       ""});
  cases.push_back({"vector_reshaped_into_two_batches",
                   [](Net& net) {
                     return net.Reshape(net.Input({4}), {2, 1, 2, 1}, "r");
                   },
                   ""});
  // A constant of one value per batch that the product broadcasts over
  // every channel: its depth stays one value, narrower than the word each
  // pixel would land as, so the product stays on the CPU.
  cases.push_back(
      {"image_times_a_value_of_each_of_two_batches",
       [](Net& net) {
         const int in = net.Input({1, 4, 4, 8});
         const int values = net.builder().AddConstant(
             tflite::schema::TensorType::INT8, {2, 1, 1, 1}, {3, 200}, "values",
             tflite::Quantization::PerTensor(0.002f, 127));
         const int product = net.builder().AddTensor(
             tflite::schema::TensorType::INT8, {2, 4, 4, 8}, "product",
             tflite::Quantization::PerTensor(0.002f, 127));
         tflite::schema::BuiltinOptionsUnion options;
         options.Set(tflite::schema::MulOptionsT());
         net.builder().AddOperator(tflite::schema::BuiltinOperator::MUL,
                                   {in, values}, {product}, std::move(options),
                                   2);
         return product;
       },
       "MUL"});
  Check(cases);
}

// Inputs of several batches of images whose rows the tile rows share:
// every tile row takes its own rows of each batch from the host, into a
// convolution, a depthwise one or an addition of two such inputs; also
// rows within one host word (two channels of four columns, eight of one)
// and pieces of two-channel rows inside their halo.
TEST_F(BatchedLayersTest, BatchedImagesOverSeveralTileRows) {
  struct Image {
    std::string name;
    std::vector<int32_t> shape;
  };
  std::vector<Image> images;
  for (const int32_t batches : {2, 3}) {
    for (const int32_t channels : {1, 4, 8, 16}) {
      images.push_back(
          {absl::StrCat("_of_", batches, "_batches_of_", channels, "_channels"),
           {batches, 4, 4, channels}});
    }
  }
  images.push_back({"_of_two_channel_rows", {2, 4, 4, 2}});
  images.push_back({"_of_one_pixel_rows", {3, 3, 1, 8}});
  images.push_back({"_of_two_channel_pieces_in_halos", {3, 5, 7, 2}});
  std::vector<Case> cases;
  for (const Image& image : images) {
    const std::vector<int32_t> shape = image.shape;
    cases.push_back({"convolution" + image.name, [shape](Net& net) {
                       return Stacked(
                           net,
                           net.Conv2D(net.Input(shape), 8, 3, 1, Padding::SAME,
                                      Net::Activation::RELU, "window"));
                     }});
    cases.push_back(
        {"depthwise_convolution" + image.name, [shape](Net& net) {
           return Stacked(
               net, net.DepthwiseConv2D(net.Input(shape), 3, 1, Padding::SAME,
                                        Net::Activation::RELU6, "window"));
         }});
    cases.push_back({"addition" + image.name, [shape](Net& net) {
                       return Stacked(
                           net,
                           net.Add(net.Input(shape, "a"), net.Input(shape, "b"),
                                   Net::Activation::NONE, "sum"));
                     }});
  }
  Check(cases);
}

// What the batched layers do not build stays on the CPU: a normalization
// of rows that a batched convolution elsewhere in the model gives a batch,
// and inputs of several batches whose pixels of three bytes would straddle
// the stream's entries, or of six bytes would not fill whole words.
TEST_F(BatchedLayersTest, UnbuiltBatchedFormsStayOnTheCpu) {
  Check({
      {"normalization_beside_batched_convolution",
       [](Net& net) {
         net.Output(
             Stacked(net, net.Conv2D(Batches(net, 2), 8, 1, 1, Padding::SAME,
                                     Net::Activation::NONE, "window")));
         return net.L2Normalization(net.Input({8, 12}, "rows"), "l2");
       },
       "L2_NORMALIZATION"},
      {"convolution_of_pixels_of_three_channels",
       [](Net& net) {
         return net.Conv2D(net.Input({2, 1, 8, 3}), 8, 1, 1, Padding::SAME,
                           Net::Activation::RELU, "window");
       },
       "CONV_2D"},
      // Images over several of the stream's entries, whose pixels of
      // three bytes one entry would end inside; and pixels of six bytes,
      // wider than a narrow word, that do not fill whole words.
      {"convolution_of_images_of_three_channels_over_several_entries",
       [](Net& net) {
         return net.Conv2D(net.Input({2, 32, 32, 3}), 8, 3, 1, Padding::SAME,
                           Net::Activation::RELU, "window");
       },
       "CONV_2D"},
      {"convolution_of_pixels_of_six_channels",
       [](Net& net) {
         return net.Conv2D(net.Input({2, 4, 4, 6}), 8, 3, 1, Padding::SAME,
                           Net::Activation::RELU, "window");
       },
       "CONV_2D"},
  });
}

}  // namespace
}  // namespace korvex
