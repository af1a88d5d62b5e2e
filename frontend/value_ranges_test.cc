/*
 * Builds a small model with a single operator for each case and compares the support code of its
 * first node with the one the case names. The helper functions each fix a valid graph and leave
 * open only the property under test, such as the output's quantization, a shape, a dilation or a
 * stride. A case holds its model as a callable, so the bytes are made inside the test body that
 * TEST_P runs. The first suite covers tensor types, quantization and activations, the second
 * covers extents, element counts and windows. Many cases stand next to a neighbour one step across
 * the same limit, so that an off-by-one in a check shows up.
 */
#include "frontend/value_ranges.h"

#include <cmath>
#include <functional>
#include <limits>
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
using test_graphs::Q;
using tflite::Quantization;
using Op = schema::BuiltinOperator;
using TensorType = schema::TensorType;

// ADD of two [1, 4, 4, 2] inputs into an output of `type` and `q`.
std::string Add(Quantization q, TensorType type = TensorType::INT8,
                schema::ActivationFunctionType activation =
                    schema::ActivationFunctionType::NONE) {
  // The inputs keep the default quantization and only the output takes `q`, so a rejection can be
  // traced to the output tensor.
  Graph g;
  const int a = g.In({1, 4, 4, 2}, "a", type, Q());
  const int b = g.In({1, 4, 4, 2}, "b", type, Q());
  const int y = g.Act({1, 4, 4, 2}, "out", type, std::move(q));
  schema::AddOptionsT o;
  o.fused_activation_function = activation;
  g.Op(Op::ADD, {a, b}, {y}, Options(std::move(o)));
  return g.Build({y});
}

// ADD of two inputs of `shape`, both as the output.
std::string AddOfShape(std::vector<int32_t> shape) {
  // Inputs and output share one shape, so broadcasting plays no part in the result.
  Graph g;
  const int a = g.In(shape, "a");
  const int b = g.In(shape, "b");
  const int y = g.Act(shape, "out");
  g.Op(Op::ADD, {a, b}, {y}, Options(schema::AddOptionsT{}));
  return g.Build({y});
}

// CONV_2D 3x3, SAME, from [1, 5, 5, 2] to 3 channels.
std::string Conv(schema::Conv2DOptionsT o,
                 TensorType filter_type = TensorType::INT8,
                 Quantization filter_q = Q()) {
  Graph g;
  const int x = g.In({1, 5, 5, 2});
  // The filter's dimensions are output channels, height, width and input channels. The first three
  // are all 3, so a list of three scales fits axis 0 and axis 1 alike and only the axis tells them
  // apart.
  const int filter =
      g.Filled({3, 3, 3, 2}, 1, "filter", filter_type, std::move(filter_q));
  const int y = g.Act({1, 5, 5, 3}, "out");
  g.Op(Op::CONV_2D, {x, filter, tflite::kOptionalTensor}, {y},
       Options(std::move(o)));
  return g.Build({y});
}

// Padding is not set and keeps the schema's default, SAME, on which the dilation cases depend.
schema::Conv2DOptionsT Dilated(int dilation) {
  schema::Conv2DOptionsT o;
  o.stride_w = o.stride_h = 1;
  o.dilation_w_factor = o.dilation_h_factor = dilation;
  return o;
}

// MAX_POOL_2D over [1, 5, 5, 2], SAME: the output stays 5 by 5 at stride 1.
std::string Pool(int filter, int stride, int out) {
  Graph g;
  const int x = g.In({1, 5, 5, 2});
  // SAME gives ceil(5 / stride) rows, so the caller passes 5 for stride 1 and 1 for a stride
  // beyond the input. Stride 0 has no such quotient and its case simply passes 5.
  const int y = g.Act({1, out, out, 2}, "out");
  schema::Pool2DOptionsT o;
  o.filter_width = o.filter_height = filter;
  o.stride_w = o.stride_h = stride;
  o.padding = schema::Padding::SAME;
  g.Op(Op::MAX_POOL_2D, {x}, {y}, Options(std::move(o)));
  return g.Build({y});
}

// Only the output's quantization varies; RELU stands here as an operator of its own, while Add can
// carry it as a fused activation.
std::string Relu(Quantization out) {
  Graph g;
  const int x = g.In({1, 8});
  const int y = g.Act({1, 8}, "out", TensorType::INT8, std::move(out));
  g.Op(Op::RELU, {x}, {y});
  return g.Build({y});
}

using Case = test_graphs::FirstNodeCase;

// Each case's name becomes part of the test's name, so names must be unique within a suite and
// made of letters, digits and underscores.
class ValueRangesTest : public ::testing::TestWithParam<Case> {};

TEST_P(ValueRangesTest, NodeOutsideTheRangesStaysOnTheCpu) {
  EXPECT_EQ(test_graphs::FirstNodeCode(GetParam().model()), GetParam().code);
}

