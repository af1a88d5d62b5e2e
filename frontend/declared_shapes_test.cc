/*
 * Builds small one-operator models whose declared output is right or wrong and checks the support
 * code that their node gets. A builder function for each operator fixes the inputs and options and
 * leaves the declared shape, and sometimes a little more, to the caller. One table of named cases
 * runs through the default settings, a second goes through the MLIR converter, and
 * WindowOutputExtent is also tested directly with plain numbers.
 */
#include "frontend/declared_shapes.h"

#include <functional>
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
using Padding = schema::Padding;

// CONV_2D over [1, 5, 5, in_channels] with a 3x3 filter of `filter_channels`
// input channels and 3 outputs, declared as `out`.
std::string Conv(std::vector<int32_t> out, Padding padding, int stride,
                 int in_channels = 2, int filter_channels = 2) {
  Graph g;
  const int x = g.In({1, 5, 5, in_channels});
  const int filter = g.Filled({3, 3, 3, filter_channels}, 1, "filter");
  const int y = g.Act(std::move(out), "out");
  schema::Conv2DOptionsT o;
  o.padding = padding;
  o.stride_w = o.stride_h = stride;
  // The optional bias is left out; the shape check reads only the input and the filter.
  g.Op(Op::CONV_2D, {x, filter, tflite::kOptionalTensor}, {y},
       Options(std::move(o)));
  return g.Build({y});
}

// DEPTHWISE_CONV_2D over [1, 4, 4, 2] with a filter of `filter_channels`.
std::string Depthwise(int multiplier, int filter_channels) {
  Graph g;
  const int x = g.In({1, 4, 4, 2});
  const int filter = g.Filled({1, 3, 3, filter_channels}, 1, "filter");
  // The declared output always follows the filter's channels, so the multiplier alone decides
  // whether the node agrees.
  const int y = g.Act({1, 4, 4, filter_channels}, "out");
  schema::DepthwiseConv2DOptionsT o;
  o.stride_w = o.stride_h = 1;
  o.depth_multiplier = multiplier;
  g.Op(Op::DEPTHWISE_CONV_2D, {x, filter, tflite::kOptionalTensor}, {y},
       Options(std::move(o)));
  return g.Build({y});
}

// TRANSPOSE_CONV from [1, 2, 2, 2] to `out` (the output size input says
// the same) with a 3x3 filter, stride 2, SAME.
std::string TransposeConv(std::vector<int32_t> out) {
  Graph g;
  // `out` is read here and again for the filter's first extent, and is moved from only when the
  // output tensor is made. Moving it earlier would leave these reads with an emptied vector.
  const int size = g.I32({4}, out, "size");
  const int filter = g.Filled({out[3], 3, 3, 2}, 1, "filter");
  const int x = g.In({1, 2, 2, 2});
  const int y = g.Act(std::move(out), "out");
  schema::TransposeConvOptionsT o;
  o.stride_w = o.stride_h = 2;
  g.Op(Op::TRANSPOSE_CONV, {size, filter, x}, {y}, Options(std::move(o)));
  return g.Build({y});
}

std::string FullyConnected(std::vector<int32_t> in, std::vector<int32_t> out) {
  Graph g;
  const int x = g.In(std::move(in));
  // Three units, each reading rows of four elements.
  const int w = g.Filled({3, 4}, 1, "weights");
  const int y = g.Act(std::move(out), "out");
  g.Op(Op::FULLY_CONNECTED, {x, w, tflite::kOptionalTensor}, {y},
       Options(schema::FullyConnectedOptionsT{}));
  return g.Build({y});
}

std::string Add(std::vector<int32_t> out) {
  Graph g;
  // The shapes differ in rank and each has an extent of 1 where the other is larger, so both must
  // stretch: the only matching output is [1, 4, 5, 3].
  const int a = g.In({1, 4, 1, 3}, "a");
  const int b = g.In({5, 1}, "b");
  const int y = g.Act(std::move(out), "out");
  g.Op(Op::ADD, {a, b}, {y}, Options(schema::AddOptionsT{}));
  return g.Build({y});
}

std::string Concatenation(std::vector<int32_t> second,
                          std::vector<int32_t> out) {
  Graph g;
  const int a = g.In({1, 2, 3}, "a");
  const int b = g.In(std::move(second), "b");
  const int y = g.Act(std::move(out), "out");
  schema::ConcatenationOptionsT o;
  // A negative axis, so the cases also cover counting from the end: with rank 3 it means axis 2.
  o.axis = -1;
  g.Op(Op::CONCATENATION, {a, b}, {y}, Options(std::move(o)));
  return g.Build({y});
}

