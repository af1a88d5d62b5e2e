// The pooling, rescaling and reduction layers of the shared integer models
// in the real compile, on the embedded chip (pooling in wide memory,
// rescaling one operation per tile, reductions one movement and one
// operation per work item): what is emitted releases every wait it
// carries, verifies and encodes, and two compiles give the same
// instructions.

#include <string>
#include <vector>

#include "backend/model_compilation.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/core/programs.h"
#include "codegen/core/testing/program_encoding.h"
#include "codegen/layers/pooling/pooling_code.h"
#include "codegen/model/layer_generator_table.h"
#include "config/default_compiler_options.h"
#include "frontend/compiled_partitions.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/layers/layer_kinds.h"
#include "program/testing/ordering_expectations.h"
#include "program/wait_checker.h"
#include "support/testing/shared_files.h"

namespace korvex::frontend {
namespace {

// Per layer of `kind` in the model, its program serialised; each layer is
// admitted and generated in a fresh program over the real compile state.
std::vector<std::string> GenerateLayers(
    const std::string& file, LayerType kind,
    const codegen::LayerGeneratorEntry& entry) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  CompilerOptions options = DefaultCompilerOptionsForChip(config);
  options.set_prepare_regions_only(true);
  std::vector<std::string> programs;
  for (test_graphs::CompiledPartition& one :
       test_graphs::CompileSharedPartitions(file, config, options)) {
    EXPECT_TRUE(one.compilation->PrepareRegions().ok()) << file;
    codegen::ModelCodeGenerator& context = *one.compilation->code_generator();
    for (const Layer* layer : context.compile_target().layers()) {
      if (layer->kind() != kind) continue;
      SCOPED_TRACE(file + " " + layer->name());
      EXPECT_TRUE(entry.admits(context, *layer));
      codegen::AppendEmptyProgram(context);
      const tiles::SyncFlags before = context.sync_flags();
      const absl::Status status = entry.generate(
          context, *layer, context.compile_target().TileInfoOf(*layer));
      EXPECT_TRUE(status.ok()) << status;
      const codegen::Program& program = context.current_program();
      for (const program::UnsatisfiedWait& wait : program::FindUnsatisfiedWaits(
               {program}, context.id_manager(), before)) {
        ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
      }
      program::testing::ExpectAccessesOrdered({program}, context.config(),
                                              &before);
      std::string bytes;
      for (const isa::InstructionProto& instruction : program) {
        bytes += instruction.SerializeAsString();
      }
      programs.push_back(bytes);
    }
    const absl::Status encoded =
        codegen::testing::EncodePrograms(config, context.programs());
    EXPECT_TRUE(encoded.ok()) << file << ": " << encoded;
  }
  return programs;
}

TEST(PoolingRescalingSharedModelsTest, LayersGenerateEncodeAndRepeat) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  // Each kind through the table of generated kinds.
  const codegen::LayerGeneratorEntry* pooling =
      codegen::BuiltLayerGenerators().Find(layer_kind::kPooling);
  ASSERT_NE(pooling, nullptr);
  const codegen::LayerGeneratorEntry* reduction =
      codegen::BuiltLayerGenerators().Find(layer_kind::kReduction);
  ASSERT_NE(reduction, nullptr);
  const codegen::LayerGeneratorEntry* rescaling =
      codegen::BuiltLayerGenerators().Find(layer_kind::kRescaling);
  ASSERT_NE(rescaling, nullptr);
  struct Case {
    const char* file;
    LayerType kind;
    const codegen::LayerGeneratorEntry* entry;
    size_t layers;
  };
  for (const Case& c : std::vector<Case>{
           // The average pooling before the classifier.
           {"kws_dscnn_int8.tflite", layer_kind::kPooling, pooling, 1},
           // The softmax's exponent scaling, without parameter operands.
           {"kws_dscnn_int8.tflite", layer_kind::kRescaling, rescaling, 1},
           {"micro_speech_int8.tflite", layer_kind::kRescaling, rescaling, 1},
           // The softmax's maximum and sum.
           {"kws_dscnn_int8.tflite", layer_kind::kReduction, reduction, 2},
           {"micro_speech_int8.tflite", layer_kind::kReduction, reduction, 2},
       }) {
    SCOPED_TRACE(c.file);
    const std::vector<std::string> first =
        GenerateLayers(c.file, c.kind, *c.entry);
    EXPECT_EQ(first.size(), c.layers);
    EXPECT_EQ(GenerateLayers(c.file, c.kind, *c.entry), first);
  }
}

}  // namespace
}  // namespace korvex::frontend
