#include "transform/memory_fitter/memory_fitter.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/time/time.h"
#include "config/chip_config_loader.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "memory/testing/planner_harness.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/graph/source_buffer_queries.h"
#include "model/shapes/index_range.h"
#include "model/testing/model_maker.h"
#include "support/error_context.h"
#include "support/logging.h"
#include "transform/memory_fitter/fitter_rewrites.h"
#include "transform/memory_fitter/shard_group_builder.h"
#include "transform/model_transformer.h"
#include "transform/output_layers.h"
#include "transform/rules/prelu_fusion.h"
#include "transform/testing/model_sketch.h"
#include "transform/testing/phase_log.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using ::korvex::testing::CountingArray;
using ::korvex::testing::EightBit;
using ::korvex::testing::InputNames;
using ::korvex::testing::LayerNames;
using ::korvex::testing::LayerNamesOfKind;
using ::korvex::testing::ModelSketch;
using ::korvex::testing::StoreWeights;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

bool HasLayerContaining(const LayerGraph& graph, const std::string& part) {
  for (const Layer* layer : graph.layers()) {
    if (absl::StrContains(layer->name(), part)) return true;
  }
  return false;
}

MemoryTotals Record(const Layer& layer, int32_t out, int32_t temp = 0) {
  MemoryTotals totals;
  totals.layer = &layer;
  totals.out = out;
  totals.temp = temp;
  return totals;
}

class MemoryFitterTest : public ::testing::Test {
 protected:
  MemoryFitter& Fitter() {
    parallelism_ =
        std::make_unique<Parallelism>(config_, options_.parallelism());
    fitter_ =
        std::make_unique<MemoryFitter>(&config_, parallelism_.get(), &options_);
    return *fitter_;
  }

  ChipConfig config_ = LoadChipConfig(kFirstGenerationChipKind);
  CompilerOptions options_;
  std::unique_ptr<Parallelism> parallelism_;
  std::unique_ptr<MemoryFitter> fitter_;
};

TEST_F(MemoryFitterTest, SpillsAreNamedAfterTheProducerAndItsFetchingReaders) {
  auto graph = ModelSketch()
                   .Input("in", 4, 4, 8)
                   .Convolution("conv1", "in", 8)
                   .Convolution("conv2", "conv1", 8)
                   .Convolution("conv5", "conv2", 8)
                   .Vector("conv7", model::VectorLayerParameters::ADD,
                           {"conv5", "conv1"})
                   .Vector("conv8", model::VectorLayerParameters::ADD,
                           {"conv1", "conv7"})
                   .Build();
  auto spilled = InsertSpillAndFetches(
      *graph, graph->LayerByName("conv1"),
      {&graph->LayerByName("conv2"), &graph->LayerByName("conv7")},
      model::DRAM);
  const std::string spill = "spill_conv1_for_conv2_conv7";
  EXPECT_THAT(LayerNamesOfKind(*spilled, k::kSpill), ElementsAre(spill));
  EXPECT_THAT(InputNames(*spilled, spill), ElementsAre("conv1"));
  EXPECT_THAT(InputNames(*spilled, "conv2"),
              ElementsAre("fetch_from_" + spill + "_for_conv2"));
  EXPECT_THAT(InputNames(*spilled, "conv7"),
              ElementsAre("conv5", "fetch_from_" + spill + "_for_conv7"));
  // A reader that did not score keeps reading the producer.
  EXPECT_THAT(InputNames(*spilled, "conv8"), ElementsAre("conv1", "conv7"));
  EXPECT_EQ(spilled->LayerByName(spill).layer_proto().spill().spill_location(),
            model::DRAM);
}

TEST_F(MemoryFitterTest, SpillScoresNeedTheirDistances) {
  ModelSketch sketch;
  sketch.Input("in", 4, 4, 8);
  std::string last = "in";
  for (int i = 1; i <= 17; ++i) {
    sketch.Convolution("c" + std::to_string(i), last, 8);
    last = "c" + std::to_string(i);
  }
  auto graph = sketch.Build();
  MemoryFitter& fitter = Fitter();
  fitter.Replan(*graph);
  const std::vector<Layer*>& order = fitter.planner().layers();
  ASSERT_EQ(order[3]->name(), "c3");
  const Layer& a = *order[1];
  const int32_t rows = fitter.rows();

  // c3 cannot shrink below the memory: a spill across it pays off from a
  // distance of 6.
  const OverflowList unshardable = {Record(*order[3], 10, rows)};
  EXPECT_EQ(fitter.SpillScoreForUnshardable(a, *order[6], unshardable),
            MemoryFitter::kNoScore);
  EXPECT_EQ(fitter.SpillScoreForUnshardable(a, *order[7], unshardable), 6);
  // Only the steps strictly between count, each by its layer's first
  // record, whatever the order of the list.
  const struct {
    const char* name;
    OverflowList overflows;
    int32_t score;
  } cases[] = {
      {"producer and consumer",
       {Record(a, 10, rows), Record(*order[7], 10, rows)},
       MemoryFitter::kNoScore},
      {"first record fits",
       {Record(*order[3], 0), Record(*order[3], 10, rows)},
       MemoryFitter::kNoScore},
      {"later step listed first",
       {Record(*order[8], 10, rows), Record(*order[5], 0),
        Record(*order[4], 10, rows)},
       6},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fitter.SpillScoreForUnshardable(a, *order[7], c.overflows),
              c.score)
        << c.name;
  }

  // c3 would need more than six shards: a spill pays off from 15.
  const OverflowList many = {Record(*order[3], 7, rows - 1)};
  EXPECT_EQ(fitter.SpillScoreForManyShards(a, *order[15], many),
            MemoryFitter::kNoScore);
  EXPECT_EQ(fitter.SpillScoreForManyShards(a, *order[16], many), 15);

  std::vector<const Layer*> consumers;
  EXPECT_EQ(fitter.ScoreSpillProducer(
                a, unshardable, &MemoryFitter::SpillScoreForRemainingOverflow,
                consumers),
            MemoryFitter::kNoScore);
}

