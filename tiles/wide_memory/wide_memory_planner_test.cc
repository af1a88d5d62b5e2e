#include "tiles/wide_memory/wide_memory_planner.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "loops/compute/testing/shaped_layers.h"
#include "model/testing/layer_protos.h"
#include "tiles/compile_state/testing/plan_double.h"

namespace korvex::tiles {
namespace {

using isa::testing::FirstGenerationChip;
using testing::BuildGraph;
using testing::InputLayer;

class NeverSplit : public MemoryFitterPolicy {
 public:
  bool ShouldSplitZForDistribution(
      const Layer&, const model::TensorDistribution&) const override {
    return false;
  }
};

// The wide-memory planner over a model, with the single-tile plan.
class WideMemoryPlannerTest : public ::testing::Test {
 protected:
  void Plan(const std::vector<model::LayerProto>& layers,
            testing::PlanDouble::Adjustment adjust = nullptr) {
    graph_ = BuildGraph(layers);
    parallelism_ =
        std::make_unique<Parallelism>(config_, options_.parallelism());
    pool_.byte_row_width = 256;
    pool_.tile_rows = pool_.tile_columns = 4;
    pool_.slots_per_tile = config_.tile_config().threads_per_tile();
    pool_.address_row_width = 4;
    narrow_ = std::make_unique<NarrowMemoryBufferPool>(4, 4, 4);
    slices_ = std::make_unique<NarrowMemorySlicePool>(4, 4);
    plan_ = std::make_unique<testing::PlanDouble>(
        parallelism_.get(), narrow_.get(), slices_.get(), adjust);
    planner_ = std::make_unique<WideMemoryPlanner>(&config_, parallelism_.get(),
                                                   &options_, &pool_, &cells_);
    plan_->Run(*graph_, NeverSplit(), FitterPolicies());
    state_ = std::make_unique<ModelCompileState>(graph_->layers(), config_,
                                                 &options_);
  }
  const memory::BufferLifetime* Block(const std::string& name) const {
    for (const auto& block : planner_->blocks()) {
      if (block.id == name) return &block;
    }
    return nullptr;
  }
  int Count(const std::string& name) const {
    int n = 0;
    for (const auto& block : planner_->blocks()) n += block.id == name;
    return n;
  }

