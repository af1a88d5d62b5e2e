// An ADD of a convolved map and a single pixel broadcast over it through
// the real compile and model code generation on the embedded chip: what the
// element-wise add emits on the broadcast road, field by field.

#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/core/testing/instruction_streams.h"
#include "codegen/model/testing/generated_model.h"
#include "codegen/transfers/testing/transfer_fixture.h"
#include "config/default_compiler_options.h"
#include "frontend/compiled_partitions.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/layers/layer_kinds.h"
#include "tflite/model_builder.h"
#include "tflite/testing/quantized_net.h"

namespace korvex::frontend {
namespace {

using tflite::Quantization;
using tflite::schema::TensorType;
using Net = tflite::testing::QuantizedNet;

// A 1 x 1 convolution of an 8 x 8 x `depth` input plus a second input of
// one pixel of `depth` channels.
std::string PixelAddModel(int depth) {
  Net net;
  const int conv =
      net.Conv2D(net.Input({1, 8, 8, depth}), depth, 1, 1,
                 tflite::schema::Padding::SAME, Net::Activation::NONE, "conv");
  tflite::ModelBuilder& b = net.builder();
  const int pixel = b.AddInput(TensorType::INT8, {1, 1, 1, depth}, "pixel",
                               Quantization::PerTensor(0.04f, 2));
  const int out = b.AddTensor(TensorType::INT8, {1, 8, 8, depth}, "out",
                              Quantization::PerTensor(0.05f, -3));
  tflite::schema::BuiltinOptionsUnion options;
  options.Set(tflite::schema::AddOptionsT());
  b.AddOperator(tflite::schema::BuiltinOperator::ADD, {conv, pixel}, {out},
                std::move(options), 1);
  net.Output(out);
  return net.Build();
}

codegen::testing::RecordedModelCode Generate(const ChipConfig& chip,
                                             int depth) {
  std::vector<test_graphs::CompiledPartition> partitions =
      test_graphs::CompilePartitions(PixelAddModel(depth), chip,
                                     DefaultCompilerOptionsForChip(chip));
  EXPECT_EQ(partitions.size(), 1u);
  test_graphs::CompiledPartition& one = partitions.front();
  return codegen::testing::GenerateRecordedModelCode(
      chip, *one.compilation->code_generator(), *one.graph,
      layer_kind::kVector);
}

std::string WaitsText(const isa::TensorOperationProto& operation) {
  std::string text;
  for (const isa::SyncFlagConfigProto& c : operation.sync_flags()) {
    if (!c.enabled()) continue;
    absl::StrAppend(&text, "flag ", c.flag().tile_flag(), " value ",
                    c.initial_value(), " step ", c.increment(), " loop ",
                    c.loop_index(), "; ");
  }
  return text;
}

// 8 x 8 x 32 plus one pixel over 16 tiles, 2 x 2 pixels each: the pixel
// is reshaped into each tile's narrow scratch and the one operation per tile
// waits once for the constants (counter 13) and, a pass at a time, for the
// reshaped rows (counter 11, eight a pass), walks the output with z last
// but one, and signals the output once a window.
TEST(GeneratedElementwiseAddTest, BroadcastPixelIsReadFromTheReshapedScratch) {
  const ChipConfig chip = isa::testing::FirstGenerationChip();
  const codegen::testing::RecordedModelCode code = Generate(chip, 32);
  std::vector<std::string> moves;
  std::vector<const isa::InstructionProto*> operations;
  for (const isa::InstructionProto& instruction : code.layer) {
    if (instruction.has_dma() && instruction.name().rfind("::Mesh", 0) != 0) {
      moves.push_back(codegen::testing::DmaText(instruction));
    }
    if (instruction.has_tensor_operation()) operations.push_back(&instruction);
  }
  EXPECT_THAT(
      moves,
      ::testing::ElementsAre(
          " on 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15 | base_address: 80 loops: "
          "[{limit: 3 step: 1 address}, {limit: 12 step: 4 address}, {limit: 0 "
          "step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}, {limit: 0 step: "
          "1}] | base_address: 2058 loops: [{limit: 3 step: 1 address}, "
          "{limit: 0 step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}] signals "
          "1",
          " on 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15 | base_address: 0 loops: "
          "[{limit: 7 step: 1 address}, {limit: 8 step: 8 address}, {limit: 16 "
          "step: 16 address}, {limit: 0 step: 1}, {limit: 0 step: 1}, {limit: "
          "0 step: 1}] | base_address: 2062 loops: [{limit: 0 step: 1}, "
          "{limit: 0 step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}] signals "
          "1",
          " on 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15 | base_address: 2062 "
          "loops: [{limit: 0 step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}, "
          "{limit: 0 step: 1}] | base_address: 96 loops: [{limit: 7 step: 1 "
          "address}, {limit: 3 step: 1}, {limit: 0 step: 1}, {limit: 0 step: "
          "1}, {limit: 0 step: 1}, {limit: 0 step: 1}] signals 0"));
  ASSERT_EQ(operations.size(), 1u);
  EXPECT_EQ(codegen::testing::EnabledTiles(*operations.front()).size(), 16u);
  const isa::TensorOperationProto& op = operations.front()->tensor_operation();
  EXPECT_EQ(WaitsText(op),
            "flag 13 value 1 step 0 loop 5; flag 11 value 8 step 8 loop 3; ");
  using codegen::testing::StreamText;
  EXPECT_EQ(StreamText(op.main_operation()),
            "base_address: 0 loops: [{limit: 1 step: 1}, {limit: 1 step: 1}, "
            "{limit: 7 step: 1}, {limit: 1 step: 1}, {limit: 1 step: 1}, "
            "{limit: 0 step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}]");
  EXPECT_EQ(StreamText(op.read()),
            "base_address: 256 loops: [{limit: 2 step: 2 address}, {limit: 128 "
            "step: 128 address}, {limit: 28 step: 4 address}, {limit: 1 step: "
            "1}, {limit: 1 step: 1}, {limit: 0 step: 64 address}, {limit: 0 "
            "step: 1}, {limit: 0 step: 1}]");
  EXPECT_EQ(StreamText(op.memory_write()),
            "base_address: 128 loops: [{limit: 28 step: 4 address}, {limit: 32 "
            "step: 32 address}, {limit: 64 step: 64 address}, {limit: 0 step: "
            "128 address}, {limit: 0 step: 1}, {limit: 0 step: 1}, {limit: 0 "
            "step: 1}, {limit: 0 step: 1}] signals 1");
  EXPECT_EQ(
      StreamText(op.wide_memory_read_for_parameters()),
      "base_address: 8232 loops: [{limit: 12 step: 4 address}, {limit: 31 "
      "step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}, "
      "{limit: 0 step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}]");
  EXPECT_EQ(StreamText(op.wide_memory_read_for_sums()),
            "base_address: 0 loops: [{limit: 3 step: 1}, {limit: 31 step: 1}, "
            "{limit: 0 step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}, "
            "{limit: 0 step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}]");
}

}  // namespace
}  // namespace korvex::frontend
