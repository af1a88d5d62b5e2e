#include "tiles/compiler/tensor_graph_compiler.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "loops/compute/testing/shaped_layers.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/shapes/typed_array.h"
#include "model/testing/layer_protos.h"
#include "support/error_context.h"
#include "support/logging.h"
#include "tiles/compiler/testing/stand_ins.h"
#include "tiles/compute_graph/config_ref.h"
#include "tiles/compute_graph/thread_work.h"
#include "tiles/wide_memory/layer_layouts.h"
#include "tiles/wide_memory/wide_memory_planner.h"

namespace korvex::tiles {
namespace {

using isa::testing::FirstGenerationChip;
using testing::AddLayer;
using testing::ConvolutionLayer;
using testing::DepthwiseLayer;
using testing::FakeSolverScript;
using testing::FullyConnectedLayer;
using testing::InputLayer;
using testing::OutputLayer;
using testing::PlanDouble;
using testing::PoolingLayer;
using Kind = WideMemoryBufferKind;

std::vector<model::LayerProto> ConvolutionModel() {
  return {InputLayer("in", 16, 16, 8), ConvolutionLayer("conv", "in", 16),
          OutputLayer("out", "conv", 16, 16, 16)};
}

// A model through Run on a fresh thread, so that graph ids start at 0.
struct Compiled {
  std::unique_ptr<LayerGraph> graph;
  std::unique_ptr<TensorGraphCompiler> compiler;
  absl::StatusOr<std::unique_ptr<ModelCompileState>> state;

  const Layer& operator[](const std::string& name) const {
    return graph->LayerByName(name);
  }
  ModelCompileState& State() const { return **state; }
  const TensorGraph& OnlyGraph(const std::string& layer) const {
    const auto& graphs = State().Record((*this)[layer]).graphs;
    EXPECT_EQ(graphs.size(), 1u) << layer;
    return *graphs.front();
  }
  const TileInfo& Tile(const std::string& layer, int32_t row = 0,
                       int32_t column = 0) const {
    return State().TileInfoOf((*this)[layer]).rows[row][column];
  }
  std::optional<int32_t> Wide(const std::string& layer, Kind kind) const {
    return compiler->NamedAddress(WideBufferName((*this)[layer], kind));
  }
  const memory::BufferLifetime& WideBlock(const std::string& name) const {
    for (const auto& block : compiler->wide_memory_planner().blocks()) {
      if (block.id == name) return block;
    }
    ADD_FAILURE() << "no wide block " << name;
    return compiler->wide_memory_planner().blocks().front();
  }
};

class TensorGraphCompilerTest : public ::testing::Test {
 protected:
  Compiled Compile(const std::vector<model::LayerProto>& layers,
                   const std::function<void(LayerGraph&)>& prepare = nullptr) {
    Compiled compiled;
    compiled.graph = testing::BuildGraph(layers);
    if (prepare) prepare(*compiled.graph);
    std::thread([&] {
      compiled.compiler = std::make_unique<TensorGraphCompiler>(
          config_, &options_, &pooling_modes_, stages_,
          testing::TestServices(&script_, adjust_));
      compiled.state = compiled.compiler->Run(*compiled.graph);
    }).join();
    if (compiled.state.ok()) {
      AssignLayerLayouts([](const Layer&) { return false; }, compiled.State());
    }
    return compiled;
  }

