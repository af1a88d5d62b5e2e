// Hand-built int8 models that join two inputs along y, x or z, through the
// real compile: the concatenation goes through the per-layer dispatch after
// the model's regions are prepared; x and y joins carry their pieces over
// the mesh between the tile rows and columns. What is emitted verifies and
// encodes, every wait is released by what comes before it, and two
// compiles give the same instructions.

#include <cstdint>
#include <string>
#include <vector>

#include "codegen/core/model_code_generator.h"
#include "codegen/core/testing/program_encoding.h"
#include "codegen/model/layer_dispatch.h"
#include "codegen/model/layer_generator_table.h"
#include "codegen/model/model_code_generation.h"
#include "config/default_compiler_options.h"
#include "frontend/compiled_partitions.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/build/layer_loops.h"
#include "model/layers/layer_kinds.h"
#include "program/testing/ordering_expectations.h"
#include "program/wait_checker.h"
#include "tflite/model_builder.h"
#include "tflite/schema_generated.h"

namespace korvex::frontend {
namespace {

using tflite::ModelBuilder;
using tflite::Quantization;
using tflite::schema::BuiltinOperator;
using tflite::schema::TensorType;

// Two inputs of `shape` joined along TensorFlow Lite's `axis`, the join
// read through a 3 x 3 maximum window when `pooled` (its halo rows and
// columns then come from the neighbouring tiles).
std::string JoinedModel(int axis, const std::vector<int32_t>& shape,
                        bool pooled = false) {
  ModelBuilder b;
  const Quantization q = Quantization::PerTensor(0.05f, -3);
  const int a = b.AddInput(TensorType::INT8, shape, "a", q);
  const int c = b.AddInput(TensorType::INT8, shape, "c", q);
  std::vector<int32_t> joined_shape = shape;
  joined_shape[axis] *= 2;
  const int joined = b.AddTensor(TensorType::INT8, joined_shape, "joined", q);
  tflite::schema::BuiltinOptionsUnion options;
  tflite::schema::ConcatenationOptionsT concatenation;
  concatenation.axis = axis;
  options.Set(std::move(concatenation));
  b.AddOperator(BuiltinOperator::CONCATENATION, {a, c}, {joined},
                std::move(options), 2);
  if (!pooled) {
    b.AddOutput(joined);
    return b.Build();
  }
  const int window = b.AddTensor(TensorType::INT8, joined_shape, "window", q);
  b.AddPool2D(BuiltinOperator::MAX_POOL_2D, joined, window, 3, 1,
              tflite::schema::Padding::SAME);
  b.AddOutput(window);
  return b.Build();
}

struct Generated {
  std::string programs;  // serialised
  int32_t mesh_sends = 0;
};

// The model's concatenations through the dispatch.
std::vector<Generated> GenerateConcatenations(const std::string& model) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  CompilerOptions options = DefaultCompilerOptionsForChip(config);
  options.set_prepare_regions_only(true);
  const codegen::LayerGeneratorTable& table = codegen::BuiltLayerGenerators();
  std::vector<Generated> generated;
  for (test_graphs::CompiledPartition& one :
       test_graphs::CompilePartitions(model, config, options)) {
    EXPECT_TRUE(one.compilation->PrepareRegions().ok());
    codegen::ModelCodeGenerator& context = *one.compilation->code_generator();
    const tiles::ModelCompileState& state = context.compile_target();
    const LayerLoops loops(state.layers());
    for (const Layer* layer : state.layers()) {
      if (layer->kind() != layer_kind::kConcatenation) continue;
      EXPECT_TRUE(codegen::HasLayerGenerator(table, context, *layer))
          << layer->name();
      const size_t first = context.programs().size();
      const tiles::SyncFlags before = context.sync_flags();
      const absl::Status status = codegen::GenerateLayerCode(
          context, *layer, state.TileInfoOf(*layer), loops, {}, table);
      EXPECT_TRUE(status.ok()) << status;
      const std::vector<codegen::Program> own(
          context.programs().begin() + first, context.programs().end());
      for (const program::UnsatisfiedWait& wait :
           program::FindUnsatisfiedWaits(own, context.id_manager(), before)) {
        ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
      }
      program::testing::ExpectAccessesOrdered(own, context.config(), &before);
      Generated result;
      for (const codegen::Program& program : own) {
        for (const isa::InstructionProto& instruction : program) {
          result.programs += instruction.SerializeAsString();
          if (instruction.has_dma() && instruction.dma().has_mesh() &&
              instruction.dma().has_read()) {
            ++result.mesh_sends;
          }
        }
      }
      generated.push_back(result);
    }
    const absl::Status encoded =
        codegen::testing::EncodePrograms(config, context.programs());
    EXPECT_TRUE(encoded.ok()) << encoded;
  }
  return generated;
}

TEST(GeneratedConcatenationModelsTest, JoinsAlongEveryAxisEncodeAndRepeat) {
  struct Case {
    const char* name;
    int axis;
    std::vector<int32_t> shape;
  };
  const Case cases[] = {
      {"y", 1, {1, 4, 8, 16}},         {"x", 2, {1, 4, 8, 16}},
      {"z", 3, {1, 4, 8, 16}},         {"y, rows of 7", 1, {1, 7, 12, 8}},
      {"x, wide", 2, {1, 16, 16, 32}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string model = JoinedModel(c.axis, c.shape);
    const std::vector<Generated> first = GenerateConcatenations(model);
    ASSERT_EQ(first.size(), 1u);
    // The x and y halves come from other tile rows and columns over the
    // mesh.
    if (c.axis != 3) EXPECT_GT(first[0].mesh_sends, 0);
    const std::vector<Generated> again = GenerateConcatenations(model);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].programs, first[0].programs);
  }
}

