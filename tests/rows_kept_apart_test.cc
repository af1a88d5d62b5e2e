// A slice that keeps rows far from the start of a tensor, or a padding of
// a tensor that lies on one tile, makes the layers before it compute or
// hold, on each tile, rows other tiles computed and that do not touch the
// tile's own: neighbours' halos cannot bring them,
// so they move from tile to tile over the ring. Each model maps whole
// into one package that verifies, leaves no wait open and takes off the
// ring every line sent to it.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "config/chip_config.pb.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "program/ring_balance.h"
#include "program/wait_checker.h"
#include "tests/compiler_test.h"
#include "tests/output_packages.h"
#include "tests/package_waits.h"
#include "tflite/model_builder.h"
#include "tflite/schema_generated.h"
#include "tflite/testing/quantized_net.h"

namespace korvex {
namespace {

using ::korvex::testing::RunResult;
using tflite::schema::BuiltinOperator;
using tflite::schema::Padding;
using Net = tflite::testing::QuantizedNet;
constexpr Net::Activation kNone = Net::Activation::NONE;

// An int8 activation tensor whose zero point is the lowest value.
int Activation(tflite::ModelBuilder& b, std::vector<int32_t> shape,
               const std::string& name) {
  return b.AddTensor(tflite::schema::TensorType::INT8, std::move(shape), name,
                     tflite::Quantization::PerTensor(0.05f, -128));
}

struct Case {
  std::string name;
  std::function<int(Net&)> build;  // returns the output
};

class RowsKeptApartTest : public ::korvex::testing::CompilerTest {};

TEST_F(RowsKeptApartTest, MapWholeWithWaitsMet) {
  const std::vector<Case> cases = {
      // Rows 24 to 48 of the input feed the kept rows of a strided
      // convolution; tile (0, 0) was given rows 0 to 13.
      {"strided_convolution_rows_8_to_16",
       [](Net& net) {
         const int conv = net.Conv2D(net.Input({1, 55, 35, 2}), 31, 1, 3,
                                     Padding::SAME, kNone, "conv");
         return net.StridedSlice(conv, {0, 8, 0, 0}, {1, 17, 12, 31}, "rows");
       }},
      // A valid convolution, then its last 11 rows pooled.
      {"last_rows_of_a_convolution_pooled",
       [](Net& net) {
         const int conv = net.Conv2D(net.Input({1, 37, 4, 4}), 9, 3, 1,
                                     Padding::VALID, kNone, "conv");
         const int rows =
             net.StridedSlice(conv, {0, 24, 0, 0}, {1, 35, 2, 9}, "rows");
         return net.AveragePool(rows, 2, 1, Padding::SAME, "pool");
       }},
      // Two rows from the middle of a valid convolution after a depthwise
      // one.
      {"middle_rows_of_a_convolution",
       [](Net& net) {
         const int dw = net.DepthwiseConv2D(net.Input({1, 20, 30, 15}), 2, 1,
                                            Padding::SAME, kNone, "dw");
         const int conv =
             net.Conv2D(dw, 7, 4, 1, Padding::VALID, kNone, "conv");
         return net.StridedSlice(conv, {0, 7, 0, 0}, {1, 9, 27, 7}, "rows");
       }},
      // The last rows of a convolution, then a convolution that pads
      // them: the tiles that keep them also keep the rows of padding
      // beyond the tensor.
      {"last_rows_of_a_convolution_padded",
       [](Net& net) {
         const int conv = net.Conv2D(net.Input({1, 34, 30, 4}), 32, 3, 1,
                                     Padding::SAME, kNone, "conv");
         const int rows =
             net.StridedSlice(conv, {0, 31, 0, 0}, {1, 34, 30, 32}, "rows");
         return net.Conv2D(rows, 8, 3, 1, Padding::SAME, kNone, "after");
       }},
      // A one-pixel tensor joined in depth, then padded by a column
      // before: a tile beside no tile of the join must keep the pixel
      // its first tile computed.
      {"joined_pixel_padded",
       [](Net& net) {
         const int in = net.Input({1, 1, 1, 12});
         const int joined = net.Concatenation({in, in}, "joined");
         const int pad = net.Pad(joined, {0, 0}, {1, 0}, "pad");
         return net.Conv2D(pad, 2, 1, 1, Padding::VALID, kNone, "conv");
       }},
      {"pixel_joined_to_its_sum_padded",
       [](Net& net) {
         const int in = net.Input({1, 1, 1, 12});
         const int sum = net.Add(in, in, kNone, "sum");
         const int joined = net.Concatenation({sum, in}, "joined");
         const int pad = net.Pad(joined, {0, 0}, {1, 0}, "pad");
         return net.Conv2D(pad, 2, 1, 1, Padding::VALID, kNone, "conv");
       }},
      // The rows and columns padded around a 1 x 1 image, folded into the
      // identity convolution that pads its depth: the tiles beside the
      // image's keep its padding, and one away from it keeps the pixel.
      {"padded_depth_of_a_padded_relu6_image",
       [](Net& net) {
         const int fc = net.FullyConnected(net.Input({1, 25}), 27, kNone, "fc");
         const int image = net.Reshape(fc, {1, 1, 1, 27}, "image");
         tflite::ModelBuilder& b = net.builder();
         const int relu = Activation(b, {1, 1, 1, 27}, "relu");
         b.AddOperator(BuiltinOperator::RELU6, {image}, {relu}, {}, 1);
         const int yx =
             b.AddInt32Constant({4, 2}, {0, 0, 2, 2, 3, 2, 0, 0}, "yx");
         const int padded = Activation(b, {1, 5, 6, 27}, "padded");
         b.AddOperator(BuiltinOperator::PAD, {relu, yx}, {padded}, {}, 1);
         const int z =
             b.AddInt32Constant({4, 2}, {0, 0, 0, 0, 0, 0, 3, 3}, "z");
         const int deep = Activation(b, {1, 5, 6, 33}, "deep");
         b.AddOperator(BuiltinOperator::PAD, {padded, z}, {deep}, {}, 1);
         return deep;
       }},
  };
  const ChipConfig chip = isa::testing::FirstGenerationChip();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Net net;
    net.Output(c.build(net));
    const std::string path = WriteModel(c.name + ".tflite", net.Build());
    const RunResult run = Compile({"-o", out_, path});
    EXPECT_EQ(run.exit_status, 0) << run.standard_output << run.standard_error;
    EXPECT_EQ(run.standard_error, "");
    const absl::StatusOr<testing::OutputModelPackages> output =
        CheckedOutput(c.name);
    ASSERT_TRUE(output.ok()) << output.status();
    EXPECT_EQ(output->packages.size(), 1u);
    EXPECT_EQ(output->cpu_operators, 0);
    for (const testing::CheckedPackage& package : output->packages) {
      for (const testing::CheckedExecutable& executable : package.executables) {
        SCOPED_TRACE(executable.executable_type);
        for (const program::UnsatisfiedWait& wait :
             testing::OpenWaitsOfExecutable(executable, chip)) {
          ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
        }
        testing::ExpectExecutableOrdered(executable, chip);
        for (const program::RingMismatch& mismatch :
             testing::RingMismatchesOfExecutable(executable, chip)) {
          ADD_FAILURE() << program::RingMismatchToString(mismatch);
        }
      }
    }
  }
}

}  // namespace
}  // namespace korvex
