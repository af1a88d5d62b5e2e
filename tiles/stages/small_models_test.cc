#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_split.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "loops/compute/testing/shaped_layers.h"
#include "model/builders/data_layer_builders.h"
#include "model/shapes/region_proto.h"
#include "support/logging.h"
#include "tiles/compiler/tensor_graph_compiler.h"
#include "tiles/compiler/testing/stand_ins.h"
#include "tiles/compute_graph/layer_compute_graphs.h"
#include "tiles/stages/lowering_stages.h"
#include "tiles/stages/testing/lowerable_graphs.h"
#include "tiles/tensor_graph/allocation_consistency.h"
#include "tiles/tensor_graph/graph_validation.h"

// The five small models through the whole tensor-graph compiler with the
// lowering stages: every graph lowered once, everything placed, every
// operand byte-addressed, each output producing once per block, and the
// allocation consistent; then tensor movements and internal paddings
// between compiled layers.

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

// Bytes an object's box spans.
int64_t BoxBytes(const TensorGraphObject& object) {
  const model::StridedBox& box = object.region.box;
  return int64_t{box.intervals[0].last - box.intervals[0].first + 1} *
         box.strides[0] * object.element_size;
}

bool IsMovementScratch(NarrowMemoryBufferKind kind) {
  switch (kind) {
    case NarrowMemoryBufferKind::kInternalPaddingScratch:
    case NarrowMemoryBufferKind::kTensorMovementScratchEven:
    case NarrowMemoryBufferKind::kTensorMovementScratchOdd:
    case NarrowMemoryBufferKind::kRingScatterIntermediateEven:
    case NarrowMemoryBufferKind::kRingScatterIntermediateOdd:
      return true;
    default:
      return false;
  }
}

// Per kind of movement scratch, per tile: the bytes the planner reserved
// for the layer where its graphs use the kind, and the bytes they use.
// Tiles the graphs leave alone keep the planner's placeholder.
struct ScratchUse {
  std::map<std::tuple<NarrowMemoryBufferKind, int32_t, int32_t>, int64_t>
      reserved;
  std::map<std::tuple<NarrowMemoryBufferKind, int32_t, int32_t>, int64_t> used;
  std::set<NarrowMemoryBufferKind> planned_kinds;
  std::set<NarrowMemoryBufferKind> used_kinds;
};

ScratchUse MovementScratch(const ModelCompileState& state, const Layer& layer) {
  ScratchUse use;
  for (const auto& row : state.TileInfoOf(layer).rows) {
    for (const TileInfo& tile : row) {
      for (const auto& [kind, buffer] : tile.narrow_buffers) {
        if (IsMovementScratch(kind)) use.planned_kinds.insert(kind);
      }
    }
  }
  for (const auto& graph : state.Record(layer).graphs) {
    for (const auto& object : graph->objects()) {
      if (!object->allocation_id.has_value()) continue;
      const auto entry =
          state.narrow_allocation_ids().find(*object->allocation_id);
      if (entry == state.narrow_allocation_ids().end() ||
          !IsMovementScratch(entry->second.kind)) {
        continue;
      }
      EXPECT_EQ(entry->second.layer, &layer);
      const auto [row, column] = *object->location.tile;
      const std::tuple<NarrowMemoryBufferKind, int32_t, int32_t> key{
          entry->second.kind, row, column};
      use.used_kinds.insert(entry->second.kind);
      use.used[key] = std::max(use.used[key], BoxBytes(*object));
      use.reserved[key] =
          state.NarrowBufferForTile(*object->allocation_id, row, column)
              .RequiredBytes();
    }
  }
  return use;
}

