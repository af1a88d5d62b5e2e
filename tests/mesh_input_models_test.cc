// Models compiled whole for a copy of the embedded chip with direct host
// transfers (interconnect option 70), whose inputs reach the tiles through
// the movement generator's host-to-narrow road and whose outputs leave
// through the ring to the scalar core: the whole model's code is generated,
// its package checks as a runtime would load it, and no wait of its main
// program is left open.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "backend/executable_builder.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/model/layer_generator_table.h"
#include "codegen/model/model_code_generation.h"
#include "driver/compile_request.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "program/wait_checker.h"
#include "tests/main_program_waits.h"
#include "tests/transformed_partition.h"
#include "tests/verified_build.h"
#include "tflite/testing/quantized_net.h"

namespace korvex {
namespace {

using Net = tflite::testing::QuantizedNet;

// With the narrow-to-narrow DMA copies (tile option 116) and the per-tile
// flags 19 and 20 the mesh movements pace staged copies by. The copies run
// on pipeline 10, the one those flags count for: an eleventh pipeline, so
// that a full fence drains it.
ChipConfig MeshChip() {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_interconnect()->set_mesh_enabled(true);
  chip.mutable_tile_config()->set_narrow_to_narrow_variant(true);
  chip.mutable_tile_config()->set_sync_wait_units(11);
  chip.mutable_sync_flags()->set_sync_flags_per_tile(21);
  return chip;
}

// The built stages, whose model code generation answers a refusal with it
// where the back end keeps the model on the CPU.
backend::ModelCompilationStages StagesReportingRefusals() {
  backend::ModelCompilationStages stages =
      backend::BuiltModelCompilationStages();
  stages.generate_model_code =
      [](backend::ModelCompilation& compilation,
         const executable::ParameterCachingInfo* info) -> absl::Status {
    const absl::Status status = codegen::GenerateModelCode(
        *compilation.code_generator(), compilation.model(), info,
        compilation.preemption_count(), codegen::BuiltLayerGenerators());
    compilation.set_model_code_generated(status.ok());
    return status;
  };
  return stages;
}

TEST(MeshInputModelsTest, InputsReachTheTilesDirectly) {
  const ChipConfig chip = MeshChip();
  CompilerOptions options = driver::CommandLineCompilerOptions(13, false);
  // Caching in narrow memory needs parameter rows as wide as the
  // interconnect's, which this chip's are not (mesh_cached_models_test.cc
  // caches on one whose are).
  options.mutable_parameter_caching()->set_enabled(false);
  for (const std::vector<int32_t>& shape : std::vector<std::vector<int32_t>>{
           {1, 1, 1, 64}, {1, 1, 8, 256}, {1, 4, 4, 16}, {1, 8, 8, 32}}) {
    Net net;
    const int in = net.Input(shape);
    net.Output(net.Add(in, in, Net::Activation::NONE, "sum"));
    SCOPED_TRACE(shape[1]);
    const testing::TransformedPartition partition =
        testing::TransformOnePartition(net.Build(), chip, options);
    ASSERT_NE(partition.graph, nullptr);
    backend::ExecutableBuilder builder(chip, partition.graph.get(), options);
    ASSERT_TRUE(builder.Build(nullptr).ok());
    ASSERT_TRUE(builder.compilation()->model_code_generated());
    testing::ExpectBuildVerifies(builder, chip);
    // The output's tiles push their pieces to the scalar core.
    EXPECT_TRUE(std::any_of(builder.ProgramInstructions().begin(),
                            builder.ProgramInstructions().end(),
                            [](const isa::InstructionProto& instruction) {
                              return instruction.name() == "::NarrowToRing";
                            }));
    for (const program::UnsatisfiedWait& wait : testing::MainProgramOpenWaits(
             *builder.compilation()->code_generator())) {
      ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
    }
    for (const program::RingMismatch& mismatch :
         testing::MainProgramRingMismatches(
             *builder.compilation()->code_generator())) {
      ADD_FAILURE() << program::RingMismatchToString(mismatch);
    }
    testing::ExpectMainProgramOrdered(*builder.compilation()->code_generator());
  }
}

// Without narrow-to-narrow DMA (tile option 116) the staged road's copies
// cannot write the padding value: an input whose pieces need that road is
// refused at admission instead of failing the compile.
TEST(MeshInputModelsTest, InputsTheRoadsCannotTakeStayOnTheCpu) {
  ChipConfig chip = MeshChip();
  chip.mutable_tile_config()->set_narrow_to_narrow_variant(false);
  CompilerOptions options = driver::CommandLineCompilerOptions(13, false);
  options.mutable_parameter_caching()->set_enabled(false);
  Net net;
  const int in = net.Input({1, 1, 1, 64});
  net.Output(net.Add(in, in, Net::Activation::NONE, "sum"));
  const testing::TransformedPartition partition =
      testing::TransformOnePartition(net.Build(), chip, options);
  ASSERT_NE(partition.graph, nullptr);
  backend::ExecutableBuilder builder(chip, partition.graph.get(), options,
                                     StagesReportingRefusals());
  // Refused before anything is generated, as the back end keeps such
  // models on the CPU.
  const absl::Status refused = builder.Build(nullptr).status();
  EXPECT_TRUE(codegen::IsUnsupportedLayerRefusal(refused)) << refused;
  EXPECT_EQ(refused.message(), "Unsupported layer INPUT: input.");
}

// A chip declaring fewer virtual channels than its grid's standard layout
// needs: on the mesh the compile is refused with that reason (not ended),
// and off the mesh, where nothing uses the channels, the model compiles.
TEST(MeshInputModelsTest, AChipShortOfChannelsIsRefusedOnlyOnTheMesh) {
  CompilerOptions options = driver::CommandLineCompilerOptions(13, false);
  options.mutable_parameter_caching()->set_enabled(false);
  Net net;
  const int in = net.Input({1, 4, 4, 16});
  net.Output(net.Add(in, in, Net::Activation::NONE, "sum"));
  const std::string model = net.Build();
  for (const bool mesh : {true, false}) {
    SCOPED_TRACE(mesh);
    ChipConfig chip = mesh ? MeshChip() : isa::testing::FirstGenerationChip();
    chip.mutable_interconnect()->set_num_virtual_channels(5);
    const testing::TransformedPartition partition =
        testing::TransformOnePartition(model, chip, options);
    ASSERT_NE(partition.graph, nullptr);
    backend::ExecutableBuilder builder(chip, partition.graph.get(), options);
    const absl::Status status = builder.Build(nullptr).status();
    if (mesh) {
      EXPECT_EQ(status.code(), absl::StatusCode::kFailedPrecondition) << status;
      EXPECT_TRUE(
          absl::StrContains(status.message(),
                            "The chip has 5 virtual channels; the standard "
                            "channel layout of its 4 x 4 tile grid needs 6."))
          << status;
    } else {
      EXPECT_TRUE(status.ok()) << status;
    }
  }
}

}  // namespace
}  // namespace korvex
