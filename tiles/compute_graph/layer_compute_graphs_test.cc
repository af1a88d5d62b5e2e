#include "tiles/compute_graph/layer_compute_graphs.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "loops/compute/compute_loops.h"
#include "loops/compute/testing/shaped_layers.h"
#include "loops/nests/traversal_regions.h"
#include "model/shapes/typed_array.h"
#include "model/testing/layer_protos.h"
#include "support/error_context.h"
#include "tiles/compute_graph/kernel_compute_graph.h"
#include "tiles/compute_graph/testing/spread_state.h"

namespace korvex::tiles {
namespace {

using model::Region;
using model::TensorDistribution;
using testing::BuildGraph;
using testing::ChipWithThreads;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using testing::InputLayer;
using testing::SpreadState;
using ::testing::StartsWith;

using Graphs = std::vector<std::unique_ptr<TensorGraph>>;

Region Piece(model::Interval y, model::Interval x, model::Interval z) {
  Region region = model::RegionFromIntervals({0, 0}, y, x, z);
  region.box = model::MakeStridedBox(region);
  return region;
}

// The graph's objects and nodes in creation order, one letter each: "i"
// and "o" activations of a tile (narrow memory), "p" and "s" the
// parameters and partial sums of a thread, "n" a compute node.
std::string Shape(const TensorGraph& graph) {
  std::string text;
  size_t node = 0;
  for (const auto& object : graph.objects()) {
    const bool narrow = object->location.memory_type == kNarrowMemoryType;
    const bool partial =
        !narrow && object->element_size == 4 && text.back() == 'p';
    text += narrow ? (text.empty() || text.back() != 'i' ? "i" : "o")
                   : (partial ? "s" : "p");
    if (partial) {
      text += "n";
      ++node;
    }
  }
  EXPECT_EQ(node, graph.nodes().size());
  return text;
}

// The allocation ids of the objects, "-" for none.
std::vector<std::string> Ids(const TensorGraph& graph) {
  std::vector<std::string> ids;
  for (const auto& object : graph.objects()) {
    ids.push_back(object->allocation_id.has_value()
                      ? absl::StrCat(*object->allocation_id)
                      : "-");
  }
  return ids;
}

struct Built {
  Graphs graphs;
  int32_t input_id = 0;
  int32_t layer_id = 0;
};

// The graphs of `layer` from the state with fresh ids for its input and
// output, the input's distribution as the source.
Built Build(SpreadState& s, const Layer& layer) {
  Built built;
  built.input_id = s.state->IssueAllocationId();
  built.layer_id = s.state->IssueAllocationId();
  const Layer& source = layer.inputs().empty() ? layer : *layer.inputs()[0];
  built.graphs =
      BuildLayerComputeGraphs(layer, s.Distribution(source), {built.input_id},
                              built.layer_id, *s.state);
  return built;
}

TEST(LayerComputeGraphsTest, KernelLayersOnTheTileArray) {
  struct Case {
    int threads;
    const char* layer;
    size_t objects;
    size_t nodes;
    // One tile's share of the shape.
    std::string tile;
  };
  // 16x16 outputs spread over the 4x4 array take 4x4 a tile, cut in rows
  // among 4 threads; the fully connected output takes 32 channels on each
  // tile of the first row, one z-out block of 64 cells that no thread
  // shares.
  for (const Case& c :
       {Case{1, "conv", 64, 16, "iopsn"},
        Case{4, "conv", 160, 64, "iopsnpsnpsnpsn"},
        Case{1, "depthwise", 64, 16, "iopsn"},
        Case{4, "depthwise", 160, 64, "iopsnpsnpsnpsn"},
        Case{1, "fc", 16, 4, "iopsn"}, Case{4, "fc", 16, 4, "iopsn"}}) {
    testing::ShapedLayers shaped = testing::BuildShapedLayers();
    SpreadState s(std::move(shaped.graph), ChipWithThreads(c.threads));
    const Layer& layer = s.graph->LayerByName(c.layer);
    Built built = Build(s, layer);
    ASSERT_EQ(built.graphs.size(), 1u);
    const TensorGraph& graph = *built.graphs[0];
    EXPECT_THAT(graph.name(),
                StartsWith(absl::StrCat(c.layer, "::ComputeGraph::tg")));
    EXPECT_EQ(graph.objects().size(), c.objects) << c.layer << c.threads;
    EXPECT_EQ(graph.nodes().size(), c.nodes);
    std::string shape;
    while (shape.size() < graph.objects().size() + graph.nodes().size()) {
      shape += c.tile;
    }
    EXPECT_EQ(Shape(graph), shape);
    // Threads compute in the tile's order, each over its own row.
    const auto& first = graph.objects()[0]->location;
    EXPECT_EQ(*first.tile, (TileCoord{0, 0}));
    for (size_t n = 0; n < graph.nodes().size(); ++n) {
      const TensorGraphNode& node = *graph.nodes()[n];
      const MemoryLocation& parameters =
          node.inputs[kComputeParamSlot].object->location;
      EXPECT_EQ(parameters.memory_type, kAbstractMemoryType);
      const size_t per_tile = std::count(c.tile.begin(), c.tile.end(), 'n');
      EXPECT_EQ(parameters.tile_unit, static_cast<int32_t>(n % per_tile));
      EXPECT_EQ(node.AsCompute()->compute_type, 1);
      EXPECT_EQ(node.inputs[kComputePartialSlot].data_type, 2);
    }
    // Inputs and outputs under the layer's ids, a wide parameter id per
    // node in node order; partial sums of one element take none. Nothing
    // in the graph writes the input or the parameters.
    std::set<int32_t> live_in = {built.input_id};
    for (int32_t id = built.layer_id + 1;
         id <= built.layer_id + static_cast<int32_t>(c.nodes); ++id) {
      live_in.insert(id);
    }
    EXPECT_EQ(graph.live_in, live_in);
    EXPECT_EQ(graph.live_out, std::set<int32_t>{built.layer_id});
    const std::vector<std::string> ids = Ids(graph);
    EXPECT_EQ(ids[0], absl::StrCat(built.input_id));
    EXPECT_EQ(ids[1], absl::StrCat(built.layer_id));
    EXPECT_EQ(ids[2], absl::StrCat(built.layer_id + 1));
    EXPECT_EQ(ids[3], "-");
    EXPECT_EQ(s.state->allocation_id_count(),
              built.layer_id + 1 + static_cast<int32_t>(c.nodes));
    EXPECT_EQ(s.state->WideEntryById(built.layer_id + 1).kind,
              WideMemoryBufferKind::kParameter);
  }
}

TEST(LayerComputeGraphsTest, PartialSumsThatPersistTakeAnIdAfterTheParameters) {
  // With the z-in blocks outside the output positions (tiling 4) the
  // partial sums of every position live across the blocks.
  testing::ShapedLayers shaped = testing::BuildShapedLayers();
  SpreadState s(std::move(shaped.graph), ChipWithThreads(1));
  const Layer& conv = s.graph->LayerByName("conv");
  ZInTilingInfo tiling;
  tiling.kind = 4;
  tiling.zin_dim = 4;
  s.state->SetZInTiling(conv, tiling);
  Built built = Build(s, conv);
  const std::vector<std::string> ids = Ids(*built.graphs[0]);
  const int32_t first = built.layer_id + 1;
  EXPECT_THAT(
      std::vector<std::string>(ids.begin(), ids.begin() + 8),
      ElementsAre(absl::StrCat(built.input_id), absl::StrCat(built.layer_id),
                  absl::StrCat(first), absl::StrCat(first + 1),
                  absl::StrCat(built.input_id), absl::StrCat(built.layer_id),
                  absl::StrCat(first + 2), absl::StrCat(first + 3)));
  EXPECT_EQ(s.state->WideEntryById(first + 1).kind,
            WideMemoryBufferKind::kPartialSum);
  const TensorGraphNode& node = *built.graphs[0]->nodes()[0];
  // 4x4 positions of 16 channels a tile; each z-in block holds 4.
  EXPECT_EQ(model::RegionSize(node.inputs[kComputePartialSlot].object->region),
            16);
  EXPECT_EQ(ZInBlockStep(node.main_loops), 4);
}

// A convolution over 15x14 outputs on a 2x2 array whose tiles hold 7 or 8
// rows and 8 or 6 columns.
struct UnevenTiles {
  explicit UnevenTiles(int32_t z_in_tiling)
      : s(BuildGraph({InputLayer("in", 15, 14, 8),
                      testing::ConvolutionLayer("conv", "in", 8)}),
          ChipWithThreads(1)) {
    const Layer& conv = s.graph->LayerByName("conv");
    TensorDistribution d(model::Region2DFromIntervals({0, 1}, {0, 1}));
    const model::Interval rows[] = {{0, 6}, {7, 14}};
    const model::Interval columns[] = {{0, 7}, {8, 13}};
    for (int r = 0; r < 2; ++r) {
      for (int c = 0; c < 2; ++c) {
        d.pieces.At(r, c) = {Piece(rows[r], columns[c], {0, 7})};
      }
    }
    s.state->SetOutputDistribution(conv, d);
    ZInTilingInfo tiling;
    tiling.kind = z_in_tiling;
    tiling.zin_dim = 8;
    s.state->SetZInTiling(conv, tiling);
    graphs = Build(s, conv).graphs;
  }