std::string Pad(std::vector<int32_t> out) {
  Graph g;
  const int x = g.In({1, 3, 3});
  // Pairs of before and after for each axis: nothing on the first, 1 and 2 on the second, 0 and 1
  // on the third.
  const int paddings = g.I32({3, 2}, {0, 0, 1, 2, 0, 1}, "paddings");
  const int y = g.Act(std::move(out), "out");
  g.Op(Op::PAD, {x, paddings}, {y});
  return g.Build({y});
}

std::string Reshape(std::vector<int32_t> out) {
  Graph g;
  const int x = g.In({1, 4, 6});
  const int y = g.Act(std::move(out), "out");
  g.Op(Op::RESHAPE, {x}, {y});
  return g.Build({y});
}

std::string Split(std::vector<int32_t> second_out) {
  Graph g;
  const int axis = g.I32({1}, {2}, "axis");
  const int x = g.In({1, 3, 8});
  // The first output is always right, 8 / 2 = 4 along axis 2, so a failure can come only from the
  // second one and shows that the check goes past output 0.
  const int first = g.Act({1, 3, 4}, "first");
  const int second = g.Act(std::move(second_out), "second");
  schema::SplitOptionsT o;
  o.num_splits = 2;
  g.Op(Op::SPLIT, {axis, x}, {first, second}, Options(std::move(o)));
  return g.Build({first, second});
}

// SLICE of [1, 4] from `begin` taking `size`, declared as `out`.
std::string Slice(std::vector<int32_t> begin, std::vector<int32_t> size,
                  std::vector<int32_t> out) {
  Graph g;
  const int x = g.In({1, 4});
  const int b = g.I32({2}, std::move(begin), "begin");
  const int s = g.I32({2}, std::move(size), "size");
  const int y = g.Act(std::move(out), "out");
  g.Op(Op::SLICE, {x, b, s}, {y});
  return g.Build({y});
}

std::string Pool(std::vector<int32_t> out, Padding padding) {
  Graph g;
  const int x = g.In({1, 5, 5, 2});
  const int y = g.Act(std::move(out), "out");
  schema::Pool2DOptionsT o;
  o.filter_width = o.filter_height = 2;
  o.stride_w = o.stride_h = 2;
  o.padding = padding;
  g.Op(Op::MAX_POOL_2D, {x}, {y}, Options(std::move(o)));
  return g.Build({y});
}

std::string Logistic(std::vector<int32_t> out) {
  Graph g;
  const int x = g.In({1, 4, 4});
  // TensorFlow Lite fixes the int8 output of LOGISTIC at scale 1/256 and zero point -128; with
  // those in place, the shape is what the case varies.
  const int y = g.Act(std::move(out), "out", test_graphs::TensorType::INT8,
                      test_graphs::Q(1.0f / 256, -128));
  g.Op(Op::LOGISTIC, {x}, {y});
  return g.Build({y});
}

using Case = test_graphs::FirstNodeCase;

class DeclaredShapesTest : public ::testing::TestWithParam<Case> {};

TEST_P(DeclaredShapesTest, NodeIsTakenOnlyWhenItsShapesAgree) {
  // The case holds a function rather than a finished model, so each graph is built only when its
  // own test runs.
  EXPECT_EQ(test_graphs::FirstNodeCode(GetParam().model()), GetParam().code);
}

