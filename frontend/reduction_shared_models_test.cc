// The REDUCTION layers of the shared integer models (the sums of their
// softmax) in the real compile, on the embedded chip: admitted, generated
// with every wait released, encoded, and the same instructions twice.

#include <string>
#include <vector>

#include "backend/model_compilation.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/core/programs.h"
#include "codegen/core/testing/program_encoding.h"
#include "codegen/layers/reduction_code.h"
#include "config/default_compiler_options.h"
#include "frontend/compiled_partitions.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/layers/layer_kinds.h"
#include "program/wait_checker.h"
#include "support/testing/shared_files.h"

namespace korvex::frontend {
namespace {

// Per REDUCTION layer of the model, its program serialised; each layer is
// generated in a fresh program over the real compile state.
std::vector<std::string> GenerateReductions(const std::string& file) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  CompilerOptions options = DefaultCompilerOptionsForChip(config);
  options.set_prepare_regions_only(true);
  std::vector<std::string> programs;
  for (test_graphs::CompiledPartition& one :
       test_graphs::CompileSharedPartitions(file, config, options)) {
    EXPECT_TRUE(one.compilation->PrepareRegions().ok()) << file;
    codegen::ModelCodeGenerator& context = *one.compilation->code_generator();
    for (const Layer* layer : context.compile_target().layers()) {
      if (layer->kind() != layer_kind::kReduction) continue;
      SCOPED_TRACE(file + " " + layer->name());
      EXPECT_TRUE(codegen::CoversReduction(context, *layer));
      codegen::AppendEmptyProgram(context);
      const tiles::SyncFlags before = context.sync_flags();
      const absl::Status status = codegen::GenerateReductionCode(
          context, *layer, context.compile_target().TileInfoOf(*layer));
      EXPECT_TRUE(status.ok()) << status;
      const codegen::Program& program = context.current_program();
      // Each work item's input moves into wide memory, then one operation
      // of the layer's kind (the maximum 2, the sum 3) reduces it.
      const absl::StatusOr<int32_t> kind =
          codegen::ReductionOperationKind(*layer);
      EXPECT_TRUE(kind.ok());
      int moves = 0;
      int sums = 0;
      for (const isa::InstructionProto& instruction : program) {
        if (instruction.has_dma()) ++moves;
        if (instruction.has_tensor_operation()) {
          EXPECT_EQ(instruction.tensor_operation().operation().type(),
                    kind.value_or(-1));
          ++sums;
        }
      }
      EXPECT_GE(sums, 1);
      EXPECT_EQ(moves, sums);
      for (const program::UnsatisfiedWait& wait : program::FindUnsatisfiedWaits(
               {program}, context.id_manager(), before)) {
        ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
      }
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

TEST(ReductionSharedModelsTest, ReductionsGenerateEncodeAndRepeat) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  for (const char* file :
       {"micro_speech_int8.tflite", "kws_dscnn_int8.tflite"}) {
    SCOPED_TRACE(file);
    // The softmax's maximum and its sum.
    const std::vector<std::string> first = GenerateReductions(file);
    EXPECT_EQ(first.size(), 2u);
    EXPECT_EQ(GenerateReductions(file), first);
  }
}

}  // namespace
}  // namespace korvex::frontend
