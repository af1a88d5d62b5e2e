#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_split.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "support/logging.h"
#include "tiles/compiler/tensor_graph_compiler.h"
#include "tiles/compiler/testing/stand_ins.h"
#include "tiles/compute/testing/shaped_layers.h"
#include "tiles/compute_graph/layer_compute_graphs.h"
#include "tiles/stages/lowering_stages.h"
#include "tiles/stages/testing/lowerable_graphs.h"
#include "tiles/tensor_graph/allocation_consistency.h"

// The five small models through the whole tensor-graph compiler with the
// lowering stages: every graph lowered once, everything placed, every
// operand byte-addressed, each output producing once per block, and the
// allocation consistent.

namespace korvex::tiles {
namespace {

using testing::BuildGraph;
using testing::FakeSolverScript;
using testing::LowerableStandInGraphs;
using testing::SmallModels;
using testing::TestServices;

struct Compiled {
  std::unique_ptr<LayerGraph> graph;
  std::unique_ptr<TensorGraphCompiler> compiler;
  absl::StatusOr<std::unique_ptr<ModelCompileState>> state;
  std::vector<std::string> titles;
};

// On a fresh thread, so that ids start at 0; the "TG" titles logged at
// level 3.
Compiled Compile(const std::vector<model::LayerProto>& layers,
                 bool real_planner,
                 const LayerGraphBuilder& build = LowerableStandInGraphs(),
                 int32_t threads = 1) {
  Compiled run;
  run.graph = BuildGraph(layers);
  static FakeSolverScript script;
  TensorGraphStages stages;
  stages.build_layer_graphs = build;
  AddLoweringStages(stages);
  ChipConfig config = isa::testing::FirstGenerationChip();
  config.mutable_tile_config()->set_threads_per_tile(threads);
  const CompilerOptions options;
  model::PoolingPartialSumModes modes;
  std::thread([&] {
    run.compiler = std::make_unique<TensorGraphCompiler>(
        config, &options, &modes, stages,
        real_planner ? RealTensorGraphCompilerServices()
                     : TestServices(&script));
    SetVerboseLevel(3);
    ::testing::internal::CaptureStderr();
    run.state = run.compiler->Run(*run.graph);
    const std::string log = ::testing::internal::GetCapturedStderr();
    SetVerboseLevel(0);
    for (absl::string_view line : absl::StrSplit(log, '\n')) {
      if (absl::StartsWith(line, "TG ")) run.titles.emplace_back(line);
    }
  }).join();
  return run;
}

TEST(SmallModelsTest, LoweredThroughTheCompiler) {
  for (bool real_planner : {false, true}) {
    for (const auto& layers : SmallModels()) {
      const std::string name = layers[layers.size() - 2].name();
      const Compiled run = Compile(layers, real_planner);
      ASSERT_TRUE(run.state.ok()) << name << ": " << run.state.status();
      const ModelCompileState& state = **run.state;
      int graphs = 0;
      for (const Layer* layer : state.layers()) {
        for (const auto& graph : state.Record(*layer).graphs) {
          ++graphs;
          EXPECT_TRUE(graph->lowered) << graph->name();
          CheckAllocationConsistency(*graph);
          for (const auto& object : graph->objects()) {
            EXPECT_NE(object->location.memory_type, kAbstractMemoryType)
                << object->ToString();
          }
          for (const auto& node : graph->nodes()) {
            for (const auto* list : {&node->inputs, &node->outputs}) {
              for (const NodeOperand& operand : *list) {
                if (operand.object == nullptr) continue;
                for (const Loop& loop : operand.loops.loops) {
                  EXPECT_FALSE(loop.HasTensorAttributes())
                      << name << " " << loop.ToString();
                }
              }
            }
            // The output signals its consumers once per output block.
            const TensorTraversalLoops& output = node->outputs[0].loops;
            const std::optional<int> produce =
                output.FindLoopWithAttribute(kProduceSlot);
            ASSERT_TRUE(produce.has_value()) << name;
            EXPECT_TRUE(output.At(*produce).Has(kZOutBlockSlot)) << name;
          }
        }
      }
      EXPECT_EQ(graphs, 1) << name;
      // One compute graph: both phases once each, in order.
      EXPECT_EQ(run.titles,
                (std::vector<std::string>{
                    "TG Lowering: ", "TG After first compute lowering: ",
                    "TG After object synchronization with shape: ",
                    "TG After converting partial row to full row:"}))
          << name;
    }
  }
}

// The layers' own compute graphs of the small models, on one tile or spread
// by the real planner, with one thread a tile or four: every graph lowered
// and placed, nothing left abstract, the allocation consistent.
TEST(SmallModelsTest, LayerComputeGraphsLoweredThroughTheCompiler) {
  struct Expected {
    bool real_planner;
    int32_t threads;
    // Compute nodes of the convolution, depthwise and fully connected
    // models; pooling and the 8-bit add have no compute graph.
    size_t nodes[3];
  };
  // One tile computes each layer whole, or 16 rows in four; the real
  // planner spreads the 16x16 outputs over the 16 tiles (4 rows each)
  // and the fully connected layer's 128 channels over two.
  for (const Expected& e :
       {Expected{false, 1, {1, 1, 1}}, Expected{false, 4, {4, 4, 2}},
        Expected{true, 1, {16, 16, 2}}, Expected{true, 4, {64, 64, 2}}}) {
    const std::vector<std::vector<model::LayerProto>> models = SmallModels();
    for (size_t m = 0; m < models.size(); ++m) {
      const std::string name = models[m][models[m].size() - 2].name();
      const Compiled run = Compile(models[m], e.real_planner,
                                   BuildLayerComputeGraphs, e.threads);
      ASSERT_TRUE(run.state.ok()) << name << ": " << run.state.status();
      const ModelCompileState& state = **run.state;
      size_t nodes = 0;
      for (const Layer* layer : state.layers()) {
        for (const auto& graph : state.Record(*layer).graphs) {
          EXPECT_TRUE(graph->lowered) << graph->name();
          CheckAllocationConsistency(*graph);
          for (const auto& object : graph->objects()) {
            EXPECT_NE(object->location.memory_type, kAbstractMemoryType)
                << object->ToString();
          }
          nodes += graph->nodes().size();
        }
      }
      EXPECT_EQ(nodes, m < 3 ? e.nodes[m] : 0)
          << name << " " << e.real_planner << " " << e.threads;
    }
  }
}

}  // namespace
}  // namespace korvex::tiles