// The case names become part of the test names through the function at the end, so they must be
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, DeclaredShapesTest,
    ::testing::Values(
        Case{"ConvSameStride2",
             [] {
               // Height and width are (5 + 2 - 1) / 2 = 3, and the filter's first extent gives the
               // 3 channels.
               return Conv({1, 3, 3, 3}, Padding::SAME, 2);
             },
             code::kSupported},
        Case{"ConvValid",
             [] {
               // The 3x3 filter fits at 5 - 3 + 1 = 3 positions each way.
               return Conv({1, 3, 3, 3}, Padding::VALID, 1);
             },
             code::kSupported},
        Case{"ConvDeclaredLarger",
             [] {
               // This would be right with SAME padding; VALID gives 3x3.
               return Conv({1, 5, 5, 3}, Padding::VALID, 1);
             },
             code::kMalformed},
        Case{"ConvOtherOutputChannels",
             [] {
               // Height and width agree here, so only the channel count, 4 against the filter's 3,
               // is wrong.
               return Conv({1, 5, 5, 4}, Padding::SAME, 1);
             },
             code::kMalformed},
        Case{"ConvFilterDeeperThanInput",
             [] {
               // 2 input channels are no multiple of the filter's 3, so this is a bad shape and
               // not a grouped convolution.
               return Conv({1, 5, 5, 3}, Padding::SAME, 1, 2, 3);
             },
             code::kMalformed},
        Case{"ConvGrouped",
             [] {
               // 4 input channels are twice the filter's 2: a valid grouped convolution, and so
               // the one case here with the code for unsupported shapes.
               return Conv({1, 5, 5, 3}, Padding::SAME, 1, 4, 2);
             },
             code::kUnsupportedShape},
        Case{"DepthwiseMultiplier2", [] { return Depthwise(2, 4); },
             code::kSupported},
        Case{"DepthwiseMultiplierOfOtherChannels",
             [] { return Depthwise(64, 4); }, code::kMalformed},
        Case{"TransposeConv",
             [] {
               // Shrinking 4 by stride 2 gives (4 + 1) / 2 = 2, the data's height and width.
               return TransposeConv({1, 4, 4, 3});
             },
             code::kSupported},
        Case{"TransposeConvOutputTooLarge",
             [] {
               // The size input says 6x6 as well, so that comparison passes; the window check
               // fails because 6 shrinks to 3 and the data has 2.
               return TransposeConv({1, 6, 6, 3});
             },
             code::kMalformed},
        Case{"FullyConnected",
             [] {
               return FullyConnected({1, 4}, {1, 3});
             },
             code::kSupported},
        Case{"FullyConnectedLosesARow",
             [] {
               // 8 input elements make two rows and need 6 outputs. The last extent is right, but
               // one row has nowhere to go.
               return FullyConnected({2, 4}, {1, 3});
             },
             code::kMalformed},
        Case{"FullyConnectedInputNotRows",
             [] {
               // 6 elements do not fill whole rows of 4.
               return FullyConnected({1, 6}, {1, 3});
             },
             code::kMalformed},
        Case{"AddBroadcast",
             [] {
               return Add({1, 4, 5, 3});
             },
             code::kSupported},
        Case{"AddDeclaredNarrower",
             [] {
               // This is the shape of the first input alone, without the 5 that the second one
               // brings.
               return Add({1, 4, 1, 3});
             },
             code::kMalformed},
        Case{"Concatenation",
             [] {
               return Concatenation({1, 2, 5}, {1, 2, 8});
             },
             code::kSupported},
        Case{"ConcatenationOtherOuterExtent",
             [] {
               // The extents along the axis still add up to 8, so only the 3 against 2 on axis 1
               // can fail it.
               return Concatenation({1, 3, 5}, {1, 2, 8});
             },
             code::kMalformed},
        Case{"ConcatenationWrongSum",
             [] {
               return Concatenation({1, 2, 5}, {1, 2, 9});
             },
             code::kMalformed},
        Case{"Pad",
             [] {
               return Pad({1, 6, 4});
             },
             code::kSupported},
        Case{"PadUnpadded",
             [] {
               return Pad({1, 3, 3});
             },
             code::kMalformed},
        Case{"ReshapeOtherCount",
             [] {
               // 25 elements declared for an input of 24.
               return Reshape({1, 25});
             },
             code::kMalformed},
        Case{"Slice",
             [] {
               // Two of the four elements on axis 1 are kept, matching the two declared.
               return Slice({0, 1}, {1, 2}, {1, 2});
             },
             code::kSupported},
        Case{"SliceOtherCount",
             [] {
               return Slice({0, 1}, {1, 2}, {1, 3});
             },
             code::kMalformed},
        // The end, begin plus size, lies past 32 bits: clamped to the axis.
        Case{"SliceEndPast32Bits",
             [] {
               return Slice({0, 2147483647}, {1, 2147483647}, {1, 1});
             },
             code::kSupported},
        Case{"SplitUneven",
             [] {
               return Split({1, 3, 5});
             },
             code::kMalformed},
        Case{"PoolSame",
             [] {
               // The size rounds up, (5 + 1) / 2 = 3, with the last window reaching past the
               // input.
               return Pool({1, 3, 3, 2}, Padding::SAME);
             },
             code::kSupported},
        Case{"PoolValidDeclaredAsSame",
             [] {
               // Without padding only (5 - 2 + 2) / 2 = 2 windows fit each way, so the 3x3 that
               // SAME would give is wrong.
               return Pool({1, 3, 3, 2}, Padding::VALID);
             },
             code::kMalformed},
        Case{"UnaryOtherShape",
             [] {
               return Logistic({1, 4, 5});
             },
             code::kMalformed}),
    [](const auto& info) { return info.param.name; });

