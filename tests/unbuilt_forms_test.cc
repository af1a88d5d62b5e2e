// Forms no layer generator builds yet, which node selection knows from the
// node's shapes and options alone: such a node stays on the CPU with its
// reason in the log, and the rest of its partition (a convolution before
// it) compiles into a package that verifies. Beside each, a near form that
// maps.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tests/compiler_test.h"
#include "tests/output_packages.h"
#include "tflite/model_builder.h"
#include "tflite/schema_generated.h"
#include "tflite/testing/quantized_net.h"

namespace korvex {
namespace {

using ::korvex::testing::RunResult;
using ::testing::MatchesRegex;
using tflite::ModelBuilder;
using tflite::Quantization;
using tflite::schema::BuiltinOperator;
using tflite::schema::TensorType;
using Net = tflite::testing::QuantizedNet;

constexpr char kMapped[] = "Mapped to Korvex";
constexpr char kAlongZ[] =
    "Some layers don't support operating along z-dimension";
constexpr char kOneBatch[] =
    "Tensor has unsupported rank \\(up to 3 innermost dimensions mapped\\)";
constexpr char kNotMapped[] =
    "Operation is otherwise supported, but not mapped due to some "
    "unspecified limitation";

int Activation(ModelBuilder& b, std::vector<int32_t> shape,
               const std::string& name) {
  return b.AddTensor(TensorType::INT8, std::move(shape), name,
                     Quantization::PerTensor(0.05f, -3));
}

// A 1 x 1 convolution of an input of `shape` keeping its channels: the
// node that compiles before the one under test.
int ConvolvedInput(Net& net, const std::vector<int32_t>& shape) {
  return net.Conv2D(net.Input(shape), shape[3], 1, 1,
                    tflite::schema::Padding::SAME, Net::Activation::NONE,
                    "conv");
}

struct Case {
  std::string name;
  // Adds the node under test after the convolution; returns its output.
  std::function<int(Net&)> build;
  std::string op;
  std::string status;
};

class UnbuiltFormsTest : public ::korvex::testing::CompilerTest {
 protected:
  void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Net net;
      net.Output(c.build(net));
      const RunResult run = CompileWithSummary(c.name, net.Build());
      EXPECT_THAT(
          run.standard_output,
          MatchesRegex("(.|\n)*\nCONV_2D +1 +Mapped to Korvex\n(.|\n)*"));
      EXPECT_THAT(
          run.standard_output,
          MatchesRegex("(.|\n)*\n" + c.op + " +1 +" + c.status + "\n(.|\n)*"));
      const absl::StatusOr<testing::OutputModelPackages> output =
          CheckedOutput(c.name);
      ASSERT_TRUE(output.ok()) << output.status();
      EXPECT_EQ(output->packages.size(), 1u);
      EXPECT_EQ(output->cpu_operators, c.status == kMapped ? 0 : 1);
    }
  }
};

// An element-wise operand of depth 1 next to a deeper one is copied along
// the depth: sums, differences and products take that broadcast from
// several pixels, and so from one pixel or from one also copied along y.
TEST_F(UnbuiltFormsTest, AdditionsOfOperandsBroadcastAlongDepthMap) {
  auto binary = [](BuiltinOperator op, std::vector<int32_t> other,
                   bool constant) {
    return [op, other, constant](Net& net) {
      const int conv = ConvolvedInput(net, {1, 4, 4, 8});
      ModelBuilder& b = net.builder();
      int64_t elements = 1;
      for (int32_t d : other) elements *= d;
      const int operand =
          constant ? b.AddConstant(TensorType::INT8, other,
                                   std::vector<uint8_t>(elements, 3), "k",
                                   Quantization::PerTensor(0.02f, 0))
                   : b.AddInput(TensorType::INT8, other, "other",
                                Quantization::PerTensor(0.04f, 2));
      const int out = Activation(b, {1, 4, 4, 8}, "out");
      tflite::schema::BuiltinOptionsUnion options;
      if (op == BuiltinOperator::ADD) {
        options.Set(tflite::schema::AddOptionsT());
      } else if (op == BuiltinOperator::SUB) {
        options.Set(tflite::schema::SubOptionsT());
      } else {
        options.Set(tflite::schema::MulOptionsT());
      }
      b.AddOperator(op, {conv, operand}, {out}, std::move(options), 1);
      return out;
    };
  };
  Check({
      {"add_of_depth_1", binary(BuiltinOperator::ADD, {1, 4, 4, 1}, false),
       "ADD", kMapped},
      {"sub_of_depth_1", binary(BuiltinOperator::SUB, {1, 4, 4, 1}, false),
       "SUB", kMapped},
      {"add_of_constant_of_depth_1",
       binary(BuiltinOperator::ADD, {1, 4, 4, 1}, true), "ADD", kMapped},
      {"mul_of_depth_1", binary(BuiltinOperator::MUL, {1, 4, 4, 1}, false),
       "MUL", kMapped},
      {"add_of_one_pixel", binary(BuiltinOperator::ADD, {1, 1, 1, 8}, false),
       "ADD", kMapped},
      {"add_of_one_row_of_depth_1",
       binary(BuiltinOperator::ADD, {1, 1, 4, 1}, false), "ADD", kMapped},
  });
}

