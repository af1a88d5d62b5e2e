#include "backend/parameter_caching_plan.h"

#include <memory>
#include <string>
#include <vector>

#include "backend/testing/small_models.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/testing/layer_net.h"
#include "model/testing/layer_protos.h"

namespace korvex::backend {
namespace {

namespace k = layer_kind;
using ::korvex::isa::testing::FirstGenerationChip;
using ::korvex::testing::AddLoopEdge;
using ::korvex::testing::LayerNet;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;

// Layers wired by name over one compile state, each with tile records and,
// for those with parameters, a layout that asks for `blocks` z-out blocks
// of `rows` cache rows (parameters loaded more than once, so never the
// single-row form).
class PlanFixture : public ::testing::Test {
 protected:
  void AddInput(const std::string& name) { net_.Add(MakeInputLayer(name)); }
  Layer& Add(model::LayerProto proto, int32_t blocks = 0, int32_t rows = 0) {
    Layer& layer = net_.Add(proto);
    if (blocks > 0) {
      tiles::PackedParameterLayout layout;
      layout.z_out_block.z_out_elements = 1;
      layout.z_out_block.parameter_rows = rows;
      layout.z_out_block.loading_count = 2;
      layout.z_out_block.row_region.y = model::DenseRange(1);
      layout.z_out_block.row_region.x = model::DenseRange(RowBytes());
      layout.shape = model::DenseRegion(blocks, 1, 1, 1);
      layouts_.emplace_back(&layer, layout);
    }
    return layer;
  }
  Layer& AddConv(const std::string& name, int32_t blocks, int32_t rows,
                 const std::string& input = "in") {
    return Add(MakeLayer(name, k::kConvolution, {input}), blocks, rows);
  }
  int32_t RowBytes() const {
    return config_.tile_config().cells_per_tile() *
           config_.tile_config().wide_memory_bytes_per_cell();
  }

  // Links the layers and makes the compile state and the model's entry.
  ModelCompileEntry Compile() {
    net_.Link();
    net_.SetShapeOfAll(1, 1, 1, 64);
    state_ = std::make_unique<tiles::ModelCompileState>(net_.layers(), config_,
                                                        &options_);
    for (const auto& [layer, layout] : layouts_) {
      state_->SetParameterLayout(*layer, layout);
    }
    std::vector<tiles::LayerTiles> records;
    for (Layer* layer : net_.layers()) records.push_back({layer, {}});
    state_->set_layer_tile_infos(std::move(records));
    return ModelCompileEntry(&options_, model_.get(), state_.get(),
                             net_.layers());
  }
  std::unique_ptr<executable::ParameterCachingInfo> Plan(
      CachingRange range, std::vector<ModelCompileEntry> entries) {
    absl::StatusOr<std::unique_ptr<executable::ParameterCachingInfo>> info =
        ComputeParameterCachingInfo(config_, range, entries);
    EXPECT_TRUE(info.ok()) << info.status();
    return info.ok() ? std::move(*info) : nullptr;
  }
  // The rows of every tile region of the layer, or none when uncached.
  int64_t CachedRows(const executable::ParameterCachingInfo& info,
                     const std::string& name) {
    const auto regions = info.LayerRegion(net_[name]);
    if (!regions.ok()) return 0;
    int64_t rows = 0;
    for (const TileCachingRegion& region : **regions) {
      rows += region.rows.size();
    }
    return rows;
  }

  const ChipConfig config_ = FirstGenerationChip();
  CompilerOptions options_;
  const std::unique_ptr<LayerGraph> model_ =
      korvex::testing::PassThroughModel("m");
  LayerNet net_;
  std::vector<std::pair<Layer*, tiles::PackedParameterLayout>> layouts_;
  std::unique_ptr<tiles::ModelCompileState> state_;
};

TEST_F(PlanFixture, NoModels) {
  const auto info = Plan({0, 9}, {});
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->capacity_rows(), 16 * 10);
  EXPECT_EQ(info->requested_rows(), 0);
  EXPECT_EQ(info->allocated_rows(), 0);
  EXPECT_FALSE(info->FindModel(*model_).ok());
}

// Disjoint model ranges intersect to an empty one: nothing fits, and the
// capacity and the model's remaining bytes are 0, never negative.
TEST_F(PlanFixture, EmptyRangeHasNoCapacity) {
  AddInput("in");
  AddConv("a", 2, 4);
  const auto info = Plan({7, 2}, {Compile()});
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->capacity_rows(), 0);
  EXPECT_EQ(info->requested_rows(), 8);
  EXPECT_EQ(info->allocated_rows(), 0);
  EXPECT_EQ(CachedRows(*info, "a"), 0);
  const auto figures = info->FindModel(*model_);
  ASSERT_TRUE(figures.ok());
  EXPECT_EQ((*figures)->cached_bytes, 0);
  EXPECT_EQ((*figures)->remaining_bytes, 0);
}