  ChipConfig config_ = FirstGenerationChip();
  CompilerOptions options_;
  model::PoolingPartialSumModes pooling_modes_;
  FakeSolverScript script_;
  TensorGraphStages stages_{testing::StandInLayerGraphs()};
  PlanDouble::Adjustment adjust_;
};

TEST_F(TensorGraphCompilerTest, Convolution) {
  const Compiled c = Compile(ConvolutionModel());
  ASSERT_TRUE(c.state.ok()) << c.state.status();
  const ModelCompileState& state = c.State();

  // One graph, for the one computing layer; output ids in state order.
  EXPECT_TRUE(state.Record(c["in"]).graphs.empty());
  EXPECT_TRUE(state.Record(c["out"]).graphs.empty());
  const TensorGraph& graph = c.OnlyGraph("conv");
  EXPECT_EQ(graph.name(), "ComputeGraph::tg0");
  for (const auto& [id, name] :
       {std::pair{0, "in"}, std::pair{1, "conv"}, std::pair{2, "out"}}) {
    EXPECT_EQ(state.EntryById(id).layer, &c[name]);
    EXPECT_EQ(state.EntryById(id).kind,
              NarrowMemoryBufferKind::kLayerOutputBuffer);
  }
  EXPECT_EQ(state.allocation_id_count(), 3);
  EXPECT_EQ(graph.live_in, std::set<int32_t>{0});
  EXPECT_EQ(graph.live_out, std::set<int32_t>{1});

  // 18 parameter rows of 8 input channels fit the 32 extra rows, though not
  // twice: no tiling, one buffer.
  ASSERT_NE(state.ZInTiling(c["conv"]), nullptr);
  EXPECT_EQ(ZInTilingInfoToString(*state.ZInTiling(c["conv"])),
            "ZInTilingInfo: 1, zin dim 8, loading count 1, partial sum rows "
            "0, double buffer 0, restream from host 0");

  // Narrow rows of 4 bytes: in 512 [0,1], conv 1024 [1,2], out 1024 [2,2].
  // The skyline puts conv at 0, then out (more pressure) and in at 1024.
  EXPECT_EQ(c.compiler->narrow_rows_used(), 2048);
  const TensorGraphCompute& compute = *graph.nodes()[0]->AsCompute();
  const TensorGraphObject& input = *compute.inputs[kComputeInputSlot].object;
  const TensorGraphObject& output = *compute.outputs[0].object;
  EXPECT_EQ(input.location.address, 4096);
  EXPECT_EQ(input.location.size, 2048);
  EXPECT_EQ(output.location.address, 0);
  EXPECT_EQ(output.location.size, 4096);
  EXPECT_EQ(compute.inputs[kComputeInputSlot].loops.base, 4096);
  EXPECT_EQ(compute.outputs[0].loops.base, 0);
  EXPECT_EQ(compute.inputs[kComputePartialSlot].loops.base, 0);

  // Wide: the input stream (2 rows), the parameters (18) and the output
  // ring (2), each for its own step, packed into the extra region first and
  // moved to its top: rows 2062..2079.
  EXPECT_EQ(c.WideBlock("conv_parameter").rows, 18);
  EXPECT_EQ(c.WideBlock("in_input_stream_double_buffered").rows, 2);
  EXPECT_EQ(c.WideBlock("out_ring_double_buffered").rows, 2);
  EXPECT_EQ(c.Wide("conv", Kind::kParameter), 2062);
  EXPECT_EQ(c.compiler->wide_extra_rows_used(), 18);
  EXPECT_EQ(c.compiler->wide_free_rows(),
            (std::pair<int32_t, int32_t>{0, 2061}));

  // Tile [0][0] holds everything; its cost is 16 x 1 x 16 x 18.
  const TileInfo& tile = c.Tile("conv");
  ASSERT_EQ(tile.input_buffers.size(), 1u);
  EXPECT_EQ(tile.input_buffers[0].StartRow(), 1024);
  EXPECT_EQ(tile.output_buffer.StartRow(), 0);
  EXPECT_EQ(tile.wide_buffers.at(Kind::kParameter)[0].StartRow(), 2062);
  EXPECT_EQ(tile.compute_estimate, 4608u);
  EXPECT_EQ(c.Tile("conv", 1, 1).compute_estimate, 0u);
  EXPECT_EQ(c.compiler->tile_info_total(), 4608);

  // Parameters in one block of 16 output channels, 18 rows each; the row
  // layout, 16 cells of 4 bytes, already meets the 64-byte alignment.
  const PackedParameterLayout& layout =
      *state.Record(c["conv"]).parameter_layout;
  EXPECT_EQ(layout.z_out_block.z_out_elements, 16);
  EXPECT_EQ(layout.z_out_block.parameter_rows, 18);
  EXPECT_EQ(layout.z_out_block.loading_count, 1);
  EXPECT_EQ(model::RangeSize(layout.z_out_block.row_region.x), 64);
  EXPECT_FALSE(state.Record(c["in"]).parameter_layout.has_value());
}

TEST_F(TensorGraphCompilerTest, DepthwiseFullyConnectedAndPooling) {
  const Compiled dw =
      Compile({InputLayer("in", 16, 16, 16), DepthwiseLayer("dw", "in"),
               OutputLayer("out", "dw", 16, 16, 16)});
  ASSERT_TRUE(dw.state.ok()) << dw.state.status();
  // The 3x3 windows of one block of 4 channels in each half of a double
  // buffer: 2 x 9 rows, placed in the extra region at the top.
  EXPECT_EQ(dw.WideBlock("dw_parameter").rows, 18);
  EXPECT_EQ(dw.Wide("dw", Kind::kParameter), 2062);
  // The input's channels fill whole words: its activation slicing reads a
  // one-hot table of one row.
  EXPECT_EQ(dw.WideBlock("in_one_hot").rows, 1);
  EXPECT_EQ(dw.compiler->wide_free_rows(),
            (std::pair<int32_t, int32_t>{0, 2061}));
  EXPECT_EQ(dw.State().ZInTiling(dw["dw"]), nullptr);
  EXPECT_EQ(dw.compiler->tile_info_total(), 0);
  // Blocks of 4 channels: 16 bytes a row, padded to 64.
  const PackedParameterLayout& dw_layout =
      *dw.State().Record(dw["dw"]).parameter_layout;
  EXPECT_EQ(dw_layout.z_out_block.z_out_elements, 4);
  EXPECT_EQ(model::RangeSize(dw_layout.z_out_block.row_region.x), 64);
  EXPECT_EQ(model::RangeValidSize(dw_layout.z_out_block.row_region.x), 16);

  const Compiled fc = Compile({InputLayer("in", 1, 1, 640),
                               FullyConnectedLayer("fc", "in", 128),
                               OutputLayer("out", "fc", 1, 1, 128)});
  ASSERT_TRUE(fc.state.ok()) << fc.state.status();
  // 32 rows of 4 input channels for 64 outputs a row, double-buffered; a
  // ring; no partial sums for a single 8-bit output position.
  EXPECT_EQ(fc.WideBlock("fc_parameter").rows, 64);
  EXPECT_EQ(fc.WideBlock("fc_ring_double_buffered").rows, 2);
  EXPECT_EQ(fc.WideBlock("in_input_stream_double_buffered").rows, 6);
  EXPECT_FALSE(fc.Wide("fc", Kind::kPartialSum).has_value());
  const PackedParameterLayout& fc_layout =
      *fc.State().Record(fc["fc"]).parameter_layout;
  EXPECT_EQ(fc_layout.z_out_block.z_out_elements, 64);
  EXPECT_EQ(model::RangeSize(fc_layout.z_out_block.row_region.x), 256);

  const Compiled pool =
      Compile({InputLayer("in", 16, 16, 16), PoolingLayer("pool", "in"),
               OutputLayer("out", "pool", 8, 8, 16)});
  ASSERT_TRUE(pool.state.ok()) << pool.state.status();
  // The input's 16 rows of 4 cell words, live from the input's step on.
  const memory::BufferLifetime& input = pool.WideBlock("pool_pooling_input");
  EXPECT_EQ(input.rows, 64);
  EXPECT_EQ(input.first_step, 0);
  EXPECT_EQ(input.last_step, 1);
  EXPECT_TRUE(pooling_modes_.empty());
  // 8 x 1 x 8 x 1.
  EXPECT_EQ(pool.compiler->tile_info_total(), 64);
  EXPECT_FALSE(pool.State().Record(pool["pool"]).parameter_layout.has_value());
}

TEST_F(TensorGraphCompilerTest, LiveWideRanges) {
  const Compiled pool =
      Compile({InputLayer("in", 16, 16, 16), PoolingLayer("pool", "in"),
               OutputLayer("out", "pool", 8, 8, 16)});
  ASSERT_TRUE(pool.state.ok());
  const int32_t input = *pool.Wide("pool", Kind::kPoolingInput);
  // Blocks count as live from their first step up to, not at, their last.
  EXPECT_EQ(pool.compiler->LiveWideRangesAt(0),
            (std::vector<std::pair<int32_t, int32_t>>{{input, input + 64}}));
  EXPECT_TRUE(pool.compiler->LiveWideRangesAt(1).empty());

  // Two spills of one input, fetched later, live side by side at step 2;
  // ranges that touch come back as one.
  const auto spill_of = [](const std::string& name, const std::string& input) {
    model::LayerProto spill =
        korvex::testing::MakeLayer(name, layer_kind::kSpill, {input});
    spill.mutable_spill()->set_spill_location(model::WIDE_MEMORY);
    return spill;
  };
  const auto fetch_of = [](const std::string& name, const std::string& input) {
    model::LayerProto fetch =
        korvex::testing::MakeLayer(name, layer_kind::kFetch, {input});
    fetch.mutable_fetch()->set_spill_location(model::WIDE_MEMORY);
    return fetch;
  };
  const Compiled spills = Compile(
      {InputLayer("in", 5, 16, 3), spill_of("s1", "in"), spill_of("s2", "in"),
       fetch_of("f1", "s1"), fetch_of("f2", "s2"), AddLayer("add", "f1", "f2"),
       OutputLayer("out", "add", 5, 16, 3)});
  ASSERT_TRUE(spills.state.ok()) << spills.state.status();
  const std::optional<int32_t> first =
      spills.compiler->NamedAddress("s1_spill");
  const std::optional<int32_t> second =
      spills.compiler->NamedAddress("s2_spill");
  ASSERT_TRUE(first.has_value() && second.has_value());
  ASSERT_EQ(*second, *first + 2);
  EXPECT_EQ(spills.compiler->LiveWideRangesAt(1),
            (std::vector<std::pair<int32_t, int32_t>>{{*first, *first + 2}}));
  EXPECT_EQ(spills.compiler->LiveWideRangesAt(2),
            (std::vector<std::pair<int32_t, int32_t>>{{*first, *first + 4}}));
}

TEST_F(TensorGraphCompilerTest, LoopCarriedValuesLiveInTheirPartner) {
  // "a" (of "b") is carried back into "b": it is written into b's buffer,
  // and the identity of it reads that buffer too.
  const Compiled c =
      Compile({InputLayer("in", 4, 4, 16), AddLayer("b", "in", "in"),
               AddLayer("a", "b", "in"),
               korvex::testing::MakeLayer("id", layer_kind::kIdentity, {"a"}),
               OutputLayer("out", "id", 4, 4, 16)},
              [](LayerGraph& graph) {
                const LoopLink back{&graph.LayerByName("a"),
                                    &graph.LayerByName("b"), 2, 3};
                graph.LayerByName("a").AddLoopLink(back);
                graph.LayerByName("b").AddLoopLink(back);
              });
  ASSERT_TRUE(c.state.ok()) << c.state.status();
  const int32_t partner = c.Tile("b").output_buffer.address();
  EXPECT_EQ(c.Tile("a").output_buffer.address(), partner);
  ASSERT_EQ(c.Tile("id").input_buffers.size(), 1u);
  EXPECT_EQ(c.Tile("id").input_buffers[0].address(), partner);
}

TEST_F(TensorGraphCompilerTest, TileGroupsShareTheirRecords) {
  options_.mutable_parallelism()->set_row_groups(2);
  options_.mutable_parallelism()->set_column_groups(2);
  const Compiled c = Compile(ConvolutionModel());
  ASSERT_TRUE(c.state.ok()) << c.state.status();
  // Each group of 2 x 2 tiles repeats the first one; with the ring on, the
  // groups are not marked.
  const TileInfo& base = c.Tile("conv", 0, 0);
  for (const auto& [row, column] :
       {std::pair{2, 0}, std::pair{0, 2}, std::pair{2, 2}}) {
    const TileInfo& copy = c.Tile("conv", row, column);
    EXPECT_EQ(copy.y, row);
    EXPECT_EQ(copy.x, column);
    EXPECT_EQ(copy.output_buffer.StartRow(), base.output_buffer.StartRow());
    EXPECT_EQ(copy.output_buffer.allocated().box.thread,
              base.output_buffer.allocated().box.thread);
    EXPECT_EQ(copy.wide_buffers.size(), base.wide_buffers.size());
    EXPECT_EQ(copy.compute_estimate, base.compute_estimate);
  }
  // The layer costs its busiest tile, however many groups repeat it.
  EXPECT_EQ(c.compiler->tile_info_total(), 4608);

  // Without the ring, every buffer of group (g, h) is marked h + 2g.
  config_.mutable_interconnect()->set_mesh_enabled(true);
  const Compiled mesh = Compile(ConvolutionModel());
  ASSERT_TRUE(mesh.state.ok()) << mesh.state.status();
  for (const auto& [row, column, group] :
       {std::tuple{0, 0, 0}, std::tuple{1, 3, 1}, std::tuple{2, 1, 2},
        std::tuple{3, 2, 3}}) {
    const TileInfo& tile = mesh.Tile("conv", row, column);
    EXPECT_EQ(tile.output_buffer.allocated().box.thread,
              (model::Interval{group, group}))
        << row << column;
    EXPECT_EQ(tile.input_buffers.at(0).slice().box.thread,
              (model::Interval{group, group}))
        << row << column;
  }
}

TEST_F(TensorGraphCompilerTest, ElementWiseAddGetsAVectorBuffer) {
  const Compiled c = Compile(
      {InputLayer("a", 16, 16, 16), InputLayer("b", 16, 16, 16),
       AddLayer("add", "a", "b"), OutputLayer("out", "add", 16, 16, 16)});
  ASSERT_TRUE(c.state.ok()) << c.state.status();
  // Refining keeps type 10 on this chip but issues the next id for the
  // layer's wide "vector" buffer.
  const TensorGraph& graph = c.OnlyGraph("add");
  EXPECT_EQ(graph.nodes()[0]->AsCompute()->compute_type, 10);
  EXPECT_EQ(c.State().allocation_id_count(), 5);
  EXPECT_EQ(c.State().WideEntryById(4).layer, &c["add"]);
  EXPECT_EQ(c.State().WideEntryById(4).kind, Kind::kVector);
  EXPECT_EQ(c.WideBlock("add_vector").rows, 4);
  EXPECT_EQ(c.Tile("add").input_buffers.size(), 2u);
}

TEST_F(TensorGraphCompilerTest, AnObjectReadTwiceIsShiftedOncePerOperand) {
  // "a" lives over every step and so takes row 0; "b", read twice, lands
  // above it.
  adjust_ = [](PlanDouble& plan, const LayerGraph&, NarrowMemoryBufferPool&,
               NarrowMemorySlicePool&) { plan.blocks[0].last_step = 3; };
  const Compiled c = Compile(
      {InputLayer("a", 16, 16, 16), InputLayer("b", 16, 16, 16),
       AddLayer("add", "b", "b"), OutputLayer("out", "add", 16, 16, 16)});
  ASSERT_TRUE(c.state.ok()) << c.state.status();
  const TensorGraphCompute& compute =
      *c.OnlyGraph("add").nodes()[0]->AsCompute();
  const TensorGraphObject& input = *compute.inputs[kComputeInputSlot].object;
  EXPECT_EQ(compute.inputs[kComputeSecondInputSlot].object, &input);
  EXPECT_GT(input.location.address, 0);
  EXPECT_EQ(compute.inputs[kComputeInputSlot].loops.base,
            input.location.address);
  EXPECT_EQ(compute.inputs[kComputeSecondInputSlot].loops.base,
            input.location.address);
}

TEST_F(TensorGraphCompilerTest, WideObjectsCountCellWordsOrRows) {
  // The convolution's parameters, read by its compute (in cell words), and
  // a move of its input into the same wide rows (in whole rows).
  stages_.build_layer_graphs = [](const Layer& layer,
                                  const model::TensorDistribution&,
                                  const std::vector<int32_t>& input_ids,
                                  int32_t output_id, ModelCompileState& state) {
    std::vector<std::unique_ptr<TensorGraph>> graphs =
        testing::StandInLayerGraphs()(layer, {}, input_ids, output_id, state);
    if (layer.name() != "conv") return graphs;
    TensorGraph& graph = *graphs.front();
    TensorGraphCompute& compute = *graph.nodes().front()->AsCompute();
    TensorGraphObject& parameters = *compute.inputs[kComputeParamSlot].object;
    const int32_t computed = state.IssueAllocationId();
    state.MapWideAllocationId(computed, layer, Kind::kParameter);
    parameters.allocation_id = computed;
    parameters.location.memory_type = kWideComputeMemoryType;
    const int32_t moved = state.IssueAllocationId();
    state.MapWideAllocationId(moved, layer, Kind::kParameter);
    TensorGraphObject* staged =
        graph.AddObject(1, compute.inputs[kComputeInputSlot].object->region,
                        MemoryLocation{TileCoord{0, 0}, std::nullopt,
                                       kWideMoveMemoryType, 0, 0},
                        moved);
    graph.AddMove(TensorTransform(), compute.inputs[kComputeInputSlot].object,
                  staged);
    return graphs;
  };
  const Compiled c = Compile(ConvolutionModel());
  ASSERT_TRUE(c.state.ok()) << c.state.status();
  const int32_t row = *c.Wide("conv", Kind::kParameter);
  const TensorGraph& graph = c.OnlyGraph("conv");
  const TensorGraphObject& parameters =
      *graph.nodes()[0]->AsCompute()->inputs[kComputeParamSlot].object;
  EXPECT_EQ(parameters.location.address, row * 4);
  EXPECT_EQ(parameters.location.size, 18 * 4);
  const TensorGraphObject& staged = *graph.objects().back();
  EXPECT_EQ(staged.location.address, row * 256);
  EXPECT_EQ(staged.location.size, 18 * 256);
  EXPECT_EQ(graph.nodes()[1]->outputs[0].loops.base, row * 256);
}

TEST_F(TensorGraphCompilerTest, SharedOwnerSharesIdAndAddress) {
  // The output lives in the convolution's buffer.
  adjust_ = [](PlanDouble& plan, const LayerGraph& graph,
               NarrowMemoryBufferPool&, NarrowMemorySlicePool&) {
    plan.ownership[&graph.LayerByName("out")] = &graph.LayerByName("conv");
    plan.blocks.pop_back();
  };
  const Compiled c = Compile(ConvolutionModel());
  ASSERT_TRUE(c.state.ok()) << c.state.status();
  EXPECT_EQ(c.State().allocation_id_count(), 2);
  EXPECT_EQ(c.State().EntryById(1).layer, &c["conv"]);
  EXPECT_EQ(
      c.compiler->narrow_buffer_pool().Entry("out").buffers[0][0][0].StartRow(),
      c.compiler->narrow_buffer_pool()
          .Entry("conv")
          .buffers[0][0][0]
          .StartRow());
}

// The convolution's graph reads "in" (125 bytes) and writes "conv" (400
// bytes), four bytes a narrow row; "out" has no graph of its own.
TEST_F(TensorGraphCompilerTest, NarrowBlocksFollowWhatTheGraphsAccess) {
  struct Case {
    bool resize;
    bool mesh;
    int32_t in_rows, conv_rows;
    int32_t want_in_rows, want_conv_rows, want_alignment;
  };
  for (const Case& test : {
           // Without resizing only the alignments change, here to the ring's
           // 256 bytes when the mesh takes its place.
           Case{false, false, 1, 3, 1, 3, 1},
           Case{false, true, 1, 3, 1, 3, 256},
           // A block read or written across the graph's edge grows to what
           // the graph accesses, 32 and 100 rows, and never shrinks.
           Case{true, false, 1, 3, 32, 100, 1},
           Case{true, false, 50, 200, 50, 200, 1},
       }) {
    SCOPED_TRACE(::testing::Message()
                 << test.resize << test.mesh << test.in_rows << test.conv_rows);
    options_.set_use_flexible_partitioner(test.resize);
    config_.mutable_interconnect()->set_mesh_enabled(test.mesh);
    adjust_ = [&](PlanDouble& plan, const LayerGraph&, NarrowMemoryBufferPool&,
                  NarrowMemorySlicePool&) {
      plan.blocks[0].rows = test.in_rows;
      plan.blocks[1].rows = test.conv_rows;
    };
    const Compiled c =
        Compile({InputLayer("in", 5, 5, 5), ConvolutionLayer("conv", "in", 16),
                 OutputLayer("out", "conv", 5, 5, 16)});
    ASSERT_TRUE(c.state.ok()) << c.state.status();
    const auto& blocks = c.compiler->memory_planner().buffers();
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].rows, test.want_in_rows);
    EXPECT_EQ(blocks[1].rows, test.want_conv_rows);
    EXPECT_EQ(blocks[0].alignment, test.want_alignment);
    EXPECT_EQ(blocks[1].alignment, test.want_alignment);
    EXPECT_EQ(blocks[2].alignment, 1);
    // Every block, a one-row one too, gets its address.
    for (const char* name : {"in", "conv", "out"}) {
      EXPECT_TRUE(c.compiler->narrow_buffer_pool()
                      .Entry(name)
                      .buffers[0][0][0]
                      .has_address())
          << name;
    }
  }
  // Two-byte elements: 125 of them take 63 rows.
  options_.set_use_flexible_partitioner(true);
  adjust_ = [](PlanDouble& plan, const LayerGraph&, NarrowMemoryBufferPool&,
               NarrowMemorySlicePool&) { plan.blocks[0].rows = 1; };
  const Compiled wide_elements = Compile(
      {InputLayer("a", 5, 5, 5, 1), InputLayer("b", 5, 5, 5, 1),
       AddLayer("add", "a", "b", 1), OutputLayer("out", "add", 5, 5, 5)});
  ASSERT_TRUE(wide_elements.state.ok()) << wide_elements.state.status();
  EXPECT_EQ(wide_elements.compiler->memory_planner().buffers()[0].rows, 63);
  // An object placed 8 bytes into its block reaches 133 bytes: 34 rows.
  stages_.post_process = [](const ChipConfig&, TensorGraph& graph) {
    for (const auto& object : graph.objects()) {
      if (object->location.memory_type == kNarrowMemoryType &&
          object->allocation_id == 0) {
        object->location.address = 8;
      }
    }
  };
  const Compiled placed =
      Compile({InputLayer("in", 5, 5, 5), ConvolutionLayer("conv", "in", 16),
               OutputLayer("out", "conv", 5, 5, 16)});
  ASSERT_TRUE(placed.state.ok()) << placed.state.status();
  EXPECT_EQ(placed.compiler->memory_planner().buffers()[0].rows, 34);
}

