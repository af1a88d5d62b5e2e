// The convolution generator over the tile tables the real compile makes of
// the real models beside the checkout: it covers every convolution and
// depthwise convolution of the integer speech models, each generates,
// each instruction verifies and encodes, and a second run from the same
// state gives the same programs.

#include <cstdio>
#include <string>
#include <vector>

#include "codegen/core/model_code_generator.h"
#include "codegen/core/parameter_caching.h"
#include "codegen/core/programs.h"
#include "codegen/core/testing/program_encoding.h"
#include "codegen/layers/convolution/convolution_code.h"
#include "config/default_compiler_options.h"
#include "frontend/compiled_partitions.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/layers/layer_kinds.h"
#include "support/testing/shared_files.h"
#include "tiles/wide_memory/layer_layouts.h"

namespace korvex::frontend {
namespace {

// The layer's code framed as model code generation frames a model's: the
// opening program with the parameter area's address, the layer, the
// closing program, the scalar assembler over all.
std::vector<codegen::Program> Generate(codegen::ModelCodeGenerator& context,
                                       const tiles::ModelCompileState& state,
                                       const Layer& layer) {
  EXPECT_TRUE(codegen::BeginProgram(context).ok());
  EXPECT_TRUE(
      codegen::MakeParameterRegion(context, context.parameter_region()).ok());
  const absl::Status status =
      codegen::GenerateConvolutionCode(context, layer, state.TileInfoOf(layer));
  EXPECT_TRUE(status.ok()) << status;
  codegen::AppendEmptyProgram(context);
  EXPECT_TRUE(codegen::MakeInterruptRegion(context).ok());
  EXPECT_TRUE(codegen::RunScalarAssembler(context).ok());
  std::vector<codegen::Program> programs = context.programs();
  codegen::ReleaseProgramRegisters(context, context.instructions());
  return programs;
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

// Every covered convolution of the model, each generated and encoded; the
// programs' bytes, layer after layer.
std::string GenerateConvolutions(const char* file, int& generated,
                                 int& refused) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  std::string text;
  for (const test_graphs::CompiledPartition& one :
       test_graphs::CompileSharedPartitions(file, config, options)) {
    codegen::ModelCodeGenerator& context = *one.compilation->code_generator();
    tiles::ModelCompileState& state = *one.compilation->compile_state();
    // Model code generation aligns the packed layouts to the caching plan
    // before any layer is generated; the generator sees those.
    tiles::AssignLayerLayouts(
        [&context](const Layer& layer) {
          return codegen::HasCachingEntry(context, layer);
        },
        state);
    for (const Layer* layer : state.layers()) {
      if (layer->kind() != layer_kind::kConvolution &&
          layer->kind() != layer_kind::kDepthwiseConvolution) {
        continue;
      }
      SCOPED_TRACE(std::string(file) + " " + layer->name());
      if (!codegen::CoversConvolution(context, *layer)) {
        ++refused;
        continue;
      }
      ++generated;
      const std::vector<codegen::Program> programs =
          Generate(context, state, *layer);
      const absl::Status encoded =
          codegen::testing::EncodePrograms(config, programs);
      EXPECT_TRUE(encoded.ok()) << encoded;
      text += Text(programs);
    }
  }
  return text;
}

TEST(SharedModelConvolutionsTest, SpeechModelConvolutionsGenerateAndEncode) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  for (const char* file :
       {"kws_dscnn_int8.tflite", "micro_speech_int8.tflite"}) {
    int generated = 0;
    int refused = 0;
    const std::string first = GenerateConvolutions(file, generated, refused);
    const std::string second = GenerateConvolutions(file, generated, refused);
    EXPECT_TRUE(first == second) << file << ": two compiles differ";
    std::printf("%s: %d convolutions generated, %d not covered\n", file,
                generated / 2, refused / 2);
    EXPECT_GT(generated, 0) << file;
    EXPECT_EQ(refused, 0) << file;
  }
}

}  // namespace
}  // namespace korvex::frontend
