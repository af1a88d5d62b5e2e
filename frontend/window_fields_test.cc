#include "frontend/window_fields.h"

#include <string>
#include <vector>

#include "frontend/op_support_code.h"
#include "frontend/test_graphs.h"
#include "gtest/gtest.h"

namespace korvex::frontend {
namespace {

namespace code = support_code;
namespace schema = tflite::schema;
using test_graphs::Graph;
using test_graphs::Options;
using Op = schema::BuiltinOperator;

// A 1 x 1 CONV_2D (or DEPTHWISE_CONV_2D) over [1, 1, width, channels] at
// the stride along x, or a 1 x 2 window at the dilation along x.
std::string Convolution(Op op, int32_t width, int32_t channels, int stride_w,
                        int dilation_w = 1) {
  Graph g;
  const int x = g.In({1, 1, width, channels});
  const int32_t filter_w = dilation_w > 1 ? 2 : 1;
  const int32_t span = (filter_w - 1) * dilation_w + 1;
  const int32_t out_w = (width - span) / stride_w + 1;
  const bool depthwise = op == Op::DEPTHWISE_CONV_2D;
  const int out_channels = depthwise ? channels : 8;
  const int filter =
      depthwise ? g.Filled({1, 1, filter_w, channels}, 1, "filter")
                : g.Filled({out_channels, 1, filter_w, channels}, 1, "filter");
  const int y = g.Act({1, 1, out_w, out_channels}, "out");
  if (depthwise) {
    schema::DepthwiseConv2DOptionsT o;
    o.stride_w = stride_w;
    o.stride_h = 1;
    o.dilation_w_factor = dilation_w;
    o.depth_multiplier = 1;
    o.padding = schema::Padding::VALID;
    g.Op(op, {x, filter, tflite::kOptionalTensor}, {y}, Options(std::move(o)));
  } else {
    schema::Conv2DOptionsT o;
    o.stride_w = stride_w;
    o.stride_h = 1;
    o.dilation_w_factor = dilation_w;
    o.padding = schema::Padding::VALID;
    g.Op(op, {x, filter, tflite::kOptionalTensor}, {y}, Options(std::move(o)));
  }
  return g.Build({y});
}

// A 1 x 1 MAX_POOL_2D over [1, height, width, 4] at the strides.
std::string Pool(int32_t height, int32_t width, int stride_h, int stride_w) {
  Graph g;
  const int x = g.In({1, height, width, 4});
  const int y = g.Act(
      {1, (height - 1) / stride_h + 1, (width - 1) / stride_w + 1, 4}, "out");
  schema::Pool2DOptionsT o;
  o.filter_width = o.filter_height = 1;
  o.stride_h = stride_h;
  o.stride_w = stride_w;
  o.padding = schema::Padding::VALID;
  g.Op(Op::MAX_POOL_2D, {x}, {y}, Options(std::move(o)));
  return g.Build({y});
}

int32_t Code(const std::string& model) {
  const test_graphs::Selection selection = test_graphs::Select(
      model, test_graphs::CommandLineSettings(), /*min_runtime_version=*/13);
  return test_graphs::CodeOf(selection, 0);
}

struct Case {
  std::string name;
  std::string model;
  int32_t code;
};

// The embedded chip's narrow-memory field holds 18 bits (262143 bytes), its
// wide-memory field 14 (16383).
TEST(WindowFieldsTest, StepsPastTheirFieldsStayOnTheCpu) {
  const std::vector<Case> cases = {
      // 128 channels are 128 bytes a pixel.
      {"conv_stride_x_at_the_field", Convolution(Op::CONV_2D, 1, 128, 2047),
       code::kSupported},
      {"conv_stride_x_past_the_field", Convolution(Op::CONV_2D, 1, 128, 2048),
       code::kTooLarge},
      // 101 channels take 104 bytes, whole 4-byte words.
      {"conv_padded_pixel_at_the_field", Convolution(Op::CONV_2D, 1, 101, 2520),
       code::kSupported},
      {"conv_padded_pixel_past_the_field",
       Convolution(Op::CONV_2D, 1, 101, 2521), code::kTooLarge},
      {"depthwise_stride_x_at_the_field",
       Convolution(Op::DEPTHWISE_CONV_2D, 1, 128, 2047), code::kSupported},
      {"depthwise_stride_x_past_the_field",
       Convolution(Op::DEPTHWISE_CONV_2D, 1, 128, 2048), code::kTooLarge},
      // Two taps 1023 pixels apart: the window's loop ends at 2 x 1023
      // pixels.
      {"conv_dilation_x_at_the_field",
       Convolution(Op::CONV_2D, 1024, 128, 1, 1023), code::kSupported},
      {"conv_dilation_x_past_the_field",
       Convolution(Op::CONV_2D, 1025, 128, 1, 1024), code::kTooLarge},
      // Along y the tiles hold every row a convolution steps over.
      {"conv_stride_y_past_a_pixel_field",
       [] {
         Graph g;
         const int x = g.In({1, 2, 1, 128});
         const int filter = g.Filled({8, 1, 1, 128}, 1, "filter");
         const int y = g.Act({1, 1, 1, 8}, "out");
         schema::Conv2DOptionsT o;
         o.stride_h = 4096;
         o.stride_w = 1;
         o.padding = schema::Padding::VALID;
         g.Op(Op::CONV_2D, {x, filter, tflite::kOptionalTensor}, {y},
              Options(std::move(o)));
         return g.Build({y});
       }(),
       code::kSupported},
      // A pooling steps x by elements, y by a tile's row: 1 to 16 columns
      // take one 4-byte word, 256 columns over 4 tile columns 64 bytes.
      {"pool_stride_x_at_the_field", Pool(1, 1, 1, 16383), code::kSupported},
      {"pool_stride_x_past_the_field", Pool(1, 1, 1, 16384), code::kTooLarge},
      {"pool_stride_y_at_the_field", Pool(2, 1, 4095, 1), code::kSupported},
      {"pool_stride_y_past_the_field", Pool(2, 1, 4096, 1), code::kTooLarge},
      {"pool_wide_stride_y_at_the_field", Pool(2, 256, 255, 1),
       code::kSupported},
      {"pool_wide_stride_y_past_the_field", Pool(2, 256, 256, 1),
       code::kTooLarge},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Code(c.model), c.code) << c.name;
  }
}

}  // namespace
}  // namespace korvex::frontend
