#include "backend/parameter_caching_plan.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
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

// An entry code generation would not read is taken back before the next
// layer is tried: its rows go to the layers after it, and it counts only as
// requested. A layer sharing a refused layer's parameters takes the owner
// down with it. Each question sees the plan holding the entry asked about.
TEST_F(PlanFixture, RefusedEntriesGiveTheirRowsBack) {
  struct Case {
    const char* refused;
    int64_t first, second, partner;
    std::vector<std::string> asked;
  };
  const Case cases[] = {
      {"", 64, 0, 64, {"first", "partner"}},
      {"first", 0, 64, 0, {"first", "second"}},
      {"partner", 0, 64, 0, {"first", "partner", "second"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    net_ = LayerNet();
    layouts_.clear();
    AddInput("in");
    AddConv("first", 16, 4);
    AddConv("second", 32, 2);
    AddConv("partner", 16, 4).set_parameter_owner(&net_["first"]);
    ModelCompileEntry entry = Compile();
    std::vector<std::string> asked;
    entry.admits = [&](const Layer& layer,
                       const executable::ParameterCachingInfo& plan) {
      EXPECT_TRUE(plan.FindLayer(layer).ok()) << layer.name();
      asked.push_back(layer.name());
      return layer.name() != c.refused;
    };
    const auto info = Plan({0, 3}, {entry});
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(CachedRows(*info, "first"), c.first);
    EXPECT_EQ(CachedRows(*info, "second"), c.second);
    EXPECT_EQ(CachedRows(*info, "partner"), c.partner);
    EXPECT_EQ(info->allocated_rows(), 64);
    EXPECT_EQ(info->requested_rows(), 64 + 64);
    EXPECT_EQ(asked, c.asked);
  }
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

// Convolutions whose output lies on tiles of the first tile row, so that
// each tile caches its own share of the parameters in place.
class InPlaceFixture : public PlanFixture {
 protected:
  // Gives the compiled `layer` a piece of its output on each tile (0, c) of
  // `pieces` (column, channels), one piece after the other along z, and a
  // tensor graph whose compute node has its sync loop outside the innermost
  // when `sync_outer`.
  void PlaceOnTiles(Layer& layer,
                    const std::vector<std::pair<int32_t, int32_t>>& pieces,
                    bool sync_outer = false) {
    int32_t width = 0;
    for (const auto& [column, channels] : pieces) {
      width = std::max(width, column + 1);
    }
    model::TensorDistribution distribution(
        model::Region2DFromIntervals({0, 0}, {0, width - 1}));
    LayerTileInfo tiles;
    tiles.rows.emplace_back(width);
    int32_t first = 0;
    for (const auto& [column, channels] : pieces) {
      const model::Interval z = {first, first + channels - 1};
      first += channels;
      distribution.pieces.At(
          0, column) = {model::RegionFromIntervals({0, 0}, {0, 0}, {0, 0}, z)};
      TileInfo& tile = tiles.rows[0][column];
      tile.x = column;
      tile.output_buffer.mutable_slice().box = {
          z, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
    }
    state_->SetOutputDistribution(layer, distribution);
    auto graph = std::make_unique<tiles::TensorGraph>(layer.name());
    tiles::TensorGraphCompute* compute = graph->AddCompute(1, false, false);
    if (sync_outer) {
      compute->main_loops = tiles::TensorTraversalLoops::FromRegion(
          model::DenseRegion(1, 1, 2, 2), {0, 1}, {"z", "x", "y", "b"},
          tiles::kOutputSlot);
      compute->main_loops.loops[1].SetIntAttribute(tiles::kSyncSlot);
    }
    state_->AddLayerGraph(layer, std::move(graph));
    for (tiles::LayerTiles& records : state_->mutable_layer_tile_infos()) {
      if (records.layer == &layer) records.info = tiles;
    }
  }

  // A convolution split along z over tiles (0, 0) and (0, 1), eight output
  // channels each, in z-out blocks of 8 of two rows.
  ModelCompileEntry CompileSplitConvolution() {
    AddInput("in");
    AddConv("conv", 2, 2);
    SetZOutBlock(8, 16);
    ModelCompileEntry entry = Compile();
    PlaceOnTiles(net_["conv"], {{0, 8}, {1, 8}});
    return entry;
  }

  // The last layer added gets z-out blocks of `elements` channels over
  // `channels` output channels.
  void SetZOutBlock(int32_t elements, int32_t channels) {
    layouts_.back().second.z_out_block.z_out_elements = elements;
    layouts_.back().second.shape = model::DenseRegion(channels, 1, 1, 1);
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

// A tile whose free rows are exactly its share still takes it in place.
TEST_F(InPlaceFixture, ExactFitOfEveryTileIsInPlace) {
  const auto info = Plan({0, 1}, {CompileSplitConvolution()});
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(info->IsInPlace(net_["conv"]));
  EXPECT_EQ(CachedRows(*info, "conv"), 4);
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

// Refused in place, a layer is offered its blocks wherever rows are free.
TEST_F(InPlaceFixture, RefusedInPlaceTriesBlocks) {
  ModelCompileEntry entry = CompileSplitConvolution();
  int questions = 0;
  entry.admits = [&](const Layer& layer,
                     const executable::ParameterCachingInfo& plan) {
    ++questions;
    return !plan.IsInPlace(layer);
  };
  const auto info = Plan({0, 7}, {entry});
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(questions, 2);
  EXPECT_FALSE(info->IsInPlace(net_["conv"]));
  EXPECT_EQ(CachedRows(*info, "conv"), 4);
  EXPECT_EQ(info->allocated_rows(), 4);
  EXPECT_EQ(info->requested_rows(), 4);
}

// Convolutions caching in place rank by class before any weight or size:
// one on a single tile with its sync loop outside the innermost (2), then
// one split along z (1), then the rest (0). The single-tile one takes three
// of tile (0, 0)'s four rows in place, so the split one, with more rows per
// block, finds no room there and is cached as blocks elsewhere, and the
// block layer, with the most, no longer finds 16 whole tiles.
TEST_F(InPlaceFixture, PriorityClassRanksBeforeSize) {
  AddInput("in");
  AddConv("outer", 3, 1);
  SetZOutBlock(8, 24);
  AddConv("split", 2, 2);
  SetZOutBlock(8, 16);
  AddConv("big", 16, 4);
  const ModelCompileEntry entry = Compile();
  PlaceOnTiles(net_["outer"], {{0, 24}}, /*sync_outer=*/true);
  PlaceOnTiles(net_["split"], {{0, 8}, {1, 8}});
  EXPECT_EQ(CachingPriorityClass(net_["outer"], *state_), 2);
  EXPECT_EQ(CachingPriorityClass(net_["split"], *state_), 1);
  EXPECT_EQ(CachingPriorityClass(net_["big"], *state_), 0);
  const auto info = Plan({0, 3}, {entry});
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(CachedRows(*info, "outer"), 3);
  EXPECT_TRUE(info->IsInPlace(net_["outer"]));
  EXPECT_EQ(CachedRows(*info, "split"), 4);
  EXPECT_FALSE(info->IsInPlace(net_["split"]));
  EXPECT_EQ(CachedRows(*info, "big"), 0);
}

// A convolution whose parameters are loaded once but whose output channels
// exceed what one load can hold asks for one-row blocks, so its rows may
// spread row by row over the tiles; loaded more than once, or another kind,
// it asks for whole z-out blocks; and when its channels fit, for the whole
// layout in one block.
TEST_F(PlanFixture, DemandOfSingleLoadConvolutions) {
  struct Case {
    const char* name;
    LayerType kind;
    int32_t loading_count;
    int32_t channels;
    int32_t block_count;
    int32_t rows_per_block;
  };
  const Case cases[] = {
      {"conv_once", k::kConvolution, 1, 64, 5 * 3, 1},
      {"conv_twice", k::kConvolution, 2, 64, 5, 3},
      {"fc_once", k::kFullyConnected, 1, 64, 5, 3},
      {"conv_fits", k::kConvolution, 1, 4, 1, 5 * 3},
  };
  AddInput("in");
  for (const Case& c : cases) {
    Add(MakeLayer(c.name, c.kind, {"in"}), 5, 3);
    layouts_.back().second.z_out_block.loading_count = c.loading_count;
  }
  Compile();
  ParameterCachingPlanner planner(&config_, {0, 99});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    net_.SetShape(c.name, 1, 1, 1, c.channels);
    const CachingDemand demand = planner.ComputeDemand(net_[c.name], *state_);
    EXPECT_EQ(demand.block_count, c.block_count);
    EXPECT_EQ(demand.rows_per_block, c.rows_per_block);
  }
}

// Repacking gives every tile's cached rows from the range's first row up:
// in-place layers first, those with more regions first and, among equal
// counts, those whose first and last regions are equally long; then the
// block layers. The plan placed them otherwise: the single-tile layer
// first (highest class), the unequal one before the equal one (more
// blocks). The block layer fills every row left but one on tile (0, 1).
TEST_F(InPlaceFixture, RepackingPutsInPlaceLayersWithMoreRegionsFirst) {
  AddInput("in");
  AddConv("one", 3, 1);
  SetZOutBlock(8, 24);
  AddConv("three_unequal", 5, 1);
  SetZOutBlock(8, 40);
  AddConv("three", 3, 1);
  SetZOutBlock(8, 24);
  AddConv("blocks", 58, 2);
  const ModelCompileEntry entry = Compile();
  PlaceOnTiles(net_["one"], {{0, 24}}, /*sync_outer=*/true);
  PlaceOnTiles(net_["three_unequal"], {{0, 16}, {1, 16}, {2, 8}});
  PlaceOnTiles(net_["three"], {{0, 8}, {1, 8}, {2, 8}});
  const auto info = Plan({0, 7}, {entry});
  ASSERT_NE(info, nullptr);

  // Per layer, each region as tile column and rows; all on tile row 0 but
  // the block layer's.
  const auto regions_of = [&](const std::string& name, bool in_place) {
    std::vector<std::string> regions;
    const auto found = info->LayerRegion(net_[name]);
    if (!found.ok()) return regions;
    for (const TileCachingRegion& region : **found) {
      EXPECT_EQ(region.in_place, in_place) << name;
      regions.push_back(absl::StrCat(region.tile.row, ",", region.tile.column,
                                     ": ", region.rows.first, "-",
                                     region.rows.last));
    }
    return regions;
  };
  using ::testing::ElementsAre;
  using ::testing::IsSupersetOf;
  EXPECT_THAT(regions_of("three", true),
              ElementsAre("0,0: 0-0", "0,1: 0-0", "0,2: 0-0"));
  EXPECT_THAT(regions_of("three_unequal", true),
              ElementsAre("0,0: 1-2", "0,1: 1-2", "0,2: 1-1"));
  EXPECT_THAT(regions_of("one", true), ElementsAre("0,0: 3-5"));
  EXPECT_THAT(regions_of("blocks", false),
              IsSupersetOf({"0,0: 6-7", "0,1: 3-6", "0,2: 2-7", "3,3: 0-7"}));
  EXPECT_EQ(info->allocated_rows(), 16 * 8 - 1);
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
