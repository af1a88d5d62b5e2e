// Relocation over the tile tables the real compile makes of the real
// models beside the checkout: each convolution of the keyword-spotting
// model relocates its output into the boxes its consumers read, with the
// z chunk of its z-out blocks; the receive counters the context mirrors
// agree with a replay of the instructions, and every instruction verifies
// and encodes.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "codegen/core/model_code_generator.h"
#include "codegen/core/testing/program_encoding.h"
#include "codegen/transfers/relocation.h"
#include "codegen/transfers/testing/transfer_fixture.h"
#include "config/default_compiler_options.h"
#include "frontend/compiled_partitions.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/layers/layer_kinds.h"
#include "support/testing/shared_files.h"
#include "tiles/compile_state/compile_state_queries.h"

namespace korvex::frontend {
namespace {

TEST(RelocatedSharedModelsTest, ConvolutionsOfTheKeywordModelRelocate) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  int convolutions = 0;
  int general = 0;
  int halo = 0;
  for (const test_graphs::CompiledPartition& one :
       test_graphs::CompileSharedPartitions("kws_dscnn_int8.tflite", config,
                                            options)) {
    codegen::ModelCodeGenerator& context = *one.compilation->code_generator();
    const tiles::ModelCompileState& state = *one.compilation->compile_state();
    for (const Layer* layer : state.layers()) {
      if (layer->kind() != layer_kind::kConvolution &&
          layer->kind() != layer_kind::kDepthwiseConvolution) {
        continue;
      }
      SCOPED_TRACE(layer->name());
      ++convolutions;
      context.ResetProgramState();
      context.programs().emplace_back();
      const tiles::SyncFlags before = context.sync_flags();
      const absl::Status status = codegen::RelocateConcatenationInput(
          context, *layer, state.TileInfoOf(*layer), {},
          tiles::ZBlockCount(*layer, state));
      ASSERT_TRUE(status.ok()) << status;
      const codegen::Program& program = context.current_program();
      if (!program.empty() && program[0].name() == "::fence") {
        // The path through the movement generator, closed by a fence on
        // every tile and a token.
        ++general;
        ASSERT_GE(program.size(), 2u);
        EXPECT_TRUE(program.back().has_global_sync_token());
      } else {
        ++halo;
        EXPECT_TRUE(codegen::testing::MirrorMatchesReplay(
            context, before, program, {3, 4, 5, 6}));
      }
      const absl::Status encoded =
          codegen::testing::EncodePrograms(config, context.programs());
      EXPECT_TRUE(encoded.ok()) << encoded;
    }
  }
  EXPECT_GT(convolutions, 0);
  std::printf("%d convolutions: %d by halo passes, %d by the movement path\n",
              convolutions, halo, general);
}

// Every layer of every int8 model relocates (or needs nothing) and what it
// emits encodes.
TEST(RelocatedSharedModelsTest, EveryLayerOfTheIntegerModelsRelocates) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  for (const char* file :
       {"add_int8.tflite", "anomaly_fc_int8.tflite", "hello_world_int8.tflite",
        "kws_dscnn_int8.tflite", "micro_speech_int8.tflite"}) {
    for (const test_graphs::CompiledPartition& one :
         test_graphs::CompileSharedPartitions(file, config, options)) {
      codegen::ModelCodeGenerator& context = *one.compilation->code_generator();
      const tiles::ModelCompileState& state = *one.compilation->compile_state();
      for (const Layer* layer : state.layers()) {
        SCOPED_TRACE(std::string(file) + " " + layer->name());
        context.ResetProgramState();
        context.programs().emplace_back();
        const absl::Status status = codegen::RelocateConcatenationInput(
            context, *layer, state.TileInfoOf(*layer), {});
        EXPECT_TRUE(status.ok()) << status;
        const absl::Status encoded =
            codegen::testing::EncodePrograms(config, context.programs());
        EXPECT_TRUE(encoded.ok()) << encoded;
      }
    }
  }
}

}  // namespace
}  // namespace korvex::frontend
