// Tensor-graph program assembly in the real compile, over the layer graphs
// the front end makes of the speech models beside the checkout: the
// softmax's movement graphs, appended by the code-generation context to the
// model's first program after its regions are prepared, verify and encode.

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend/model_compilation.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/core/tensor_operation_program.h"
#include "codegen/core/testing/program_encoding.h"
#include "config/default_compiler_options.h"
#include "frontend/test_graphs.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/layers/layer_kinds.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"
#include "tiles/tensor_graph/object_queries.h"
#include "transform/model_transformer.h"

namespace korvex::frontend {
namespace {

// Runs `check` on the compilation of every partition of the stem, each in a
// fresh thread so that its graphs are numbered from 0.
template <typename Check>
void ForEachCompiledPartition(const std::string& stem, const ChipConfig& config,
                              const CompilerOptions& options, Check check) {
  const std::string bytes =
      ReadWholeFile(testing::SharedDir() + "/models/" + stem + ".tflite")
          .value();
  test_graphs::Translation translation = test_graphs::TranslateAll(
      bytes, test_graphs::CommandLineSettings(), /*converter_pipeline=*/true);
  for (const auto& partition : translation.graphs) {
    const std::unique_ptr<LayerGraph> graph =
        ModelTransformer(&config, options)
            .Transform(*partition, partition->model().name())
            .value();
    std::thread([&] {
      std::unique_ptr<backend::ModelCompilation> compilation =
          backend::ModelCompilation::Create(config, options, graph.get())
              .value();
      check(*compilation);
    }).join();
  }
}

TEST(TensorGraphProgramsSharedModelsTest, SoftmaxMovementGraphsEncode) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const ChipConfig config = isa::testing::FirstGenerationChip();
  CompilerOptions options = DefaultCompilerOptionsForChip(config);
  options.set_prepare_regions_only(true);
  const program::TileBaseGrid no_bases;
  for (const char* stem : {"micro_speech_int8", "kws_dscnn_int8"}) {
    int32_t graphs = 0;
    ForEachCompiledPartition(
        stem, config, options, [&](backend::ModelCompilation& compilation) {
          ASSERT_TRUE(compilation.PrepareRegions().ok()) << stem;
          codegen::ModelCodeGenerator& context = *compilation.code_generator();
          const size_t prepared = context.current_program().size();
          const tiles::ModelCompileState& state = context.compile_target();
          for (const Layer* layer : state.layers()) {
            // The softmax's movement of its exponentials to the sum is
            // the speech models' one tensor-movement layer.
            if (layer->kind() != layer_kind::kTensorMovement) continue;
            for (const auto& graph : state.Record(*layer).graphs) {
              ASSERT_FALSE(tiles::HasComputeNode(*graph));
              const absl::Status emitted = codegen::EmitTensorOperationProgram(
                  context, *layer, *graph, /*moves_only=*/false, {}, no_bases);
              ASSERT_TRUE(emitted.ok()) << stem << ": " << emitted;
              ++graphs;
            }
          }
          ASSERT_EQ(context.programs().size(), 1u);
          EXPECT_GT(context.current_program().size(), prepared) << stem;
          const absl::Status encoded =
              codegen::testing::EncodePrograms(config, context.programs());
          EXPECT_TRUE(encoded.ok()) << stem << ": " << encoded;
        });
    EXPECT_EQ(graphs, 1) << stem;
  }
}

}  // namespace
}  // namespace korvex::frontend