// A block the convolution's graph writes is live from the graph's window
// start, the earliest of the steps its live-in blocks end at and its other
// blocks start at; the block it only reads keeps its start.
TEST_F(TensorGraphCompilerTest, WrittenBlocksLiveFromTheGraphsWindowStart) {
  struct Case {
    int32_t in_first, in_last, conv_first, conv_last;
    int32_t want_in_first, want_conv_first;
  };
  for (const Case& test : {
           Case{0, 1, 3, 4, 0, 1},
           Case{2, 4, 1, 5, 2, 1},
       }) {
    SCOPED_TRACE(::testing::Message() << test.in_first << test.conv_first);
    adjust_ = [&](PlanDouble& plan, const LayerGraph&, NarrowMemoryBufferPool&,
                  NarrowMemorySlicePool&) {
      plan.blocks[0].first_step = test.in_first;
      plan.blocks[0].last_step = test.in_last;
      plan.blocks[1].first_step = test.conv_first;
      plan.blocks[1].last_step = test.conv_last;
    };
    const Compiled c = Compile(ConvolutionModel());
    ASSERT_TRUE(c.state.ok()) << c.state.status();
    const auto& blocks = c.compiler->memory_planner().buffers();
    EXPECT_EQ(blocks[0].first_step, test.want_in_first);
    EXPECT_EQ(blocks[0].last_step, test.in_last);
    EXPECT_EQ(blocks[1].first_step, test.want_conv_first);
    EXPECT_EQ(blocks[1].last_step, test.conv_last);
  }
}