// Four rows on each of 16 tiles. Of equal weight, more rows per block go
// first, then more blocks; the first fills the range, so the other is only
// counted as requested.
TEST_F(PlanFixture, SortOrderDecidesWhoFits) {
  struct Case {
    int32_t first_blocks, first_rows, second_blocks, second_rows;
  };
  for (const Case& c : {Case{32, 2, 16, 4}, Case{15, 4, 16, 4}}) {
    SCOPED_TRACE(c.first_blocks);
    net_ = LayerNet();
    layouts_.clear();
    AddInput("in");
    AddConv("first", c.first_blocks, c.first_rows);
    AddConv("second", c.second_blocks, c.second_rows);
    const auto info = Plan({0, 3}, {Compile()});
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(CachedRows(*info, "second"), 64);
    EXPECT_EQ(CachedRows(*info, "first"), 0);
    EXPECT_EQ(info->allocated_rows(), 64);
    EXPECT_EQ(info->requested_rows(), 64 + c.first_blocks * c.first_rows);
    const auto figures = info->FindModel(*model_);
    ASSERT_TRUE(figures.ok());
    EXPECT_EQ((*figures)->cached_bytes, 64 * RowBytes());
    EXPECT_EQ((*figures)->remaining_bytes, 0);
  }
}

// A CONSTANT is never cached; a layer sharing a cached layer's parameters
// gets the same rows and uses none of its own. Rows are packed from the
// range's first row up.
TEST_F(PlanFixture, ConstantsStayOutAndPartnersShare) {
  AddInput("in");
  AddConv("a", 1, 4);
  Layer& partner = AddConv("partner", 1, 4);
  Add(MakeLayer("constant", k::kConstant), 1, 2);
  partner.set_parameter_owner(&net_["a"]);
  const auto info = Plan({2, 9}, {Compile()});
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(CachedRows(*info, "constant"), 0);
  EXPECT_EQ(info->allocated_rows(), 4);
  const auto a = info->LayerRegion(net_["a"]);
  const auto shared = info->LayerRegion(partner);
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(shared.ok());
  ASSERT_EQ((*a)->size(), 1u);
  EXPECT_EQ((*a)->front().rows, (model::Interval{2, 5}));
  EXPECT_EQ((*a)->front().dynamic, 0);
  ASSERT_EQ((*shared)->size(), 1u);
  EXPECT_EQ((*shared)->front().rows, (*a)->front().rows);
  EXPECT_EQ((*shared)->front().tile.row, (*a)->front().tile.row);
}

// Planned loop by loop, each loop has the whole range; the ranges are
// dynamic, a layer outside every loop is not planned, and the model gets no
// figures.
TEST_F(PlanFixture, LoopWisePlansGiveEveryLoopTheWholeRange) {
  options_.mutable_parameter_caching()->set_plan_by_loop(true);
  AddInput("in");
  model::LayerProto a = MakeLayer("a", k::kConvolution, {"in"});
  AddLoopEdge(a, "a", "in", 1, 4);
  Add(a, 16, 4);
  AddConv("b", 1, 2, "a");  // joins the loop of "a", finds no room
  model::LayerProto c = MakeLayer("c", k::kConvolution, {"in"});
  AddLoopEdge(c, "c", "in", 1, 2);
  Add(c, 16, 4);
  const auto info = Plan({0, 3}, {Compile()});
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(CachedRows(*info, "a"), 64);
  EXPECT_EQ(CachedRows(*info, "c"), 64);
  EXPECT_EQ(CachedRows(*info, "b"), 0);
  EXPECT_TRUE(*info->IsDynamic(net_["a"]));
  EXPECT_TRUE(*info->IsDynamic(net_["c"]));
  EXPECT_FALSE(info->FindModel(*model_).ok());
}

