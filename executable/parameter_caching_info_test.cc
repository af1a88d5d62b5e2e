#include "executable/parameter_caching_info.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "gtest/gtest.h"
#include "model/layers/generic_layer.h"
#include "model/testing/layer_protos.h"

namespace korvex::executable {
namespace {

using ::korvex::testing::MakeLayer;

class ParameterCachingInfoTest : public ::testing::Test {
 protected:
  ParameterCachingInfoTest()
      : store_(std::make_shared<ParameterStore>()),
        conv_(MakeLayer("conv", layer_kind::kConvolution), store_),
        twin_(MakeLayer("conv", layer_kind::kConvolution), store_),
        fc_(MakeLayer("fc", layer_kind::kFullyConnected), store_),
        ids_(2, 3) {}

  // One region on tile (0, 1), rows per z-out block on all 6 tiles.
  static LayerCachingEntry Entry(bool in_place, int32_t dynamic) {
    LayerCachingEntry entry;
    entry.tile_regions.push_back({{0, 1}, {3, 7}, in_place, dynamic});
    entry.rows_per_z_out_block = {1, 2, 3, 4, 5, 6};
    return entry;
  }

  std::shared_ptr<ParameterStore> store_;
  GenericLayer conv_;
  GenericLayer twin_;
  GenericLayer fc_;
  isa::IdManager ids_;
};

TEST_F(ParameterCachingInfoTest, LayerQueries) {
  ParameterCachingInfo info(ids_, /*wide_memory_caching=*/false);
  ASSERT_TRUE(info.AddLayer(conv_, Entry(true, 0)).ok());
  // A layer of the same name is another key; the same layer is refused.
  EXPECT_TRUE(info.AddLayer(twin_, Entry(false, 1)).ok());
  const absl::Status again = info.AddLayer(conv_, Entry(false, 0));
  EXPECT_EQ(again.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(again.message(),
            "Cannot add parameter caching info for layer conv: info already "
            "exists");
  EXPECT_TRUE(info.IsInPlace(conv_));
  EXPECT_FALSE(*info.IsDynamic(conv_));
  EXPECT_TRUE(*info.IsDynamic(twin_));
  EXPECT_FALSE(info.IsInPlace(fc_));
  EXPECT_EQ(info.IsDynamic(fc_).status().message(),
            "Layer fc does not have parameter cached");
  {
    // The first region decides.
    ParameterCachingInfo first(ids_, /*wide_memory_caching=*/false);
    LayerCachingEntry two = Entry(true, 1);
    two.tile_regions.push_back({{1, 1}, {8, 9}, false, 0});
    ASSERT_TRUE(first.AddLayer(fc_, two).ok());
    EXPECT_TRUE(first.IsInPlace(fc_));
    EXPECT_TRUE(*first.IsDynamic(fc_));
    // A region belongs to the tile whose row and column both match.
    EXPECT_EQ((*first.TileRegion(fc_, {1, 1}))->rows.last, 9);
    EXPECT_FALSE(first.TileRegion(fc_, {0, 0}).ok());
  }
  EXPECT_EQ((*info.TileRegion(conv_, {0, 1}))->rows.last, 7);
  EXPECT_EQ(info.TileRegion(conv_, {1, 1}).status().message(),
            "Layer conv does not have parameter cached at Tile[1][1]");
  EXPECT_EQ(*info.RowsPerZOutBlock(conv_, {1, 2}), 6);
  const auto past = info.RowsPerZOutBlock(conv_, {2, 0});
  EXPECT_EQ(past.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(past.status().message(),
            "num_rows_per_z_out_block not properly set for conv");
  EXPECT_EQ((*info.LayerRegion(conv_))->size(), 1u);
  EXPECT_EQ(TileCachingRegionToString((*info.LayerRegion(conv_))->front()),
            "Tile[0][1]: address_range: [3, 7], rows: 5 (static) "
            "(in_place_use)");
  EXPECT_EQ(TileCachingRegionToString({{1, 0}, {0, 0}, false, 1}),
            "Tile[1][0]: address_range: [0, 0], rows: 1 (dynamic) ");
}

TEST_F(ParameterCachingInfoTest, UpdatesAndCopies) {
  ParameterCachingInfo info(ids_, false);
  EXPECT_EQ(info.UpdateMemoryRegions(conv_, {}).message(),
            "Cannot update memory regions of layer conv: no parameter cached");
  ASSERT_TRUE(info.AddLayer(conv_, Entry(true, 0)).ok());
  ASSERT_TRUE(
      info.UpdateMemoryRegions(conv_, {{{1, 2}, {0, 1}, false, 0}}).ok());
  EXPECT_FALSE(info.IsInPlace(conv_));
  EXPECT_EQ(*info.RowsPerZOutBlock(conv_, {0, 0}), 1);  // kept
  ASSERT_TRUE(info.CopyLayerFrom(conv_, fc_).ok());
  EXPECT_EQ((*info.TileRegion(fc_, {1, 2}))->rows.last, 1);
  EXPECT_EQ(info.CopyLayerFrom(twin_, fc_).code(),
            absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(info.CopyLayerFrom(conv_, fc_).code(),
            absl::StatusCode::kInvalidArgument);
}

TEST_F(ParameterCachingInfoTest, MergingLayersAndModels) {
  LayerGraph first(model::ModelProto(), store_);
  model::ModelProto named;
  named.set_name("second");
  LayerGraph second(named, store_);

  ParameterCachingInfo info(ids_, true);
  info.SetModel(first, {100, 900});
  info.set_capacity_rows(50);
  ParameterCachingInfo loop_plan(ids_, true);
  ASSERT_TRUE(loop_plan.AddLayer(conv_, Entry(false, 1)).ok());
  loop_plan.SetModel(second, {1, 2});
  ASSERT_TRUE(
      info.MergeFrom(&loop_plan, /*take_model_information=*/false).ok());
  EXPECT_TRUE(*info.IsDynamic(conv_));
  EXPECT_EQ((*info.FindModel(first))->remaining_bytes, 900);
  EXPECT_EQ(info.FindModel(second).status().message(),
            "Model second does not have parameter cached");
  EXPECT_EQ(info.capacity_rows(), 50);

  ParameterCachingInfo joint(ids_, true);
  ASSERT_TRUE(joint.AddLayer(fc_, Entry(false, 0)).ok());
  joint.SetModel(second, {7, 8});
  joint.set_capacity_rows(60);
  const uint64_t token = info.parameter_caching_token();
  ASSERT_TRUE(info.MergeFrom(&joint, /*take_model_information=*/true).ok());
  EXPECT_EQ((*info.FindModel(second))->cached_bytes, 7);
  EXPECT_FALSE(info.FindModel(first).ok());  // replaced entirely
  EXPECT_EQ(info.capacity_rows(), 60);
  EXPECT_EQ(info.parameter_caching_token(), token);

  // Both hold conv: the merge stops there, naming it.
  ParameterCachingInfo clash(ids_, true);
  ASSERT_TRUE(clash.AddLayer(conv_, Entry(false, 0)).ok());
  ASSERT_TRUE(clash.AddLayer(twin_, Entry(false, 0)).ok());
  const absl::Status status = info.MergeFrom(&clash, false);
  EXPECT_EQ(status.message(),
            "Cannot add parameter caching info for layer conv: info already "
            "exists");
  // The conv entry stays behind; the twin moved only when it came first.
  EXPECT_TRUE(clash.FindLayer(conv_).ok());
  EXPECT_NE(info.FindLayer(twin_).ok(), clash.FindLayer(twin_).ok());
  EXPECT_EQ(info.MergeFrom(nullptr, true).message(),
            "Parameter caching info to merge from is not provided");
}

TEST(ParameterCachingTokenTest, DistinctAcrossThreadsAndObjects) {
  constexpr int kDraws = 10000;
  std::vector<std::vector<uint64_t>> drawn(4);
  std::vector<std::thread> threads;
  for (auto& tokens : drawn) {
    threads.emplace_back([&tokens] {
      for (int i = 0; i < kDraws; ++i) {
        tokens.push_back(DrawParameterCachingToken());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  absl::flat_hash_set<uint64_t> all;
  for (const auto& tokens : drawn) all.insert(tokens.begin(), tokens.end());
  EXPECT_EQ(all.size(), 4u * kDraws);

  const isa::IdManager ids(1, 1);
  EXPECT_NE(ParameterCachingInfo(ids, false).parameter_caching_token(),
            ParameterCachingInfo(ids, false).parameter_caching_token());
}

TEST(ParameterCachingTokenTest, SeededTokensRepeat) {
  std::vector<uint64_t> runs[2];
  for (auto& run : runs) {
    SeedParameterCachingTokensForTesting(42);
    for (int i = 0; i < 5000; ++i) run.push_back(DrawParameterCachingToken());
  }
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_NE(runs[0][0], runs[0][1]);
}

}  // namespace
}  // namespace korvex::executable