TEST_F(TensorGraphCompilerTest, GraphsAreBuiltOverTheirSourcesBuffers) {
  std::vector<std::pair<std::string, int32_t>> seen;
  stages_.build_layer_graphs = [&](const Layer& layer,
                                   const model::TensorDistribution& source,
                                   const std::vector<int32_t>& input_ids,
                                   int32_t output_id, ModelCompileState&) {
    seen.emplace_back(
        layer.name(),
        static_cast<int32_t>(model::RangeSize(source.TileRegion(0, 0).z)));
    EXPECT_EQ(input_ids.size(), layer.inputs().size());
    (void)output_id;
    return std::vector<std::unique_ptr<TensorGraph>>();
  };
  const Compiled c = Compile(ConvolutionModel());
  ASSERT_TRUE(c.state.ok());
  // INPUT over its own 8 channels, the convolution over its input's, the
  // output over the convolution's 16.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int32_t>>{
                      {"in", 8}, {"conv", 8}, {"out", 16}}));
  // A constant has no input: its graphs stand over its own 4 channels.
  seen.clear();
  const Compiled constant =
      Compile({InputLayer("in", 4, 4, 8),
               model::MakeConstantLayerFromExtents(
                   "k", InputLayer("k", 4, 4, 4).output_type(), 4, 4, 4),
               ConvolutionLayer("conv", "in", 16)});
  ASSERT_TRUE(constant.state.ok()) << constant.state.status();
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int32_t>>{
                      {"in", 8}, {"k", 4}, {"conv", 8}}));
}

TEST_F(TensorGraphCompilerTest, NarrowBlockAboveCapacityFailsBeforeTheSolver) {
  options_.set_narrow_memory_bytes(1024);  // 256 rows; the input needs 512.
  const Compiled c = Compile(ConvolutionModel());
  ASSERT_FALSE(c.state.ok());
  EXPECT_EQ(c.state.status().code(), absl::StatusCode::kResourceExhausted);
  EXPECT_EQ(c.state.status().message(),
            "Not enough memory (actual: 256 rows, needed: 512 rows)");
  EXPECT_TRUE(script_.buffers.empty());
  // Nothing after the allocation ran.
  EXPECT_TRUE(c.compiler->layer_tile_infos().empty());
}

TEST_F(TensorGraphCompilerTest, WideMemoryTooSmallRefusesTheLayerAtThePeak) {
  // 40 wide rows and no extra region: the fully connected step's 66 rows
  // cannot be placed, and the layer holding the most of them is refused.
  TileArrayConfig& tiles = *config_.mutable_tile_config();
  tiles.set_wide_memory_bytes(40 * tiles.cells_per_tile() *
                              tiles.wide_memory_bytes_per_cell());
  tiles.set_extra_wide_memory_bytes(0);
  const Compiled c = Compile({InputLayer("in", 1, 1, 640),
                              FullyConnectedLayer("fc", "in", 128),
                              OutputLayer("out", "fc", 1, 1, 128)});
  ASSERT_FALSE(c.state.ok());
  EXPECT_EQ(c.state.status().code(), absl::StatusCode::kResourceExhausted);
  EXPECT_TRUE(IsLayerRefusal(c.state.status())) << c.state.status();
  EXPECT_EQ(ErrorLayerOf(c.state.status()), "fc");
}