// A convolution split along z over tiles (0, 0) and (0, 1), eight output
// channels each, in z-out blocks of 8 of two rows.
class InPlaceFixture : public PlanFixture {
 protected:
  ModelCompileEntry CompileSplitConvolution() {
    AddInput("in");
    Layer& conv = AddConv("conv", 2, 2);
    layouts_.back().second.z_out_block.z_out_elements = 8;
    layouts_.back().second.shape = model::DenseRegion(16, 1, 1, 1);
    ModelCompileEntry entry = Compile();
    model::TensorDistribution distribution(
        model::Region2DFromIntervals({0, 0}, {0, 1}));
    LayerTileInfo tiles;
    tiles.rows.emplace_back(2);
    for (int32_t column = 0; column < 2; ++column) {
      const model::Interval z = {8 * column, 8 * column + 7};
      distribution.pieces.At(
          0, column) = {model::RegionFromIntervals({0, 0}, {0, 0}, {0, 0}, z)};
      TileInfo& tile = tiles.rows[0][column];
      tile.x = column;
      model::TensorBox& box = tile.output_buffer.mutable_slice().box;
      box = {z, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
    }
    state_->SetOutputDistribution(conv, distribution);
    auto graph = std::make_unique<tiles::TensorGraph>("conv");
    graph->AddCompute(1, false, false);
    state_->AddLayerGraph(conv, std::move(graph));
    for (tiles::LayerTiles& records : state_->mutable_layer_tile_infos()) {
      if (records.layer == &conv) records.info = tiles;
    }
    return entry;
  }
};

TEST_F(InPlaceFixture, TileLocalParametersAreCachedOnTheirTiles) {
  const ModelCompileEntry entry = CompileSplitConvolution();
  EXPECT_TRUE(HasTileLocalParameters(net_["conv"], *state_));
  EXPECT_EQ(CachingPriorityClass(net_["conv"], *state_), 1);
  const auto info = Plan({0, 7}, {entry});
  ASSERT_NE(info, nullptr);
  const auto regions = info->LayerRegion(net_["conv"]);
  ASSERT_TRUE(regions.ok());
  ASSERT_EQ((*regions)->size(), 2u);
  for (int32_t column = 0; column < 2; ++column) {
    const TileCachingRegion& region = (**regions)[column];
    EXPECT_TRUE(region.in_place);
    EXPECT_EQ(region.tile.row, 0);
    EXPECT_EQ(region.tile.column, column);
    EXPECT_EQ(region.rows, (model::Interval{0, 1}));
  }
  EXPECT_TRUE(info->IsInPlace(net_["conv"]));
  EXPECT_EQ(*info->RowsPerZOutBlock(net_["conv"], {0, 1}), 2);
  EXPECT_EQ(info->allocated_rows(), 4);
  EXPECT_EQ(info->requested_rows(), 4);
}

// Strategy 2 forbids in-place use: the two blocks go wherever rows are free.
TEST_F(InPlaceFixture, StrategyTwoPlacesBlocks) {
  options_.mutable_parameter_caching()->set_placement_strategy(
      CachingPlacementStrategy(2));
  const auto info = Plan({0, 7}, {CompileSplitConvolution()});
  ASSERT_NE(info, nullptr);
  EXPECT_FALSE(info->IsInPlace(net_["conv"]));
  EXPECT_EQ(CachedRows(*info, "conv"), 4);
  EXPECT_EQ(info->allocated_rows(), 4);
}

TEST(ModelCompileEntryDeathTest, NullMembersAreFatalInOrder) {
  const CompilerOptions options;
  EXPECT_EXIT(ModelCompileEntry(nullptr, nullptr, nullptr, {}),
              ::testing::ExitedWithCode(1), "compiler_options");
  EXPECT_EXIT(ModelCompileEntry(&options, nullptr, nullptr, {}),
              ::testing::ExitedWithCode(1), "'model'");
}

}  // namespace
}  // namespace korvex::backend
