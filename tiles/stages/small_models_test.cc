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
                 bool real_planner) {
  Compiled run;
  run.graph = BuildGraph(layers);
  static FakeSolverScript script;
  TensorGraphStages stages;
  stages.build_layer_graphs = LowerableStandInGraphs();
  AddLoweringStages(stages);
  const ChipConfig config = isa::testing::FirstGenerationChip();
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

}  // namespace
}  // namespace korvex::tiles