// Every ordered comparison with NaN is false, so testing only for "below the minimum" or "above
// the maximum" would let this scale through.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The int8 cases use -128, the type's lowest value, and -129; the uint8 case uses 256, one above
// 255. The inverse of 1.4e-45 is about 7e44, beyond the float maximum of about 3.4e38.
INSTANTIATE_TEST_SUITE_P(
    Quantization, ValueRangesTest,
    ::testing::Values(
        Case{"Int8ZeroPointsAtTheLimits", [] { return Add(Q(0.5f, -128)); },
             code::kSupported},
        Case{"Int8ZeroPointBelowTheType", [] { return Add(Q(0.5f, -129)); },
             code::kMalformed},
        Case{"Uint8ZeroPointAboveTheType",
             [] { return Add(Q(0.5f, 256), TensorType::UINT8); },
             code::kMalformed},
        Case{"SmallestScale", [] { return Add(Q(0x1p-40f)); },
             code::kSupported},
        Case{"ScaleWhoseInverseOverflows", [] { return Add(Q(1.4e-45f)); },
             code::kMalformed},
        Case{"ScaleTooLarge", [] { return Add(Q(0x1p41f)); }, code::kMalformed},
        Case{"ScaleNotANumber", [] { return Add(Q(kNaN)); }, code::kMalformed},
        Case{"DataQuantizedPerChannel",
             [] {
               // Two scales along dimension 3 match the two channels, so the parameters agree with
               // the shape and the code is due to data being quantized per channel at all.
               return Add(Quantization::PerAxis({0.5f, 0.25f}, {0, 0}, 3));
             },
             code::kUnsupportedDataType},
        Case{"FilterPerOutputChannel",
             [] {
               return Conv(
                   Dilated(1), TensorType::INT8,
                   Quantization::PerAxis({0.1f, 0.2f, 0.3f}, {0, 0, 0}, 0));
             },
             code::kSupported},
        Case{"FilterPerChannelAlongItsHeight",
             [] {
               // The height is 3 as well, so the number of scales is right and the axis alone
               // makes this malformed.
               return Conv(
                   Dilated(1), TensorType::INT8,
                   Quantization::PerAxis({0.1f, 0.2f, 0.3f}, {0, 0, 0}, 1));
             },
             code::kMalformed},
        Case{"FilterOfBooleans",
             [] {
               return Conv(Dilated(1), TensorType::BOOL, Quantization::None());
             },
             code::kUnsupportedDataType},
        Case{"ReluOutputAllBelowZero", [] { return Relu(Q(0.5f, 127)); },
             code::kUnsupportedActivation},
        Case{"FusedReluOutputAllBelowZero",
             [] {
               // With zero point 127 an int8 value q stands for (q - 127) * 0.5, which is at most
               // 0. Clamping at 0 then leaves the single value 127.
               return Add(Q(0.5f, 127), TensorType::INT8,
                          schema::ActivationFunctionType::RELU);
             },
             code::kUnsupportedActivation}),
    [](const auto& info) { return info.param.name; });

// The 5 rows are fewer than kMaxSamePaddingOnSmallInputs, so 16 is the bound on each side. A
// pooling window of 33 at stride 1 pads 32 rows, 16 a side; one of 34 pads 33, which splits into
// 16 and 17 and goes past it.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ValueRangesTest,
    ::testing::Values(
        Case{"LargestTensor",
             [] {
               // 2048 * 4096 is exactly 2^23, the element limit itself.
               return AddOfShape({1, 2048, 4096, 1});
             },
             code::kSupported},
        Case{"TensorPastTheElementLimit",
             [] {
               // One more column adds 2048 elements, while each extent stays far below kMaxExtent,
               // so the element count alone decides.
               return AddOfShape({1, 2048, 4097, 1});
             },
             code::kTooLarge},
        Case{"ExtentPastTheLimit",
             [] {
               // Only 65536 elements in total, well within the element limit, so the extent alone
               // decides.
               return AddOfShape({1, 1, 65536});
             },
             code::kTooLarge},
        Case{"NoElements",
             [] {
               return AddOfShape({1, 0, 4});
             },
             code::kUnsupportedShape},
        // A 3x3 window dilated by d pads each side of the 5 rows by d.
        Case{"DilationPaddingAsMuchAsAllowed", [] { return Conv(Dilated(16)); },
             code::kSupported},
        Case{"DilationPaddingPastTheInput", [] { return Conv(Dilated(17)); },
             code::kTooLarge},
        Case{"DilationPastTheLimit", [] { return Conv(Dilated(65535)); },
             code::kTooLarge},
        Case{"PoolWindowPaddingAsMuchAsAllowed", [] { return Pool(33, 1, 5); },
             code::kSupported},
        Case{"PoolWindowPaddingPastTheInput", [] { return Pool(34, 1, 5); },
             code::kTooLarge},
        Case{"StridePastTheLimit", [] { return Pool(2, 16385, 1); },
             code::kTooLarge},
        Case{"StrideZero", [] { return Pool(2, 0, 5); }, code::kMalformed}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace korvex::frontend