  // Output rows and columns each node computes.
  std::vector<std::string> Extents() const {
    std::vector<std::string> extents;
    for (const auto& node : graphs[0]->nodes()) {
      const Region out = RegionOf(node->main_loops, kOutputSlot);
      extents.push_back(
          absl::StrCat(model::RangeSize(out.y), "x", model::RangeSize(out.x)));
    }
    return extents;
  }

  // Output rows and columns each node computes that are padding.
  std::vector<std::string> PaddedExtents() const {
    std::vector<std::string> extents;
    for (const auto& node : graphs[0]->nodes()) {
      const Region out = RegionOf(node->main_loops, kOutputSlot);
      extents.push_back(absl::StrCat(model::RangePaddingSize(out.y), "x",
                                     model::RangePaddingSize(out.x)));
    }
    return extents;
  }

  SpreadState s;
  Graphs graphs;
};

TEST(LayerComputeGraphsTest, ZInTilingGrowsPiecesToTheLargest) {
  EXPECT_THAT(UnevenTiles(2).Extents(),
              ElementsAre("8x8", "8x8", "8x8", "8x8"));
  EXPECT_THAT(UnevenTiles(3).Extents(),
              ElementsAre("8x8", "8x6", "8x8", "8x6"));
  for (int32_t kind : {1, 4}) {
    EXPECT_THAT(UnevenTiles(kind).Extents(),
                ElementsAre("7x8", "7x6", "8x8", "8x6"));
  }
}

TEST(LayerComputeGraphsTest, OutputBlocksTakeAtMostOnePassOfTheCells) {
  struct Case {
    int32_t outputs;
    bool cell_groups;
    int32_t block;
    int32_t compute_type;
  };
  // One tile's 128 channels of output take two passes of the 64 cells;
  // 24 take one pass of their own size. Groups of 4 cells make passes of
  // 16 channels.
  for (const Case& c : {Case{128, false, 64, 1}, Case{24, false, 24, 1},
                        Case{128, true, 16, 2}}) {
    SpreadState s(
        BuildGraph({InputLayer("in", 4, 4, 8),
                    testing::ConvolutionLayer("conv", "in", c.outputs)}),
        ChipWithThreads(4));
    const Layer& conv = s.graph->LayerByName("conv");
    if (c.cell_groups) s.state->SelectForCellGroups(conv);
    TensorDistribution d(model::Region2DFromIntervals({0, 0}, {0, 0}));
    d.pieces.At(0, 0) = {Piece({0, 3}, {0, 3}, {0, c.outputs - 1})};
    s.state->SetOutputDistribution(conv, d);
    Graphs graphs = Build(s, conv).graphs;
    const TensorGraphNode& node = *graphs[0]->nodes()[0];
    EXPECT_EQ(node.AsCompute()->compute_type, c.compute_type);
    const TensorTraversalLoops& loops = node.main_loops;
    std::vector<int32_t> blocks;
    for (int i = 0; i < loops.size(); ++i) {
      if (loops.At(i).Has(kZOutBlockSlot)) {
        blocks.push_back(loops.At(i).IntAttribute(kZOutBlockSlot));
      }
    }
    EXPECT_THAT(blocks, ElementsAre(c.block)) << c.outputs;
  }
}

TEST(LayerComputeGraphsTest, WhereTheTileInputLies) {
  testing::ShapedLayers shaped = testing::BuildShapedLayers();
  SpreadState s(std::move(shaped.graph), ChipWithThreads(1));
  const Layer& conv = s.graph->LayerByName("conv");
  // The input object spans what the tile's output reads, padding
  // included, laid out as the source holds it.
  Graphs graphs = Build(s, conv).graphs;
  const TensorGraphObject& input = *graphs[0]->objects()[0];
  EXPECT_EQ(
      model::RegionToString(input.region), model::RegionToString([] {
        Region r = model::RegionFromIntervals({0, 0}, {-1, 4}, {-1, 4}, {0, 7});
        r.box = model::MakeStridedBox(
            model::RegionFromIntervals({0, 0}, {0, 15}, {0, 15}, {0, 7}));
        return r;
      }()));
  // With option 37 it is the input layer's own piece.
  SpreadState flexible(testing::BuildShapedLayers().graph, ChipWithThreads(1),
                       [] {
                         CompilerOptions options;
                         options.set_use_flexible_partitioner(true);
                         return options;
                       }());
  const Layer& conv37 = flexible.graph->LayerByName("conv");
  graphs = Build(flexible, conv37).graphs;
  EXPECT_EQ(graphs[0]->objects()[4]->region,
            flexible.Distribution(*conv37.inputs()[0]).pieces.At(0, 1)[0]);

  // A fully connected layer whose source holds nothing at a tile reads the
  // layout of tile (0, 0); a convolution cannot.
  SpreadState fc(testing::BuildShapedLayers().graph, ChipWithThreads(1));
  const Layer& dense = fc.graph->LayerByName("fc");
  TensorDistribution source = fc.Distribution(*dense.inputs()[0]);
  source.pieces.At(0, 1).clear();
  // Tile (0, 2) holds its piece further into its memory.
  source.pieces.At(0, 2)[0].box.offset += 64;
  graphs = BuildLayerComputeGraphs(dense, source, {0}, 0, *fc.state);
  EXPECT_EQ(graphs[0]->objects()[4]->region.box, source.pieces.At(0, 0)[0].box);
  // The other tiles keep the layout of their own piece.
  EXPECT_EQ(graphs[0]->objects()[8]->region.box, source.pieces.At(0, 2)[0].box);
  SpreadState convolution(testing::BuildShapedLayers().graph,
                          ChipWithThreads(1));
  const Layer& conv2 = convolution.graph->LayerByName("conv");
  source = convolution.Distribution(*conv2.inputs()[0]);
  source.pieces.At(0, 1).clear();
  EXPECT_EXIT(
      BuildLayerComputeGraphs(conv2, source, {0}, 0, *convolution.state),
      ExitedWithCode(1), "");
  // The check before the build refuses it with a status naming the layer;
  // the fully connected layer and the whole source pass.
  const absl::Status refused =
      CheckKernelInputOnEveryTile(conv2, source, *convolution.state);
  EXPECT_EQ(refused.code(), absl::StatusCode::kUnimplemented);
  EXPECT_THAT(refused.message(), StartsWith("tile [0][1] would compute"));
  EXPECT_EQ(ErrorLayerOf(refused), "conv");
  EXPECT_TRUE(CheckKernelInputOnEveryTile(
                  conv2, convolution.Distribution(*conv2.inputs()[0]),
                  *convolution.state)
                  .ok());
  EXPECT_TRUE(CheckKernelInputOnEveryTile(dense, source, *fc.state).ok());
  // One input id, no more and no less.
  EXPECT_EXIT(BuildLayerComputeGraphs(
                  conv2, convolution.Distribution(*conv2.inputs()[0]), {0, 0},
                  0, *convolution.state),
              ExitedWithCode(1), "");
}

TEST(LayerComputeGraphsTest, FloatingPointFlags) {
  for (const char* kind : {"conv", "depthwise"}) {
    model::LayerProto layer = std::string(kind) == "conv"
                                  ? testing::ConvolutionLayer(kind, "in", 8)
                                  : testing::DepthwiseLayer(kind, "in");
    // Floating-point data carries no quantization.
    SpreadState s(
        BuildGraph(
            {korvex::testing::MakeInputLayer("in", 16, 16, 8, 3), layer}),
        ChipWithThreads(1));
    Graphs graphs = Build(s, s.graph->LayerByName(kind)).graphs;
    const TensorGraphCompute& node = *graphs[0]->nodes()[0]->AsCompute();
    EXPECT_TRUE(node.floating_point) << kind;
    // The second flag is never set for depthwise layers.
    EXPECT_EQ(node.second_floating_point, std::string(kind) == "conv");
    EXPECT_EQ(node.inputs[kComputePartialSlot].data_type, 5);
  }
}

TEST(LayerComputeGraphsTest, ObjectsTakeTheTypesOfWhatTheyHold) {
  struct Case {
    int32_t input_type;
    int32_t output_type;
    int32_t parameter_type;
    int32_t partial_type;
  };
  // 16-bit data of 8-bit weights written as 32 bits, and 32-bit data,
  // which still accumulates in integers.
  for (const Case& c : {Case{1, 2, 0, 2}, Case{2, 0, 1, 2}}) {
    model::LayerProto conv = testing::ConvolutionLayer("conv", "in", 8);
    conv.mutable_output_type()->set_data_type(
        static_cast<model::DataType>(c.output_type));
    conv.mutable_parameter_type()->set_data_type(
        static_cast<model::DataType>(c.parameter_type));
    SpreadState s(
        BuildGraph({InputLayer("in", 16, 16, 8, c.input_type), conv}), [] {
          ChipConfig chip = ChipWithThreads(1);
          // Partial sums of a wider element than any data.
          chip.mutable_tile_config()->set_wide_memory_bytes_per_cell(8);
          return chip;
        }());
    Graphs graphs = Build(s, s.graph->LayerByName("conv")).graphs;
    const TensorGraphNode& node = *graphs[0]->nodes()[0];
    const auto size = [](int32_t type) { return TypedArrayElementSize(type); };
    const auto& input = node.inputs[kComputeInputSlot];
    const auto& parameters = node.inputs[kComputeParamSlot];
    const auto& partial_sums = node.inputs[kComputePartialSlot];
    const auto& output = node.outputs[0];
    EXPECT_EQ(input.data_type, c.input_type) << c.input_type;
    EXPECT_EQ(input.object->element_size, size(c.input_type));
    EXPECT_EQ(output.data_type, c.output_type);
    EXPECT_EQ(output.object->element_size, size(c.output_type));
    EXPECT_EQ(parameters.data_type, c.parameter_type);
    EXPECT_EQ(parameters.object->element_size, size(c.parameter_type));
    EXPECT_EQ(partial_sums.data_type, c.partial_type);
    EXPECT_EQ(partial_sums.object->element_size, 8);
  }
}

TEST(LayerComputeGraphsTest, OtherKinds) {
  testing::ShapedLayers shaped = testing::BuildShapedLayers();
  SpreadState s(std::move(shaped.graph), ChipWithThreads(1));
  EXPECT_TRUE(Build(s, s.graph->LayerByName("pooling")).graphs.empty());
  // Element-wise layers get their own graph only with option 37 and
  // floating-point data.
  EXPECT_TRUE(Build(s, s.graph->LayerByName("add")).graphs.empty());
  CompilerOptions options;
  options.set_use_flexible_partitioner(true);
  SpreadState flexible(testing::BuildShapedLayers().graph, ChipWithThreads(1),
                       options);
  EXPECT_TRUE(
      Build(flexible, flexible.graph->LayerByName("add")).graphs.empty());

  SpreadState movement(
      BuildGraph({InputLayer("in", 4, 4, 8),
                  korvex::testing::MakeLayer(
                      "move", layer_kind::kTensorMovement, {"in"})}),
      ChipWithThreads(1));
  // A tensor movement between two equal distributions: its one
  // redistribution graph relays every tile's piece through wide memory,
  // the narrow ends under the layer's ids.
  Built moved = Build(movement, movement.graph->LayerByName("move"));
  ASSERT_EQ(moved.graphs.size(), 1u);
  EXPECT_EQ(moved.graphs[0]->live_in, std::set<int32_t>{moved.input_id});
  EXPECT_EQ(moved.graphs[0]->live_out, std::set<int32_t>{moved.layer_id});
}

model::LayerProto Rescaling(const std::string& name, const std::string& input) {
  model::LayerProto layer;
  layer.set_name(name);
  layer.add_input_layers(input);
  layer.mutable_rescaling()->add_output_activation_per_z_out_scales(0.5f);
  layer.mutable_rescaling()->mutable_activation_function()->mutable_none();
  korvex::testing::AddQuantization(layer.mutable_output_type(), 0.5, 0);
  return layer;
}

// Two rescaling layers of 64 channels over a row of three tiles holding
// `depths` channels each (none for a depth of 0), on a chip whose narrow
// rows of 16 bytes make the first choice of z block 16.
struct RescalingRow {
  explicit RescalingRow(const std::vector<int32_t>& depths,
                        bool high_bandwidth = false)
      : s(BuildGraph({InputLayer("in", 1, 1, 64), Rescaling("r1", "in"),
                      Rescaling("r2", "r1")}),
          [high_bandwidth] {
            ChipConfig chip = ChipWithThreads(1);
            chip.mutable_tile_config()->set_narrow_memory_row_bytes(16);
            chip.mutable_tile_config()->set_tensor_op_option_112(
                high_bandwidth);
            return chip;
          }()) {
    TensorDistribution d(model::Region2DFromIntervals(
        {0, 0}, {0, static_cast<int32_t>(depths.size()) - 1}));
    int32_t first = 0;
    for (size_t c = 0; c < depths.size(); ++c) {
      if (depths[c] == 0) continue;
      d.pieces.At(0,
                  c) = {Piece({0, 0}, {0, 0}, {first, first + depths[c] - 1})};
      first += depths[c];
    }
    for (const char* name : {"r1", "r2"}) {
      s.state->SetOutputDistribution(s.graph->LayerByName(name), d);
      graphs.push_back(
          std::move(Build(s, s.graph->LayerByName(name)).graphs.at(0)));
    }
  }

