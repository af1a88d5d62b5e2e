// Poolings whose depth ends inside a block of a tile's 64 cells map: the
// copy of their input into wide memory walks whole blocks of 16 narrow
// rows (of 4 bytes) and shortens the last block's walk to the rows it
// holds.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/instruction.pb.h"
#include "isa/testing/first_generation.h"
#include "program/wait_checker.h"
#include "support/file_io.h"
#include "tests/compiler_test.h"
#include "tests/output_packages.h"
#include "tests/package_waits.h"
#include "tflite/model_builder.h"
#include "tflite/schema_generated.h"
#include "tflite/testing/quantized_net.h"

namespace korvex {
namespace {

using ::korvex::testing::RunResult;
using ::testing::HasSubstr;
using tflite::schema::BuiltinOperator;
using tflite::schema::Padding;

class PartialCellBlockPoolingsTest : public ::korvex::testing::CompilerTest {};

int Activation(tflite::ModelBuilder& b, std::vector<int32_t> shape,
               const std::string& name) {
  return b.AddTensor(tflite::schema::TensorType::INT8, std::move(shape), name,
                     tflite::Quantization::PerTensor(0.05f, -3));
}

// One pooling of `shape`: a MEAN over rows and columns, an 8 x 8 average
// pooling, or a 2 x 3 SAME maximum at stride 1.
std::string PoolingModel(BuiltinOperator op, std::vector<int32_t> shape) {
  tflite::testing::QuantizedNet net;
  const int in = net.Input(shape);
  tflite::ModelBuilder& b = net.builder();
  int out = -1;
  if (op == BuiltinOperator::MEAN) {
    const int axes = b.AddInt32Constant({2}, {1, 2}, "axes");
    out = Activation(b, {1, 1, 1, shape[3]}, "mean");
    tflite::schema::BuiltinOptionsUnion options;
    tflite::schema::ReducerOptionsT reducer;
    reducer.keep_dims = true;
    options.Set(std::move(reducer));
    b.AddOperator(BuiltinOperator::MEAN, {in, axes}, {out}, std::move(options),
                  2);
  } else if (op == BuiltinOperator::AVERAGE_POOL_2D) {
    out = net.AveragePool(in, 8, 8, Padding::VALID, "pool");
  } else {
    out = Activation(b, shape, "pool");
    b.AddPool2D(op, in, out, 1, 1, Padding::SAME);
    auto* options =
        b.subgraph().operators.back()->builtin_options.AsPool2DOptions();
    options->filter_height = 2;
    options->filter_width = 3;
  }
  net.Output(out);
  return net.Build();
}

// The narrow-to-wide copies of the program whose narrow walk shortens the
// last pass of its loop 1 ("zz", a block's rows).
std::vector<isa::DmaInstructionProto> ShortenedBlockCopies(
    const std::vector<isa::InstructionProto>& program) {
  std::vector<isa::DmaInstructionProto> copies;
  for (const isa::InstructionProto& instruction : program) {
    if (instruction.has_dma() && instruction.dma().dma_opcode() == 4 &&
        instruction.dma().narrow_wide().narrow_inner_loop_index()) {
      copies.push_back(instruction.dma());
    }
  }
  return copies;
}

// Each case's copy walks 16 rows (64 channels) on loop 1 for every block
// and, on the last pass of its block loop, only the rows of the last
// block: 160 = 2 x 64 + 32 channels; 162 is padded to 164 = 2 x 64 + 36;
// 100 = 64 + 36. Depths of whole blocks, or of less than one, copy without
// a shortened block. Each package verifies and leaves no wait open.
TEST_F(PartialCellBlockPoolingsTest, LastBlockCopiesItsOwnChannels) {
  struct Case {
    std::string name;
    BuiltinOperator op;
    std::vector<int32_t> shape;
    int32_t blocks;           // 0: no shortened block
    int32_t last_block_rows;  // narrow rows of 4 channels
  };
  const std::vector<Case> cases = {
      {"average_pool_of_160_channels",
       BuiltinOperator::AVERAGE_POOL_2D,
       {1, 8, 8, 160},
       3,
       8},
      {"max_pool_of_162_channels",
       BuiltinOperator::MAX_POOL_2D,
       {1, 1, 1, 162},
       3,
       9},
      {"mean_of_100_channels", BuiltinOperator::MEAN, {1, 4, 4, 100}, 2, 9},
      {"mean_of_128_channels", BuiltinOperator::MEAN, {1, 4, 4, 128}, 0, 0},
      {"max_pool_of_60_channels",
       BuiltinOperator::MAX_POOL_2D,
       {1, 4, 4, 60},
       0,
       0},
  };
  const ChipConfig chip = isa::testing::FirstGenerationChip();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path =
        WriteModel(c.name + ".tflite", PoolingModel(c.op, c.shape));
    const RunResult run = Compile({"-s", "-o", out_, path});
    ASSERT_EQ(run.exit_status, 0) << run.standard_error;
    EXPECT_EQ(run.standard_error, "");
    EXPECT_THAT(run.standard_output,
                HasSubstr(" 1          Mapped to Korvex\n"));
    const absl::StatusOr<testing::OutputModelPackages> output =
        CheckedOutput(c.name);
    ASSERT_TRUE(output.ok()) << output.status();
    EXPECT_EQ(output->cpu_operators, 0);
    ASSERT_EQ(output->packages.size(), 1u);
    const testing::CheckedExecutable& main =
        output->packages[0].executables.front();
    for (const program::UnsatisfiedWait& wait :
         testing::OpenWaitsOfExecutable(main, chip)) {
      ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
    }
    const std::vector<isa::DmaInstructionProto> copies =
        ShortenedBlockCopies(main.program);
    if (c.blocks == 0) {
      EXPECT_TRUE(copies.empty());
      continue;
    }
    ASSERT_EQ(copies.size(), 1u);
    const isa::DmaInstructionProto& copy = copies.front();
    // Row addresses: the narrow layout's second mode goes with loop 1.
    EXPECT_TRUE(copy.narrow_wide().narrow_second_mode());
    const isa::TtuConfigProto& narrow = copy.read();
    ASSERT_GT(narrow.loops_size(), 1);
    EXPECT_EQ(narrow.loops(1).step(), 1);
    EXPECT_EQ(narrow.loops(1).limit(), 15);
    ASSERT_TRUE(narrow.has_last_iteration_loop_index());
    const int32_t block_loop = narrow.last_iteration_loop_index();
    ASSERT_GT(block_loop, 1);
    ASSERT_LT(block_loop, narrow.loops_size());
    EXPECT_EQ(narrow.loops(block_loop).step(), 16);
    EXPECT_EQ(narrow.loops(block_loop).limit(), (c.blocks - 1) * 16);
    EXPECT_EQ(narrow.last_iteration_inner_limit(), c.last_block_rows - 1);
  }
}

}  // namespace
}  // namespace korvex
