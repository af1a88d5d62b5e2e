// A FULLY_CONNECTED layer through the real compile and model code
// generation on the embedded chip, its own code recorded: what the tile
// code emits for it, field by field.

#include <string>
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
#include "isa/instruction_text.h"
#include "isa/testing/first_generation.h"
#include "model/layers/layer_kinds.h"
#include "tflite/testing/quantized_net.h"

namespace korvex::frontend {
namespace {

// A 1 x 1 x `depth` input into `units` outputs through `activation`.
std::string FullyConnectedModel(
    int depth, int units,
    tflite::schema::ActivationFunctionType activation =
        tflite::schema::ActivationFunctionType::NONE) {
  tflite::testing::QuantizedNet net;
  const int in = net.Input({1, depth});
  net.Output(net.FullyConnected(in, units, activation, "fc"));
  return net.Build();
}

codegen::testing::RecordedModelCode Generate(
    const ChipConfig& chip, int depth, int units,
    tflite::schema::ActivationFunctionType activation =
        tflite::schema::ActivationFunctionType::NONE) {
  std::vector<test_graphs::CompiledPartition> partitions =
      test_graphs::CompilePartitions(
          FullyConnectedModel(depth, units, activation), chip,
          DefaultCompilerOptionsForChip(chip));
  EXPECT_EQ(partitions.size(), 1u);
  test_graphs::CompiledPartition& one = partitions.front();
  return codegen::testing::GenerateRecordedModelCode(
      chip, *one.compilation->code_generator(), *one.graph,
      layer_kind::kFullyConnected);
}

std::string WaitsText(const isa::TensorOperationProto& operation) {
  std::string text;
  for (const isa::SyncFlagConfigProto& c : operation.sync_flags()) {
    if (!c.enabled()) continue;
    absl::StrAppend(&text, "flag ", c.flag().tile_flag(), " value ",
                    c.initial_value(), " loop ", c.loop_index(), "; ");
  }
  return text;
}

// 64 inputs into 2048 outputs, streamed from the host, 128 outputs on
// each of the 16 tiles: the ring brings each tile's two z-out blocks of 64
// once into wide memory (counter 14), the unit takes the scale and bias of
// each block (counter 12), and each tile runs one operation of the plain
// variant that waits for both, block after block.
TEST(GeneratedFullyConnectedTest, StreamedParametersOneBlockAtATime) {
  const ChipConfig chip = isa::testing::FirstGenerationChip();
  const codegen::testing::RecordedModelCode code = Generate(chip, 64, 2048);
  std::vector<std::string> moves;
  std::vector<const isa::InstructionProto*> operations;
  for (const isa::InstructionProto& instruction : code.layer) {
    const std::string name = instruction.name();
    if (name == "::RingToWide" || name == "::WideToNLU") {
      moves.push_back(codegen::testing::DmaText(instruction));
    }
    if (instruction.has_tensor_operation()) operations.push_back(&instruction);
  }
  // The parameters' receive and load on every tile (the input's relay
  // comes first).
  ASSERT_GE(moves.size(), 2u);
  moves.erase(moves.begin(), moves.end() - 2);
  EXPECT_THAT(
      moves,
      ::testing::ElementsAre(
          "::RingToWide on 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15 | "
          "base_address: 0 loops: [] | base_address: 0 loops: [{limit: 15 "
          "step: 1 address}, {limit: 0 step: 1}, {limit: 0 step: 1}, {limit: 1 "
          "step: 1}] signals 1",
          "::WideToNLU on 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15 | "
          "base_address: 2072 loops: [{limit: 1 step: 1 address}, {limit: 1 "
          "step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}] | base_address: 0 "
          "loops: [{limit: 31 step: 1 address}, {limit: 64 step: 64 address}, "
          "{limit: 1 step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}, {limit: "
          "0 step: 1}] signals 2"));
  ASSERT_EQ(operations.size(), 16u);
  for (const isa::InstructionProto* instruction : operations) {
    EXPECT_EQ(isa::InstructionText(*instruction),
              "name: \"\" tensor_operation { type: 1 }");
    EXPECT_EQ(codegen::testing::EnabledTiles(*instruction).size(), 1u);
    EXPECT_EQ(WaitsText(instruction->tensor_operation()),
              "flag 14 value 1 loop 1; flag 12 value 1 loop 1; ");
  }
  const isa::TensorOperationProto& op = operations.front()->tensor_operation();
  using codegen::testing::StreamText;
  EXPECT_EQ(StreamText(op.main_operation()),
            "base_address: 0 loops: [{limit: 15 step: 1}, {limit: 1 step: 1}, "
            "{limit: 0 step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}, "
            "{limit: 0 step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}]");
  EXPECT_EQ(
      StreamText(op.read()),
      "base_address: 2048 loops: [{limit: 60 step: 4 address}, {limit: 0 step: "
      "64 address}, {limit: 0 step: 64 address}, {limit: 1 step: 1}, {limit: 0 "
      "step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}]");
  EXPECT_EQ(StreamText(op.memory_write()),
            "base_address: 0 loops: [{limit: 60 step: 4 address}, {limit: 0 "
            "step: 2048 address}, {limit: 64 step: 64 address}, {limit: 0 "
            "step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}, {limit: 0 step: "
            "1}, {limit: 0 step: 1}] signals 2");
  EXPECT_EQ(
      StreamText(op.wide_memory_read_for_parameters()),
      "base_address: 0 loops: [{limit: 60 step: 4 address}, {limit: 1 step: "
      "1}, {limit: 0 step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}, {limit: "
      "0 step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}] signals 1");
  EXPECT_EQ(StreamText(op.wide_memory_read_for_sums()),
            "base_address: 0 loops: [{limit: 15 step: 1}, {limit: 1 step: 1}, "
            "{limit: 0 step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}, "
            "{limit: 0 step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}]");
}

// A spline activation: the layer loads the spline's coefficients before
// its operations; one without loads none.
TEST(GeneratedFullyConnectedTest, SplineActivationsLoadTheirCoefficients) {
  const ChipConfig chip = isa::testing::FirstGenerationChip();
  for (const tflite::schema::ActivationFunctionType activation :
       {tflite::schema::ActivationFunctionType::NONE,
        tflite::schema::ActivationFunctionType::TANH}) {
    SCOPED_TRACE(static_cast<int>(activation));
    const codegen::testing::RecordedModelCode code =
        Generate(chip, 64, 256, activation);
    codegen::testing::ExpectSplineLoadsBeforeOperations(
        code.layer, activation == tflite::schema::ActivationFunctionType::TANH);
  }
}

// 640 inputs into 128 outputs: each tile's parameters come off the ring in
// five blocks into the two halves of its buffer, one refilled while the
// operation reads the other. The operation keeps no partial sums: its sum
// stream reads the first word of the half each pass takes its parameters
// from, as they alternate, not wide row 0 throughout, which the refills
// of the first half overwrite under it (the ordering check of the
// generated code sees that).
TEST(GeneratedFullyConnectedTest, SumsWithoutABufferReadTheirPassesHalf) {
  const ChipConfig chip = isa::testing::FirstGenerationChip();
  const codegen::testing::RecordedModelCode code = Generate(chip, 640, 128);
  int operations = 0;
  for (const isa::InstructionProto& instruction : code.layer) {
    if (!instruction.has_tensor_operation()) continue;
    ++operations;
    const isa::TensorOperationProto& op = instruction.tensor_operation();
    const isa::TtuConfigProto& parameters =
        op.wide_memory_read_for_parameters();
    const isa::TtuConfigProto& sums = op.wide_memory_read_for_sums();
    EXPECT_TRUE(op.operation().output_flag());
    EXPECT_GT(parameters.offset_magnitude(), 0u);
    EXPECT_EQ(sums.base_address(), parameters.base_address());
    EXPECT_EQ(sums.offset_loop_index(), parameters.offset_loop_index());
    EXPECT_EQ(sums.offset_magnitude(), parameters.offset_magnitude());
    for (const isa::TtuLoopProto& loop : sums.loops()) {
      EXPECT_FALSE(loop.computes_address());
    }
  }
  EXPECT_GT(operations, 0);
}

}  // namespace
}  // namespace korvex::frontend