// The whole model through model code generation with the built table: its
// two image inputs (channels of whole narrow words, read through the
// activation slicing and its one-hot table), the join and the output. The
// one finished program encodes, every wait is released and two compiles
// agree.
codegen::Program GenerateWholeModel(const std::string& model) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  std::vector<test_graphs::CompiledPartition> partitions =
      test_graphs::CompilePartitions(model, config, options);
  EXPECT_EQ(partitions.size(), 1u);
  if (partitions.size() != 1) return {};
  codegen::ModelCodeGenerator& context =
      *partitions[0].compilation->code_generator();
  const codegen::LayerGeneratorTable& table = codegen::BuiltLayerGenerators();
  const Layer* missing = codegen::FirstUnsupportedLayer(table, context);
  EXPECT_EQ(missing, nullptr) << missing->ToString();
  if (missing != nullptr) return {};
  int32_t preemptions = 0;
  const absl::Status status = codegen::GenerateModelCode(
      context, *partitions[0].graph, nullptr, preemptions, table);
  EXPECT_TRUE(status.ok()) << status;
  const codegen::Program& program = context.instructions();
  EXPECT_FALSE(program.empty());
  const absl::Status encoded =
      codegen::testing::EncodeFinishedProgram(config, program);
  EXPECT_TRUE(encoded.ok()) << encoded;
  const tiles::SyncFlags start(&context.config(),
                               &context.config().interconnect(),
                               &context.parallelism(), &context.id_manager());
  for (const program::UnsatisfiedWait& wait :
       program::FindUnsatisfiedWaits({program}, context.id_manager(), start)) {
    ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
  }
  program::testing::ExpectAccessesOrdered({program}, context.config(), &start);
  return program;
}

TEST(GeneratedConcatenationModelsTest, TwoImageInputsCompileWhole) {
  struct Case {
    const char* name;
    int axis;
    std::vector<int32_t> shape;
    bool pooled = false;
  };
  const Case cases[] = {
      {"y", 1, {1, 4, 8, 16}},
      {"z", 3, {1, 4, 8, 16}},
      {"y, rows of 7", 1, {1, 7, 12, 8}},
      {"x, wide", 2, {1, 16, 16, 32}},
      // Both inputs lie in the join's buffer and take their halos there
      // before the join relays its own.
      {"z, read through a window", 3, {1, 8, 8, 16}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string model = JoinedModel(c.axis, c.shape, c.pooled);
    const codegen::Program first = GenerateWholeModel(model);
    const codegen::Program second = GenerateWholeModel(model);
    ASSERT_EQ(first.size(), second.size());
    for (size_t i = 0; i < first.size(); ++i) {
      ASSERT_EQ(first[i].SerializeAsString(), second[i].SerializeAsString())
          << "instruction " << i;
    }
  }
}

}  // namespace
}  // namespace korvex::frontend