TEST_F(TensorGraphCompilerTest, WideMemoryFilledFromTheTop) {
  options_.mutable_memory_allocator()->set_second_allocator_first(false);
  const Compiled conv = Compile(ConvolutionModel());
  ASSERT_TRUE(conv.state.ok());
  // 18 rows used, all within the 32 extra rows at the top.
  EXPECT_EQ(conv.compiler->wide_extra_rows_used(), 18);
  EXPECT_EQ(conv.compiler->wide_main_rows_used(), 0);
  EXPECT_EQ(conv.compiler->wide_free_rows(),
            (std::pair<int32_t, int32_t>{0, 2080 - 18 - 1}));
  EXPECT_EQ(conv.Wide("conv", Kind::kParameter), 2080 - 18);

  const Compiled fc = Compile({InputLayer("in", 1, 1, 640),
                               FullyConnectedLayer("fc", "in", 128),
                               OutputLayer("out", "fc", 1, 1, 128)});
  ASSERT_TRUE(fc.state.ok());
  // 64 + 2 rows at the fully connected step: 32 extra, 34 main.
  EXPECT_EQ(fc.compiler->wide_extra_rows_used(), 32);
  EXPECT_EQ(fc.compiler->wide_main_rows_used(), 34);
  EXPECT_EQ(fc.compiler->wide_free_rows(),
            (std::pair<int32_t, int32_t>{0, 2080 - 66 - 1}));
  EXPECT_TRUE(script_.buffers.empty());

  // 32 main and 32 extra rows cannot hold the 66: once the extra region is
  // packed, the solver has only the 32 main rows for the 64 parameter rows,
  // which would otherwise cover the packed blocks at rows 58 and up.
  TileArrayConfig& tiles = *config_.mutable_tile_config();
  const int32_t row =
      tiles.cells_per_tile() * tiles.wide_memory_bytes_per_cell();
  tiles.set_wide_memory_bytes(32 * row);
  tiles.set_extra_wide_memory_bytes(32 * row);
  const Compiled small = Compile({InputLayer("in", 1, 1, 640),
                                  FullyConnectedLayer("fc", "in", 128),
                                  OutputLayer("out", "fc", 1, 1, 128)});
  ASSERT_FALSE(small.state.ok());
  EXPECT_EQ(small.state.status().code(), absl::StatusCode::kResourceExhausted);
  EXPECT_EQ(ErrorLayerOf(small.state.status()), "fc");
  EXPECT_EQ(script_.knapsack_solves, 1);
}

// With the extra region packed first, its blocks end at the top of wide
// memory and the rest fills the main rows from the bottom; the free rows lie
// between the two.
TEST_F(TensorGraphCompilerTest, WideExtraRegionPackedFirst) {
  const std::vector<model::LayerProto> fc = {
      InputLayer("in", 1, 1, 640), FullyConnectedLayer("fc", "in", 128),
      OutputLayer("out", "fc", 1, 1, 128)};
  struct Case {
    std::vector<model::LayerProto> layers;
    int32_t main_rows, extra_rows;
    int32_t want_main_used, want_extra_used;
    std::pair<int32_t, int32_t> want_free;
    std::string block;
    int32_t want_address;
  };
  const std::vector<Case> cases = {
      // The 64 parameter rows stay in the main rows, the 6 input rows end
      // at row 2079.
      {fc, 2048, 32, 64, 6, {64, 2073}, "fc_parameter", 0},
      // 18 parameter rows fill an 18-row extra region from its base.
      {ConvolutionModel(),
       2048,
       18,
       256,
       18,
       {256, 2047},
       "conv_parameter",
       2048},
  };
  TileArrayConfig& tiles = *config_.mutable_tile_config();
  const int32_t row =
      tiles.cells_per_tile() * tiles.wide_memory_bytes_per_cell();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.block);
    tiles.set_wide_memory_bytes(test.main_rows * row);
    tiles.set_extra_wide_memory_bytes(test.extra_rows * row);
    const Compiled c = Compile(test.layers);
    ASSERT_TRUE(c.state.ok()) << c.state.status();
    EXPECT_EQ(c.compiler->wide_main_rows_used(), test.want_main_used);
    EXPECT_EQ(c.compiler->wide_extra_rows_used(), test.want_extra_used);
    EXPECT_EQ(c.compiler->wide_free_rows(), test.want_free);
    EXPECT_EQ(c.compiler->NamedAddress(test.block), test.want_address);
  }
  // Once the extra region holds blocks, the main placement has only the 40
  // main rows for the 64 parameter rows.
  tiles.set_wide_memory_bytes(40 * row);
  tiles.set_extra_wide_memory_bytes(32 * row);
  const Compiled small = Compile(fc);
  ASSERT_FALSE(small.state.ok());
  EXPECT_EQ(small.state.status().code(), absl::StatusCode::kResourceExhausted);
  EXPECT_EQ(ErrorLayerOf(small.state.status()), "fc");
}

TEST_F(TensorGraphCompilerTest, FailingStagesEndTheRun) {
  struct Case {
    std::vector<model::LayerProto> layers;
    absl::StatusCode code;
    std::string message;
    // Whether the layer is refused, its operator kept on the CPU.
    bool refused;
  };
  model::LayerProto spatial_fc = FullyConnectedLayer("fc", "in", 16);
  const std::vector<Case> cases = {
      // 50 x 50 positions of partial sums exceed all 2080 wide rows.
      {{InputLayer("in", 50, 50, 8), spatial_fc},
       absl::StatusCode::kResourceExhausted,
       "Failed to fit in partial sum space for fc (requires 2500 rows)",
       true},
      // Rows of 8200 bytes: even a two-row window takes 4100 wide rows.
      {{InputLayer("in", 4, 8200, 1), PoolingLayer("pool", "in")},
       absl::StatusCode::kResourceExhausted,
       "Failed to fit pooling input for pool (requires 4100 rows)",
       false},
  };
  for (const Case& test : cases) {
    const Compiled c = Compile(test.layers);
    ASSERT_FALSE(c.state.ok()) << test.message;
    EXPECT_EQ(c.state.status().code(), test.code);
    EXPECT_EQ(c.state.status().message(), test.message);
    EXPECT_EQ(IsLayerRefusal(c.state.status()), test.refused);
    EXPECT_TRUE(c.compiler->layer_tile_infos().empty());
  }
  // The pooling fell back to keeping one window of its input.
  EXPECT_EQ(pooling_modes_.size(), 1u);
}

TEST_F(TensorGraphCompilerTest,
       InterGraphOptimisationNeedsOptionCachingAndRoom) {
  int merges = 0;
  stages_.merge_graphs = [&](ModelCompileState&, NarrowMemoryPlan&) {
    ++merges;
  };
  // 16 x 3 x 3 x 8 = 1152 parameter bytes against 16 tiles' narrow memory.
  struct Case {
    bool option;
    bool caching;
    int32_t narrow_bytes;
    int expected;
  };
  for (const Case& test : {Case{false, true, 0, 0}, Case{true, false, 0, 0},
                           Case{true, true, 68, 0}, Case{true, true, 72, 1},
                           Case{true, true, 0, 1}, Case{true, true, -72, 1}}) {
    merges = 0;
    options_.set_use_flexible_partitioner(test.option);
    options_.mutable_parameter_caching()->set_enabled(test.caching);
    options_.set_narrow_memory_bytes(test.narrow_bytes);
    Compile(ConvolutionModel(), [](LayerGraph& graph) {
      graph.store()->InsertArray(graph.LayerByName("conv").parameter_key(),
                                 TypedArray(0, {16, 3, 3, 8}));
    });
    EXPECT_EQ(merges, test.expected)
        << test.option << test.caching << test.narrow_bytes;
  }
}

