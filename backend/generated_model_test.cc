// A model whose code model code generation really produces (its INPUT and
// OUTPUT layers given generators that emit nothing of their own) goes
// through the whole build: its main executable verifies, holds the encoded
// program, and packs into a package that reloads.

#include <memory>
#include <string>
#include <vector>

#include "backend/backend_session.h"
#include "backend/executable_builder.h"
#include "backend/testing/small_models.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/model/layer_generator_table.h"
#include "codegen/model/model_code_generation.h"
#include "config/chip_config_loader.h"
#include "emit/spill_memory_layout.h"
#include "executable/compiled_model_info.pb.h"
#include "executable/executable_writer.h"
#include "executable/package_generated.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/instruction_verifier.h"

namespace korvex::backend {
namespace {

using ::korvex::testing::PassThroughModel;

absl::Status NoCode(codegen::ModelCodeGenerator&, const Layer&,
                    const LayerTileInfo&) {
  return absl::OkStatus();
}

// The built stages, with model code generation over the built table plus
// INPUT and OUTPUT.
ModelCompilationStages GeneratingStages() {
  ModelCompilationStages stages = BuiltModelCompilationStages();
  stages.generate_model_code =
      [](ModelCompilation& compilation,
         const executable::ParameterCachingInfo* info) -> absl::Status {
    codegen::LayerGeneratorTable table = codegen::BuiltLayerGenerators();
    table.Add(layer_kind::kInput, NoCode);
    table.Add(layer_kind::kOutput, NoCode);
    const absl::Status status = codegen::GenerateModelCode(
        *compilation.code_generator(), compilation.model(), info,
        compilation.preemption_count(), table);
    compilation.set_model_code_generated(status.ok());
    return status;
  };
  return stages;
}

const uint8_t* Bytes(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

TEST(GeneratedModelTest, MainExecutablePacksAndReloads) {
  const ChipConfig config = LoadChipConfig(kFirstGenerationChipKind);
  const std::unique_ptr<LayerGraph> model = PassThroughModel("m");
  CompilerOptions options;
  options.set_min_runtime_version(13);
  ExecutableBuilder builder(config, model.get(), options, GeneratingStages());
  ASSERT_TRUE(builder.Build(nullptr).ok());
  ASSERT_TRUE(builder.compilation()->model_code_generated());

  // Every instruction of the program passes the chip's verifier, and the
  // executable holds its chunks.
  const isa::InstructionVerifier verifier(config);
  ASSERT_FALSE(builder.ProgramInstructions().empty());
  for (const isa::InstructionProto& instruction :
       builder.ProgramInstructions()) {
    EXPECT_TRUE(verifier.Verify(instruction).ok());
  }
  const std::string package = PackModelExecutables(builder);
  ASSERT_FALSE(package.empty());
  EXPECT_EQ(package.substr(4, 4), "VTN1");
  flatbuffers::Verifier package_verifier(Bytes(package), package.size());
  ASSERT_TRUE(executable::format::VerifyPackageBuffer(package_verifier));
  const auto& root = *executable::format::GetPackage(package.data());
  EXPECT_EQ(root.min_runtime_version(), 13);
  const auto& list = *flatbuffers::GetRoot<executable::format::ExecutableList>(
      root.serialized_executables()->data());
  ASSERT_EQ(list.executables()->size(), 1u);
  const flatbuffers::String& main = *list.executables()->Get(0);
  EXPECT_EQ(main.str(), builder.executable_bytes());
  ASSERT_TRUE(executable::VerifyExecutable(
      absl::Span<const uint8_t>(Bytes(main.str()), main.size())));
  const auto& executable = *executable::format::GetExecutable(main.data());
  EXPECT_EQ(static_cast<size_t>(executable.instruction_bitstreams()->size()),
            builder.main_chunks().size());
  // Parameters at a 4096 multiple of the package, where the runtime maps it.
  EXPECT_EQ((executable.parameters()->data() - Bytes(package)) % 4096, 0);
  EXPECT_EQ(executable.input_layers()->Get(0)->name()->str(), "in");
  EXPECT_EQ(executable.output_layers()->Get(0)->name()->str(), "out");
  EXPECT_EQ(executable.estimated_cycles(),
            builder.compilation()->tensor_graph_compiler()->tile_info_total());

  EXPECT_EQ(executable.serialized_model()->size(), 0u);
  EXPECT_EQ(
      executable.allocated_memory_bytes(),
      builder.compilation()->narrow_row_bytes() *
          builder.compilation()->tensor_graph_compiler()->narrow_rows_used());
  EXPECT_EQ(
      executable.scratch_size_bytes(),
      builder.compilation()->code_generator()->spill_memory_layout().total());

  // Asked for, the executable carries the compiled-model information.
  CompilerOptions with_info = options;
  with_info.set_embed_compiled_model_info(true);
  ExecutableBuilder described(config, model.get(), with_info,
                              GeneratingStages());
  ASSERT_TRUE(described.Build(nullptr).ok());
  const auto* info_bytes =
      executable::format::GetExecutable(described.executable_bytes().data())
          ->serialized_model();
  CompiledModelInfoProto info;
  ASSERT_TRUE(info.ParseFromArray(info_bytes->data(), info_bytes->size()));
  EXPECT_EQ(info.model().name(), "m");
  EXPECT_EQ(info.num_tile_groups(), 1);

  // Two builds give the same bytes but for the token (zero here, as no
  // caching is asked for).
  ExecutableBuilder again(config, model.get(), options, GeneratingStages());
  ASSERT_TRUE(again.Build(nullptr).ok());
  EXPECT_EQ(again.executable_bytes(), builder.executable_bytes());

  // Packed releasing its executables, a builder gives the same package and
  // keeps none of them.
  EXPECT_EQ(PackModelExecutablesReleasing(again), package);
  EXPECT_TRUE(again.executable_bytes().empty());
}

}  // namespace
}  // namespace korvex::backend
