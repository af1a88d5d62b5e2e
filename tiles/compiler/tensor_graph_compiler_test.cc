#include "tiles/compiler/tensor_graph_compiler.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/graph/layer_size_queries.h"
#include "tiles/compiler/testing/stand_ins.h"
#include "tiles/compute/testing/shaped_layers.h"

namespace korvex::tiles {
namespace {

using isa::testing::FirstGenerationChip;
using testing::BuildGraph;
using testing::FakeSolverScript;

// A model through Run on a fresh thread, so graph ids start at 0.
struct Compiled {
  std::unique_ptr<LayerGraph> graph;
  std::unique_ptr<TensorGraphCompiler> compiler;
  absl::StatusOr<std::unique_ptr<ModelCompileState>> state;
  const Layer& operator[](const std::string& name) const {
    return graph->LayerByName(name);
  }
};

class TensorGraphCompilerTest : public ::testing::Test {
 protected:
  Compiled Compile(const std::vector<model::LayerProto>& layers) {
    Compiled compiled;
    compiled.graph = BuildGraph(layers);
    std::thread([&] {
      TensorGraphStages stages;
      stages.build_layer_graphs = testing::StandInLayerGraphs();
      compiled.compiler = std::make_unique<TensorGraphCompiler>(
          config_, &options_, &pooling_modes_, stages,
          testing::TestServices(&script_));
      compiled.state = compiled.compiler->Run(*compiled.graph);
    }).join();
    return compiled;
  }

  ChipConfig config_ = FirstGenerationChip();
  CompilerOptions options_;
  model::PoolingPartialSumModes pooling_modes_;
  FakeSolverScript script_;
};

TEST_F(TensorGraphCompilerTest, Convolution) {
  Compiled c = Compile({testing::InputLayer("in", 16, 16, 8),
                        testing::ConvolutionLayer("conv", "in", 16),
                        testing::OutputLayer("out", "conv", 16, 16, 16)});
  ASSERT_TRUE(c.state.ok()) << c.state.status();
  const ModelCompileState& state = **c.state;
  std::string dump;
  for (const Layer* layer : state.layers()) {
    dump += layer->name() + ":";
    for (const auto& g : state.Record(*layer).graphs) {
      dump += " " + g->name() + "\n" + PrintTensorGraph(*g);
    }
    dump += "\n";
  }
  for (const auto& [name, address] : c.compiler->primary_addresses()) {
    dump += "P " + name + " " + std::to_string(address) + "\n";
  }
  for (const auto& [name, address] : c.compiler->secondary_addresses()) {
    dump += "S " + name + " " + std::to_string(address) + "\n";
  }
  for (const auto& b : c.compiler->wide_memory_planner().blocks()) {
    dump += "W " + b.id + " " + std::to_string(b.rows) + "\n";
  }
  for (const auto& b : c.compiler->memory_planner().buffers()) {
    dump += "N " + b.id + " " + std::to_string(b.rows) + " " +
            std::to_string(b.first_step) + ".." + std::to_string(b.last_step) +
            "\n";
  }
  if (const ZInTilingInfo* info = state.ZInTiling(c["conv"])) {
    dump += ZInTilingInfoToString(*info) + "\n";
  }
  dump += "ops " + std::to_string(ParameterOperandCount(c["conv"])) + "\n";
  dump += "total " + std::to_string(c.compiler->tile_info_total()) + "\n";
  FAIL() << dump;
}

}  // namespace
}  // namespace korvex::tiles
