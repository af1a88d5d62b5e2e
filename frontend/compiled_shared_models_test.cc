// The tensor-graph compiler over the layer graphs the front end makes of
// the real models beside the checkout: the memory planner, the policies
// and the solver allocators of the real compile, with the stand-in compute
// graphs of the compiler's tests and with the layers' own.

#include <memory>
#include <string>
#include <thread>

#include "backend/model_compilation_stages.h"
#include "config/default_compiler_options.h"
#include "frontend/test_graphs.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "support/check.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"
#include "tiles/compiler/tensor_graph_compiler.h"
#include "tiles/compiler/testing/stand_ins.h"
#include "tiles/memory/layer_layouts.h"
#include "tiles/stages/lowering_stages.h"
#include "transform/model_transformer.h"

namespace korvex::frontend {
namespace {

// The stem's one partition through the compiler with `stages`; with
// `transformed` as the compile takes it, after the model transformer.
absl::StatusOr<std::unique_ptr<tiles::ModelCompileState>> CompileShared(
    const std::string& stem, const tiles::TensorGraphStages& stages,
    bool transformed, std::unique_ptr<LayerGraph>* graph) {
  const std::string bytes =
      ReadWholeFile(testing::SharedDir() + "/models/" + stem + ".tflite")
          .value();
  const ChipConfig config = isa::testing::FirstGenerationChip();
  CompilerOptions options;
  test_graphs::Translation translation;
  if (transformed) {
    options = DefaultCompilerOptionsForChip(config);
    translation = test_graphs::TranslateAll(
        bytes, test_graphs::CommandLineSettings(), /*converter_pipeline=*/true);
    KORVEX_CHECK(translation.graphs.size() == 1);
    const LayerGraph& partition = *translation.graphs[0];
    *graph = ModelTransformer(&config, options)
                 .Transform(partition, partition.model().name())
                 .value();
  } else {
    translation = test_graphs::TranslateAll(bytes);
    KORVEX_CHECK(translation.graphs.size() == 1);
    *graph = std::move(translation.graphs[0]);
  }
  model::PoolingPartialSumModes pooling_modes;
  absl::StatusOr<std::unique_ptr<tiles::ModelCompileState>> state;
  // A fresh thread numbers the graphs from 0.
  std::thread([&] {
    tiles::TensorGraphCompiler compiler(config, &options, &pooling_modes,
                                        stages);
    state = compiler.Run(**graph);
  }).join();
  return state;
}

TEST(CompiledSharedModelsTest, Int8ModelsCompileTheirTensorGraphs) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  for (const std::string stem :
       {"kws_dscnn_int8", "hello_world_int8", "anomaly_fc_int8", "add_int8"}) {
    std::unique_ptr<LayerGraph> graph;
    absl::StatusOr<std::unique_ptr<tiles::ModelCompileState>> state =
        CompileShared(
            stem,
            tiles::TensorGraphStages{tiles::testing::StandInLayerGraphs()},
            /*transformed=*/false, &graph);
    ASSERT_TRUE(state.ok()) << stem << ": " << state.status();
    EXPECT_EQ((*state)->layer_tile_infos().size(), graph->layers().size())
        << stem;
    tiles::AssignLayerLayouts([](const Layer&) { return false; }, **state);
  }
}

// The layers' own graphs of the transformed partitions, lowered, as the
// real compile builds them.
TEST(CompiledSharedModelsTest, LayerComputeGraphsOfTheInt8Models) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const tiles::TensorGraphStages stages = backend::ModelTensorGraphStages();
  struct Expected {
    const char* stem;
    // Layers with a graph, and the compute nodes of all graphs.
    int graphs;
    int nodes;
  };
  // The planner spreads the five convolutions and four depthwise ones of
  // the keyword spotter over all 16 tiles, its fully connected layer and
  // the rescaling of its softmax over one, and the softmax's tensor
  // movement relays its input through wide memory (two moves); the anomaly
  // detector's ten fully connected layers lie over 1, 2 or 10 tiles. An
  // 8-bit add has no graph of its own.
  for (const Expected& e :
       {Expected{"kws_dscnn_int8", 12, 9 * 16 + 2 + 2},
        Expected{"anomaly_fc_int8", 10, 27}, Expected{"add_int8", 0, 0}}) {
    std::unique_ptr<LayerGraph> graph;
    absl::StatusOr<std::unique_ptr<tiles::ModelCompileState>> state =
        CompileShared(e.stem, stages, /*transformed=*/true, &graph);
    ASSERT_TRUE(state.ok()) << e.stem << ": " << state.status();
    int graphs = 0, nodes = 0;
    for (const Layer* layer : graph->layers()) {
      for (const auto& layer_graph : (*state)->Record(*layer).graphs) {
        ++graphs;
        nodes += static_cast<int>(layer_graph->nodes().size());
      }
    }
    EXPECT_EQ(graphs, e.graphs) << e.stem;
    EXPECT_EQ(nodes, e.nodes) << e.stem;
    tiles::AssignLayerLayouts([](const Layer&) { return false; }, **state);
  }
}

}  // namespace
}  // namespace korvex::frontend