// Tensor movements and internal paddings between layers the real planner
// spreads over the tiles: their graphs are lowered with the others,
// validate, keep their allocations apart, and use exactly the scratch the
// planner reserved for them.
TEST(SmallModelsTest, MovementLayersThroughTheCompiler) {
  model::TensorTransformProto flatten;
  *flatten.mutable_reshape()->mutable_region() =
      model::RegionToProto(model::DenseRegion(1, 1, 1, 4096));
  model::Region ring = model::DenseRegion(1, 18, 18, 8);
  for (model::IndexRange* range : {&ring.y, &ring.x}) {
    range->segments = {{true, -1, -1}, {false, 0, 15}, {true, 16, 16}};
  }
  model::Region deeper = model::DenseRegion(1, 16, 16, 12);
  deeper.z.segments = {{false, 0, 7}, {true, 8, 11}};
  const auto padded = [](const model::Region& region, int y, int x, int z) {
    return std::vector<model::LayerProto>{
        testing::InputLayer("in", 16, 16, 8),
        testing::ConvolutionLayer("conv", "in", 8),
        model::MakeInternalPaddingLayer("pad", model::DenseRegion(1, 16, 16, 8),
                                        region, model::PADDING_TYPE_ZERO,
                                        "conv"),
        testing::OutputLayer("out", "pad", y, x, z)};
  };
  struct Case {
    const char* name;
    std::vector<model::LayerProto> layers;
    // Graph names (without the number) and moves of the middle layer.
    std::vector<std::pair<std::string, size_t>> graphs;
    // Movement scratch the planner reserves for the layer, and the part
    // its graphs use.
    std::set<NarrowMemoryBufferKind> planned;
    std::set<NarrowMemoryBufferKind> used;
  };
  const NarrowMemoryBufferKind kEven =
      NarrowMemoryBufferKind::kTensorMovementScratchEven;
  const NarrowMemoryBufferKind kWord =
      NarrowMemoryBufferKind::kInternalPaddingScratch;
  const std::vector<Case> cases = {
      // The convolution's output, 4 rows by 4 columns a tile, is gathered
      // whole-row on each tile row's first tile (stage 1, 1024 bytes
      // there), then laid out flat as the fully connected layer reads it.
      {"flatten",
       {testing::InputLayer("in", 16, 16, 16),
        testing::ConvolutionLayer("conv", "in", 16),
        model::MakeTensorMovementLayer("move", {flatten}, "conv"),
        testing::FullyConnectedLayer("fc", "move", 16),
        testing::OutputLayer("out", "fc", 1, 1, 16)},
       {{"move::redistribute0::op0.reshape.merged", 56},
        {"move::redistribute1::dest", 14}},
       {kEven},
       {kEven}},
      // A ring of zeros around each tile's 4x4 piece, written in place
      // from immediates: whole words along z, so the scratch word every
      // internal padding gets stays unused.
      {"pad y and x", padded(ring, 18, 18, 8), {{"pad", 16}}, {kWord}, {}},
      {"pad z to whole words",
       padded(deeper, 16, 16, 12),
       {{"pad", 16}},
       {kWord},
       {}},
  };
  for (const Case& c : cases) {
    const Compiled run = Compile(c.layers, /*real_planner=*/true,
                                 BuildLayerComputeGraphs, /*threads=*/1);
    ASSERT_TRUE(run.state.ok()) << c.name << ": " << run.state.status();
    const ModelCompileState& state = **run.state;
    const Layer& middle = *state.layers()[2];
    std::vector<std::pair<std::string, size_t>> graphs;
    for (const Layer* layer : state.layers()) {
      for (const auto& graph : state.Record(*layer).graphs) {
        EXPECT_TRUE(graph->lowered) << graph->name();
        ValidateTensorGraph(*graph);
        CheckAllocationConsistency(*graph);
        if (layer != &middle) continue;
        const std::string& name = graph->name();
        graphs.emplace_back(name.substr(0, name.rfind("::tg")),
                            graph->nodes().size());
      }
    }
    EXPECT_EQ(graphs, c.graphs) << c.name;
    const ScratchUse scratch = MovementScratch(state, middle);
    EXPECT_EQ(scratch.planned_kinds, c.planned) << c.name;
    EXPECT_EQ(scratch.used_kinds, c.used) << c.name;
    EXPECT_EQ(scratch.used, scratch.reserved) << c.name;
  }
}

}  // namespace
}  // namespace korvex::tiles