  ChipConfig config_ = FirstGenerationChip();
  CompilerOptions options_;
  const int32_t cells_ = 64;
  MemoryBufferPool pool_;
  std::unique_ptr<LayerGraph> graph_;
  std::unique_ptr<Parallelism> parallelism_;
  std::unique_ptr<NarrowMemoryBufferPool> narrow_;
  std::unique_ptr<NarrowMemorySlicePool> slices_;
  std::unique_ptr<testing::PlanDouble> plan_;
  std::unique_ptr<WideMemoryPlanner> planner_;
  std::unique_ptr<ModelCompileState> state_;
};

TEST_F(WideMemoryPlannerTest, LayoutRowsAndPoolEntries) {
  struct Case {
    model::ParameterTensorLayout layout;
    int32_t rows;
  };
  // One-hot: ceil(4 / 4) x ceil(4 / (4 x 1)); two rows; a double buffer of
  // 36 rows of 4 elements for 4 channels.
  for (const Case& c : {Case{WideLayout(4, 4, 1, 4, 1, 1, 4, 1, 1), 1},
                        Case{WideLayout(1, 64, 1, 1, 1, 1, 64, 1, 2), 2},
                        Case{WideLayout(4, 4, 1, 144, 1, 1, 4, 1, 2), 72}}) {
    EXPECT_EQ(model::TensorMemoryBuffer(256, 0, 4, c.layout).RequiredRows(),
              c.rows);
  }
  MemoryBufferPool pool;
  pool.byte_row_width = 256;
  pool.tile_rows = pool.tile_columns = 2;
  pool.slots_per_tile = 2;
  pool.address_row_width = 4;
  AddBufferName(pool, "x", 1);
  // Thread 1 stays empty and counts 0 rows.
  pool.AddBuffer("x", 1, 1, WideLayout(1, 64, 1, 3, 1, 1, 64, 1, 1), 0, 0);
  EXPECT_EQ(MaxRows(pool, "x"), 3);
  AssignAddress(pool, "x", 7);
  EXPECT_EQ(pool.entries.at("x").tiles[3][1].StartRow(), 7);
  EXPECT_EXIT(AddBufferName(pool, "x", 1), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(MaxRows(pool, "y"), ::testing::ExitedWithCode(1), "");
}

TEST_F(WideMemoryPlannerTest, EarlyBuffers) {
  auto spill_of = [](const std::string& name, const std::string& input) {
    model::LayerProto spill =
        korvex::testing::MakeLayer(name, layer_kind::kSpill, {input});
    spill.mutable_spill()->set_spill_location(model::WIDE_MEMORY);
    return spill;
  };
  model::LayerProto fetch =
      korvex::testing::MakeLayer("fetch", layer_kind::kFetch, {"spill"});
  fetch.mutable_fetch()->set_spill_location(model::WIDE_MEMORY);
  model::LayerProto multiply = testing::AddLayer("multiply", "late", "late");
  multiply.mutable_vector()->set_op(model::VectorLayerParameters::MULTIPLY);
  const std::vector<model::LayerProto> layers = {
      InputLayer("in", 5, 16, 3), InputLayer("late", 4, 4, 3),
      spill_of("spill", "in"),    fetch,
      spill_of("lone", "late"),   multiply};
  const testing::PlanDouble::Adjustment slices_match =
      [](testing::PlanDouble& plan, const LayerGraph& graph,
         NarrowMemoryBufferPool&, NarrowMemorySlicePool&) {
        for (const char* name : {"late", "spill"}) {
          plan.union_slice_matches.insert(&graph.LayerByName(name));
        }
      };
  Plan(layers, slices_match);
  planner_->PlanEarlyBuffers(plan_->layers(), *plan_);
  // One shared zero-pad buffer, named after the first layer whose rows of
  // 3 bytes miss the narrow word, living until the last: ceil(4 x 68 / 256).
  const memory::BufferLifetime* zero_pad = Block("in_zero_pad_parameter");
  ASSERT_NE(zero_pad, nullptr);
  EXPECT_EQ(zero_pad->rows, 2);
  EXPECT_EQ(zero_pad->first_step, 0);
  EXPECT_EQ(zero_pad->last_step, 1);
  EXPECT_EQ(Count("late_zero_pad_parameter"), 0);
  // The one-hot table shared by the layers that move data takes one row.
  const memory::BufferLifetime* one_hot = Block("multiply_one_hot");
  ASSERT_NE(one_hot, nullptr);
  EXPECT_EQ(one_hot->rows, 1);
  EXPECT_EQ(one_hot->first_step, 5);
  // A spill lives until its fetch; 5 x 16 positions of 3 bytes padded to 4
  // take two rows. One nobody fetches lives over its own step.
  const memory::BufferLifetime* spilled = Block("spill_spill");
  ASSERT_NE(spilled, nullptr);
  EXPECT_EQ(spilled->rows, 2);
  EXPECT_EQ(spilled->first_step, 2);
  EXPECT_EQ(spilled->last_step, 3);
  const memory::BufferLifetime* lone = Block("lone_spill");
  ASSERT_NE(lone, nullptr);
  EXPECT_EQ(lone->first_step, 4);
  EXPECT_EQ(lone->last_step, 4);
  // Ring buffers for the layer whose slices agree, once each; none for a
  // spill.
  planner_->AddTwoRowBuffer(graph_->LayerByName("late"),
                            WideMemoryBufferKind::kRingDoubleBuffered, {1, 1});
  EXPECT_EQ(Count("late_ring_double_buffered"), 1);
  EXPECT_EQ(Count("late_ring_double_buffered_consume_a"), 1);
  EXPECT_EQ(Block("late_ring_double_buffered")->rows, 2);
  EXPECT_EQ(Count("spill_ring_double_buffered"), 0);
  EXPECT_EQ(planner_->UsedRowsAt(1), 2 + 3 * 2);

  // Without the ring neither the shared zero-pad nor ring buffers exist.
  config_.mutable_interconnect()->set_mesh_enabled(true);
  pool_ = MemoryBufferPool();
  Plan(layers, slices_match);
  planner_->PlanEarlyBuffers(plan_->layers(), *plan_);
  EXPECT_EQ(Block("in_zero_pad_parameter"), nullptr);
  EXPECT_EQ(Count("late_ring_double_buffered"), 0);
}

TEST_F(WideMemoryPlannerTest, RingBuffersForMovesBetweenTiles) {
  model::LayerProto sfc =
      korvex::testing::MakeLayer("sfc", layer_kind::kSfc, {"in"});
  sfc.mutable_sfc()->set_z_out_dim(16);
  sfc.mutable_parameter_type()->set_data_type(model::UFIXED_INT8);
  const std::vector<model::LayerProto> layers = {
      InputLayer("in", 1, 1, 64), testing::AddLayer("add", "in", "in"), sfc};
  using Adjustment = testing::PlanDouble::Adjustment;
  struct Case {
    const char* name;
    Adjustment adjust;
    const char* ring_of;  // nullptr: no ring buffers at all
  };
  const Case cases[] = {
      {"every slice on tile (0, 0)", nullptr, nullptr},
      {"a tile holds output apart from its own",
       [](testing::PlanDouble& plan, const LayerGraph& graph,
          NarrowMemoryBufferPool&, NarrowMemorySlicePool&) {
         plan.union_slice_stands_apart.insert(&graph.LayerByName("add"));
       },
       "add"},
      {"the sparse input lies on two tiles",
       [](testing::PlanDouble& plan, const LayerGraph& graph,
          NarrowMemoryBufferPool&, NarrowMemorySlicePool&) {
         auto& slices = plan.input_slices.at(&graph.LayerByName("sfc"));
         slices[0][1][0] = slices[0][0][0];
       },
       "sfc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pool_ = MemoryBufferPool();
    Plan(layers, c.adjust);
    planner_->PlanEarlyBuffers(plan_->layers(), *plan_);
    for (const char* layer : {"in", "add", "sfc"}) {
      EXPECT_EQ(Count(std::string(layer) + "_ring_double_buffered"),
                c.ring_of != nullptr && std::string(c.ring_of) == layer)
          << layer;
    }
  }
}

TEST_F(WideMemoryPlannerTest, PoolingInputFallsBackToItsOwnStep) {
  // An input buffer of 2560 channels: 40 rows of cells per position, 16 x 4
  // words: 2560 rows, more than the 2048 of the larger region. Its rows of
  // 16 positions (64 rows) fit: mode 2, for the pooling's step alone.
  Plan({InputLayer("in", 16, 16, 16), testing::PoolingLayer("pool", "in")},
       [](testing::PlanDouble&, const LayerGraph&, NarrowMemoryBufferPool& pool,
          NarrowMemorySlicePool&) {
         model::TensorBox box = pool.TileBox("in", 0, 0);
         box.z = {0, 2559};
         pool.SetTileBuffer("in", 0, 0, box, 0);
       });
  model::PoolingPartialSumModes modes;
  ASSERT_TRUE(
      planner_
          ->PlanWideMemory(plan_->layers(), *plan_, *narrow_, *state_, modes)
          .ok());
  const memory::BufferLifetime* input = Block("pool_pooling_input");
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->rows, 64);
  EXPECT_EQ(input->first_step, 1);
  EXPECT_EQ(input->last_step, 1);
  EXPECT_EQ(model::PoolingPartialSumMode(
                modes, graph_->LayerByName("pool").layer_proto()),
            2);
}

TEST_F(WideMemoryPlannerTest, OneRowSumsOfAProductKeepTheRowAfterThem) {
  // A product that takes one left row per head keeps its sums in one row;
  // its sum stream then alternates between that row and the next as it
  // walks the heads, and the block keeps both. Sums of several rows walk
  // them in turn and keep as many.
  struct Case {
    int rows;
    int32_t partial_rows;
    int32_t block_rows;
  };
  for (const Case& c : {Case{1, 1, 2}, Case{3, 3, 3}}) {
    SCOPED_TRACE(c.rows);
    model::LayerProto product = korvex::testing::MakeLayer(
        "product", layer_kind::kMatrixMultiply, {"left", "right"});
    product.mutable_matrix_multiply()->set_transpose_rhs(true);
    pool_ = MemoryBufferPool();
    Plan({InputLayer("left", 4, c.rows, 64), InputLayer("right", 4, 2, 64),
          product});
    model::PoolingPartialSumModes modes;
    ASSERT_TRUE(
        planner_
            ->PlanWideMemory(plan_->layers(), *plan_, *narrow_, *state_, modes)
            .ok());
    EXPECT_EQ(MaxRows(pool_, "product_partial_sum"), c.partial_rows);
    const memory::BufferLifetime* sums = Block("product_partial_sum");
    ASSERT_NE(sums, nullptr);
    EXPECT_EQ(sums->rows, c.block_rows);
  }
}

// One weight scale per output channel: two parameter operands.
model::LayerProto PerChannel(model::LayerProto layer, int channels) {
  layer.mutable_parameter_type()->clear_quantization();
  for (int i = 0; i < channels; ++i) {
    korvex::testing::AddQuantization(layer.mutable_parameter_type(), 0.5 + i,
                                     0);
  }
  return layer;
}

TEST_F(WideMemoryPlannerTest, ComputeLayerBuffers) {
  Plan({InputLayer("in", 16, 16, 8),
        PerChannel(testing::ConvolutionLayer("conv", "in", 128), 128),
        PerChannel(testing::DepthwiseLayer("dw", "in"), 8),
        InputLayer("flat", 1, 1, 640),
        PerChannel(testing::FullyConnectedLayer("fc", "flat", 50), 50),
        testing::FullyConnectedLayer("grouped", "flat", 50),
        InputLayer("positions", 2, 3, 16),
        testing::FullyConnectedLayer("spatial", "positions", 100)});
  state_->SelectForCellGroups(graph_->LayerByName("grouped"));
  model::PoolingPartialSumModes modes;
  ASSERT_TRUE(
      planner_
          ->PlanWideMemory(plan_->layers(), *plan_, *narrow_, *state_, modes)
          .ok());
  auto layout = [&](const std::string& name) -> const auto& {
    return pool_.entries.at(name).tiles.at(0).at(0).layout;
  };
  struct Want {
    std::string block;
    int32_t rows;
    // The row's output channels and cells per channel, the memory's copies.
    int32_t row_z_out, cells, copies;
  };
  for (const Want& want : {
           // Without a z-in tiling both buffers are double: the 40 rows of
           // weights and operands less 2 x 2 rows of the two operands; 64
           // of the 128 outputs a row, 8 x 9 input words a block.
           Want{"conv_parameter", 36, 64, 1, 2},
           Want{"conv_scale_bias_zero_point", 4, 64, 1, 2},
           Want{"dw_scale_bias_zero_point", 4, 64, 1, 2},
           // 50 outputs rounded up to 16 (a stream unit of 64 bytes in
           // 4-byte words), for the weights and for the operands.
           Want{"fc_parameter", 64, 64, 1, 2},
           Want{"fc_scale_bias_zero_point", 4, 64, 1, 2},
           // Cell groups of 4: 16 outputs a row, 4 cells each.
           Want{"grouped_parameter", 64, 16, 4, 2},
           // 6 positions of 64 of the 100 outputs a row.
           Want{"spatial_partial_sum", 6, 64, 1, 1},
       }) {
    SCOPED_TRACE(want.block);
    const memory::BufferLifetime* block = Block(want.block);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->rows, want.rows);
    const model::ParameterTensorLayout& l = layout(want.block);
    EXPECT_EQ(l.tensor.row.z_out.size(), want.row_z_out);
    EXPECT_EQ(l.tensor.row.cells_per_z_out, want.cells);
    EXPECT_EQ(l.memory.buffer.size(), want.copies);
  }
  // A convolution's weight slice spans its block's input words, a fully
  // connected layer's its whole input.
  EXPECT_EQ(layout("conv_parameter").tensor.box.z, (model::Interval{0, 71}));
  EXPECT_EQ(layout("fc_parameter").tensor.box.z, (model::Interval{0, 639}));
  // 8-bit single positions keep no partial sums.
  EXPECT_EQ(Block("fc_partial_sum"), nullptr);

  // More outputs than the cells of every tile: two rows of sums for each
  // of the 18 groups of 64 of the 1100 outputs.
  config_.mutable_features()->set_flag_2(true);
  pool_ = MemoryBufferPool();
  Plan({InputLayer("four", 1, 1, 4),
        testing::FullyConnectedLayer("wide", "four", 1100)});
  ASSERT_TRUE(
      planner_
          ->PlanWideMemory(plan_->layers(), *plan_, *narrow_, *state_, modes)
          .ok());
  ASSERT_NE(Block("wide_partial_sum"), nullptr);
  EXPECT_EQ(Block("wide_partial_sum")->rows, 2 * 18);
}

}  // namespace
}  // namespace korvex::tiles