// A softmax subtracts each row's maximum broadcast along the row's depth:
// over one row or several.
TEST_F(UnbuiltFormsTest, SoftmaxesOverRowsMap) {
  auto softmax = [](std::vector<int32_t> shape) {
    return [shape](Net& net) {
      return net.Softmax(ConvolvedInput(net, shape), "softmax");
    };
  };
  Check({
      {"softmax_over_4x4_rows", softmax({1, 4, 4, 8}), "SOFTMAX", kMapped},
      {"softmax_over_4_rows", softmax({1, 1, 4, 8}), "SOFTMAX", kMapped},
      {"softmax_over_one_row", softmax({1, 1, 1, 8}), "SOFTMAX", kMapped},
  });
}

// A MEAN or SUM over the depth and over rows or columns of integers; maxima
// and reductions over the depth alone map, and so does one whose reduced
// rows are a single row.
TEST_F(UnbuiltFormsTest, MeansOverDepthAndPlane) {
  auto reduce = [](BuiltinOperator op, std::vector<int32_t> shape,
                   std::vector<int32_t> axes) {
    return [op, shape, axes](Net& net) {
      const int conv = ConvolvedInput(net, shape);
      ModelBuilder& b = net.builder();
      const int axis_tensor =
          b.AddInt32Constant({static_cast<int32_t>(axes.size())}, axes, "axes");
      std::vector<int32_t> reduced = shape;
      for (int32_t axis : axes) reduced[static_cast<size_t>(axis)] = 1;
      const int out = Activation(b, reduced, "reduced");
      tflite::schema::BuiltinOptionsUnion options;
      tflite::schema::ReducerOptionsT reducer;
      reducer.keep_dims = true;
      options.Set(std::move(reducer));
      b.AddOperator(op, {conv, axis_tensor}, {out}, std::move(options), 1);
      return out;
    };
  };
  Check({
      {"mean_over_y_and_z",
       reduce(BuiltinOperator::MEAN, {1, 4, 4, 16}, {1, 3}), "MEAN", kAlongZ},
      {"sum_over_x_and_z", reduce(BuiltinOperator::SUM, {1, 4, 4, 16}, {2, 3}),
       "SUM", kAlongZ},
      {"mean_over_everything",
       reduce(BuiltinOperator::MEAN, {1, 4, 4, 16}, {1, 2, 3}), "MEAN",
       kAlongZ},
      {"max_over_y_and_z",
       reduce(BuiltinOperator::REDUCE_MAX, {1, 4, 4, 16}, {1, 3}), "REDUCE_MAX",
       kMapped},
      {"mean_over_z", reduce(BuiltinOperator::MEAN, {1, 4, 4, 16}, {3}), "MEAN",
       kMapped},
      {"mean_over_one_row_and_z",
       reduce(BuiltinOperator::MEAN, {1, 1, 4, 16}, {1, 3}), "MEAN", kMapped},
  });
}