// The z depths of the shards a rewritten layer is joined from.
std::vector<int64_t> ShardDepths(const LayerGraph& graph,
                                 const std::string& layer) {
  std::vector<int64_t> depths;
  for (const std::string& shard : InputNames(graph, layer)) {
    depths.push_back(
        model::RangeSize(graph.LayerByName(shard).output_region().z));
  }
  return depths;
}

TEST_F(MemoryFitterTest, ADeepPoolingIsSplitIntoRowAlignedZShards) {
  config_.mutable_tile_config()->set_narrow_memory_row_bytes(64);
  config_.mutable_tile_config()->set_narrow_memory_bytes(128 * 64);
  auto graph = ModelSketch()
                   .Input("in", 1, 1, 1000)
                   .Add(model::MakePoolingLayerForMode(
                       "pool", EightBit(), model::PoolingLayerParameters::MAX,
                       model::VALID, {1, 1, 1, 1}, "in"))
                   .Build();
  MemoryFitter& fitter = Fitter();
  ASSERT_EQ(fitter.rows(), 128);
  const Layer& pool = graph->LayerByName("pool");
  ASSERT_TRUE(FindBigPoolingOverflow({Record(pool, 300)}, 64).has_value());
  // 300 rows: 5 shards keep each within half the memory. 1000 rows: no
  // count up to 1000 / 64 = 15 does, so one more is taken.
  const struct {
    int32_t total;
    std::vector<int64_t> depths;
  } cases[] = {
      {300, {256, 256, 256, 232}},
      {1000, {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 40}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    absl::StatusOr<std::unique_ptr<LayerGraph>> sharded =
        fitter.ShardBigPooling(*graph, Record(pool, c.total));
    ASSERT_TRUE(sharded.ok()) << sharded.status();
    EXPECT_EQ(ShardDepths(**sharded, "pool"), c.depths);
  }
}

TEST_F(MemoryFitterTest, PoolingConsumersOfABigPoolingAreShardedWithIt) {
  config_.mutable_tile_config()->set_narrow_memory_row_bytes(64);
  config_.mutable_tile_config()->set_narrow_memory_bytes(128 * 64);
  auto graph = ModelSketch()
                   .Input("in", 1, 1, 1000)
                   .Add(model::MakePoolingLayerForMode(
                       "pool", EightBit(), model::PoolingLayerParameters::MAX,
                       model::VALID, {1, 1, 1, 1}, "in"))
                   .Add(model::MakePoolingLayerForMode(
                       "next", EightBit(), model::PoolingLayerParameters::MAX,
                       model::VALID, {1, 1, 1, 1}, "pool"))
                   .Build();
  absl::StatusOr<std::unique_ptr<LayerGraph>> sharded =
      Fitter().ShardBigPooling(*graph, Record(graph->LayerByName("pool"), 300));
  ASSERT_TRUE(sharded.ok()) << sharded.status();
  EXPECT_THAT(ShardDepths(**sharded, "next"), ElementsAre(256, 256, 256, 232));
}

// 40 channels of 2 bytes pass a row of 64 but make one row-aligned shard:
// sharding would give back the layer itself, round after round until the
// time limit, so the layer is refused at once.
TEST_F(MemoryFitterTest, ABigPoolingOfOneShardIsRefusedAtOnce) {
  config_.mutable_tile_config()->set_narrow_memory_row_bytes(64);
  config_.mutable_tile_config()->set_narrow_memory_bytes(128 * 64);
  auto graph =
      ModelSketch()
          .Input("in", 1, 1, 40)
          .Add(model::MakePoolingLayerForMode(
              "pool", testing::U16(0.5, 0), model::PoolingLayerParameters::MAX,
              model::VALID, {1, 1, 1, 1}, "in"))
          .Build();
  const Layer& pool = graph->LayerByName("pool");
  ASSERT_TRUE(FindBigPoolingOverflow({Record(pool, 300)}, 64).has_value());
  const absl::Status refused =
      Fitter().ShardBigPooling(*graph, Record(pool, 300)).status();
  EXPECT_EQ(refused.code(), absl::StatusCode::kResourceExhausted);
  EXPECT_TRUE(IsLayerRefusal(refused));
  EXPECT_EQ(ErrorLayerOf(refused), "pool");
}

// A pooling qualifies when its depth in bytes passes a row and its output
// is one row or one column thin.
TEST_F(MemoryFitterTest, BigPoolingsAreDeepAndThin) {
  const struct {
    int y, x, z;
    model::TensorTypeProto type;
    bool big;
  } cases[] = {
      {1, 4, 100, EightBit(), true},
      {4, 1, 100, EightBit(), true},
      {1, 1, 100, EightBit(), true},
      {2, 2, 100, EightBit(), false},
      {1, 4, 64, EightBit(), false},
      // 40 channels of 2 bytes pass a row of 64.
      {1, 4, 40, testing::U16(0.5, 0), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.y << "x" << c.x << "x" << c.z
                                      << " type " << c.type.data_type());
    auto graph = ModelSketch()
                     .Input("in", c.y, c.x, c.z)
                     .Add(model::MakePoolingLayerForMode(
                         "pool", c.type, model::PoolingLayerParameters::MAX,
                         model::VALID, {1, 1, 1, 1}, "in"))
                     .Build();
    const Layer& pool = graph->LayerByName("pool");
    const Layer& in = graph->LayerByName("in");
    EXPECT_EQ(FindBigPoolingOverflow({Record(in, 300), Record(pool, 10)}, 64)
                  .has_value(),
              c.big);
  }
}

// An element-wise layer's wide intermediates fill the memory by
// themselves; they shrink with the shards, so the record as a whole is
// divided: 320 rows in 128 give 3 shards, not one per row of its tensors.
TEST_F(MemoryFitterTest, ScratchThatFillsTheMemoryIsShardedWithTheRecord) {
  config_.mutable_tile_config()->set_narrow_memory_row_bytes(64);
  config_.mutable_tile_config()->set_narrow_memory_bytes(128 * 64);
  auto graph =
      ModelSketch()
          .Input("in", 1, 1, 1000)
          .Vector("mul", model::VectorLayerParameters::MULTIPLY, {"in", "in"})
          .Build();
  MemoryFitter& fitter = Fitter();
  MemoryTotals record = Record(graph->LayerByName("mul"), 60, 200);
  record.in_freed = 60;
  absl::StatusOr<std::unique_ptr<LayerGraph>> sharded =
      fitter.ShardAlongZ(*graph, record);
  ASSERT_TRUE(sharded.ok()) << sharded.status();
  std::vector<int64_t> depths;
  for (const std::string& shard : InputNames(**sharded, "mul")) {
    depths.push_back(
        model::RangeSize((*sharded)->LayerByName(shard).output_region().z));
  }
  EXPECT_THAT(depths, ElementsAre(384, 384, 232));
}

// Below the memory that the scratch leaves, every tensor of the record
// counts: 300 rows in 100 give 3 shards.
TEST_F(MemoryFitterTest, ZShardsDivideAllTensorsOfTheRecord) {
  config_.mutable_tile_config()->set_narrow_memory_row_bytes(64);
  config_.mutable_tile_config()->set_narrow_memory_bytes(128 * 64);
  auto graph =
      ModelSketch()
          .Input("in", 1, 1, 1000)
          .Rescaling("shared", "in", std::vector<float>(1000, 1.0f))
          .Vector("mul", model::VectorLayerParameters::MULTIPLY,
                  {"shared", "shared"})
          .Vector("other", model::VectorLayerParameters::ADD, {"shared", "in"})
          .Build();
  MemoryTotals record = Record(graph->LayerByName("mul"), 100, 28);
  record.in_freed = 100;
  record.others = 100;
  absl::StatusOr<std::unique_ptr<LayerGraph>> sharded =
      Fitter().ShardAlongZ(*graph, record);
  ASSERT_TRUE(sharded.ok()) << sharded.status();
  EXPECT_THAT(ShardDepths(**sharded, "mul"), ElementsAre(384, 384, 232));
  // A producer that others read too stays whole.
  EXPECT_EQ((*sharded)->LayerByName("shared").kind(), k::kRescaling);
  EXPECT_THAT(InputNames(**sharded, "shared"), ElementsAre("in"));
}

// The largest record is sharded, the first of equals; a deep z-shardable
// layer along z, anything else and any layer as deep as its area in a grid.
TEST_F(MemoryFitterTest, TheFirstLargestOverflowIsShardedAlongZWhenDeep) {
  config_.mutable_tile_config()->set_narrow_memory_row_bytes(64);
  config_.mutable_tile_config()->set_narrow_memory_bytes(128 * 64);
  auto graph =
      ModelSketch()
          .Input("in", 1, 1, 1000)
          .Vector("a", model::VectorLayerParameters::MULTIPLY, {"in", "in"})
          .Vector("b", model::VectorLayerParameters::MULTIPLY, {"in", "in"})
          .Build();
  MemoryFitter& fitter = Fitter();
  fitter.Replan(*graph);
  absl::StatusOr<std::unique_ptr<LayerGraph>> sharded =
      fitter.ShardLargestOverflow(*graph,
                                  {Record(graph->LayerByName("a"), 300),
                                   Record(graph->LayerByName("b"), 300)});
  ASSERT_TRUE(sharded.ok()) << sharded.status();
  EXPECT_THAT(ShardDepths(**sharded, "a"), ElementsAre(384, 384, 232));
  EXPECT_EQ((*sharded)->LayerByName("b").kind(), k::kVector);
}

TEST_F(MemoryFitterTest, LayersAsDeepAsTheirAreaOrNotZShardableUseAGrid) {
  const struct {
    const char* what;
    std::unique_ptr<LayerGraph> graph;
  } cases[] = {
      {"16 channels over 4 x 4",
       ModelSketch()
           .Input("in", 4, 4, 16)
           .Vector("target", model::VectorLayerParameters::MULTIPLY,
                   {"in", "in"})
           .Vector("next", model::VectorLayerParameters::ADD, {"target", "in"})
           .Build()},
      {"a deep convolution", ModelSketch()
                                 .Input("in", 4, 4, 8)
                                 .Convolution("target", "in", 64)
                                 .Convolution("next", "target", 8)
                                 .Build()},
      {"a depthwise convolution that multiplies its channels",
       ModelSketch()
           .Input("in", 4, 4, 32)
           .Add(model::MakeDepthwiseConvolutionLayerDefault(
               "target", EightBit(0.25, 0), EightBit(), model::NONE,
               model::SAME, {1, 1, 1, 1}, /*depth_multiplier=*/2, "in"))
           .Convolution("next", "target", 8)
           .Build()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFitter& fitter = Fitter();
    fitter.Replan(*c.graph);
    absl::StatusOr<std::unique_ptr<LayerGraph>> sharded =
        fitter.ShardLargestOverflow(
            *c.graph,
            {Record(c.graph->LayerByName("target"), fitter.rows() * 3 / 2)});
    ASSERT_TRUE(sharded.ok()) << sharded.status();
    EXPECT_TRUE(HasLayerContaining(**sharded, "target_ry0_rx0_y0_x1_shard_id"));
  }
}

// The grid grows with the overflow of a 16 x 16 convolution, given in
// halves of its memory: less than twice the memory still takes two shards
// (one row of two), two and a half memories a 2 x 2 grid, six shards two
// rows of three.
TEST_F(MemoryFitterTest, OverflowsGiveTheirGrid) {
  const struct {
    const char* what;
    int overflow_halves;
    const char* last_shard;
    std::vector<std::string> absent;
  } cases[] = {
      {"a small overflow takes one row of two",
       1,
       "conv_ry0_rx0_y0_x1_shard_id",
       {"_y1_x"}},
      {"two and a half memories take a 2 x 2 grid",
       5,
       "conv_ry0_rx0_y1_x1_shard_id",
       {"conv_ry0_rx0_y2_", "_x2_shard_id"}},
      {"six shards take two rows of three",
       11,
       "conv_ry0_rx0_y1_x2_shard_id",
       {"conv_ry0_rx0_y2_", "_x3_shard_id"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto graph = ModelSketch()
                     .Input("in", 16, 16, 8)
                     .Convolution("conv", "in", 8, 3)
                     .Convolution("next", "conv", 8)
                     .Build();
    MemoryFitter& fitter = Fitter();
    fitter.Replan(*graph);
    absl::StatusOr<std::unique_ptr<LayerGraph>> sharded =
        fitter.ShardLargestOverflow(
            *graph, {Record(graph->LayerByName("conv"),
                            fitter.rows() * c.overflow_halves / 2)});
    ASSERT_TRUE(sharded.ok()) << sharded.status();
    EXPECT_TRUE(HasLayerContaining(**sharded, c.last_shard));
    for (const std::string& absent : c.absent) {
      EXPECT_FALSE(HasLayerContaining(**sharded, absent));
    }
  }
}

// The zero padding of an image of unaligned depth reads a whole input
// band through narrow addresses, so a sharded input is cut into bands
// short enough for them, however few shards its memory needs; when not
// even one row fits, no grid can. Tiles of 32 KiB hold addresses up to
// 32767: 8 rows of 1024 padded pixels, none of 8192.
TEST(InputBandsTest, ShardedInputsAreCutForTheirZeroPaddingRead) {
  ChipConfig chip = LoadChipConfig(kFirstGenerationChipKind);
  chip.mutable_tile_config()->set_narrow_memory_bytes(32768);
  CompilerOptions options;
  options.mutable_model_transformer();
  const ModelTransformer transformer(&chip, options);
  for (const auto& [width, fits] : {std::pair{1024, true}, {8192, false}}) {
    SCOPED_TRACE(width);
    const std::unique_ptr<LayerGraph> graph =
        ModelSketch()
            .Input("in", 128, width, 1)
            .Vector("sum", model::VectorLayerParameters::ADD, {"in", "in"})
            .Build();
    absl::StatusOr<std::unique_ptr<LayerGraph>> transformed =
        transformer.Transform(*graph, "long_add");
    if (!fits) {
      EXPECT_TRUE(absl::IsResourceExhausted(transformed.status()))
          << transformed.status();
      continue;
    }
    ASSERT_TRUE(transformed.ok()) << transformed.status();
    const std::vector<Layer*> shards =
        (*transformed)->LayersOfType(k::kInputShard);
    EXPECT_GT(shards.size(), 1);
    for (const Layer* shard : shards) {
      EXPECT_LE(PackedSourceReadSpan(*shard, 1), 32767) << shard->name();
    }
  }
}

TEST_F(MemoryFitterTest, AReshapeInTheGroupRefusesSharding) {
  auto graph = ModelSketch()
                   .Input("in", 8, 8, 16)
                   .Reshape("flat", "in", 1, 16, 8, 8)
                   .Convolution("conv", "flat", 8)
                   .Build();
  MemoryFitter& fitter = Fitter();
  fitter.Replan(*graph);
  const absl::StatusOr<std::unique_ptr<LayerGraph>> sharded =
      fitter.ShardLargestOverflow(
          *graph, {Record(graph->LayerByName("flat"), 2 * fitter.rows())});
  EXPECT_EQ(sharded.status().code(), absl::StatusCode::kResourceExhausted);
  EXPECT_EQ(sharded.status().message(),
            "Layer (flat) is RESHAPE layer, and overflows memory. Sharding "
            "cannot handle RESHAPE layer.");
  // The reshape's operator can run on the CPU instead.
  EXPECT_TRUE(IsLayerRefusal(sharded.status()));
  EXPECT_EQ(ErrorLayerOf(sharded.status()), "flat");
}

TEST_F(MemoryFitterTest, ALoneOverflowingIdentityIsSpilled) {
  auto graph = ModelSketch()
                   .Input("in", 1, 16, 8)
                   .Add(model::MakeIdentityLayer("copy", "in"))
                   .Convolution("left", "copy", 8)
                   .Convolution("right", "copy", 8)
                   .Build();
  MemoryFitter& fitter = Fitter();
  fitter.Replan(*graph);
  absl::StatusOr<std::unique_ptr<LayerGraph>> spilled =
      fitter.ShardLargestOverflow(
          *graph, {Record(graph->LayerByName("copy"), 2 * fitter.rows())});
  ASSERT_TRUE(spilled.ok()) << spilled.status();
  EXPECT_THAT(LayerNamesOfKind(**spilled, k::kSpill),
              ElementsAre("spill_copy_for_left_right"));
  EXPECT_THAT(LayerNamesOfKind(**spilled, k::kFetch),
              ElementsAre("fetch_from_spill_copy_for_left_right_for_left",
                          "fetch_from_spill_copy_for_left_right_for_right"));
}

TEST_F(MemoryFitterTest, RepeatedInputShardsAreReadOnceAndFetched) {
  const model::LayerProto image = model::MakeInputLayer(
      "image", EightBit(), model::DenseRegion(1, 8, 4, 8));
  auto graph =
      ModelSketch()
          .Add(model::MakeInputShardLayer("top", image, 0, 4, 0, 4))
          .Add(model::MakeInputShardLayer("bottom", image, 4, 4, 0, 4))
          .Add(model::MakeInputShardLayer("top_again", image, 0, 4, 0, 4))
          .Add(model::MakeInputShardLayer("top_third", image, 0, 4, 0, 4))
          .Concatenation("all", model::ConcatenationLayerParameters::Y,
                         {"top", "bottom", "top_again", "top_third"})
          .Build();
  MemoryFitter& fitter = Fitter();
  std::unique_ptr<LayerGraph> reused =
      fitter.ReuseInputShardsThroughSpills(CopyLayerGraph(*graph));
  EXPECT_THAT(LayerNamesOfKind(*reused, k::kSpill), ElementsAre("spill_top"));
  EXPECT_THAT(LayerNamesOfKind(*reused, k::kFetch),
              ElementsAre("top_again", "top_third"));
  EXPECT_THAT(InputNames(*reused, "top_third"), ElementsAre("spill_top"));
  EXPECT_THAT(LayerNamesOfKind(*reused, k::kInputShard),
              ElementsAre("top", "bottom"));

  // With no wide memory to hold them, nothing is reused.
  config_.mutable_tile_config()->set_wide_memory_bytes(0);
  EXPECT_THAT(LayerNamesOfKind(*Fitter().ReuseInputShardsThroughSpills(
                                   CopyLayerGraph(*graph)),
                               k::kSpill),
              ::testing::IsEmpty());
}

// A model whose plan fits at once; its peak step decides the budget.
std::unique_ptr<LayerGraph> TwoConvolutions() {
  return ModelSketch()
      .Input("in", 16, 16, 8)
      .Convolution("first", "in", 8, 3)
      .Convolution("second", "first", 8, 3)
      .Build();
}

TEST_F(MemoryFitterTest, NoPlacementLowersTheBudgetBelowThePeak) {
  options_.mutable_model_transformer()->set_fitter_setting(60000);
  auto graph = TwoConvolutions();
  MemoryFitter& fitter = Fitter();
  fitter.Replan(*graph);
  int32_t peak = 0;
  for (const MemoryTotals& totals : fitter.planner().memory_totals()) {
    peak = std::max(peak, totals.Total());
  }
  std::vector<int32_t> capacities;
  fitter.set_buffer_placement([&](const std::vector<memory::BufferLifetime>&,
                                  int32_t capacity) {
    capacities.push_back(capacity);
    return capacities.size() == 1 ? absl::FailedPreconditionError("Infeasible")
                                  : absl::OkStatus();
  });
  absl::StatusOr<std::unique_ptr<LayerGraph>> fitted = fitter.Plan(*graph);
  ASSERT_TRUE(fitted.ok()) << fitted.status();
  EXPECT_THAT(capacities, ElementsAre(fitter.rows(), fitter.rows()));
  EXPECT_EQ(fitter.working_options().narrow_memory_bytes(),
            (peak - 1) * fitter.row_bytes());
  // The second attempt had to shrink the peak step.
  EXPECT_NE(LayerNames(**fitted), LayerNames(*graph));
}

// One time limit holds for the whole fit: an attempt that begins with the
// limit all but spent (the first placement took it) is refused at its first
// retry, where a limit of its own would have let it shard and settle.
TEST_F(MemoryFitterTest, AllAttemptsOfAFitShareOneTimeLimit) {
  options_.mutable_model_transformer()->set_fitter_setting(1000);
  auto graph = TwoConvolutions();
  MemoryFitter& fitter = Fitter();
  absl::Time now = absl::UnixEpoch();
  // Still until the first placement, then a millisecond a reading.
  absl::Duration tick;
  fitter.set_clock([&] {
    now += tick;
    return now;
  });
  int placements = 0;
  fitter.set_buffer_placement(
      [&](const std::vector<memory::BufferLifetime>&, int32_t) {
        if (++placements > 1) return absl::OkStatus();
        now += absl::Milliseconds(999);
        tick = absl::Milliseconds(1);
        return absl::FailedPreconditionError("Infeasible");
      });
  const absl::Status refused = fitter.Plan(*graph).status();
  EXPECT_EQ(refused.code(), absl::StatusCode::kResourceExhausted);
  EXPECT_EQ(refused.message(), "Model is too large to fit in on-chip memory.");
  EXPECT_TRUE(IsLayerRefusal(refused));
  EXPECT_EQ(placements, 1);
}

// A placement search that runs out of time decides nothing: the plan is
// kept, at once, as if it had been placed.
TEST_F(MemoryFitterTest, AnUndecidedPlacementKeepsThePlan) {
  auto graph = TwoConvolutions();
  MemoryFitter& fitter = Fitter();
  const absl::Status timed_out = absl::ResourceExhaustedError(
      "Memory allocator failed to find a solution. status = 6, time_limit = "
      "5.00 seconds");
  int placements = 0;
  fitter.set_buffer_placement(
      [&](const std::vector<memory::BufferLifetime>&, int32_t) {
        ++placements;
        return timed_out;
      });
  const absl::StatusOr<std::unique_ptr<LayerGraph>> fitted =
      fitter.Plan(*graph);
  ASSERT_TRUE(fitted.ok()) << fitted.status();
  EXPECT_EQ(LayerNames(**fitted), LayerNames(*graph));
  EXPECT_EQ(placements, 1);
  EXPECT_EQ(fitter.working_options().narrow_memory_bytes(),
            options_.narrow_memory_bytes());
}

// A wide vector whose shards keep overflowing (the joined factor and the
// product each take more than three quarters of a tile's narrow memory,
// whatever the pieces): the retry loops stop at the fitter's time limit with a
// clear status that names a layer.
TEST_F(MemoryFitterTest, AFitThatNeverSettlesEndsAtItsTimeLimit) {
  options_.mutable_model_transformer()->set_fitter_setting(200);
  auto graph =
      ModelSketch()
          .Input("in", 1, 1, 50544)
          .Rescaling("scaled", "in")
          .Concatenation("wide", model::ConcatenationLayerParameters::Z,
                         {"scaled", "scaled", "scaled"})
          .Vector("mul", model::VectorLayerParameters::MULTIPLY,
                  {"wide", "wide"})
          .FullyConnected("fc", "mul", 4)
          .Build();
  MemoryFitter& fitter = Fitter();
  const absl::Status refused = fitter.Plan(*graph).status();
  EXPECT_EQ(refused.code(), absl::StatusCode::kResourceExhausted);
  EXPECT_EQ(refused.message(), "Model is too large to fit in on-chip memory.");
  EXPECT_NE(ErrorLayerOf(refused), "");
}

// Whether spilling around a shard attempt's remaining overflows can still
// settle it, or change the grid tried next: it cannot once a record's own
// inputs, output and scratch fill more than the memory, unless an input
// shard's overflow, which grows the grid by a row, might yet go.
TEST(SpillsCannotSettleTest, OwnRowsBeyondTheMemoryEndTheSpills) {
  const std::unique_ptr<LayerGraph> graph =
      ModelSketch().Input("in", 4, 4, 8).Convolution("conv", "in", 8).Build();
  const Layer& in = *graph->FindLayer("in");
  const Layer& conv = *graph->FindLayer("conv");
  constexpr int32_t kRows = 10;
  auto record = [](const Layer& layer, int32_t in_freed, int32_t in_non_freed,
                   int32_t out, int32_t temp, int32_t others) {
    MemoryTotals totals;
    totals.layer = &layer;
    totals.in_freed = in_freed;
    totals.in_non_freed = in_non_freed;
    totals.out = out;
    totals.temp = temp;
    totals.others = others;
    return totals;
  };
  struct Case {
    std::string name;
    OverflowList remaining;
    std::vector<const Layer*> group;
    bool grow_by_rows;
    bool cannot_settle;
  };
  const std::vector<Case> cases = {
      {"output alone", {record(conv, 0, 0, 11, 0, 0)}, {&conv}, true, true},
      {"inputs, output and scratch",
       {record(conv, 3, 3, 3, 2, 0)},
       {&conv},
       true,
       true},
      {"exactly the memory",
       {record(conv, 4, 0, 6, 0, 5)},
       {&conv},
       true,
       false},
      {"others a spill may free",
       {record(conv, 2, 0, 2, 0, 20)},
       {&conv},
       true,
       false},
      {"one of several",
       {record(conv, 2, 0, 2, 0, 20), record(conv, 0, 0, 12, 0, 0)},
       {&conv},
       true,
       true},
      {"an input that may stop overflowing",
       {record(conv, 0, 0, 11, 0, 0), record(in, 0, 0, 2, 0, 20)},
       {&in, &conv},
       true,
       false},
      {"an input in the group, grown by shards",
       {record(conv, 0, 0, 11, 0, 0)},
       {&in, &conv},
       false,
       true},
      {"an input overflowing on its own",
       {record(in, 0, 0, 11, 0, 0), record(in, 0, 0, 2, 0, 20)},
       {&in, &conv},
       true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SpillsCannotSettle(c.remaining, c.group, kRows, c.grow_by_rows),
              c.cannot_settle);
  }
}

// A wide convolution between two narrow ones, over 128 batches, which the
// grid never cuts: the narrow one reads all four rows and five columns of
// the wide output around each of its pieces, more than a tile holds. The
// retry loop grows the grid to the image's rows and refuses the group
// without spilling around any attempt, each of which a spill pass would
// have tried to settle through dozens of spills, all of them in vain.
TEST_F(MemoryFitterTest, AttemptsOverflowingOnTheirOwnRowsAreNotSpilledAround) {
  options_.mutable_model_transformer()->set_fitter_setting(600000);
  auto graph =
      ModelSketch()
          .Input("in", 4, 8, 8, 128)
          .Convolution("shrink", "in", 4)
          .Depthwise("dw", "shrink")
          .Convolution("wide", "dw", 128, 3)
          .Convolution("narrow", "wide", 4, 5)
          .Vector("sum", model::VectorLayerParameters::ADD, {"narrow", "dw"})
          .Build();
  // The grid's pieces shrink the kernels, which read their weights.
  StoreWeights(*graph, "wide", CountingArray(0, {128, 3, 3, 4}));
  StoreWeights(*graph, "narrow", CountingArray(0, {4, 5, 5, 128}));
  MemoryFitter& fitter = Fitter();
  SetVerboseLevel(3);
  ::testing::internal::CaptureStderr();
  const absl::Status refused = fitter.Plan(*graph).status();
  const std::string log = ::testing::internal::GetCapturedStderr();
  SetVerboseLevel(0);
  EXPECT_EQ(refused.code(), absl::StatusCode::kResourceExhausted);
  EXPECT_EQ(ErrorLayerOf(refused), "narrow");
  const size_t retries = log.find("Sharding again into");
  ASSERT_NE(retries, std::string::npos) << log;
  EXPECT_NE(log.find("Sharding again into 4 x"), std::string::npos) << log;
  EXPECT_EQ(log.find("Spilling '", retries), std::string::npos);
}

// A grid retry that begins within the time limit and passes it on the way
// is refused before its plan: on a large grid that plan alone may take
// longer than the limit.
TEST_F(MemoryFitterTest, ARetryPastTheTimeLimitEndsBeforeItsPlan) {
  options_.mutable_model_transformer()->set_fitter_setting(1000);
  auto graph =
      ModelSketch()
          .Input("in", 4, 8, 8, 128)
          .Convolution("shrink", "in", 4)
          .Depthwise("dw", "shrink")
          .Convolution("wide", "dw", 128, 3)
          .Convolution("narrow", "wide", 4, 5)
          .Vector("sum", model::VectorLayerParameters::ADD, {"narrow", "dw"})
          .Build();
  StoreWeights(*graph, "wide", CountingArray(0, {128, 3, 3, 4}));
  StoreWeights(*graph, "narrow", CountingArray(0, {4, 5, 5, 128}));
  MemoryFitter& fitter = Fitter();
  // Still until the first sharded plan is read at the top of the retry
  // loop, then past the limit. The clock is read only while the planner's
  // graph lives; its size is all that is kept.
  const absl::Time start = absl::UnixEpoch();
  std::optional<size_t> first_attempt;
  fitter.set_clock([&] {
    if (first_attempt.has_value()) return start + absl::Seconds(2);
    const std::vector<Layer*>& planned = fitter.planner().layers();
    if (std::any_of(planned.begin(), planned.end(), [](const Layer* layer) {
          return absl::StrContains(layer->name(), "shard_id");
        })) {
      first_attempt = planned.size();
    }
    return start;
  });
  const absl::Status refused = fitter.Plan(*graph).status();
  EXPECT_EQ(refused.code(), absl::StatusCode::kResourceExhausted);
  EXPECT_EQ(refused.message(), "Model is too large to fit in on-chip memory.");
  EXPECT_EQ(ErrorLayerOf(refused), "narrow");
  ASSERT_TRUE(first_attempt.has_value());
  // The planner still holds the first attempt's plan: the retry, a larger
  // grid, never planned.
  EXPECT_EQ(fitter.planner().layers().size(), *first_attempt);
}

TEST_F(MemoryFitterTest, ABudgetBelowOneRowIsRefused) {
  auto graph =
      ModelSketch().Input("in", 1, 1, 4).Convolution("conv", "in", 4).Build();
  MemoryFitter& fitter = Fitter();
  fitter.set_buffer_placement(
      [](const std::vector<memory::BufferLifetime>&, int32_t) {
        return absl::FailedPreconditionError("Infeasible");
      });
  const absl::Status refused = fitter.Plan(*graph).status();
  EXPECT_EQ(refused.code(), absl::StatusCode::kResourceExhausted);
  EXPECT_EQ(refused.message(), "Model is too large to fit in on-chip memory.");
}

TEST_F(MemoryFitterTest, AFittingModelIsPlacedByTheSolverAndCopied) {
  auto graph = TwoConvolutions();
  absl::StatusOr<std::unique_ptr<LayerGraph>> fitted = Fitter().Plan(*graph);
  ASSERT_TRUE(fitted.ok()) << fitted.status();
  EXPECT_EQ(LayerNames(**fitted), LayerNames(*graph));
  EXPECT_NE(fitted->get(), graph.get());
}

TEST_F(MemoryFitterTest, PReluPatternsAreFusedWhenAskedAndTheyFit) {
  const auto clamp = [](bool positive) {
    model::FlexibleActivationFunctionProto function;
    model::ClampFunctionProto* c = function.mutable_clamp();
    positive ? c->set_clamp_min(0.0f) : c->set_clamp_max(0.0f);
    return function;
  };
  auto graph =
      ModelSketch()
          .Input("a", 2, 2, 8)
          .Input("b", 2, 2, 8)
          .Vector("v", model::VectorLayerParameters::ADD, {"a", "b"})
          .Add(model::MakeRescalingLayerWithActivation("pos", {}, clamp(true),
                                                       EightBit(), "v"))
          .Add(model::MakeRescalingLayerWithActivation("neg", {}, clamp(false),
                                                       EightBit(), "v"))
          .Vector("sum", model::VectorLayerParameters::ADD, {"pos", "neg"})
          .Build();
  ASSERT_TRUE(IsPreluPattern(graph->LayerByName("v")));
  absl::StatusOr<std::unique_ptr<LayerGraph>> unfused = Fitter().Plan(*graph);
  ASSERT_TRUE(unfused.ok()) << unfused.status();
  EXPECT_THAT(LayerNames(**unfused), Contains("v"));

  options_.mutable_model_transformer()->set_prelu_fusion(true);
  absl::StatusOr<std::unique_ptr<LayerGraph>> fused = Fitter().Plan(*graph);
  ASSERT_TRUE(fused.ok()) << fused.status();
  EXPECT_THAT(LayerNames(**fused), Not(Contains("v")));
  EXPECT_EQ((*fused)->LayerByName("pos").kind(), k::kVector);
}

// With the flexible partitioner the fitter plans by distributions: the
// partitioner's own checks pass, the buffers are placed, and the
// post-partition optimization reads the distributions.
TEST(FlexiblePartitionerTest, TheKeywordNetworkIsPlacedByDistributions) {
  const ChipConfig chip = LoadChipConfig(kFirstGenerationChipKind);
  CompilerOptions options;
  options.mutable_model_transformer();
  options.set_use_flexible_partitioner(true);
  const ModelTransformer transformer(&chip, options);
  const std::unique_ptr<LayerGraph> network =
      ::korvex::testing::KeywordSpottingModel();
  absl::StatusOr<std::unique_ptr<LayerGraph>> transformed;
  const std::vector<std::string> titles = ::korvex::testing::LoggedTitles(
      [&] { transformed = transformer.Transform(*network, "kws"); });
  ASSERT_TRUE(transformed.ok()) << transformed.status();
  EXPECT_THAT(titles, Contains("After memory fitter:"));
  EXPECT_THAT(titles, Contains("After post partition optimization:"));
  ::korvex::testing::PlannerHarness planner(options, chip);
  EXPECT_TRUE(planner.Run(**transformed).empty());
  EXPECT_EQ(planner->layers().size(), (*transformed)->layers().size());
}

TEST(FitterRewritesTest, OnlyPermutingMovementsAreShardable) {
  const auto movement = [](std::vector<model::TensorTransformProto> steps) {
    model::LayerProto layer;
    layer.set_name("move");
    for (const auto& step : steps) {
      *layer.mutable_tensor_movement()->add_transforms() = step;
    }
    layer.mutable_tensor_movement();
    return layer;
  };
  model::TensorTransformProto permute;
  permute.mutable_permute();
  model::TensorTransformProto identity;
  identity.mutable_identity();
  EXPECT_TRUE(IsShardableLayerKind(movement({})));
  EXPECT_TRUE(IsShardableLayerKind(movement({permute, permute})));
  EXPECT_FALSE(IsShardableLayerKind(movement({permute, identity})));
  model::LayerProto reshape = model::MakeReshapeLayer("r", 1, 2, 2, 2, "in");
  EXPECT_FALSE(IsShardableLayerKind(reshape));
}

TEST(FitterRewritesTest, AReshapeFeedingAPointwiseConvolutionIsSplitAlongZ) {
  auto graph = ModelSketch()
                   .Input("conv_in", 4, 4, 16)
                   .Reshape("r", "conv_in", 1, 8, 4, 8)
                   .Convolution("c", "r", 4)
                   .Convolution("after", "c", 4)
                   .Build();
  const Layer& reshape = graph->LayerByName("r");
  ASSERT_TRUE(CanSplitReshapeAlongZ(reshape));
  absl::StatusOr<std::unique_ptr<LayerGraph>> split =
      SplitReshapeConvolutionAlongZ(*graph, reshape);
  ASSERT_TRUE(split.ok()) << split.status();
  EXPECT_THAT(LayerNames(**split),
              ElementsAre("conv_in", "conv_in.slice_z0", "c.slice_z0",
                          "conv_in.slice_z1", "c.slice_z1", "conv_in.concat_z",
                          "r", "after"));
  EXPECT_THAT(InputNames(**split, "after"), ElementsAre("r"));
  EXPECT_EQ((*split)->LayerByName("r").output_region(),
            graph->LayerByName("c").output_region());
  for (int i = 0; i < 2; ++i) {
    const model::SliceLayerParameters& slice =
        (*split)
            ->LayerByName("conv_in.slice_z" + std::to_string(i))
            .layer_proto()
            .slice();
    EXPECT_EQ(slice.in_start(), 8 * i);
    EXPECT_EQ(slice.in_size(), 8);
  }

  // A 3 x 3 reader is left alone, and asking anyway is refused.
  auto windowed = ModelSketch()
                      .Input("conv_in", 4, 4, 32)
                      .Reshape("r", "conv_in", 1, 8, 8, 8)
                      .Convolution("c", "r", 4, 3)
                      .Build();
  EXPECT_FALSE(CanSplitReshapeAlongZ(windowed->LayerByName("r")));
  EXPECT_EQ(SplitReshapeConvolutionAlongZ(*windowed, windowed->LayerByName("r"))
                .status()
                .message(),
            "Make sure condition is met before calling this method.");
}

TEST(FitterRewritesTest, OnlyAShrinkingPointwiseReaderSplitsAReshape) {
  const struct {
    const char* what;
    std::unique_ptr<LayerGraph> graph;
  } cases[] = {
      {"strided", ModelSketch()
                      .Input("conv_in", 4, 4, 16)
                      .Reshape("r", "conv_in", 1, 8, 4, 8)
                      .Convolution("c", "r", 4, 1, 2)
                      .Build()},
      {"two readers", ModelSketch()
                          .Input("conv_in", 4, 4, 16)
                          .Reshape("r", "conv_in", 1, 8, 4, 8)
                          .Convolution("c", "r", 4)
                          .Convolution("d", "r", 4)
                          .Build()},
      {"12 channels into 8", ModelSketch()
                                 .Input("conv_in", 4, 4, 12)
                                 .Reshape("r", "conv_in", 1, 4, 6, 8)
                                 .Convolution("c", "r", 4)
                                 .Build()},
      {"as many bytes", ModelSketch()
                            .Input("conv_in", 4, 4, 16)
                            .Reshape("r", "conv_in", 1, 8, 4, 8)
                            .Convolution("c", "r", 8)
                            .Build()},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(CanSplitReshapeAlongZ(c.graph->LayerByName("r"))) << c.what;
  }
}

// v = a * b in 8 bits, read by the given layer.
std::unique_ptr<LayerGraph> VectorReadBy(const model::LayerProto& reader,
                                         bool sixteen_bit_operands = false,
                                         bool broadcast_b = false) {
  ModelSketch sketch;
  if (sixteen_bit_operands) {
    for (const char* name : {"a", "b"}) {
      sketch.Add(model::MakeInputLayer(name, testing::U16(0.5, 0),
                                       model::DenseRegion(1, 8, 8, 4)));
    }
  } else {
    sketch.Input("a", 8, 8, 4);
  }
  if (sixteen_bit_operands) {
  } else if (broadcast_b) {
    sketch.Input("b0", 1, 1, 4)
        .Add(model::MakeBroadcastLayerUnitBatch(
            "b", {model::kBroadcastY, model::kBroadcastX}, 8, 8, 4, "b0"));
  } else {
    sketch.Input("b", 8, 8, 4);
  }
  return sketch.Vector("v", model::VectorLayerParameters::MULTIPLY, {"a", "b"})
      .Add(reader)
      .Build();
}

TEST(FitterRewritesTest, IdentitiesGoAfterVectorsReadThroughAWindow) {
  auto conv = [](model::KernelAndStrides window) {
    return model::MakeConvolutionLayerDefault("reader", EightBit(0.25, 0),
                                              EightBit(), model::NONE,
                                              model::SAME, 4, window, "v");
  };
  const model::LayerProto interpolation =
      model::MakeImageInterpolationLayerWithStrideMode(
          "reader", EightBit(),
          model::ImageInterpolationLayerParameters::LINEAR,
          model::ImageInterpolationLayerParameters::TENSORFLOW_DEFAULT, 16, 16,
          "v");
  const struct {
    const char* what;
    std::unique_ptr<LayerGraph> graph;
    bool needed;
  } cases[] = {
      {"pointwise reader", VectorReadBy(conv({1, 1, 1, 1})), false},
      {"1 x 3 kernel", VectorReadBy(conv({1, 3, 1, 1})), true},
      {"stride 2", VectorReadBy(conv({1, 1, 2, 2})), true},
      {"interpolation", VectorReadBy(interpolation), true},
      {"operands wider than the output", VectorReadBy(conv({3, 3, 1, 1}), true),
       false},
      {"broadcast operand", VectorReadBy(conv({3, 3, 1, 1}), false, true),
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NeedsIdentityAfter(c.graph->LayerByName("v")), c.needed)
        << c.what;
  }
}

TEST(ShardGroupBuilderTest, AThinTargetGrowsOnlyUpward) {
  const ChipConfig config = LoadChipConfig(kFirstGenerationChipKind);
  auto graph = ModelSketch()
                   .Input("in", 1, 32, 8)
                   .Convolution("wide", "in", 16)
                   .Convolution("target", "wide", 16)
                   .Convolution("after", "target", 16)
                   .Build();
  LayerOwners partners;
  for (Layer* layer : graph->layers()) partners[layer] = layer;
  ShardGroupBuilder builder(&config, 196608);
  const Layer& target = graph->LayerByName("target");
  EXPECT_EQ(builder.FindChainEnd(target), nullptr);
  const ShardGroup group =
      builder.Build(target, {Record(target, 100)}, partners);
  EXPECT_THAT(group, Not(Contains(&graph->LayerByName("after"))));
  EXPECT_THAT(group, Contains(&target));
}

TEST(ShardGroupBuilderTest, AFetchIsNeverAChainStartItsSpillIs) {
  const ChipConfig config = LoadChipConfig(kFirstGenerationChipKind);
  // The walk up from "big" passes the FETCH (read twice) and stops below
  // the narrowing convolution.
  auto graph = ModelSketch()
                   .Input("in", 8, 8, 16)
                   .Convolution("conv", "in", 8)
                   .Add(model::MakeSpillLayer("spill", model::DRAM, "conv"))
                   .Add(model::MakeFetchLayer("fetch", model::DRAM, "spill"))
                   .Convolution("big", "fetch", 64)
                   .Convolution("other", "fetch", 8)
                   .Build();
  ShardGroupBuilder builder(&config, 196608);
  EXPECT_EQ(builder.FindChainStart(graph->LayerByName("big")),
            &graph->LayerByName("spill"));
}

}  // namespace
}  // namespace korvex
