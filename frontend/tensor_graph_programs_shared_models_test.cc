// Tensor-graph program assembly in the real compile, over the layer graphs
// the front end makes of the speech models beside the checkout: the
// softmax's movement graphs, appended by the code-generation context to the
// model's first program after its regions are prepared, verify and encode.

#include <string>

#include "backend/model_compilation.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/core/tensor_operation_program.h"
#include "codegen/core/testing/program_encoding.h"
#include "config/default_compiler_options.h"
#include "frontend/compiled_partitions.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/layers/layer_kinds.h"
#include "support/testing/shared_files.h"
#include "tiles/tensor_graph/object_queries.h"

namespace korvex::frontend {
namespace {

TEST(TensorGraphProgramsSharedModelsTest, SoftmaxMovementGraphsEncode) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const ChipConfig config = isa::testing::FirstGenerationChip();
  CompilerOptions options = DefaultCompilerOptionsForChip(config);
  options.set_prepare_regions_only(true);
  const program::TileBaseGrid no_bases;
  for (const char* stem : {"micro_speech_int8", "kws_dscnn_int8"}) {
    int32_t graphs = 0;
    for (test_graphs::CompiledPartition& one :
         test_graphs::CompileSharedPartitions(std::string(stem) + ".tflite",
                                              config, options)) {
      ASSERT_TRUE(one.compilation->PrepareRegions().ok()) << stem;
      codegen::ModelCodeGenerator& context = *one.compilation->code_generator();
      const size_t prepared = context.current_program().size();
      const tiles::ModelCompileState& state = context.compile_target();
      for (const Layer* layer : state.layers()) {
        // The softmax's movement of its exponentials to the sum is the
        // speech models' one tensor-movement layer.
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
    }
    EXPECT_EQ(graphs, 1) << stem;
  }
}

}  // namespace
}  // namespace korvex::frontend