  std::vector<int32_t> Blocks() const {
    std::vector<int32_t> blocks;
    for (const auto& node : graphs[0]->nodes()) {
      blocks.push_back(ZInBlockStep(node->main_loops));
    }
    return blocks;
  }

  SpreadState s;
  Graphs graphs;
};

TEST(LayerComputeGraphsTest, RescalingOfFloatingPointDataComputesInFloat) {
  // Floating-point data carries no quantization.
  model::LayerProto r = Rescaling("r1", "in");
  r.mutable_output_type()->clear_quantization();
  SpreadState s(
      BuildGraph({korvex::testing::MakeInputLayer("in", 1, 1, 64, 3), r}),
      ChipWithThreads(1));
  Graphs graphs = Build(s, s.graph->LayerByName("r1")).graphs;
  EXPECT_TRUE(graphs[0]->nodes()[0]->AsCompute()->floating_point);
}

TEST(LayerComputeGraphsTest, RescalingTilesShareTheFirstTilesBlock) {
  // 24 of 64 channels on the first tile: gcd(16, 24) = 8 everywhere.
  RescalingRow split({24, 24, 16});
  EXPECT_THAT(split.Blocks(), ElementsAre(8, 8, 8));
  // A first tile with the whole depth keeps its choice.
  EXPECT_THAT(RescalingRow({64}).Blocks(), ElementsAre(16));

  const TensorGraph& graph = *split.graphs[0];
  EXPECT_EQ(graph.objects().size(), 9u);
  const TensorGraphCompute& node = *graph.nodes()[0]->AsCompute();
  EXPECT_EQ(node.compute_type, 1);
  EXPECT_EQ(node.inputs[kComputeParamSlot].object->location.tile_unit, 0);
  EXPECT_EQ(node.inputs[kComputePartialSlot].object, nullptr);
  EXPECT_EQ(node.inputs[kComputeInputSlot].object->allocation_id, 0);
  EXPECT_EQ(node.outputs[0].object->allocation_id, 1);
  // Graph numbers grow from one layer to the next.
  EXPECT_THAT(graph.name(), StartsWith("r1::ComputeGraph::tg"));
  EXPECT_THAT(split.graphs[1]->name(), StartsWith("r2::ComputeGraph::tg"));
  EXPECT_EQ(split.graphs[1]->id(), graph.id() + 1);

  // The partial sums do not advance with the output.
  {
    const TensorTraversalLoops& loops = graph.nodes()[0]->main_loops;
    std::vector<bool> advancing;
    for (int i = 0; i < loops.size(); ++i) {
      if (loops.At(i).Has(kPartialSlot)) {
        advancing.push_back(
            loops.At(i).GetTensorAttribute(kPartialSlot).increment);
      }
    }
    EXPECT_THAT(advancing, ::testing::Each(false));
    EXPECT_FALSE(advancing.empty());
  }
  // A chip that computes rescalings at high bandwidth.
  EXPECT_EQ(
      RescalingRow({64}, true).graphs[0]->nodes()[0]->AsCompute()->compute_type,
      3);

  // A layer with no tile holding data still gets its (empty) graph.
  RescalingRow nothing({0});
  EXPECT_TRUE(nothing.graphs[0]->objects().empty());
  EXPECT_TRUE(nothing.graphs[0]->nodes().empty());
}

}  // namespace
}  // namespace korvex::tiles