TEST_F(TensorGraphCompilerTest, OutputLayerFits) {
  const Compiled with_output = Compile(ConvolutionModel());
  ASSERT_TRUE(with_output.state.ok());
  const auto& fits = with_output.State().output_layer_fits();
  ASSERT_EQ(fits.size(), 1u);
  const OutputLayerFit& fit = fits.at(&with_output["out"]);
  EXPECT_EQ(fit.mode, 0);
  EXPECT_FALSE(fit.decision);
  const Compiled without = Compile(
      {InputLayer("in", 16, 16, 8), ConvolutionLayer("conv", "in", 16)});
  ASSERT_TRUE(without.state.ok());
  EXPECT_TRUE(without.State().output_layer_fits().empty());
}

// An output of one position that the third policy gives mode 2 is written
// from the layer's own bytes; other kinds have no fit.
TEST(ComputeOutputLayerFitTest, ModeTwoAsksTheThirdPolicy) {
  const ChipConfig config = FirstGenerationChip();
  CompilerOptions options;
  options.mutable_fitter_strategies()->set_merge_strategy(
      FITTER_MERGE_STRATEGY_3);
  const FitterPolicies policies = MakeFitterPolicies(&config, &options);
  const std::unique_ptr<LayerGraph> graph = testing::BuildGraph(
      {InputLayer("in", 1, 1, 640), FullyConnectedLayer("fc", "in", 128),
       OutputLayer("out", "fc", 1, 1, 128)});
  const TileBoxGrid entries(4, std::vector<model::TensorBox>(4));
  const std::optional<OutputLayerFit> fit =
      ComputeOutputLayerFit(policies, graph->LayerByName("out"), entries);
  ASSERT_TRUE(fit.has_value());
  EXPECT_EQ(fit->mode, 2);
  EXPECT_TRUE(fit->decision);
  EXPECT_FALSE(
      ComputeOutputLayerFit(policies, graph->LayerByName("fc"), entries)
          .has_value());
}

TEST_F(TensorGraphCompilerTest, MemoryFitterPolicyPicksCellGroupLayers) {
  class SplitFullyConnected : public MemoryFitterPolicy {
   public:
    bool ShouldSplitZForDistribution(
        const Layer& layer, const model::TensorDistribution&) const override {
      return layer.name() == "fc";
    }
  };
  const std::unique_ptr<LayerGraph> graph = testing::BuildGraph(
      {InputLayer("in", 1, 1, 64), FullyConnectedLayer("fc", "in", 128),
       OutputLayer("out", "fc", 1, 1, 128)});
  absl::StatusOr<std::unique_ptr<ModelCompileState>> state;
  std::thread([&] {
    TensorGraphCompilerServices services = testing::TestServices(&script_);
    services.make_memory_fitter_policy = [](const ChipConfig*,
                                            const CompilerOptions*) {
      return std::make_unique<SplitFullyConnected>();
    };
    TensorGraphCompiler compiler(config_, &options_, &pooling_modes_, stages_,
                                 std::move(services));
    state = compiler.Run(*graph);
  }).join();
  ASSERT_TRUE(state.ok()) << state.status();
  EXPECT_TRUE((*state)->IsFitterSelectedLayer(graph->LayerByName("fc")));
  EXPECT_FALSE((*state)->IsFitterSelectedLayer(graph->LayerByName("in")));
}

