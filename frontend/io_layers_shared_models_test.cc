// The input and output layers of the speech models beside the checkout,
// generated over the tile tables the real compile makes of them: what the
// generators emit verifies and encodes, and a second run over a fresh
// program state gives the same programs.

#include <cstdio>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/core/programs.h"
#include "codegen/core/testing/program_encoding.h"
#include "codegen/layers/input_layer_code.h"
#include "codegen/layers/output_layer_code.h"
#include "config/default_compiler_options.h"
#include "frontend/compiled_partitions.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/layers/layer_kinds.h"
#include "support/testing/shared_files.h"

namespace korvex::frontend {
namespace {

using GeneratorCall = absl::Status (*)(codegen::ModelCodeGenerator&,
                                       const Layer&, const LayerTileInfo&);

// Runs the generator on a fresh program state; the programs it left.
std::vector<codegen::Program> Generate(codegen::ModelCodeGenerator& context,
                                       const LayerGraph& model,
                                       const tiles::ModelCompileState& state,
                                       const Layer& layer,
                                       GeneratorCall generate) {
  EXPECT_TRUE(codegen::BeginProgram(context).ok());
  EXPECT_TRUE(codegen::SetUpModelIoAddresses(context, model).ok());
  const absl::Status status = generate(context, layer, state.TileInfoOf(layer));
  EXPECT_TRUE(status.ok()) << status;
  return context.programs();
}

absl::Status TileRoadOutput(codegen::ModelCodeGenerator& context,
                            const Layer& layer, const LayerTileInfo& tiles) {
  return codegen::GenerateOutputCode(
      context, layer, tiles,
      [](codegen::ModelCodeGenerator&, const Layer&, const LayerTileInfo&) {
        return absl::UnimplementedError("scalar road");
      });
}

std::string Text(const std::vector<codegen::Program>& programs) {
  std::string text;
  for (const codegen::Program& program : programs) {
    for (const isa::InstructionProto& instruction : program) {
      text += instruction.SerializeAsString();
    }
    text += "|";
  }
  return text;
}

// Every covered input layer of the model, generated and encoded; the
// programs' bytes, layer after layer.
std::string GenerateInputs(const char* file, int& generated) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  std::string text;
  for (const test_graphs::CompiledPartition& one :
       test_graphs::CompileSharedPartitions(file, config, options)) {
    codegen::ModelCodeGenerator& context = *one.compilation->code_generator();
    const tiles::ModelCompileState& state = *one.compilation->compile_state();
    for (const Layer* layer : state.layers()) {
      if (layer->kind() != layer_kind::kInput) continue;
      if (!codegen::InputCodeCovers(context, *layer)) continue;
      SCOPED_TRACE(std::string(file) + " " + layer->name());
      ++generated;
      const std::vector<codegen::Program> programs = Generate(
          context, *one.graph, state, *layer, codegen::GenerateInputCode);
      const absl::Status encoded =
          codegen::testing::EncodePrograms(config, programs);
      EXPECT_TRUE(encoded.ok()) << encoded;
      text += Text(programs);
    }
  }
  return text;
}

TEST(IoLayersSharedModelsTest, InputsTheGeneratorCoversEncodeAndRepeat) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  int generated = 0;
  for (const char* file :
       {"kws_dscnn_int8.tflite", "micro_speech_int8.tflite"}) {
    const std::string first = GenerateInputs(file, generated);
    const std::string second = GenerateInputs(file, generated);
    EXPECT_TRUE(first == second) << file << ": two compiles differ";
  }
  // kws_dscnn's image input and micro_speech's single pixel, twice each.
  EXPECT_EQ(generated, 4);
}

// With the flexible partitioner the model outputs leave through the tile
// road: per-tile transfer graphs ending in host DMAs.
TEST(IoLayersSharedModelsTest, TileRoadOutputsEncode) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const ChipConfig config = isa::testing::FirstGenerationChip();
  CompilerOptions options = DefaultCompilerOptionsForChip(config);
  options.set_use_flexible_partitioner(true);
  int generated = 0;
  for (const char* file : {"add_int8.tflite", "hello_world_int8.tflite",
                           "anomaly_fc_int8.tflite"}) {
    for (const test_graphs::CompiledPartition& one :
         test_graphs::CompileSharedPartitions(file, config, options)) {
      codegen::ModelCodeGenerator& context = *one.compilation->code_generator();
      const tiles::ModelCompileState& state = *one.compilation->compile_state();
      for (const Layer* layer : state.layers()) {
        if (layer->kind() != layer_kind::kOutput) continue;
        if (!codegen::OutputCodeCovers(context, *layer)) continue;
        SCOPED_TRACE(std::string(file) + " " + layer->name());
        ++generated;
        const std::vector<codegen::Program> programs =
            Generate(context, *one.graph, state, *layer, TileRoadOutput);
        const absl::Status encoded =
            codegen::testing::EncodePrograms(config, programs);
        EXPECT_TRUE(encoded.ok()) << encoded;
        // One move from the ring to the host side per tile holding a piece.
        int dmas = 0;
        for (const codegen::Program& program : programs) {
          for (const isa::InstructionProto& instruction : program) {
            if (absl::EndsWith(instruction.name(), "::MT7toMT2")) ++dmas;
          }
        }
        EXPECT_GE(dmas, 1);

        // The first generation cannot strip Z padding on the way out.
        LayerTileInfo padded = state.TileInfoOf(*layer);
        padded.rows[0][0].narrow_buffers.emplace(
            NarrowMemoryBufferKind::kOutputDoubleBuffer,
            padded.rows[0][0].output_buffer);
        const absl::Status refused =
            codegen::EmitTileOutputCode(context, *layer, padded);
        EXPECT_EQ(refused.code(), absl::StatusCode::kUnimplemented);
        EXPECT_EQ(refused.message(),
                  "Removing Z padding in Veltran 1.0 is not supported.");
      }
    }
  }
  std::printf("%d outputs by the tile road\n", generated);
  EXPECT_GT(generated, 0);
}

}  // namespace
}  // namespace korvex::frontend