// The first two expectations differ only in the padding. In the next two, dilation spreads the
// filter over 5 elements, which fits exactly once, and then over 7, which does not fit at all.
TEST(WindowOutputExtentTest, FollowsTensorFlowLite) {
  EXPECT_EQ(WindowOutputExtent(5, 3, 2, 1, /*same_padding=*/true), 3);
  EXPECT_EQ(WindowOutputExtent(5, 3, 2, 1, /*same_padding=*/false), 2);
  EXPECT_EQ(WindowOutputExtent(5, 3, 1, 2, /*same_padding=*/false), 1);
  EXPECT_EQ(WindowOutputExtent(5, 3, 1, 3, /*same_padding=*/false),
            std::nullopt);
  // No overflow at the limits of the range checks.
  EXPECT_EQ(
      WindowOutputExtent(65535, 16384, 16384, 16384, /*same_padding=*/false),
      std::nullopt);
  // (65535 + 16383) / 16384 is 81918 / 16384, just under 5, so the division gives 4. The filter
  // and the dilation play no part with SAME padding.
  EXPECT_EQ(
      WindowOutputExtent(65535, 16384, 16384, 16384, /*same_padding=*/true), 4);
}

// `op` over [1, 4, 4, 2] (with `extra` more inputs), declared as `out`;
// TILE by the multiples [1, 2, 1, 1].
std::string MlirOnly(Op op, std::vector<int32_t> out, int extra = 0) {
  Graph g;
  const int x = g.In({1, 4, 4, 2});
  std::vector<int32_t> inputs = {x};
  // TILE needs its multiples as a second operand and as constant int32 data, or the shape check
  // would pass without comparing.
  if (op == Op::TILE) inputs.push_back(g.I32({4}, {1, 2, 1, 1}, "multiples"));
  // The extra operands repeat the same tensor: only their number matters.
  for (int i = 0; i < extra; ++i) inputs.push_back(x);
  const int y = g.Act(std::move(out), "out");
  g.Op(op, inputs, {y});
  return g.Build({y});
}

// The operators only the MLIR road maps: the import takes a node only with
// its operator's operands (10 otherwise), and the lowering only with the
// declared shape its inputs give (18 otherwise).
TEST(MlirOnlyOperatorShapesTest, NodeIsTakenOnlyWithItsOperandsAndShape) {
  ModelCompileSpec mlir = test_graphs::CommandLineSettings();
  // Selects the MLIR road; the other settings stay the ones the helper gives.
  mlir.set_use_direct_converter(false);
  const std::vector<Case> cases = {
      {"RsqrtSameShape",
       [] {
         return MlirOnly(Op::RSQRT, {1, 4, 4, 2});
       },
       code::kSupported},
      {"RsqrtDeclaredPooled",
       [] {
         return MlirOnly(Op::RSQRT, {1, 2, 2, 2});
       },
       code::kMalformed},
      {"ZerosLikeOtherShape",
       [] {
         return MlirOnly(Op::ZEROS_LIKE, {1, 4, 4, 1});
       },
       code::kMalformed},
      {"ZerosLikeThreeInputs",
       [] {
         // The declared shape is right, so the code comes from the two surplus operands and not
         // from the shape check.
         return MlirOnly(Op::ZEROS_LIKE, {1, 4, 4, 2}, 2);
       },
       code::kNotMapped},
      {"TileByItsMultiples",
       [] {
         // The multiples double only the height: 4 * 2 = 8.
         return MlirOnly(Op::TILE, {1, 8, 4, 2});
       },
       code::kSupported},
      {"TileDeclaredUntiled",
       [] {
         return MlirOnly(Op::TILE, {1, 4, 4, 2});
       },
       code::kMalformed},
  };
  for (const Case& c : cases) {
    // All cases share one test, so the trace is what names the case that failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test_graphs::CodeOf(test_graphs::Select(c.model(), mlir), 0),
              c.code);
  }
}

}  // namespace
}  // namespace korvex::frontend
