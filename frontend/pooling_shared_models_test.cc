// The pooling layers of the shared integer models in the real compile, on
// the embedded chip's wide-memory road: what is emitted verifies and
// encodes, releases every wait it carries, and two compiles give the same
// instructions.

#include <string>
#include <vector>

#include "backend/model_compilation.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/core/programs.h"
#include "codegen/core/testing/program_encoding.h"
#include "codegen/layers/pooling_code.h"
#include "config/default_compiler_options.h"
#include "frontend/compiled_partitions.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/layers/layer_kinds.h"
#include "program/wait_checker.h"
#include "support/testing/shared_files.h"

namespace korvex::frontend {
namespace {

// Per pooling layer of the model, its program serialised; each layer is
// generated in a fresh program over the real compile state.
std::vector<std::string> GeneratePooling(const std::string& file) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  CompilerOptions options = DefaultCompilerOptionsForChip(config);
  options.set_prepare_regions_only(true);
  std::vector<std::string> programs;
  for (test_graphs::CompiledPartition& one :
       test_graphs::CompileSharedPartitions(file, config, options)) {
    EXPECT_TRUE(one.compilation->PrepareRegions().ok()) << file;
    codegen::ModelCodeGenerator& context = *one.compilation->code_generator();
    for (const Layer* layer : context.compile_target().layers()) {
      if (layer->kind() != layer_kind::kPooling) continue;
      SCOPED_TRACE(file + " " + layer->name());
      EXPECT_TRUE(codegen::CoversPooling(context, *layer));
      codegen::AppendEmptyProgram(context);
      const tiles::SyncFlags before = context.sync_flags();
      const absl::Status status = codegen::GeneratePoolingCode(
          context, *layer, context.compile_target().TileInfoOf(*layer));
      EXPECT_TRUE(status.ok()) << status;
      const codegen::Program& program = context.current_program();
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

TEST(PoolingSharedModelsTest, LayersGenerateEncodeAndRepeat) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const std::vector<std::string> first =
      GeneratePooling("kws_dscnn_int8.tflite");
  EXPECT_EQ(first.size(), 1u);
  EXPECT_EQ(GeneratePooling("kws_dscnn_int8.tflite"), first);
}

}  // namespace
}  // namespace korvex::frontend