TEST_F(TensorGraphCompilerTest, TileShapeChecks) {
  std::vector<model::LayerProto> add = {
      InputLayer("a", 16, 16, 16), InputLayer("b", 16, 16, 16),
      AddLayer("add", "a", "b"), OutputLayer("out", "add", 16, 16, 16)};
  // The first input's slice misses the output's last row.
  adjust_ = [](PlanDouble& plan, const LayerGraph& graph,
               NarrowMemoryBufferPool&, NarrowMemorySlicePool&) {
    plan.input_slices[&graph.LayerByName("add")][0][0][0].y = {0, 14};
  };
  Compiled c = Compile(add);
  ASSERT_FALSE(c.state.ok());
  EXPECT_EQ(c.state.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(c.state.status().message(),
            "add::Tile[0][0]: input shape (a: T[0:0], B[0:0], Y[0:14], "
            "X[0:15], Z[0:15]) doesn't contain output shape (add: T[0:0], "
            "B[0:0], Y[0:15], X[0:15], Z[0:15]).");
  // Input buffers whose allocations do not contain one another.
  adjust_ = [](PlanDouble&, const LayerGraph&, NarrowMemoryBufferPool& pool,
               NarrowMemorySlicePool&) {
    model::TensorBox a = pool.TileBox("a", 0, 0);
    model::TensorBox b = a;
    a.x = {0, 16};
    b.y = {0, 16};
    pool.SetTileBuffer("a", 0, 0, a, 0);
    pool.SetTileBuffer("b", 0, 0, b, 0);
  };
  c = Compile(add);
  ASSERT_FALSE(c.state.ok());
  EXPECT_EQ(c.state.status().message(),
            "add::Tile[0][0]: Two input shapes don't match (a: T[0:0], B[0:0], "
            "Y[0:15], X[0:16], Z[0:15])vs. (b: T[0:0], B[0:0], Y[0:16], "
            "X[0:15], Z[0:15]).");
}

// Additions, subtractions and the two difference sums ask that one input's
// allocation hold the other's, a multiplication does not; and only tiles
// that write something are checked.
TEST_F(TensorGraphCompilerTest, TileShapeChecksByOperationAndTile) {
  auto add = [](model::VectorLayerParameters::VectorOperation op) {
    model::LayerProto vector = AddLayer("add", "a", "b");
    vector.mutable_vector()->set_op(op);
    return std::vector<model::LayerProto>{
        InputLayer("a", 16, 16, 16), InputLayer("b", 16, 16, 16), vector,
        OutputLayer("out", "add", 16, 16, 16)};
  };
  auto allocations = [](model::Interval a_x, model::Interval b_x,
                        model::Interval b_y) {
    return [=](PlanDouble&, const LayerGraph&, NarrowMemoryBufferPool& pool,
               NarrowMemorySlicePool&) {
      model::TensorBox a = pool.TileBox("a", 0, 0);
      model::TensorBox b = a;
      a.x = a_x;
      b.x = b_x;
      b.y = b_y;
      pool.SetTileBuffer("a", 0, 0, a, 0);
      pool.SetTileBuffer("b", 0, 0, b, 0);
    };
  };
  using V = model::VectorLayerParameters;
  struct Case {
    V::VectorOperation op;
    PlanDouble::Adjustment adjust;
    bool mismatch;
  };
  const Case cases[] = {
      // Neither allocation holds the other.
      {V::SUBTRACT, allocations({0, 16}, {0, 15}, {0, 16}), true},
      {V::SUM_OF_SQUARED_DIFFERENCE, allocations({0, 16}, {0, 15}, {0, 16}),
       true},
      {V::SUM_OF_ABSOLUTE_DIFFERENCE, allocations({0, 16}, {0, 15}, {0, 16}),
       true},
      {V::MULTIPLY, allocations({0, 16}, {0, 15}, {0, 16}), false},
      // The second holds the first.
      {V::ADD, allocations({0, 15}, {0, 16}, {0, 16}), false},
      // An idle tile whose slice is empty only in z holds no inputs.
      {V::ADD,
       [](PlanDouble& plan, const LayerGraph& graph, NarrowMemoryBufferPool&,
          NarrowMemorySlicePool&) {
         plan.output_slices[&graph.LayerByName("add")][1][1] = model::TensorBox{
             model::kEmptyInterval, {0, 3}, {0, 3}, {0, 0}, {0, 0}};
       },
       false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.op);
    adjust_ = test.adjust;
    const Compiled c = Compile(add(test.op));
    if (test.mismatch) {
      ASSERT_FALSE(c.state.ok());
      EXPECT_THAT(c.state.status().message(),
                  ::testing::HasSubstr("Two input shapes don't match"));
    } else {
      EXPECT_TRUE(c.state.ok()) << c.state.status();
    }
  }
}

// A layer's own narrow buffers are addressed whole, except its scaling
// values, which follow the tile's output positions over their own z.
TEST_F(TensorGraphCompilerTest, NarrowBuffersOfTheLayer) {
  const model::TensorBox scaling{{0, 1}, {0, 15}, {0, 15}, {0, 0}, {0, 0}};
  const model::TensorBox scratch{{0, 7}, {0, 3}, {0, 0}, {0, 0}, {0, 0}};
  adjust_ = [&](PlanDouble&, const LayerGraph&, NarrowMemoryBufferPool& pool,
                NarrowMemorySlicePool&) {
    for (const auto& [kind, box] :
         {std::pair{NarrowMemoryBufferKind::kNormalizationScalingValues,
                    scaling},
          std::pair{NarrowMemoryBufferKind::kPoolingScratch, scratch}}) {
      const std::string id = LayerBufferId("conv", kind);
      pool.DeclareBuffer(id, 1);
      pool.SetTileBuffer(id, 0, 0, box, 0);
    }
  };
  const Compiled c = Compile(ConvolutionModel());
  ASSERT_TRUE(c.state.ok()) << c.state.status();
  const auto& buffers = c.Tile("conv").narrow_buffers;
  EXPECT_EQ(buffers.at(NarrowMemoryBufferKind::kNormalizationScalingValues)
                .slice()
                .box.z,
            (model::Interval{0, 1}));
  const model::MemoryBuffer& own =
      buffers.at(NarrowMemoryBufferKind::kPoolingScratch);
  EXPECT_EQ(own.slice().box.z, scratch.z);
  EXPECT_EQ(own.slice().box.x, scratch.x);
}

TEST_F(TensorGraphCompilerTest, TileContextBufferOnEveryTile) {
  options_.set_tile_context_buffer(true);
  adjust_ = [](PlanDouble&, const LayerGraph&, NarrowMemoryBufferPool& pool,
               NarrowMemorySlicePool&) {
    pool.DeclareBuffer("tile_context_buffer", 1);
    pool.SetTileBuffer("tile_context_buffer", 0, 0,
                       model::TensorBox{{0, 3}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
                       0);
  };
  const Compiled c = Compile(ConvolutionModel());
  ASSERT_TRUE(c.state.ok()) << c.state.status();
  for (const char* layer : {"in", "conv", "out"}) {
    for (const auto& [row, column] : {std::pair{0, 0}, std::pair{3, 2}}) {
      const model::MemoryBuffer& context =
          c.Tile(layer, row, column)
              .narrow_buffers.at(NarrowMemoryBufferKind::kTileContextBuffer);
      EXPECT_EQ(context.allocated().box.z, (model::Interval{0, 3}));
      EXPECT_EQ(context.slice().box.z, (model::Interval{0, 3}));
    }
  }
}

TEST_F(TensorGraphCompilerTest, AFailedExtraRegionPackingIsLoggedAndPassedOn) {
  script_.failures = 1;  // the extra region's knapsack
  SetVerboseLevel(1);
  ::testing::internal::CaptureStderr();
  const Compiled c = Compile(ConvolutionModel());
  const std::string log = ::testing::internal::GetCapturedStderr();
  SetVerboseLevel(0);
  ASSERT_TRUE(c.state.ok()) << c.state.status();
  EXPECT_EQ(script_.knapsack_solves, 1);
  EXPECT_EQ(c.compiler->wide_extra_rows_used(), 0);
  EXPECT_TRUE(c.Wide("conv", Kind::kParameter).has_value());
  EXPECT_THAT(log, ::testing::HasSubstr(
                       "Wide extra region not packed, every block goes "
                       "to the main placement: solver failed"));
}

// A depthwise convolution's parameters stream one block of output
// channels at a time through the two halves of its buffer, so the buffer
// does not grow with the channels: 960 channels, whose parameters take
// 2160 rows of the 2080 wide memory holds, need 18 rows like 16 do.
TEST_F(TensorGraphCompilerTest, DepthwiseParameterHalvesHoldOneBlock) {
  for (const int channels : {576, 960}) {
    SCOPED_TRACE(channels);
    const Compiled dw =
        Compile({InputLayer("in", 4, 4, channels), DepthwiseLayer("dw", "in"),
                 OutputLayer("out", "dw", 4, 4, channels)});
    ASSERT_TRUE(dw.state.ok()) << dw.state.status();
    EXPECT_EQ(dw.WideBlock("dw_parameter").rows, 18);
    const PackedParameterLayout& layout =
        *dw.State().Record(dw["dw"]).parameter_layout;
    EXPECT_EQ(model::RangeSize(layout.z_out_block.row_region.y), 9);
  }
}

// A layout's shape counts the layer's output channels in its batch range,
// and its row layout is aligned for the parameters as cached or not: the
// depthwise convolution's 16 bytes a row stay 16 when cached and grow to
// 64 otherwise.
TEST_F(TensorGraphCompilerTest, ParameterLayoutsCountOutputsAndAlignRows) {
  struct Case {
    std::vector<model::LayerProto> layers;
    int32_t want_batch;
    int32_t want_row_bytes, want_cached_row_bytes;
  };
  const std::vector<Case> cases = {
      {ConvolutionModel(), 16, 64, 64},
      {{InputLayer("in", 1, 1, 640), FullyConnectedLayer("conv", "in", 128),
        OutputLayer("out", "conv", 1, 1, 128)},
       128,
       256,
       256},
      {{InputLayer("in", 4, 4, 24), DepthwiseLayer("conv", "in"),
        OutputLayer("out", "conv", 4, 4, 24)},
       24,
       64,
       16},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.want_batch);
    const Compiled c = Compile(test.layers);
    ASSERT_TRUE(c.state.ok()) << c.state.status();
    const auto layout = [&] {
      return *c.State().Record(c["conv"]).parameter_layout;
    };
    EXPECT_EQ(model::RangeSize(layout().shape.batch), test.want_batch);
    EXPECT_EQ(model::RangeSize(layout().z_out_block.row_region.x),
              test.want_row_bytes);
    AssignLayerLayouts([&](const Layer& layer) { return &layer == &c["conv"]; },
                       c.State());
    EXPECT_EQ(model::RangeSize(layout().z_out_block.row_region.x),
              test.want_cached_row_bytes);
    EXPECT_EQ(model::RangeSize(layout().shape.batch), test.want_batch);
  }
}

// With cell groups a fully connected layer's 64 cells work in 16 groups of
// 4: blocks of 16 outputs, and its 70 inputs padded to 80, a multiple of
// the z-in step.
TEST_F(TensorGraphCompilerTest, CellGroupsBlockOutputsAndPadInputs) {
  const Compiled c =
      Compile({InputLayer("in", 1, 1, 70), FullyConnectedLayer("fc", "in", 128),
               OutputLayer("out", "fc", 1, 1, 128)});
  ASSERT_TRUE(c.state.ok()) << c.state.status();
  struct Want {
    bool cell_group;
    int32_t z_out_elements, inputs;
  };
  for (const Want& want : {Want{false, 64, 70}, Want{true, 16, 80}}) {
    if (want.cell_group) {
      c.State().SelectForCellGroups(c["fc"]);
      AssignLayerLayouts([](const Layer&) { return false; }, c.State());
    }
    const PackedParameterLayout& layout =
        *c.State().Record(c["fc"]).parameter_layout;
    EXPECT_EQ(layout.cell_group, want.cell_group);
    EXPECT_EQ(layout.z_out_block.z_out_elements, want.z_out_elements);
    EXPECT_EQ(model::RangeSize(layout.shape.z), want.inputs);
  }
}

// A classifier's prolog rows: none over 8- or 16-bit values, one over the
// 32-bit sums of a convolution whose channels share one scale.
TEST_F(TensorGraphCompilerTest, ClassifierPrologRows) {
  model::LayerProto sums = ConvolutionLayer("conv", "in", 16);
  sums.mutable_output_type()->set_data_type(model::SFIXED_INT32);
  const model::TensorTypeProto type = InputLayer("t", 1, 1, 1).output_type();
  struct Case {
    std::vector<model::LayerProto> layers;
    int32_t want_prolog;
  };
  const std::vector<Case> cases = {
      {{InputLayer("src", 4, 4, 16),
        model::MakeClassifierLayer("cls", type, model::SOFTMAX, "src", 1)},
       0},
      {{InputLayer("src", 4, 4, 16, 1),
        model::MakeClassifierLayer("cls", type, model::SOFTMAX, "src", 1)},
       0},
      {{InputLayer("in", 4, 4, 8), sums,
        model::MakeClassifierLayer("cls", type, model::SOFTMAX, "conv", 1)},
       1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.want_prolog);
    const Compiled c = Compile(test.layers);
    ASSERT_TRUE(c.state.ok()) << c.state.status();
    EXPECT_EQ(
        c.State().Record(c["cls"]).parameter_layout->z_out_block.prolog_rows,
        test.want_prolog);
  }
}

// A rescaling streams no parameter rows: its layout keeps none and no
// sync-block rows.
TEST_F(TensorGraphCompilerTest, RescalingLayoutHoldsNoParameterRows) {
  const std::vector<float> scales(16, 0.5f);
  const Compiled c =
      Compile({InputLayer("in", 4, 4, 16),
               model::MakeRescalingLayerForActivationKind(
                   "scale", scales, InputLayer("t", 1, 1, 1).output_type(),
                   model::NONE, "in")});
  ASSERT_TRUE(c.state.ok()) << c.state.status();
  const PackedParameterLayout& layout =
      *c.State().Record(c["scale"]).parameter_layout;
  EXPECT_EQ(layout.z_out_block.parameter_rows, 0);
  EXPECT_TRUE(layout.z_out_block.row_region.y.segments.empty());
}

TEST_F(TensorGraphCompilerTest, DumpsChangeNothing) {
  std::string quiet, loud;
  {
    const Compiled c = Compile(ConvolutionModel());
    quiet = PrintTensorGraph(c.OnlyGraph("conv"));
  }
  SetVerboseLevel(10);
  ::testing::internal::CaptureStderr();
  {
    const Compiled c = Compile(ConvolutionModel());
    loud = PrintTensorGraph(c.OnlyGraph("conv"));
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  SetVerboseLevel(0);
  EXPECT_EQ(quiet, loud);
  size_t at = 0;
  for (const char* title :
       {"After populating graphs", "After inter graph optimizations",
        "After graph refining", "After loop lowering",
        "After post processing"}) {
    at = log.find(title, at);
    EXPECT_NE(at, std::string::npos) << title;
  }
}

// The five models through the memory planner, the fitting policies and
// the solver allocators themselves: every layer gets its 4 x 4 tile records,
// every narrow object lies inside narrow memory and every wide block inside
// wide memory.
TEST_F(TensorGraphCompilerTest, SmallModelsThroughTheRealPlanner) {
  const std::vector<std::vector<model::LayerProto>> models =
      testing::SmallModels();
  for (const auto& layers : models) {
    Compiled c;
    c.graph = testing::BuildGraph(layers);
    std::thread([&] {
      c.compiler = std::make_unique<TensorGraphCompiler>(
          config_, &options_, &pooling_modes_, stages_,
          RealTensorGraphCompilerServices());
      c.state = c.compiler->Run(*c.graph);
    }).join();
    const std::string name = layers[layers.size() - 2].name();
    ASSERT_TRUE(c.state.ok()) << name << ": " << c.state.status();
    const ModelCompileState& state = c.State();
    EXPECT_EQ(c.OnlyGraph(name).nodes().size(), 1u);
    for (const LayerTiles& tiles : state.layer_tile_infos()) {
      EXPECT_EQ(tiles.info.rows.size(), 4u);
      EXPECT_EQ(tiles.info.rows[0].size(), 4u);
    }
    for (const Layer* layer : state.layers()) {
      for (const auto& graph : state.Record(*layer).graphs) {
        for (const auto& object : graph->objects()) {
          if (object->location.memory_type != kNarrowMemoryType) continue;
          EXPECT_GT(object->location.size, 0) << object->ToString();
          EXPECT_LE(object->location.address + object->location.size,
                    state.narrow_memory_size())
              << object->ToString();
        }
      }
    }
    for (const auto& block : c.compiler->wide_memory_planner().blocks()) {
      const std::optional<int32_t> address = c.compiler->NamedAddress(block.id);
      ASSERT_TRUE(address.has_value()) << block.id;
      EXPECT_GE(*address, 0);
      EXPECT_LE(*address + block.rows, c.compiler->wide_rows_total());
    }
    AssignLayerLayouts([](const Layer&) { return false; }, c.State());
  }
}

TEST(TensorGraphCompilerDeathTest, ConstructorContracts) {
  const ChipConfig config = FirstGenerationChip();
  model::PoolingPartialSumModes modes;
  FakeSolverScript script;
  CompilerOptions options;
  options.set_narrow_memory_bytes(1026);
  EXPECT_EXIT(TensorGraphCompiler(config, &options, &modes, {},
                                  testing::TestServices(&script)),
              ::testing::ExitedWithCode(1), "");
  options.set_narrow_memory_bytes(0);
  EXPECT_EXIT(TensorGraphCompiler(config, &options, nullptr, {},
                                  testing::TestServices(&script)),
              ::testing::ExitedWithCode(1), "");
  options.mutable_parallelism()->set_column_groups(3);
  EXPECT_EXIT(TensorGraphCompiler(config, &options, &modes, {},
                                  testing::TestServices(&script)),
              ::testing::ExitedWithCode(1), "");
}

TEST_F(TensorGraphCompilerTest, ThreadWorkOfTheCompiledLayers) {
  config_.mutable_tile_config()->set_threads_per_tile(4);
  const Compiled c = Compile(ConvolutionModel());
  ASSERT_TRUE(c.state.ok()) << c.state.status();
  LayerTileInfo info = c.State().TileInfoOf(c["conv"]);
  const ConfigRef config(&config_);
  ComputeTileInputRegions(config, c["conv"], 1, info);
  // Tile [0][0] holds the whole 16x16 output: four threads of four rows,
  // each reading its rows and the two below (no padding enters), clipped
  // at the input's last row; every thread runs the loops of rows 0..3.
  const std::vector<TileInputRegion>& work = *info.rows[0][0].input_regions;
  ASSERT_EQ(work.size(), 4u);
  const model::Interval rows[][2] = {{{0, 3}, {0, 5}},
                                     {{4, 7}, {4, 9}},
                                     {{8, 11}, {8, 13}},
                                     {{12, 15}, {12, 15}}};
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(work[t].buffer.slice().box.y, rows[t][0]) << t;
    EXPECT_EQ(work[t].buffer.slice().box.z, (model::Interval{0, 15}));
    ASSERT_EQ(work[t].buffers.size(), 1u);
    EXPECT_EQ(work[t].buffers[0].slice().box.y, rows[t][1]) << t;
    EXPECT_EQ(work[t].buffers[0].slice().box.z, (model::Interval{0, 7}));
    EXPECT_EQ(model::RangeHullInterval(work[t].region.y),
              (model::Interval{0, 3}));
  }
  // The other tiles hold nothing: four records, the first with the tile's
  // own buffers.
  const std::vector<TileInputRegion>& idle = *info.rows[1][1].input_regions;
  ASSERT_EQ(idle.size(), 4u);
  EXPECT_TRUE(idle[0].buffer.slice().box.empty());
  EXPECT_EQ(idle[3].buffers.size(), 1u);
}

}  // namespace
}  // namespace korvex::tiles
