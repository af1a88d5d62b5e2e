// A small integer model whose bilinear resize reaches model code
// generation over the real compile state: every layer has its generator,
// the code verifies and encodes, no wait is left without its advance, and
// a second compile gives the same instructions.

#include <string>
#include <vector>

#include "codegen/core/model_code_generator.h"
#include "codegen/core/testing/program_encoding.h"
#include "codegen/model/layer_generator_table.h"
#include "codegen/model/model_code_generation.h"
#include "config/default_compiler_options.h"
#include "frontend/compiled_partitions.h"
#include "frontend/test_graphs.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/layers/layer_kinds.h"
#include "program/testing/ordering_expectations.h"
#include "program/wait_checker.h"

namespace korvex::frontend {
namespace {

using test_graphs::Graph;
using test_graphs::Options;
using Op = test_graphs::BuiltinOperator;
namespace schema = tflite::schema;

// [1, 4, 4, 1] resized to [1, 8, 8, 1], then a RELU.
std::string ResizeModel() {
  Graph g;
  const int x = g.In({1, 4, 4, 1});
  // The target height and width travel as a two-element int32 constant, the resize's second
  // operand. They have to agree with the shape declared for "resized" below: 4 x 4 grows to 8 x 8,
  // a factor of 2 on each axis.
  const int size = g.I32({2}, {8, 8}, "size");
  const int y = g.Act({1, 8, 8, 1}, "resized");
  g.Op(Op::RESIZE_BILINEAR, {x, size}, {y},
       Options(schema::ResizeBilinearOptionsT{}));
  const int z = g.Act({1, 8, 8, 1}, "out");
  g.Op(Op::RELU, {y}, {z});
  // Only the RELU's result is named as a graph output, so the resized tensor stays inside the
  // graph and feeds another layer.
  return g.Build({z});
}

// The code of each partition, serialised.
std::vector<std::string> GenerateCode(const std::string& model) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  std::vector<std::string> bytes;
  int32_t preemption_count = 0;
  // Both counts run over all partitions and are checked once after the loop, so it does not matter
  // which partition holds the resize.
  int32_t interpolations = 0;
  int32_t exchanges = 0;
  for (const test_graphs::CompiledPartition& one :
       test_graphs::CompilePartitions(model, config, options)) {
    codegen::ModelCodeGenerator& context = *one.compilation->code_generator();
    const codegen::LayerGeneratorTable& table = codegen::BuiltLayerGenerators();
    for (const Layer* layer : context.compile_target().layers()) {
      // A missing generator is recorded and the walk goes on. The ASSERT forms return without a
      // value, so they cannot be used in a function that returns one.
      EXPECT_TRUE(codegen::HasLayerGenerator(table, context, *layer))
          << layer->name() << " " << LayerTypeToString(layer->kind());
      interpolations += layer->kind() == layer_kind::kImageInterpolation;
    }
    // Copied before generation, which moves the context's counters on. Both checkers below replay
    // the code from this starting state.
    const tiles::SyncFlags start = context.sync_flags();
    const absl::Status status = codegen::GenerateModelCode(
        context, *one.graph, nullptr, preemption_count, table);
    EXPECT_TRUE(status.ok()) << status;
    const codegen::Program& code = context.instructions();
    EXPECT_TRUE(codegen::testing::EncodeFinishedProgram(config, code).ok());
    for (const program::UnsatisfiedWait& wait :
         program::FindUnsatisfiedWaits({code}, context.id_manager(), start)) {
      ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
    }
    program::testing::ExpectAccessesOrdered({code}, config, &start);
    // One string per partition; the reference holds because the vector does not grow again until
    // the next partition.
    std::string& serialised = bytes.emplace_back();
    for (const isa::InstructionProto& instruction : code) {
      serialised += instruction.SerializeAsString();
      // The neighbour exchanges are operations of type 5.
      exchanges += instruction.has_tensor_operation() &&
                   instruction.tensor_operation().operation().type() == 5;
    }
  }
  // A resize left out of the partitions, or turned into another layer kind, would give 0 here.
  EXPECT_EQ(interpolations, 1);
  EXPECT_GT(exchanges, 0);
  return bytes;
}

TEST(ResizeModelCodeTest, BilinearResizeGeneratesEncodesAndRepeats) {
  const std::string model = ResizeModel();
  const std::vector<std::string> first = GenerateCode(model);
  // Two empty results would compare equal below.
  EXPECT_FALSE(first.empty());
  // The second call compiles again from the model bytes, so the comparison covers the number of
  // partitions, their order and each one's instruction bytes.
  EXPECT_EQ(GenerateCode(model), first);
}

}  // namespace
}  // namespace korvex::frontend
