// The tensor-graph compiler over the layer graphs the front end makes of
// the real models beside the checkout: the memory planner, the policies
// and the solver allocators of the real compile, the stand-in compute
// graphs of the compiler's tests.

#include <memory>
#include <string>
#include <thread>

#include "frontend/test_graphs.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "support/check.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"
#include "tiles/compiler/tensor_graph_compiler.h"
#include "tiles/compiler/testing/stand_ins.h"
#include "tiles/memory/layer_layouts.h"

namespace korvex::frontend {
namespace {

TEST(CompiledSharedModelsTest, Int8ModelsCompileTheirTensorGraphs) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  for (const std::string stem :
       {"kws_dscnn_int8", "hello_world_int8", "anomaly_fc_int8", "add_int8"}) {
    const std::string bytes =
        ReadWholeFile(testing::SharedDir() + "/models/" + stem + ".tflite")
            .value();
    const test_graphs::Translation translation =
        test_graphs::TranslateAll(bytes);
    ASSERT_EQ(translation.graphs.size(), 1u) << stem;
    const LayerGraph& graph = *translation.graphs[0];
    const ChipConfig config = isa::testing::FirstGenerationChip();
    const CompilerOptions options;
    model::PoolingPartialSumModes pooling_modes;
    absl::StatusOr<std::unique_ptr<tiles::ModelCompileState>> state;
    std::thread([&] {
      tiles::TensorGraphCompiler compiler(
          config, &options, &pooling_modes,
          tiles::TensorGraphStages{tiles::testing::StandInLayerGraphs()});
      state = compiler.Run(graph);
    }).join();
    ASSERT_TRUE(state.ok()) << stem << ": " << state.status();
    EXPECT_EQ((*state)->layer_tile_infos().size(), graph.layers().size())
        << stem;
    tiles::AssignLayerLayouts([](const Layer&) { return false; }, **state);
  }
}

}  // namespace
}  // namespace korvex::frontend