// The interpolation unit holds its step with one integer bit: a resize that
// steps two source pixels or more from one output to the next stays on the
// CPU; shrinking by less maps.
TEST_F(UnbuiltFormsTest, ResizesSteppingTwoPixels) {
  auto resize = [](bool bilinear, int32_t in, int32_t out, bool align) {
    return [=](Net& net) {
      const int conv = ConvolvedInput(net, {1, in, in, 4});
      ModelBuilder& b = net.builder();
      const int size = b.AddInt32Constant({2}, {out, out}, "size");
      const int resized = Activation(b, {1, out, out, 4}, "resized");
      tflite::schema::BuiltinOptionsUnion options;
      if (bilinear) {
        tflite::schema::ResizeBilinearOptionsT o;
        o.align_corners = align;
        options.Set(std::move(o));
      } else {
        tflite::schema::ResizeNearestNeighborOptionsT o;
        o.align_corners = align;
        options.Set(std::move(o));
      }
      b.AddOperator(bilinear ? BuiltinOperator::RESIZE_BILINEAR
                             : BuiltinOperator::RESIZE_NEAREST_NEIGHBOR,
                    {conv, size}, {resized}, std::move(options), 2);
      return resized;
    };
  };
  Check({
      {"bilinear_halving", resize(true, 8, 4, false), "RESIZE_BILINEAR",
       kNotMapped},
      {"nearest_halving", resize(false, 8, 4, false), "RESIZE_NEAREST_NEIGHBOR",
       kNotMapped},
      // (9 - 1) / (5 - 1): a step of 2.
      {"aligned_corners_9_to_5", resize(true, 9, 5, true), "RESIZE_BILINEAR",
       kNotMapped},
      {"bilinear_9_to_5", resize(true, 9, 5, false), "RESIZE_BILINEAR",
       kMapped},
      {"bilinear_8_to_5", resize(true, 8, 5, false), "RESIZE_BILINEAR",
       kMapped},
  });
}

// A normalization's code covers one batch: over three batches (a reshape
// of the convolution's rows into batches) it stays on the CPU, over one it
// maps.
TEST_F(UnbuiltFormsTest, L2NormalizationsOfOneBatch) {
  Check({
      {"l2_normalization_of_three_batches",
       [](Net& net) {
         const int rows = ConvolvedInput(net, {1, 12, 4, 8});
         return net.L2Normalization(net.Reshape(rows, {3, 4, 4, 8}, "batches"),
                                    "l2");
       },
       "L2_NORMALIZATION", kOneBatch},
      {"l2_normalization_of_one_batch",
       [](Net& net) {
         return net.L2Normalization(ConvolvedInput(net, {1, 4, 4, 8}), "l2");
       },
       "L2_NORMALIZATION", kMapped},
  });
}

// Padding a vector along its only axis takes one identity convolution over
// the whole length, whose weights grow with the square of the length: past
// the tiles' wide memory the PAD stays on the CPU, and the compile and its
// output stay small. A shorter vector maps.
TEST_F(UnbuiltFormsTest, VectorsPaddedAlongTheirOnlyAxis) {
  for (const int32_t length : {1000, 4000}) {
    SCOPED_TRACE(length);
    const std::string name = "padded_" + std::to_string(length);
    Net net;
    const int fc = net.FullyConnected(net.Input({1, 8}), length,
                                      Net::Activation::NONE, "fc");
    net.Output(net.PadDepth(fc, {1, 2}, name));
    const RunResult run =
        Compile({"-s", "-o", out_, WriteModel(name + ".tflite", net.Build())});
    EXPECT_EQ(run.exit_status, 0) << run.standard_output << run.standard_error;
    const bool mapped = length == 1000;
    EXPECT_THAT(
        run.standard_output,
        MatchesRegex("(.|\n)*\nPAD +1 +" +
                     std::string(mapped ? kMapped : kNotMapped) + "\n(.|\n)*"));
    const absl::StatusOr<testing::OutputModelPackages> output =
        CheckedOutput(name);
    ASSERT_TRUE(output.ok()) << output.status();
    EXPECT_EQ(output->packages.size(), 1u);
    EXPECT_EQ(output->cpu_operators, mapped ? 0 : 1);
    // 4000 x 4003 weight bytes had made a 15 MB output.
    if (!mapped) EXPECT_LT(output->masked_model.size(), 1u << 20);
  }
}

}  // namespace
}  // namespace korvex
