#include "memory/memory_planner.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "config/chip_config_loader.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "memory/planner_support.h"
#include "memory/testing/planner_harness.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/builders/tensor_type_builders.h"
#include "model/layers/layer_predicates.h"
#include "model/shapes/dimension_kind.h"
#include "model/testing/layer_protos.h"
#include "model/testing/model_maker.h"

namespace korvex {
namespace {

using ::korvex::testing::KeywordSpottingModel;
using ::korvex::testing::ModelMaker;
using model::Interval;
using model::TensorBox;
using ::testing::ElementsAre;

using Planner = ::korvex::testing::PlannerHarness;

CompilerOptions WithNarrowMemory(int32_t bytes) {
  CompilerOptions options;
  options.set_narrow_memory_bytes(bytes);
  return options;
}

std::vector<std::string> StepNames(const std::vector<MemoryTotals>& totals) {
  std::vector<std::string> names;
  for (const MemoryTotals& step : totals) names.push_back(step.layer->name());
  return names;
}

// Adds "in", a pixel of 224 channels in two batches, and "move", its
// permutation: the movement the readers a test adds read.
ModelMaker& AddPixelMovedByASwap(const model::TensorTypeProto& bytes,
                                 ModelMaker& maker) {
  model::TensorTransformProto swap;
  model::SetPermutation({0, 2, 1, 3}, swap.mutable_permute());
  return maker
      .Add(model::MakeInputLayer("in", bytes, model::DenseRegion(2, 1, 1, 224)))
      .Add(model::MakeTensorMovementLayer("move", {swap}, "in"));
}

// Every record of a run, as text: slices, buffers and totals.
std::string Record(MemoryPlanner& planner) {
  std::string text;
  for (const Layer* layer : planner.layers()) {
    for (int32_t r = 0; r < planner.rows(); ++r) {
      for (int32_t c = 0; c < planner.columns(); ++c) {
        text += model::TensorBoxToString(planner.OutputSlice(r, c, *layer));
      }
    }
  }
  for (const memory::BufferLifetime& buffer : planner.buffers()) {
    text += buffer.id + memory::LifetimeText(buffer) +
            std::to_string(buffer.rows) + "/" +
            std::to_string(buffer.alignment) + ";";
  }
  for (const MemoryTotals& totals : planner.memory_totals()) {
    text += MemoryTotalsToString(totals) + "\n";
  }
  return text;
}

TEST(MemoryPlannerTest, NarrowMemoryFromTheOptionOrTheChip) {
  struct Case {
    int32_t option;
    int32_t rows;
  };
  for (const Case& c : {Case{0, 49152}, Case{-5, 49152}, Case{4096, 1024}}) {
    Planner planner(WithNarrowMemory(c.option));
    EXPECT_EQ(planner->narrow_memory_rows(), c.rows) << c.option;
  }
  Planner planner;
  EXPECT_EQ(planner->transfer_rows(), 2048 / 8 / 4);
}

TEST(MemoryPlannerDeathTest, BrokenConstruction) {
  const ChipConfig config = LoadChipConfig(0);
  const CompilerOptions options;
  const Parallelism parallelism(config, options.parallelism());
  NarrowMemoryBufferPool buffers(4, 4, 4);
  NarrowMemorySlicePool slices(4, 4);
  auto make = [&](const ChipConfig* c, const CompilerOptions* o,
                  const Parallelism* p, NarrowMemoryBufferPool* b,
                  NarrowMemorySlicePool* s) { MemoryPlanner(c, o, p, b, s); };
  EXPECT_EXIT(make(nullptr, &options, &parallelism, &buffers, &slices),
              ::testing::ExitedWithCode(1), "^Internal error");
  EXPECT_EXIT(make(&config, nullptr, &parallelism, &buffers, &slices),
              ::testing::ExitedWithCode(1), "^Internal error");
  EXPECT_EXIT(make(&config, &options, nullptr, &buffers, &slices),
              ::testing::ExitedWithCode(1), "^Internal error");
  EXPECT_EXIT(make(&config, &options, &parallelism, nullptr, &slices),
              ::testing::ExitedWithCode(1), "^Internal error");
  EXPECT_EXIT(make(&config, &options, &parallelism, &buffers, nullptr),
              ::testing::ExitedWithCode(1), "^Internal error");
  // Narrow memory that is no whole number of rows.
  const CompilerOptions ragged = WithNarrowMemory(4098);
  EXPECT_EXIT(make(&config, &ragged, &parallelism, &buffers, &slices),
              ::testing::ExitedWithCode(1), "^Internal error");
}

TEST(MemoryPlannerTest, KeywordSpottingStepTotals) {
  const auto graph = KeywordSpottingModel();
  Planner planner;
  EXPECT_TRUE(planner.Run(*graph).empty());
  std::vector<int32_t> totals;
  for (const MemoryTotals& step : planner->memory_totals()) {
    totals.push_back(step.Total());
  }
  EXPECT_THAT(StepNames(planner->memory_totals()),
              ElementsAre("input", "conv0", "dw1", "pw1", "dw2", "pw2", "dw3",
                          "pw3", "dw4", "pw4", "pool", "fc", "output"));
  // The 25 x 5 average pool reads pw4 whole on one tile: pw4's buffer there
  // holds every position, rounded up to whole groups of wide-memory cells.
  EXPECT_THAT(totals, ElementsAre(298, 708, 800, 800, 800, 800, 800, 800, 800,
                                  2273, 2065, 19, 3));
  const MemoryTotals& conv0 = planner->memory_totals()[1];
  EXPECT_EQ(conv0.in_freed, 132);
  EXPECT_EQ(conv0.out, 576);
}

TEST(MemoryPlannerTest, ModelsOfTheSharedShapesFitTheChip) {
  struct Case {
    const char* name;
    std::unique_ptr<LayerGraph> (*make)();
  };
  for (const Case& c : {Case{"micro_speech", testing::MicroSpeechModel},
                        Case{"anomaly", testing::AnomalyModel},
                        Case{"hello_world", testing::HelloWorldModel},
                        Case{"add", testing::AddModel}}) {
    const auto graph = c.make();
    Planner planner;
    EXPECT_TRUE(planner.Run(*graph).empty()) << c.name;
    EXPECT_EQ(planner->layers().size(), graph->layers().size()) << c.name;
  }
}

TEST(MemoryPlannerTest, SmallerNarrowMemoryNamesTheOverflowingSteps) {
  const auto graph = KeywordSpottingModel();
  Planner planner(WithNarrowMemory(4096));
  EXPECT_THAT(StepNames(planner.Run(*graph)), ElementsAre("pw4", "pool"));
}

TEST(MemoryPlannerTest, TotalsExactlyAtCapacityFit) {
  const auto graph = KeywordSpottingModel();
  Planner exact(WithNarrowMemory(2273 * 4));
  EXPECT_TRUE(exact.Run(*graph).empty());
  Planner short_by_a_row(WithNarrowMemory(2272 * 4));
  EXPECT_THAT(StepNames(short_by_a_row.Run(*graph)), ElementsAre("pw4"));
}

TEST(MemoryPlannerTest, RunsAreDeterministic) {
  const auto graph = KeywordSpottingModel();
  Planner planner;
  planner.Run(*graph);
  const std::string first = Record(planner.planner());
  planner.Run(*graph);
  EXPECT_EQ(Record(planner.planner()), first);
  // A fresh planner on a fresh graph of the same model.
  const auto again = KeywordSpottingModel();
  Planner fresh;
  fresh.Run(*again);
  EXPECT_EQ(Record(fresh.planner()), first);
}

TEST(MemoryPlannerTest, ChainTotalsAndLifetimes) {
  // Three layers of one row each, every one its own owner.
  const auto graph = ModelMaker()
                         .Input("a", 1, 1, 4)
                         .Conv("b", "a", 4, 1, 1)
                         .Conv("c", "b", 4, 1, 1)
                         .Build();
  Planner planner;
  planner.Run(*graph);
  const std::vector<MemoryTotals>& steps = planner->memory_totals();
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].out, 1);
  EXPECT_EQ(steps[1].out, 1);
  EXPECT_EQ(steps[1].in_freed, 1);
  EXPECT_EQ(steps[2].out, 1);
  EXPECT_EQ(steps[2].in_freed, 1);
  EXPECT_EQ(steps[2].others, 0);
  const memory::BufferLifetime& a = planner->FindBuffer("a");
  EXPECT_EQ(memory::LifetimeText(a), "time[0:1]");
  EXPECT_EQ(memory::LifetimeText(planner->FindBuffer("c")), "time[2:2]");
}

TEST(MemoryPlannerTest, InputReadAtTwoStepsCountsByRole) {
  // a is read by b at step 1 and by d at step 3.
  const auto graph = ModelMaker()
                         .Input("a", 1, 1, 4)
                         .Conv("b", "a", 4, 1, 1)
                         .Conv("c", "b", 4, 1, 1)
                         .AddLayers("d", "c", "a")
                         .Build();
  Planner planner;
  planner.Run(*graph);
  const std::vector<MemoryTotals>& steps = planner->memory_totals();
  ASSERT_THAT(StepNames(steps), ElementsAre("a", "b", "c", "d"));
  EXPECT_EQ(steps[1].in_non_freed, 1);
  EXPECT_EQ(steps[2].others, 1);
  EXPECT_EQ(steps[3].in_freed, 2);
  // Read at steps 2 and 3: only the read of step 3 frees it.
  const auto adjacent = ModelMaker()
                            .Input("a", 1, 1, 4)
                            .Conv("b", "a", 4, 1, 1)
                            .AddLayers("c", "a", "b")
                            .AddLayers("d", "c", "a")
                            .Build();
  Planner late;
  late.Run(*adjacent);
  const std::vector<MemoryTotals>& reads = late->memory_totals();
  ASSERT_THAT(StepNames(reads), ElementsAre("a", "b", "c", "d"));
  EXPECT_EQ(reads[2].in_non_freed, 1);
  EXPECT_EQ(reads[3].in_freed, 2);
}

TEST(MemoryPlannerTest, FilterMultipliersStartAStepEarly) {
  const auto graph = ModelMaker()
                         .Input("in", 8, 8, 4)
                         .Conv("c1", "in", 4, 1, 1)
                         .Conv("c2", "c1", 4, 1, 1)
                         .Conv("c3", "c2", 4, 1, 1)
                         .AveragePool("pool", "c3", 2, 2)
                         .Build();
  Planner planner;
  planner.Run(*graph);
  EXPECT_EQ(memory::LifetimeText(planner->FindBuffer("pool_filter_multiplier")),
            "time[3:4]");
}

// Scratch boxes sized by the layer's own output on each tile.
TEST(MemoryPlannerTest, ScratchBoxesOfPoolingAndReshape) {
  const auto graph = ModelMaker()
                         .Input("in", 12, 8, 4)
                         .AveragePool("pool", "in", 2, 2)
                         .Reshape("flat", "pool", 1, 1, 96)
                         .Build();
  Planner planner;
  planner.Run(*graph);
  const int32_t rw = planner.buffers().row_bytes;
  const Layer& pool = graph->LayerByName("pool");
  for (int32_t r = 0; r < planner->rows(); ++r) {
    for (int32_t c = 0; c < planner->columns(); ++c) {
      const TensorBox& out = planner->OutputSlice(r, c, pool);
      const int32_t positions =
          (out.x.last - out.x.first + 1) * (out.y.last - out.y.first + 1);
      if (positions <= 0) continue;
      // One multiplier per output position, of the 16-bit kind for int8.
      EXPECT_EQ(planner.buffers().TileBox("pool_filter_multiplier", r, c).x,
                (Interval{0, positions - 1}));
      EXPECT_EQ(planner.buffers()
                    .Entry("pool_filter_multiplier")
                    .buffers[r][c][0]
                    .data_type,
                1);
      // The relay of a reshape: eight whole rows.
      const TensorBox& relay =
          planner.buffers().TileBox("flat_relay_temporary", r, c);
      EXPECT_EQ(relay.z, (Interval{0, rw - 1}));
      EXPECT_EQ(relay.x, (Interval{0, 7}));
    }
  }
}

TEST(MemoryPlannerTest, BufferRecordAdjustments) {
  const auto graph = ModelMaker().Input("a", 1, 1, 4).Build();
  Planner planner;
  planner.Run(*graph);
  planner->MergeBufferAlignment("a", 6);
  planner->MergeBufferAlignment("a", 4);
  EXPECT_EQ(planner->FindBuffer("a").alignment, 12);
  planner->MergeBufferAlignment("a", 3);
  planner->MergeBufferAlignment("a", 12);
  EXPECT_EQ(planner->FindBuffer("a").alignment, 12);
  planner->SetBufferRows("a", 7);
  planner->GrowBufferRows("a", 5);
  EXPECT_EQ(planner->FindBuffer("a").rows, 7);
  planner->ExtendBufferStart("a", -1);
  EXPECT_EQ(planner->FindBuffer("a").first_step, -1);
  planner->ExtendBufferStart("a", 3);
  EXPECT_EQ(planner->FindBuffer("a").first_step, -1);
}

TEST(MemoryPlannerDeathTest, IdsOfAnEarlierRunAreGone) {
  const auto first = ModelMaker().Input("x", 1, 1, 4).Build();
  const auto second = ModelMaker().Input("y", 1, 1, 4).Build();
  Planner planner;
  planner.Run(*first);
  EXPECT_EQ(planner->FindBuffer("x").id, "x");
  planner.Run(*second);
  EXPECT_EXIT(planner->FindBuffer("x"), ::testing::ExitedWithCode(1),
              "^Internal error");
}

// With option 37 the slices come from the layers' distributions: a lone
// input of one pixel is split along z, aligned to 64, so tile (0, 0) holds
// all of it.
TEST(MemoryPlannerTest, DistributionsGiveTheSlicesWithTheFlexiblePartitioner) {
  const auto graph = ModelMaker().Input("a", 1, 1, 4).Build();
  CompilerOptions options;
  options.set_use_flexible_partitioner(true);
  Planner planner(options);
  EXPECT_TRUE(planner.Run(*graph).empty());
  const Layer& input = graph->LayerByName("a");
  EXPECT_EQ(planner->OutputSlice(0, 0, input).z, (Interval{0, 3}));
  EXPECT_TRUE(planner->OutputSlice(0, 1, input).z.empty());
}

// Method B aligns inputs (here one read twice) and the movements they feed
// to whole transfers;
// a tile's buffer is its piece's memory layout, which may be wider than
// the piece: a row of 30 channels is laid out in whole memory rows.
TEST(MemoryPlannerTest, FlexiblePartitionerBuffersFollowTheLayouts) {
  model::TensorTransformProto identity;
  identity.mutable_identity();
  const auto graph =
      ModelMaker()
          .Input("in", 1, 1, 30)
          .Add(model::MakeTensorMovementLayer("move", {identity}, "in"))
          .Output("out", "move", 1, 1, 1, 30)
          .Add(model::MakeTensorMovementLayer("again", {identity}, "in"))
          .Output("out_again", "again", 1, 1, 1, 30)
          .Build();
  CompilerOptions options;
  options.set_use_flexible_partitioner(true);
  Planner planner(options);
  planner.Run(*graph);
  const int32_t transfer = planner->transfer_rows();
  ASSERT_GT(transfer, 1);
  EXPECT_EQ(planner.buffers().entries.at("in").alignment, transfer);
  EXPECT_EQ(planner.buffers().entries.at("move").alignment, transfer);
  EXPECT_EQ(planner->OutputSlice(0, 0, graph->LayerByName("in")).z,
            (Interval{0, 29}));
  EXPECT_EQ(planner.buffers().TileBox("in", 0, 0).z, (Interval{0, 31}));
}

// Method B: a movement that broadcasts (a mesh chip) is aligned to whole
// transfers, and so is the layer it alone reads; without the mesh the
// copies need no alignment.
TEST(MemoryPlannerTest, BroadcastMovementAlignsTheLayerItReads) {
  model::TensorTransformProto identity;
  identity.mutable_identity();
  const auto graph =
      ModelMaker()
          .Input("in", 1, 1, 64)
          .Add(model::MakeTensorMovementLayer("feed", {identity}, "in"))
          .Conv("conv", "feed", 64, 1, 1)
          .Add(model::MakeTensorMovementLayer("move", {identity}, "conv"))
          .FullyConnected("fc", "move", 256)
          .Add(model::MakeTensorMovementLayer("last", {identity}, "fc"))
          .Output("out", "last", 1, 1, 1, 256)
          .Build();
  CompilerOptions options;
  options.set_use_flexible_partitioner(true);
  for (const bool mesh : {true, false}) {
    SCOPED_TRACE(mesh ? "mesh" : "no mesh");
    ChipConfig chip = LoadChipConfig(kFirstGenerationChipKind);
    if (mesh) {
      chip.mutable_interconnect()->set_mesh_enabled(true);
      chip.set_chip_variant(CHIP_VARIANT_7);
    }
    Planner planner(options, chip);
    planner.Run(*graph);
    const int32_t transfer = planner->transfer_rows();
    ASSERT_GT(transfer, 1);
    const int32_t expected = mesh ? transfer : 1;
    EXPECT_EQ(planner.buffers().entries.at("move").alignment, expected);
    EXPECT_EQ(planner.buffers().entries.at("conv").alignment, expected);
    EXPECT_EQ(planner.buffers().entries.at("fc").alignment, 1);
  }
}

TEST(MemoryPlannerTest, LogTwoSplitOfRows) {
  const auto graph =
      ModelMaker().Input("in", 10, 4, 8).Conv("conv", "in", 8, 1, 1).Build();
  Planner planner;
  planner.Run(*graph);
  const Layer& conv = graph->LayerByName("conv");
  std::vector<Interval> rows;
  for (int32_t r = 0; r < 4; ++r) {
    rows.push_back(planner->OutputSlice(r, 0, conv).y);
  }
  EXPECT_THAT(rows, ElementsAre(Interval{0, 2}, Interval{3, 4}, Interval{5, 7},
                                Interval{8, 9}));
}

// A movement of an image that holds three rows of padding on each side,
// read by two slices that differ: its rows are split over the tiles from
// the first padding row to the last, not from row 0.
TEST(MemoryPlannerTest, MovementOfAPaddedImageSplitsItsWholeRange) {
  model::Region held = model::DenseRegion(1, 28, 1, 4);
  model::RangePrepend(&held.y, /*padding=*/true, 3);
  model::RangeAppend(&held.y, /*padding=*/true, 3);
  model::TensorTransformProto identity;
  identity.mutable_identity();
  const auto graph =
      ModelMaker()
          .Input("in", 28, 1, 4)
          .Add(model::MakeInternalPaddingLayer4(
              "held", model::DenseRegion(1, 28, 1, 4), held, "in"))
          .Add(model::MakeTensorMovementLayer("move", {identity}, "held"))
          .Add(model::MakeSliceLayer("top", model::DIMENSION_MODE_Y, 0, 16,
                                     "move"))
          .Output("top_out", "top", 1, 16, 1, 4)
          .Add(model::MakeSliceLayer("bottom", model::DIMENSION_MODE_Y, 12, 16,
                                     "move"))
          .Output("bottom_out", "bottom", 1, 16, 1, 4)
          .Build();
  Planner planner;
  planner.Run(*graph);
  const Layer& move = graph->LayerByName("move");
  std::vector<Interval> rows;
  for (int32_t r = 0; r < 4; ++r) {
    rows.push_back(planner->OutputSlice(r, 0, move).y);
  }
  EXPECT_EQ(rows.front().first, -3);
  EXPECT_EQ(rows.back().last, 30);
}

TEST(MemoryPlannerTest, HaloOfTheReadingWindow) {
  // A 4-row window padded 2 above and 1 below reads 2 rows above and 1
  // below each tile's rows of its input.
  model::Padding2dProto padding;
  padding.set_y_before(2);
  padding.set_y_after(1);
  padding.set_x_before(0);
  padding.set_x_after(0);
  const auto graph =
      ModelMaker()
          .Input("in", 16, 4, 4)
          .Add(model::MakeConvolutionLayerWithPaddingDefault(
              "conv", model::MakeQuantizedTensorType(0, 128, 256, 0.01),
              model::MakeQuantizedTensorType(0, 128, 256, 0.05), model::NONE,
              padding, 4, {4, 1, 1, 1}, "in"))
          .Build();
  Planner planner;
  planner.Run(*graph);
  const Layer& in = graph->LayerByName("in");
  for (int32_t r : {1, 2}) {
    const Interval rows = planner->OutputSlice(r, 0, in).y;
    const TensorBox& box = planner.buffers().TileBox("in", r, 0);
    EXPECT_EQ(box.y, (Interval{rows.first - 2, rows.last + 1})) << r;
  }
}

// A padded layer's buffer holds the padding's rows or columns on the tiles
// at the padded edges: `pre` before the first and `post` after the last.
TEST(MemoryPlannerTest, HaloOfAPaddingAtTheEdges) {
  struct Case {
    model::ZeroPaddingLayerParameters::PaddingDimension dimension;
    int32_t pre;
    int32_t post;
  };
  for (const Case& c : {Case{model::ZeroPaddingLayerParameters::Y, 2, 1},
                        Case{model::ZeroPaddingLayerParameters::X, 3, 2}}) {
    const auto graph = ModelMaker()
                           .Input("in", 13, 14, 8)
                           .Conv("s", "in", 8, 1, 1)
                           .Add(model::MakeZeroPaddingLayer(
                               "padded", c.dimension, c.pre, c.post, "s"))
                           .Conv("after", "padded", 8, 1, 1)
                           .Build();
    Planner planner;
    planner.Run(*graph);
    const bool along_y = c.dimension == model::ZeroPaddingLayerParameters::Y;
    const int32_t last = along_y ? 12 : 13;
    int32_t starts = 0, ends = 0;
    for (int32_t r = 0; r < planner->rows(); ++r) {
      for (int32_t col = 0; col < planner->columns(); ++col) {
        const TensorBox& o =
            planner->OutputSlice(r, col, graph->LayerByName("s"));
        const TensorBox& box = planner.buffers().TileBox("s", r, col);
        const Interval& out = along_y ? o.y : o.x;
        const Interval& held = along_y ? box.y : box.x;
        if (out.first == 0) {
          EXPECT_EQ(held.first, -c.pre) << r << "," << col;
          ++starts;
        }
        if (out.last == last) {
          EXPECT_EQ(held.last, last + c.post) << r << "," << col;
          ++ends;
        }
      }
    }
    EXPECT_GT(starts, 0);
    EXPECT_GT(ends, 0);
  }
}

TEST(MemoryPlannerTest, BufferRebasedIntoItsConcatenationChain) {
  // b's 64 channels follow a's 32 in a 96-channel concatenation.
  const auto graph = ModelMaker()
                         .Input("in", 4, 4, 8)
                         .Conv("a", "in", 32, 1, 1)
                         .Conv("b", "in", 64, 1, 1)
                         .Add(model::MakeConcatenationLayer(
                             "cat", model::ConcatenationLayerParameters::Z,
                             std::vector<std::string>{"a", "b"}))
                         .Conv("after", "cat", 8, 1, 1)
                         .Build();
  Planner planner;
  planner.Run(*graph);
  EXPECT_EQ(planner.buffers().TileBox("b", 0, 0).z, (Interval{-32, 63}));
  EXPECT_EQ(planner.buffers().TileBox("a", 0, 0).z, (Interval{0, 95}));
}

// A batched constant whose rows are misaligned lies whole on the first tile
// in its own layout: it keeps a buffer of its own beside the depth
// concatenation that reads it, whose other input lives in the
// concatenation's buffer.
TEST(MemoryPlannerTest, MisalignedConstantKeepsItsOwnBuffer) {
  const model::DenseRegion region(2, 1, 10, 4);
  const auto graph =
      ModelMaker()
          .Add(model::MakeInputLayer(
              "in", model::MakeQuantizedTensorType(0, 128, 256, 0.05), region))
          .Add(model::MakeConstantLayer(
              "k", model::MakeQuantizedTensorType(0, 128, 256, 0.05), region))
          .Add(model::MakeConcatenationLayer(
              "cat", model::ConcatenationLayerParameters::Z,
              std::vector<std::string>{"in", "k"}))
          .Output("out", "cat", 2, 1, 10, 8)
          .Build();
  Planner planner;
  planner.Run(*graph);
  ASSERT_TRUE(IsOutputRowMisaligned(graph->LayerByName("k").layer_proto(),
                                    LoadChipConfig(kFirstGenerationChipKind)));
  const auto& owners = planner->memory_ownership_map();
  const Layer& cat = graph->LayerByName("cat");
  const Layer& k = graph->LayerByName("k");
  EXPECT_EQ(owners.at(&graph->LayerByName("in")), &cat);
  EXPECT_EQ(owners.at(&k), &k);
}

// The inputs of a depth concatenation write into its buffer in place: one
// whose rows lie over the tiles as a padded tensor's do still lays them
// out as the concatenation does.
TEST(MemoryPlannerTest, InputsOfAConcatenationShareItsLayout) {
  const auto graph =
      ModelMaker()
          .Input("in", 16, 4, 8)
          .Input("short", 13, 4, 8)
          .Conv("a", "in", 16, 1, 1)
          .Add(model::MakeZeroPaddingLayer(
              "padded", model::ZeroPaddingLayerParameters::Y, 3, 0, "short"))
          .Add(model::MakeRescalingLayerForActivationKind(
              "b", std::vector<float>(8, 0.5f),
              model::MakeQuantizedTensorType(0, 128, 256, 0.05), model::NONE,
              "padded"))
          .Add(model::MakeConcatenationLayer(
              "cat", model::ConcatenationLayerParameters::Z,
              std::vector<std::string>{"a", "b"}))
          .Conv("after", "cat", 8, 1, 1)
          .Output("b_out", "b", 1, 16, 4, 8)
          .Build();
  Planner planner;
  planner.Run(*graph);
  const Layer& a = graph->LayerByName("a");
  const Layer& b = graph->LayerByName("b");
  ASSERT_TRUE(planner.buffers().HasBuffer("b_out"));
  bool split_apart = false;
  for (int32_t r = 0; r < planner->rows(); ++r) {
    for (int32_t c = 0; c < planner->columns(); ++c) {
      split_apart = split_apart || planner->OutputSlice(r, c, a).y !=
                                       planner->OutputSlice(r, c, b).y;
      const TensorBox& cat = planner.buffers().TileBox("cat", r, c);
      for (const char* input : {"a", "b"}) {
        const TensorBox& box = planner.buffers().TileBox(input, r, c);
        EXPECT_EQ(box.y, cat.y) << input << " " << r << "," << c;
        EXPECT_EQ(box.x, cat.x) << input << " " << r << "," << c;
      }
      // An output forwards the buffer of the layer it reads.
      const TensorBox& out = planner.buffers().TileBox("b_out", r, c);
      EXPECT_EQ(out.y, cat.y) << r << "," << c;
      EXPECT_EQ(out.x, cat.x) << r << "," << c;
    }
  }
  EXPECT_TRUE(split_apart);
}

// A padding feeding a depth concatenation writes into its buffer in place,
// and so does the layer it pads: both take the padding's depth offset and
// the joined depth, whichever input the padding is.
TEST(MemoryPlannerTest, PaddedInputOfAConcatenationTakesItsDepth) {
  struct Case {
    std::vector<std::string> inputs;
    Interval padded_z;
    Interval other_z;
  };
  for (const Case& c : {Case{{"padded", "a"}, {0, 39}, {-24, 15}},
                        Case{{"a", "padded"}, {-16, 23}, {0, 39}}}) {
    const auto graph =
        ModelMaker()
            .Input("in", 16, 4, 8)
            .Input("short", 13, 4, 8)
            .Conv("a", "in", 16, 1, 1)
            .Conv("unpadded", "short", 24, 1, 1)
            .Add(model::MakeZeroPaddingLayer(
                "padded", model::ZeroPaddingLayerParameters::Y, 3, 0,
                "unpadded"))
            .Add(model::MakeConcatenationLayer(
                "cat", model::ConcatenationLayerParameters::Z, c.inputs))
            .Conv("after", "cat", 8, 1, 1)
            .Build();
    Planner planner;
    planner.Run(*graph);
    for (int32_t r = 0; r < planner->rows(); ++r) {
      for (int32_t col = 0; col < planner->columns(); ++col) {
        SCOPED_TRACE(c.inputs.front() + " " + std::to_string(r) + "," +
                     std::to_string(col));
        EXPECT_EQ(planner.buffers().TileBox("unpadded", r, col).z, c.padded_z);
        EXPECT_EQ(planner.buffers().TileBox("padded", r, col).z, c.padded_z);
        EXPECT_EQ(planner.buffers().TileBox("a", r, col).z, c.other_z);
      }
    }
  }
}

// A multiply whose result is one part of a depth concatenation writes its
// products in a buffer of its own depth: its output buffer spans the whole
// joined depth, of which it computes only its own part.
TEST(MemoryPlannerTest, MultiplyProductsKeepTheLayersOwnDepth) {
  const model::TensorTypeProto bytes =
      model::MakeQuantizedTensorType(0, 128, 256, 0.05);
  auto multiply = [&](const std::string& name) {
    return model::MakeVectorLayerForActivationKind(
        name, bytes, model::VectorLayerParameters::MULTIPLY, model::NONE,
        {"in", "in"});
  };
  const auto alone =
      ModelMaker().Input("in", 1, 1, 4096).Add(multiply("low")).Build();
  const auto joined = ModelMaker()
                          .Input("in", 1, 1, 4096)
                          .Add(multiply("low"))
                          .Add(multiply("high"))
                          .Add(model::MakeConcatenationLayer(
                              "cat", model::ConcatenationLayerParameters::Z,
                              std::vector<std::string>{"low", "high"}))
                          .Build();
  Planner one;
  one.Run(*alone);
  Planner two;
  two.Run(*joined);
  for (int32_t r = 0; r < two->rows(); ++r) {
    for (int32_t c = 0; c < two->columns(); ++c) {
      EXPECT_EQ(two.buffers().TileBox("high", r, c).z, (Interval{-4096, 4095}));
      for (const char* name : {"low", "high"}) {
        EXPECT_EQ(
            two.buffers()
                .TileBox(std::string(name) + "_vector_multiply_unpacked", r, c)
                .z,
            one.buffers().TileBox("low_vector_multiply_unpacked", r, c).z)
            << name << " on tile " << r << ", " << c;
      }
      // A leading row, then one row's worth of bytes per product.
      const int32_t rw = one.buffers().row_bytes;
      const Interval depth =
          one->OutputSlice(r, c, alone->LayerByName("low")).z;
      const int32_t products = std::max(0, depth.last - depth.first + 1);
      EXPECT_EQ(one.buffers().TileBox("low_vector_multiply_unpacked", r, c).z,
                (Interval{0, rw + rw * products - 1}))
          << "tile " << r << ", " << c;
    }
  }
}

// A product's second operand, overwritten in place by the product, keeps
// the halo of the first operand it is read beside (a padding of the first
// widens both on the last tile column), while the product's own buffer
// does not: the shared buffer holds the wider operand on every tile.
TEST(MemoryPlannerTest, BufferSharedInPlaceHoldsItsWiderResident) {
  const model::TensorTypeProto bytes =
      model::MakeQuantizedTensorType(0, 128, 256, 0.05);
  const auto graph =
      ModelMaker()
          .Input("in", 16, 18, 21)
          .Add(model::MakeZeroPaddingLayer(
              "padded", model::ZeroPaddingLayerParameters::X, 0, 11, "in"))
          .Conv("factors", "in", 21, 1, 1)
          .Add(model::MakeVectorLayerForActivationKind(
              "product", bytes, model::VectorLayerParameters::MULTIPLY,
              model::NONE, {"in", "factors"}))
          .Build();
  Planner planner;
  planner.Run(*graph);
  const Layer& factors = graph->LayerByName("factors");
  ASSERT_EQ(planner->memory_ownership_map().at(&factors)->name(), "product");
  const int32_t rw = planner.buffers().row_bytes;
  int64_t widest = 0;
  bool wider = false;
  for (int32_t r = 0; r < planner->rows(); ++r) {
    for (int32_t c = 0; c < planner->columns(); ++c) {
      const TensorBox& own = planner.buffers().TileBox("factors", r, c);
      const TensorBox& product = planner.buffers().TileBox("product", r, c);
      widest = std::max(widest, BoxElementCount(own));
      wider = wider || model::Extent(own.x) > model::Extent(product.x);
    }
  }
  // The fixture shows the fault: the operand is laid out wider somewhere.
  ASSERT_TRUE(wider);
  EXPECT_GE(int64_t{planner->FindBuffer("product").rows} * rw, widest);
}

TEST(MemoryPlannerTest, DistributionAddressesSlicesInsideTheirBuffers) {
  const auto graph =
      ModelMaker().Input("in", 16, 4, 4).Conv("conv", "in", 4, 3, 3).Build();
  Planner planner;
  planner.Run(*graph);
  const Layer& in = graph->LayerByName("in");
  const model::TensorDistribution d = planner->ComputeOutputDistribution(in);
  // Tile (1, 0) holds rows [4:7] in a buffer of rows [3:8].
  const model::Region& piece = d.pieces.At(1, 0).front();
  EXPECT_EQ(model::RangeHullInterval(piece.y), (Interval{4, 7}));
  EXPECT_EQ(piece.box.intervals[1], (Interval{3, 8}));
  const auto buffers = planner->BufferDistributions();
  EXPECT_EQ(model::RangeHullInterval(buffers.at(&in).pieces.At(1, 0)[0].y),
            (Interval{3, 8}));
}

// A piece only on the tiles that hold a slice: 2 x 2 pixels over 4 x 4
// tiles land on rows 0 and 2 and columns 0 and 2, with empty tiles between.
TEST(MemoryPlannerTest, DistributionHasPiecesOnlyWhereTheSlicesAre) {
  const auto graph =
      ModelMaker().Input("in", 2, 2, 16).Conv("conv", "in", 16, 1, 1).Build();
  Planner planner;
  planner.Run(*graph);
  const model::TensorDistribution d =
      planner->ComputeOutputDistribution(graph->LayerByName("conv"));
  EXPECT_THAT(
      d.NonEmptyPositions(),
      ElementsAre(model::TilePosition{0, 0}, model::TilePosition{0, 2},
                  model::TilePosition{2, 0}, model::TilePosition{2, 2}));
  ASSERT_EQ(d.pieces.At(2, 2).size(), 1u);
  EXPECT_EQ(model::RangeHullInterval(d.pieces.At(2, 2).front().x),
            (Interval{1, 1}));
}

// The slices a layer of the window rule reads beside its first input, by
// kind: the second operand of a sum and of a z concatenation as that
// operand lies; a reduction reads each dimension it reduces whole, and a
// reduction of z to one channel keeps its pixels spread.
TEST(MemoryPlannerTest, WindowRuleInputsByKind) {
  const model::TensorTypeProto bytes =
      model::MakeQuantizedTensorType(0, 128, 256, 0.05);
  auto reduce = [&](const std::string& name,
                    model::ReductionLayerParameters::ReductionDimension d) {
    return model::MakeReductionLayer(name, bytes,
                                     model::ReductionLayerParameters::SUM,
                                     model::NONE, {d}, "a");
  };
  const auto graph =
      ModelMaker()
          .Input("in", 8, 8, 16)
          .Conv("a", "in", 16, 3, 3)
          .Conv("b", "in", 8, 1, 1)
          .AddLayers("sum", "a", "a")
          .Add(model::MakeConcatenationLayer(
              "cat", model::ConcatenationLayerParameters::Z,
              std::vector<std::string>{"a", "b"}))
          .Add(reduce("rows", model::ReductionLayerParameters::Y))
          .Add(reduce("columns", model::ReductionLayerParameters::X))
          .Add(reduce("depth", model::ReductionLayerParameters::Z))
          .Add(model::MakeScalarOpLayer(
              "scalar", bytes, model::ScalarOpLayerParameters::ADD,
              std::nullopt, std::vector<std::string>{"a", "a"}))
          .Build();
  Planner planner;
  planner.Run(*graph);
  const Layer& scalar = graph->LayerByName("scalar");
  const Layer& a = graph->LayerByName("a");
  const Layer& b = graph->LayerByName("b");
  const Layer& sum = graph->LayerByName("sum");
  const Layer& cat = graph->LayerByName("cat");
  const Layer& rows = graph->LayerByName("rows");
  const Layer& columns = graph->LayerByName("columns");
  const Layer& depth = graph->LayerByName("depth");
  for (int32_t r = 0; r < planner->rows(); ++r) {
    for (int32_t c = 0; c < planner->columns(); ++c) {
      SCOPED_TRACE(::testing::Message() << "tile " << r << ", " << c);
      const TensorBox& held = planner->OutputSlice(r, c, a);
      EXPECT_TRUE(SameIntervals(planner->InputSlice(r, c, sum, 1), held));
      EXPECT_TRUE(SameIntervals(planner->InputSlice(r, c, scalar, 1), held));
      EXPECT_TRUE(SameIntervals(planner->InputSlice(r, c, cat, 1),
                                planner->OutputSlice(r, c, b)));
      // The one output row (column) is owned by the tiles holding row
      // (column) 0 of a; they read all of a's rows (columns).
      const TensorBox& by_rows = planner->InputSlice(r, c, rows, 0);
      const TensorBox& by_columns = planner->InputSlice(r, c, columns, 0);
      EXPECT_EQ(AnyIntervalEmpty(by_rows), r != 0);
      EXPECT_EQ(AnyIntervalEmpty(by_columns), c != 0);
      if (r == 0) {
        EXPECT_EQ(by_rows.y, (Interval{0, 7}));
        EXPECT_EQ(by_rows.x, held.x);
      }
      if (c == 0) {
        EXPECT_EQ(by_columns.x, (Interval{0, 7}));
        EXPECT_EQ(by_columns.y, held.y);
      }
      EXPECT_EQ(planner->OutputSlice(r, c, depth).z, (Interval{0, 0}));
      EXPECT_EQ(planner->OutputSlice(r, c, depth).y, held.y);
    }
  }
}

// A layer of the window rule over an input split along z is planned whole
// on the first tile and reads there what that tile holds; an input left
// empty on some tiles is no z split.
TEST(MemoryPlannerTest, WindowRuleOverAZSplitInput) {
  const model::TensorTypeProto bytes =
      model::MakeQuantizedTensorType(0, 128, 256, 0.05);
  const auto split =
      ModelMaker()
          .Input("in", 1, 1, 64)
          .FullyConnected("fc", "in", 256)
          .Add(model::MakeL2NormalizationLayer("norm", bytes, "fc"))
          .Build();
  Planner planner;
  planner.Run(*split);
  const Layer& fc = split->LayerByName("fc");
  const Layer& norm = split->LayerByName("norm");
  ASSERT_EQ(planner->OutputSlice(0, 1, fc).z, (Interval{64, 127}));
  for (int32_t r = 0; r < planner->rows(); ++r) {
    for (int32_t c = 0; c < planner->columns(); ++c) {
      SCOPED_TRACE(::testing::Message() << "tile " << r << ", " << c);
      const TensorBox& out = planner->OutputSlice(r, c, norm);
      const Interval whole = {0, 255};
      EXPECT_EQ(out.z, r == 0 && c == 0 ? whole : model::kEmptyInterval);
      EXPECT_TRUE(SameIntervals(planner->InputSlice(r, c, norm, 0), out));
    }
  }
  const auto sparse =
      ModelMaker()
          .Input("in", 2, 2, 16)
          .Conv("conv", "in", 16, 1, 1)
          .Add(model::MakeL2NormalizationLayer("norm", bytes, "conv"))
          .Build();
  Planner spread;
  spread.Run(*sparse);
  EXPECT_EQ(spread->OutputSlice(2, 2, sparse->LayerByName("norm")).z,
            (Interval{0, 15}));
  // A rescaling keeps the split: each tile reads the channels it holds.
  const auto rescaled = ModelMaker()
                            .Input("in", 1, 1, 64)
                            .FullyConnected("fc", "in", 256)
                            .Add(model::MakeRescalingLayerForActivationKind(
                                "r", {}, bytes, model::NONE, "fc"))
                            .Build();
  Planner kept;
  kept.Run(*rescaled);
  const Layer& r = rescaled->LayerByName("r");
  EXPECT_EQ(kept->OutputSlice(0, 1, r).z, (Interval{64, 127}));
  EXPECT_EQ(kept->InputSlice(0, 1, r, 0).z, (Interval{64, 127}));
}

// A fully connected layer over an input split along z gathers it: whole on
// the first tile, and each further tile row's channels in column order on
// that row's first tile. An input held whole by one tile needs neither.
TEST(MemoryPlannerTest, ZConcatSlicesGatherASplitInput) {
  auto plan = [](int depth, Planner& planner) {
    auto graph = ModelMaker()
                     .Input("in", 1, 1, 64)
                     .FullyConnected("fc", "in", depth)
                     .FullyConnected("next", "fc", 32)
                     .Build();
    planner.Run(*graph);
    return graph;
  };
  const std::string intermediate =
      LayerSliceName("next", NarrowMemorySliceKind::kIntermediateInputZConcat);
  const std::string concatenated =
      LayerSliceName("next", NarrowMemorySliceKind::kZConcatenatedInput);
  Planner split;
  plan(1024, split);
  ASSERT_TRUE(split.slices().HasSlice(intermediate));
  ASSERT_TRUE(split.slices().HasSlice(concatenated));
  const TileBoxGrid& rows = split.slices().Slice(intermediate);
  EXPECT_EQ(rows[0][0].z, (Interval{0, 1023}));
  EXPECT_EQ(split.slices().Slice(concatenated)[0][0].z, (Interval{0, 1023}));
  EXPECT_EQ(rows[1][0].z, (Interval{256, 511}));
  EXPECT_EQ(rows[3][0].z, (Interval{768, 1023}));
  Planner whole;
  plan(64, whole);
  EXPECT_FALSE(whole.slices().HasSlice(intermediate));
}

TEST(MemoryPlannerTest, OneHotBuffersWithAndWithoutTheSharedRange) {
  const auto graph = ModelMaker()
                         .Input("in", 4, 4, 8)
                         .Reshape("r1", "in", 4, 8, 4)
                         .Reshape("r2", "r1", 8, 4, 4)
                         .Reshape("r3", "r2", 4, 4, 8)
                         .Build();
  auto one_hots = [&](bool shared) {
    CompilerOptions options;
    options.mutable_zero_padding()->set_pad_movement_layers(shared);
    Planner planner(options);
    planner.Run(*graph);
    std::vector<std::string> names;
    for (const char* name : {"r1", "r2", "r3"}) {
      if (planner.buffers().HasBuffer(std::string(name) + "_one_hot")) {
        names.push_back(name);
      }
    }
    return names;
  };
  EXPECT_THAT(one_hots(true), ElementsAre("r1"));
  EXPECT_THAT(one_hots(false), ElementsAre("r1", "r2", "r3"));
}

TEST(MemoryPlannerTest, TileContextBufferIsCountedAtEveryStep) {
  const auto graph =
      ModelMaker().Input("in", 4, 4, 8).Conv("conv", "in", 8, 1, 1).Build();
  CompilerOptions options;
  options.set_tile_context_buffer(true);
  Planner planner(options);
  planner.Run(*graph);
  const memory::BufferLifetime& context =
      planner->FindBuffer("tile_context_buffer");
  // (524288 + 8192) bytes in rows of 4.
  EXPECT_EQ(context.rows, 133120);
  EXPECT_EQ(memory::LifetimeText(context), "time[0:1]");
  for (const MemoryTotals& step : planner->memory_totals()) {
    EXPECT_GE(step.others, 133120);
  }
}

TEST(MemoryPlannerTest, MergeBufferOfOneTileCoversWholeRows) {
  ChipConfig config = LoadChipConfig(0);
  config.mutable_tile_config()->set_tile_rows(1);
  config.mutable_tile_config()->set_tile_columns(1);
  CompilerOptions options;
  options.mutable_fitter_strategies()->set_merge_strategy(
      FITTER_MERGE_STRATEGY_3);
  // Rows of 3 x 3 bytes are no whole narrow-memory rows, so the output is
  // merged through a buffer.
  const auto graph = ModelMaker()
                         .Input("in", 2, 3, 3)
                         .Output("output", "in", 1, 2, 3, 3)
                         .Build();
  Planner planner(options, config);
  planner.Run(*graph);
  const TensorBox& box =
      planner.buffers().TileBox("output_merge_output_buffer", 0, 0);
  EXPECT_EQ(box.z, (Interval{0, 3}));
  EXPECT_EQ(box.x, (Interval{0, 2}));
  EXPECT_EQ(box.y, (Interval{0, 1}));
}

TEST(MemoryPlannerTest, MergeBufferSplitsTheOutputEvenlyOverTheTiles) {
  CompilerOptions options;
  options.mutable_fitter_strategies()->set_merge_strategy(
      FITTER_MERGE_STRATEGY_3);
  const auto graph = ModelMaker()
                         .Input("in", 6, 5, 3)
                         .Output("output", "in", 1, 6, 5, 3)
                         .Build();
  Planner planner(options);
  planner.Run(*graph);
  // y goes by whole rows of four elements over two halves of the 16 tiles:
  // tiles 0 and 8 in row-major order; the depth of 3 rounds up to one row.
  ASSERT_EQ(planner->rows() * planner->columns(), 16);
  for (int32_t r = 0; r < planner->rows(); ++r) {
    for (int32_t c = 0; c < planner->columns(); ++c) {
      const int32_t tile = r * planner->columns() + c;
      const TensorBox& box =
          planner.buffers().TileBox("output_merge_output_buffer", r, c);
      if (tile != 0 && tile != 8) {
        EXPECT_LT(box.z.last, box.z.first) << tile;
        continue;
      }
      EXPECT_EQ(box.y, tile == 0 ? (Interval{0, 3}) : (Interval{4, 5}));
      EXPECT_EQ(box.x, (Interval{0, 4}));
      EXPECT_EQ(box.z, (Interval{0, 3}));
    }
  }
}

TEST(MemoryPlannerTest, RedistributionScratchFollowsItsPlan) {
  const auto graph = ModelMaker().Input("in", 4, 4, 8).Build();
  Planner planner;
  planner.Run(*graph);
  const model::Region2D tiles =
      model::Region2DFromIntervals(Interval{0, 3}, Interval{0, 3});
  RedistributionScratch plan{model::TileGrid<int32_t>(tiles, 0),
                             model::TileGrid<int32_t>(tiles, 0),
                             model::TileGrid<int32_t>(tiles, 0)};
  const Layer& in = graph->LayerByName("in");
  planner->DeclareRedistributionBuffers(in, plan);
  EXPECT_FALSE(planner.buffers().HasBuffer("in_tensor_movement_scratch_even"));
  plan.even.At(2, 1) = 12;
  plan.even_aligned = true;
  planner->DeclareRedistributionBuffers(in, plan);
  EXPECT_EQ(
      planner.buffers().Entry("in_tensor_movement_scratch_even").alignment,
      planner->transfer_rows());
  EXPECT_EQ(
      planner.buffers().TileBox("in_tensor_movement_scratch_even", 2, 1).z,
      (Interval{0, 11}));
  EXPECT_EQ(
      planner.buffers().TileBox("in_tensor_movement_scratch_even", 0, 0).z,
      (Interval{0, 0}));
}

TEST(MemoryPlannerTest, TensorMovementScratchComesFromItsRedistribution) {
  // x moved into z: the pieces are laid out again in the new order on the
  // way, which needs scratch between the input's and the movement's
  // buffers.
  model::TensorTransformProto permute;
  model::SetPermutation({0, 1, 3, 2}, permute.mutable_permute());
  const auto graph =
      ModelMaker()
          .Input("in", 8, 16, 8)
          .Add(model::MakeTensorMovementLayer("move", {permute}, "in"))
          .Output("output", "move", 1, 8, 8, 16)
          .Build();
  Planner planner;
  planner.Run(*graph);
  EXPECT_TRUE(
      planner.buffers().HasBuffer("move_tensor_movement_scratch_even") ||
      planner.buffers().HasBuffer("move_tensor_movement_scratch_odd"));
}

TEST(MemoryPlannerTest, AMovementNoTileReadsPlansNoScratch) {
  // x moved into y, then a 2 x 2 window at stride 4 over the one column
  // padded by two on each side: every window lies in the padding, so no
  // tile reads any of the movement's output and nothing is to be moved.
  model::TensorTransformProto permute;
  model::SetPermutation({0, 2, 1, 3}, permute.mutable_permute());
  model::Padding2dProto padding;
  padding.set_y_before(0);
  padding.set_y_after(0);
  padding.set_x_before(2);
  padding.set_x_after(2);
  const auto graph =
      ModelMaker()
          .Input("in", 1, 4, 3)
          .Add(model::MakeTensorMovementLayer("move", {permute}, "in"))
          .Add(model::MakeConvolutionLayerWithPaddingDefault(
              "conv", model::MakeQuantizedTensorType(0, 128, 256, 0.01),
              model::MakeQuantizedTensorType(0, 128, 256, 0.05), model::NONE,
              padding, 8, {2, 2, 4, 4}, "move"))
          .Build();
  Planner planner;
  planner.Run(*graph);
  EXPECT_FALSE(
      planner.buffers().HasBuffer("move_tensor_movement_scratch_even") ||
      planner.buffers().HasBuffer("move_tensor_movement_scratch_odd"));
}

TEST(MemoryPlannerTest, OutputEntriesCutToTheOutputDepth) {
  const auto graph = ModelMaker()
                         .Input("in", 1, 1, 16)
                         .FullyConnected("fc", "in", 12)
                         .Output("output", "fc", 1, 1, 1, 12)
                         .Build();
  Planner planner;
  planner.Run(*graph);
  const TileBoxGrid entries =
      planner->OutputLayerEntries(graph->LayerByName("output"));
  EXPECT_EQ(entries[0][0].z, (Interval{0, 11}));
  // An output shallower than what it reads keeps only its own depth.
  const auto cut = ModelMaker()
                       .Input("in", 1, 1, 16)
                       .FullyConnected("fc", "in", 12)
                       .Output("output", "fc", 1, 1, 1, 10)
                       .Build();
  Planner shallow;
  shallow.Run(*cut);
  EXPECT_EQ(shallow->OutputLayerEntries(cut->LayerByName("output"))[0][0].z,
            (Interval{0, 9}));
  EXPECT_EXIT(planner->OutputLayerEntries(graph->LayerByName("fc")),
              ::testing::ExitedWithCode(1), "^Internal error");
}

// The union slice answers whether tile (0, 0) was widened and no other tile
// holding a box disagrees with its planned slice.
TEST(MemoryPlannerTest, UnionOutputSliceMatchesTheWidenedFirstTile) {
  const auto graph =
      ModelMaker().Input("in", 8, 8, 16).Conv("conv", "in", 32, 1, 1).Build();
  Planner planner;
  planner.Run(*graph);
  const Layer& conv = graph->LayerByName("conv");
  const int32_t rows = planner->rows();
  const int32_t columns = planner->columns();
  ASSERT_GT(rows * columns, 1);
  const std::string name =
      LayerSliceName("conv", NarrowMemorySliceKind::kUnionOutputSlice);
  if (!planner.slices().HasSlice(name)) planner.slices().DeclareSlice(name);
  auto planned = [&](int32_t r, int32_t c) {
    return planner->OutputSlice(r, c, conv);
  };
  TensorBox widened = planned(0, 0);
  widened.z.last += 1;
  TensorBox other = planned(rows - 1, columns - 1);
  other.x.last += 1;
  TensorBox empty_other = other;
  empty_other.y = Interval{1, 0};
  struct Case {
    const char* what;
    TensorBox first;
    TensorBox last;
    bool matches;
  };
  const Case cases[] = {
      {"all as planned", planned(0, 0), planned(rows - 1, columns - 1), false},
      {"first widened", widened, planned(rows - 1, columns - 1), true},
      {"another tile differs", widened, other, false},
      {"another tile empty", widened, empty_other, true},
  };
  for (const Case& c : cases) {
    for (int32_t r = 0; r < rows; ++r) {
      for (int32_t col = 0; col < columns; ++col) {
        planner.slices().SetSlice(name, r, col, planned(r, col));
      }
    }
    planner.slices().SetSlice(name, 0, 0, c.first);
    planner.slices().SetSlice(name, rows - 1, columns - 1, c.last);
    EXPECT_EQ(planner->UnionOutputSliceMatches(conv), c.matches) << c.what;
  }
}

// Splits the output depth of the layers it names.
class SplitNamedLayers : public MemoryFitterPolicy {
 public:
  explicit SplitNamedLayers(std::vector<std::string> names)
      : names_(std::move(names)) {}
  bool ShouldSplitZForDistribution(
      const Layer& layer, const model::TensorDistribution&) const override {
    return std::find(names_.begin(), names_.end(), layer.name()) !=
           names_.end();
  }

 private:
  std::vector<std::string> names_;
};

// A float16 vector through a fully connected layer and an ADD: int8 inputs
// would switch the z split off, so only such a model reaches it.
std::unique_ptr<LayerGraph> HalfFloatVector() {
  const model::TensorTypeProto half =
      model::MakeDefaultTensorType(model::FLOAT16);
  return ModelMaker()
      .Add(model::MakeInputLayer("in", half, model::DenseRegion(1, 1, 1, 256)))
      .Add(model::MakeFullyConnectedLayerDefault("fc", half, half, model::NONE,
                                                 256, "in"))
      .Add(model::MakeVectorLayerForActivationKind(
          "sum", half, model::VectorLayerParameters::ADD, model::NONE,
          {"fc", "fc"}))
      .Build();
}

TEST(MemoryPlannerTest, VectorsOfAFloatModelAreSplitAlongZ) {
  const auto graph = HalfFloatVector();
  Planner planner;
  planner.Run(*graph, SplitNamedLayers({"fc"}));
  for (const char* name : {"in", "fc", "sum"}) {
    EXPECT_TRUE(planner->InZSplitSet(graph->LayerByName(name))) << name;
  }
  // The split layer's channels per tile reach the ADD that passes them on;
  // the input keeps a whole tile's cells.
  EXPECT_EQ(planner->ZOutDimPerTile(graph->LayerByName("fc")), 16);
  EXPECT_EQ(planner->ZOutDimPerTile(graph->LayerByName("sum")), 16);
  EXPECT_EQ(planner->ZOutDimPerTile(graph->LayerByName("in")), 64);
  // Each tile holds its own part of the sum's depth.
  const Layer& sum = graph->LayerByName("sum");
  EXPECT_NE(planner->OutputSlice(0, 0, sum).z.last,
            planner->OutputSlice(0, 1, sum).z.last);
  // The buffer that gathers the split layer's input holds its whole depth
  // on the tiles that hold a part of it.
  const std::string merged =
      LayerBufferId("fc", NarrowMemoryBufferKind::kMergedInputBuffer);
  for (int32_t c = 0; c < planner->columns(); ++c) {
    EXPECT_EQ(planner.buffers().TileBox(merged, 0, c).z, (Interval{0, 255}))
        << "column " << c;
  }

  // Groups of one tile split nothing.
  CompilerOptions one_tile;
  one_tile.mutable_parallelism()->set_row_groups(4);
  one_tile.mutable_parallelism()->set_column_groups(4);
  Planner single(one_tile);
  single.Run(*graph, SplitNamedLayers({"fc"}));
  EXPECT_EQ(single->rows() * single->columns(), 1);
  EXPECT_FALSE(single->InZSplitSet(graph->LayerByName("fc")));
}

// The z split holds for any input of a float type, bfloat16 among them; a
// vector-like result read by a concatenation switches it off everywhere.
TEST(MemoryPlannerTest, ZSplitByInputTypeAndReaders) {
  struct Case {
    model::DataType type;
    bool joined;
    bool split;
  };
  for (const Case& c : {Case{model::BFLOAT16, false, true},
                        Case{model::FLOAT16, true, false}}) {
    const model::TensorTypeProto half = model::MakeDefaultTensorType(c.type);
    ModelMaker maker;
    maker
        .Add(
            model::MakeInputLayer("in", half, model::DenseRegion(1, 1, 1, 256)))
        .Add(model::MakeFullyConnectedLayerDefault("fc", half, half,
                                                   model::NONE, 256, "in"))
        .Add(model::MakeVectorLayerForActivationKind(
            "sum", half, model::VectorLayerParameters::ADD, model::NONE,
            {"fc", "fc"}));
    if (c.joined) {
      maker.Add(model::MakeConcatenationLayer(
          "cat", model::ConcatenationLayerParameters::Z,
          std::vector<std::string>{"sum", "fc"}));
    }
    const auto graph = maker.Build();
    Planner planner;
    planner.Run(*graph, SplitNamedLayers({"fc"}));
    for (const char* name : {"in", "fc", "sum"}) {
      EXPECT_EQ(planner->InZSplitSet(graph->LayerByName(name)), c.split)
          << name << " " << c.type;
    }
  }
}

// After sharding, a broadcast's first consumer may be a slice of it alone:
// with no other operand its z granule is a whole tile's cells.
TEST(MemoryPlannerTest, ABroadcastReadOnlyBySlicesIsPlanned) {
  const auto graph =
      ModelMaker()
          .Input("one", 1, 1, 1)
          .Add(model::MakeBroadcastLayer("wide", {model::DimensionKind(4)}, 1,
                                         1, 1, 256, "one"))
          .Add(model::MakeSliceLayer("low", model::DIMENSION_MODE_Z, 0, 128,
                                     "wide"))
          .Add(model::MakeSliceLayer("high", model::DIMENSION_MODE_Z, 128, 128,
                                     "wide"))
          .Build();
  Planner planner;
  planner.Run(*graph);
  const TensorBox& tile =
      planner->OutputSlice(0, 0, graph->LayerByName("wide"));
  EXPECT_EQ(tile.z.last, 255);
  // 256 channels in granules of a tile's 64 cells: the first four tiles
  // each hold the one pixel (0, 0); the others hold none.
  for (int32_t r = 0; r < planner->rows(); ++r) {
    for (int32_t c = 0; c < planner->columns(); ++c) {
      SCOPED_TRACE(::testing::Message() << "tile " << r << ", " << c);
      const TensorBox& held =
          planner->OutputSlice(r, c, graph->LayerByName("wide"));
      if (r * planner->columns() + c < 4) {
        EXPECT_EQ(held.y, (Interval{0, 0}));
        EXPECT_EQ(held.x, (Interval{0, 0}));
      } else {
        EXPECT_TRUE(held.y.empty() || held.x.empty());
      }
    }
  }
}

// A row broadcast down the image sits on each tile at the tile's first row
// and first column; feeding a sum or a difference it also holds the next
// column. The operation itself is tiled like the image it meets.
TEST(MemoryPlannerTest, BroadcastRowFeedingASumHoldsTwoColumns) {
  const struct {
    model::VectorLayerParameters::VectorOperation op;
    int32_t extra_column;
  } kCases[] = {{model::VectorLayerParameters::ADD, 1},
                {model::VectorLayerParameters::SUBTRACT, 1},
                {model::VectorLayerParameters::MULTIPLY, 0}};
  for (const auto& test : kCases) {
    SCOPED_TRACE(::testing::Message() << "operation " << test.op);
    const auto graph =
        ModelMaker()
            .Input("row", 1, 8, 16)
            .Input("img", 8, 8, 16)
            .Add(model::MakeBroadcastLayer("wide", {model::DimensionKind(2)}, 1,
                                           8, 8, 16, "row"))
            .Add(model::MakeVectorLayerForActivationKind(
                "vec", model::MakeQuantizedTensorType(0, 128, 256, 0.05),
                test.op, model::NONE, std::vector<std::string>{"wide", "img"}))
            .Build();
    Planner planner;
    planner.Run(*graph);
    for (int32_t r = 0; r < planner->rows(); ++r) {
      for (int32_t c = 0; c < planner->columns(); ++c) {
        SCOPED_TRACE(::testing::Message() << "tile " << r << ", " << c);
        const TensorBox& held =
            planner->OutputSlice(r, c, graph->LayerByName("wide"));
        EXPECT_EQ(held.y, (Interval{2 * r, 2 * r}));
        EXPECT_EQ(held.x, (Interval{2 * c, 2 * c + test.extra_column}));
        // The operation's own tiling is the image's, not the broadcast's.
        const TensorBox& out =
            planner->OutputSlice(r, c, graph->LayerByName("vec"));
        EXPECT_EQ(out.y, (Interval{2 * r, 2 * r + 1}));
        EXPECT_EQ(out.x, (Interval{2 * c, 2 * c + 1}));
      }
    }
  }
}

// Two depth-split vectors side by side: each pixel of the concatenation
// lives whole on the one tile its column (or row) lands on; the other tiles
// of that row (or column) hold nothing.
TEST(MemoryPlannerTest, ConcatenatedVectorsLandWholeOnOneTileEach) {
  const model::TensorTypeProto bytes =
      model::MakeQuantizedTensorType(0, 128, 256, 0.05);
  const struct {
    model::ConcatenationLayerParameters::ConcatenationMode mode;
    std::vector<std::string> held;  // "tile row, column: y, x"
  } kCases[] = {
      {model::ConcatenationLayerParameters::X, {"0,0:0,0", "0,2:0,1"}},
      {model::ConcatenationLayerParameters::Y, {"0,0:0,0", "2,0:1,0"}}};
  for (const auto& test : kCases) {
    SCOPED_TRACE(::testing::Message() << "mode " << test.mode);
    const auto graph =
        ModelMaker()
            .Input("in", 1, 1, 64)
            .Add(model::MakeFullyConnectedLayerDefault("f1", bytes, bytes,
                                                       model::NONE, 256, "in"))
            .Add(model::MakeFullyConnectedLayerDefault("f2", bytes, bytes,
                                                       model::NONE, 256, "in"))
            .Add(model::MakeConcatenationLayer(
                "cat", test.mode, std::vector<std::string>{"f1", "f2"}))
            .Build();
    Planner planner;
    planner.Run(*graph);
    std::vector<std::string> held;
    for (int32_t r = 0; r < planner->rows(); ++r) {
      for (int32_t c = 0; c < planner->columns(); ++c) {
        const TensorBox& box =
            planner->OutputSlice(r, c, graph->LayerByName("cat"));
        if (box.empty()) continue;
        EXPECT_EQ(box.z, (Interval{0, 255})) << r << "," << c;
        held.push_back(
            absl::StrCat(r, ",", c, ":", box.y.first, ",", box.x.first));
      }
    }
    EXPECT_EQ(held, test.held);
  }
}

// A matrix product reads its second operand where that operand is held,
// not through the first one's window.
TEST(MemoryPlannerTest, MatrixProductReadsItsSecondOperandAsHeld) {
  const auto graph =
      ModelMaker()
          .Input("a", 4, 8, 16)
          .Input("b", 4, 16, 8)
          .Add(::korvex::testing::MakeLayer(
              "product", layer_kind::kMatrixMultiply, {"a", "b"}))
          .Build();
  Planner planner;
  planner.Run(*graph);
  const Layer& b = graph->LayerByName("b");
  const Layer& product = graph->LayerByName("product");
  for (int32_t r = 0; r < planner->rows(); ++r) {
    for (int32_t c = 0; c < planner->columns(); ++c) {
      EXPECT_TRUE(SameIntervals(planner->InputSlice(r, c, product, 1),
                                planner->OutputSlice(r, c, b)))
          << "tile " << r << ", " << c;
    }
  }
}

// Rows joined from slices of one input sit on one column of tiles: the
// tiles holding none of their channels write none of the product, or each
// would write the rows its neighbour in the row writes, from an empty
// operand.
TEST(MemoryPlannerTest, MatrixProductOnlyWhereItsLeftOperandIsHeld) {
  const auto graph =
      ModelMaker()
          .Input("in", 1, 1, 5978)
          .Add(model::MakeSliceLayer("first", model::DIMENSION_MODE_Z, 0, 2989,
                                     "in"))
          .Add(model::MakeSliceLayer("half", model::DIMENSION_MODE_Z, 2989,
                                     2989, "in"))
          .Input("second", 1, 1, 2989)
          .Add(model::MakeConcatenationLayer(
              "a", model::ConcatenationLayerParameters::Y,
              std::vector<std::string>{"first", "second", "half", "second"}))
          .Input("b", 4, 2989, 4)
          .Add(::korvex::testing::MakeLayer(
              "product", layer_kind::kMatrixMultiply, {"a", "b"}))
          .Build();
  Planner planner;
  planner.Run(*graph);
  const Layer& a = graph->LayerByName("a");
  const Layer& product = graph->LayerByName("product");
  int32_t writers = 0;
  for (int32_t r = 0; r < planner->rows(); ++r) {
    for (int32_t c = 0; c < planner->columns(); ++c) {
      if (AnyIntervalEmpty(planner->OutputSlice(r, c, product))) continue;
      ++writers;
      EXPECT_FALSE(AnyIntervalEmpty(planner->OutputSlice(r, c, a)))
          << "tile " << r << ", " << c;
    }
  }
  EXPECT_GE(writers, 1);
}

// A slice of the channels of an image whose channels are split between
// the tiles: a tile holding none of the sliced channels reads none, or it
// would send what its buffer holds there in place of the tile that has
// them.
TEST(MemoryPlannerTest, SliceReadsOnlyTheSlicedChannelsATileHolds) {
  const auto graph =
      ModelMaker()
          .Input("in", 1, 1, 874)
          .Add(model::MakeSliceLayer("cut", model::DIMENSION_MODE_Z, 298, 576,
                                     "in"))
          .Add(model::MakeZeroPaddingLayer(
              "padded", model::ZeroPaddingLayerParameters::X, 2, 2, "cut"))
          .Add(model::MakeSliceLayer("part", model::DIMENSION_MODE_Z, 144, 148,
                                     "padded"))
          .Build();
  Planner planner;
  planner.Run(*graph);
  const Layer& padded = graph->LayerByName("padded");
  const Layer& part = graph->LayerByName("part");
  int32_t apart = 0;
  for (int32_t r = 0; r < planner->rows(); ++r) {
    for (int32_t c = 0; c < planner->columns(); ++c) {
      const TensorBox& held = planner->OutputSlice(r, c, padded);
      const TensorBox& read = planner->InputSlice(r, c, part, 0);
      if (held.empty()) continue;
      if (held.z.last < 144 || held.z.first > 291) {
        EXPECT_TRUE(read.z.empty()) << r << "," << c;
        ++apart;
      } else {
        EXPECT_EQ(read.z, (Interval{std::max(held.z.first, 144),
                                    std::min(held.z.last, 291)}))
            << r << "," << c;
      }
    }
  }
  // The fixture shows the fault: some tile holds channels apart from the
  // slice.
  EXPECT_GT(apart, 0);
}

// A slice of one row or one column of an image split over the tiles: only
// the tiles holding that row or column read it, at the slice's offset along
// its own axis.
TEST(MemoryPlannerTest, SliceOfARowOrColumnReadsItWhereItIsHeld) {
  struct Case {
    model::DimensionMode mode;
    int y;
    int x;
  };
  for (const Case& c : {Case{model::DIMENSION_MODE_Y, 4, 1},
                        Case{model::DIMENSION_MODE_X, 1, 4}}) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode);
    const auto graph =
        ModelMaker()
            .Input("in", c.y, c.x, 64)
            .Add(model::MakeSliceLayer("cut", c.mode, 2, 1, "in"))
            .Build();
    Planner planner;
    planner.Run(*graph);
    const bool along_y = c.mode == model::DIMENSION_MODE_Y;
    int32_t readers = 0;
    for (int32_t r = 0; r < planner->rows(); ++r) {
      for (int32_t col = 0; col < planner->columns(); ++col) {
        const TensorBox& held =
            planner->OutputSlice(r, col, graph->LayerByName("in"));
        const TensorBox& read =
            planner->InputSlice(r, col, graph->LayerByName("cut"), 0);
        const Interval& held_cut = along_y ? held.y : held.x;
        if (held.empty() || held_cut.first > 2 || held_cut.last < 2) {
          EXPECT_TRUE(read.y.empty() || read.x.empty() || read.z.empty())
              << r << "," << col;
          continue;
        }
        ++readers;
        EXPECT_EQ(along_y ? read.y : read.x, (Interval{2, 2}))
            << r << "," << col;
        EXPECT_EQ(along_y ? read.x : read.y, (Interval{0, 0}))
            << r << "," << col;
      }
    }
    EXPECT_GT(readers, 0);
  }
}

// Rows of three interleaved images: output row j is row j / 3 of input
// j mod 3, so on a tile whose rows do not start at a multiple of 3 each
// input reads its own rows, or none.
TEST(MemoryPlannerTest, InterleavedInputsReadTheirOwnRows) {
  const auto graph = ModelMaker()
                         .Input("a", 3, 3, 16)
                         .Input("b", 3, 3, 16)
                         .Input("c", 3, 3, 16)
                         .Add(model::MakeInterleaveLayer(
                             "mix", model::InterleaveLayerParameters::Y,
                             std::vector<std::string>{"a", "b", "c"}))
                         .Build();
  Planner planner;
  planner.Run(*graph);
  const Layer& mix = graph->LayerByName("mix");
  // Output rows per tile row, then the rows each input reads there (none
  // where first > last).
  const struct {
    Interval out;
    Interval a, b, c;
  } kRows[] = {{{0, 2}, {0, 0}, {0, 0}, {0, 0}},
               {{3, 4}, {1, 1}, {1, 1}, {1, 0}},
               {{5, 6}, {2, 2}, {2, 1}, {1, 1}},
               {{7, 8}, {3, 2}, {2, 2}, {2, 2}}};
  ASSERT_EQ(planner->rows(), 4);
  for (int32_t r = 0; r < 4; ++r) {
    SCOPED_TRACE(::testing::Message() << "tile row " << r);
    ASSERT_EQ(planner->OutputSlice(r, 0, mix).y, kRows[r].out);
    const Interval* wanted[] = {&kRows[r].a, &kRows[r].b, &kRows[r].c};
    for (int i = 0; i < 3; ++i) {
      const Interval read = planner->InputSlice(r, 0, mix, i).y;
      if (wanted[i]->empty()) {
        EXPECT_TRUE(read.empty()) << "input " << i;
      } else {
        EXPECT_EQ(read, *wanted[i]) << "input " << i;
      }
    }
  }
}

// A twice-enlarging interpolation reads, beside the source row or column
// of each output one, the next one wherever the output falls between two.
TEST(MemoryPlannerTest, InterpolationReadsTheRowsAndColumnsItBlends) {
  const auto graph =
      ModelMaker()
          .Input("in", 4, 4, 16)
          .Add(model::MakeImageInterpolationLayerWithStrideMode(
              "up", model::MakeQuantizedTensorType(0, 128, 256, 0.05),
              model::ImageInterpolationLayerParameters::LINEAR,
              model::ImageInterpolationLayerParameters::TENSORFLOW_DEFAULT, 8,
              8, "in"))
          .Build();
  Planner planner;
  planner.Run(*graph);
  const Layer& up = graph->LayerByName("up");
  // Output rows 2r and 2r + 1 of tile row r come from source rows r and
  // r + 0.5: the tile reads rows r and r + 1, and so for columns.
  for (int32_t r = 0; r < planner->rows(); ++r) {
    for (int32_t c = 0; c < planner->columns(); ++c) {
      SCOPED_TRACE(::testing::Message() << "tile " << r << ", " << c);
      ASSERT_EQ(planner->OutputSlice(r, c, up).y, (Interval{2 * r, 2 * r + 1}));
      ASSERT_EQ(planner->OutputSlice(r, c, up).x, (Interval{2 * c, 2 * c + 1}));
      const TensorBox& read = planner->InputSlice(r, c, up, 0);
      EXPECT_EQ(read.y, (Interval{r, r + 1}));
      EXPECT_EQ(read.x, (Interval{c, c + 1}));
    }
  }
}

// A fully connected layer gathers its depth-split input onto the first
// tile of each row and then onto tile (0, 0), in the input's own buffer:
// a movement read by it and by a concatenation keeps its split slices, and
// its buffer still holds the whole input there.
TEST(MemoryPlannerTest, GatheredInputBufferHoldsTheGatheredDepth) {
  const model::TensorTypeProto bytes =
      model::MakeQuantizedTensorType(0, 128, 256, 0.05);
  ModelMaker maker;
  const auto graph = AddPixelMovedByASwap(bytes, maker)
                         .Add(model::MakeFullyConnectedLayerDefault(
                             "fc", bytes, bytes, model::NONE, 16, "move"))
                         .Add(model::MakeConcatenationLayer(
                             "cat", model::ConcatenationLayerParameters::Z,
                             std::vector<std::string>{"move", "fc"}))
                         .Build();
  Planner planner;
  planner.Run(*graph);
  const Layer& move = graph->LayerByName("move");
  ASSERT_NE(planner->OutputSlice(0, 0, move).z.last, 223);
  const TensorBox& first = planner.buffers().TileBox("move", 0, 0);
  EXPECT_EQ(first.z, (Interval{0, 223}));
  EXPECT_EQ(first.batch, (Interval{0, 1}));
  // Each row's first tile holds the depth of its whole row.
  for (int32_t r = 1; r < planner->rows(); ++r) {
    int32_t end = -1;
    for (int32_t c = 0; c < planner->columns(); ++c) {
      const TensorBox& slice = planner->OutputSlice(r, c, move);
      if (!slice.empty()) end = std::max(end, slice.z.last);
    }
    EXPECT_GE(planner.buffers().TileBox("move", r, 0).z.last, end) << r;
  }
}

// Two fully connected layers reading one movement take the same boxes on
// every tile: the movement puts there what they read, the whole input on
// each tile that computes, and not the spread of its first pass (which only
// the first of them would gather and move on).
TEST(MemoryPlannerTest, MovementReadAlikeByTwoLayersPutsWhatTheyRead) {
  const model::TensorTypeProto bytes =
      model::MakeQuantizedTensorType(0, 128, 256, 0.05);
  ModelMaker maker;
  const auto graph = AddPixelMovedByASwap(bytes, maker)
                         .Add(model::MakeFullyConnectedLayerDefault(
                             "fc", bytes, bytes, model::NONE, 256, "move"))
                         .Add(model::MakeFullyConnectedLayerDefault(
                             "fc_b", bytes, bytes, model::NONE, 256, "move"))
                         .Build();
  Planner planner;
  planner.Run(*graph);
  const Layer& move = graph->LayerByName("move");
  int32_t computing = 0;
  for (int32_t r = 0; r < planner->rows(); ++r) {
    for (int32_t c = 0; c < planner->columns(); ++c) {
      SCOPED_TRACE(r * planner->columns() + c);
      const TensorBox& moved = planner->OutputSlice(r, c, move);
      for (const char* reader : {"fc", "fc_b"}) {
        const Layer& fc = graph->LayerByName(reader);
        EXPECT_EQ(model::TensorBoxToString(planner->InputSlice(r, c, fc, 0)),
                  model::TensorBoxToString(moved));
        if (planner->OutputSlice(r, c, fc).empty()) continue;
        EXPECT_EQ(moved.z, (Interval{0, 223}));
        ++computing;
      }
    }
  }
  EXPECT_GT(computing, 2);
}

// A movement read by a pooling and then by a SCALAR_OP is laid out for the
// scalar core, as it is when the SCALAR_OP reads it first.
TEST(MemoryPlannerTest, AnyScalarReaderLaysTheMovementOutForTheScalarCore) {
  const model::TensorTypeProto bytes =
      model::MakeQuantizedTensorType(0, 128, 256, 0.05);
  std::vector<std::string> layouts;
  for (const bool scalar_first : {true, false}) {
    ModelMaker maker;
    maker.Input("in", 8, 8, 16);
    model::TensorTransformProto swap;
    model::SetPermutation({0, 2, 1, 3}, swap.mutable_permute());
    maker.Add(model::MakeTensorMovementLayer("move", {swap}, "in"));
    const auto scalar = model::MakeScalarOpLayer(
        "scalar", bytes, model::ScalarOpLayerParameters::ADD, std::nullopt,
        std::vector<std::string>{"move", "move"});
    if (scalar_first) maker.Add(scalar);
    maker.AveragePool("pool", "move", 1, 1);
    if (!scalar_first) maker.Add(scalar);
    const auto graph = maker.Build();
    Planner planner;
    planner.Run(*graph);
    std::string text;
    for (int32_t r = 0; r < planner->rows(); ++r) {
      for (int32_t c = 0; c < planner->columns(); ++c) {
        text += model::TensorBoxToString(
            planner->OutputSlice(r, c, graph->LayerByName("move")));
      }
    }
    layouts.push_back(text);
  }
  EXPECT_EQ(layouts[0], layouts[1]);
}

// A one-pixel convolution computes on one tile only, a fully connected
// layer on several; where both read the movement they read the same, so the
// movement puts on each tile the whole input the fully connected layer
// reads there (it keeps no gathered copy of a movement's output), not the
// spread of its first pass.
TEST(MemoryPlannerTest, MovementReadAlikeWhereReadPutsWhatIsRead) {
  const model::TensorTypeProto bytes =
      model::MakeQuantizedTensorType(0, 128, 256, 0.05);
  ModelMaker maker;
  const auto graph = AddPixelMovedByASwap(bytes, maker)
                         .Conv("conv", "move", 16, 1, 1)
                         .Add(model::MakeFullyConnectedLayerDefault(
                             "fc", bytes, bytes, model::NONE, 256, "move"))
                         .Build();
  Planner planner;
  planner.Run(*graph);
  const Layer& move = graph->LayerByName("move");
  const Layer& conv = graph->LayerByName("conv");
  const Layer& fc = graph->LayerByName("fc");
  int32_t fc_tiles = 0;
  int32_t conv_tiles = 0;
  for (int32_t r = 0; r < planner->rows(); ++r) {
    for (int32_t c = 0; c < planner->columns(); ++c) {
      SCOPED_TRACE(r * planner->columns() + c);
      const std::string moved =
          model::TensorBoxToString(planner->OutputSlice(r, c, move));
      for (const Layer* reader : {&conv, &fc}) {
        const TensorBox& read = planner->InputSlice(r, c, *reader, 0);
        if (planner->OutputSlice(r, c, *reader).empty()) {
          EXPECT_TRUE(read.empty()) << reader->name();
          continue;
        }
        ++(reader == &fc ? fc_tiles : conv_tiles);
        EXPECT_EQ(read.z, (Interval{0, 223})) << reader->name();
        EXPECT_EQ(model::TensorBoxToString(read), moved) << reader->name();
      }
    }
  }
  EXPECT_EQ(conv_tiles, 1);
  EXPECT_GT(fc_tiles, 1);
}

// Slices of a movement whose output carries a padding column before its
// two are split over the tile columns counted from 0, so the third column's
// tile lies past the output; it reads nothing of the movement, whether the
// slice reads it alone or beside a second slice that reads the same.
TEST(MemoryPlannerTest, MovementReadPastTheOutputIsEmpty) {
  for (const bool twice : {false, true}) {
    SCOPED_TRACE(twice ? "two readers" : "one reader");
    model::TensorTransformProto identity;
    identity.mutable_identity();
    ModelMaker maker;
    maker.Input("in", 1, 2, 16)
        .Add(model::MakeTensorMovementLayer("move", {identity}, "in"))
        .Add(model::MakeSliceLayer("low", model::DIMENSION_MODE_Z, 0, 8,
                                   "move"));
    if (twice) {
      maker.Add(model::MakeSliceLayer("low_b", model::DIMENSION_MODE_Z, 0, 8,
                                      "move"));
    }
    const auto graph = maker.Build();
    const model::IndexRange padded_x{{{true, -1, -1}, {false, 0, 1}}, 1};
    for (const char* name : {"move", "low", "low_b"}) {
      Layer* layer = graph->FindLayer(name);
      if (layer == nullptr) continue;
      model::Region region = layer->output_region();
      region.x = padded_x;
      layer->set_output_region(region);
    }
    Planner planner;
    planner.Run(*graph);
    const Layer& move = graph->LayerByName("move");
    int32_t past = 0;
    for (int32_t r = 0; r < planner->rows(); ++r) {
      for (int32_t c = 0; c < planner->columns(); ++c) {
        SCOPED_TRACE(r * planner->columns() + c);
        for (const char* name : {"low", "low_b"}) {
          const Layer* reader = graph->FindLayer(name);
          if (reader == nullptr) continue;
          const TensorBox& out = planner->OutputSlice(r, c, *reader);
          if (out.empty() || out.x.last < 2) continue;
          ++past;
          EXPECT_TRUE(planner->InputSlice(r, c, *reader, 0).empty()) << name;
          EXPECT_TRUE(planner->OutputSlice(r, c, move).empty());
        }
      }
    }
    EXPECT_GT(past, 0);
  }
}

// Over 2 x 4 tiles y splits over the rows and x over the columns, for a
// convolution and for a movement left as the first pass spread it.
TEST(MemoryPlannerTest, SpatialSplitsOverANonSquareGrid) {
  ChipConfig config = LoadChipConfig(0);
  config.mutable_tile_config()->set_tile_rows(2);
  config.mutable_tile_config()->set_tile_columns(4);
  model::TensorTransformProto identity;
  identity.mutable_identity();
  const auto graph =
      ModelMaker()
          .Input("in", 8, 8, 16)
          .Conv("conv", "in", 16, 3, 3)
          .Add(model::MakeTensorMovementLayer("move", {identity}, "conv"))
          .Conv("other", "in", 8, 1, 1)
          .Add(model::MakeConcatenationLayer(
              "cat", model::ConcatenationLayerParameters::Z,
              std::vector<std::string>{"move", "other"}))
          .Build();
  Planner planner(CompilerOptions(), config);
  planner.Run(*graph);
  ASSERT_EQ(planner->rows(), 2);
  ASSERT_EQ(planner->columns(), 4);
  for (const char* name : {"conv", "move"}) {
    const Layer& layer = graph->LayerByName(name);
    for (int32_t r = 0; r < 2; ++r) {
      for (int32_t c = 0; c < 4; ++c) {
        SCOPED_TRACE(::testing::Message()
                     << name << " on tile " << r << ", " << c);
        const TensorBox& out = planner->OutputSlice(r, c, layer);
        EXPECT_EQ(out.y, (Interval{4 * r, 4 * r + 3}));
        EXPECT_EQ(out.x, (Interval{2 * c, 2 * c + 1}));
      }
    }
  }
}

// A convolution's slices record how far each falls short of the largest
// tile in x and in y: 10 rows over 4 tile rows are 3, 2, 3, 2; 8 columns
// are 2 each.
TEST(MemoryPlannerTest, ConvolutionSlicesRecordTheirShortfall) {
  const auto graph =
      ModelMaker().Input("in", 10, 8, 8).Conv("conv", "in", 8, 1, 1).Build();
  Planner planner;
  planner.Run(*graph);
  const Layer& conv = graph->LayerByName("conv");
  for (int32_t r = 0; r < planner->rows(); ++r) {
    const TensorBox& out = planner->OutputSlice(r, 1, conv);
    EXPECT_EQ(out.tail[1], 0) << "row " << r;
    EXPECT_EQ(out.tail[2], r % 2) << "row " << r;
  }
}

// A movement read through a spill and a fetch puts on each tile what the
// reader reads there, halo included, and so do the spill and the fetch.
TEST(MemoryPlannerTest, SpilledMovementCarriesWhatItsReaderReads) {
  model::TensorTransformProto identity;
  identity.mutable_identity();
  const auto graph =
      ModelMaker()
          .Input("in", 8, 8, 16)
          .Add(model::MakeTensorMovementLayer("move", {identity}, "in"))
          .Add(model::MakeSpillLayer("spill", model::DRAM, "move"))
          .Add(model::MakeFetchLayer("fetch", model::DRAM, "spill"))
          .Conv("conv", "fetch", 16, 3, 3)
          .Build();
  Planner planner;
  planner.Run(*graph);
  const Layer& conv = graph->LayerByName("conv");
  for (int32_t r = 0; r < planner->rows(); ++r) {
    for (int32_t c = 0; c < planner->columns(); ++c) {
      SCOPED_TRACE(::testing::Message() << "tile " << r << ", " << c);
      const TensorBox& read = planner->InputSlice(r, c, conv, 0);
      // Rows [2r-1:2r+2] cut to the image.
      EXPECT_EQ(read.y,
                (Interval{std::max(0, 2 * r - 1), std::min(7, 2 * r + 2)}));
      for (const char* name : {"move", "spill", "fetch"}) {
        EXPECT_TRUE(SameIntervals(
            planner->OutputSlice(r, c, graph->LayerByName(name)), read))
            << name;
      }
      EXPECT_TRUE(SameIntervals(
          planner->InputSlice(r, c, graph->LayerByName("fetch"), 0), read));
    }
  }
}

// A movement two readers read differently keeps the spread of the first
// pass: each reader gathers its own part.
TEST(MemoryPlannerTest, MovementReadDifferentlyKeepsItsSpread) {
  model::TensorTransformProto swap;
  model::SetPermutation({0, 2, 1, 3}, swap.mutable_permute());
  const auto graph =
      ModelMaker()
          .Input("in", 8, 8, 16)
          .Add(model::MakeTensorMovementLayer("move", {swap}, "in"))
          .Conv("wide", "move", 16, 3, 3)
          .Conv("narrow", "move", 16, 1, 1)
          .Build();
  Planner planner;
  planner.Run(*graph);
  const TensorBox& moved =
      planner->OutputSlice(1, 2, graph->LayerByName("move"));
  EXPECT_EQ(moved.y, (Interval{2, 3}));
  EXPECT_EQ(moved.x, (Interval{4, 5}));
}

// An internal padding grows the slices that reach the end of its input to
// the end of its output, and leaves the others as they are.
TEST(MemoryPlannerTest, InternalPaddingGrowsTheSlicesAtTheEnds) {
  const auto graph = ModelMaker()
                         .Input("in", 8, 8, 16)
                         .Conv("conv", "in", 16, 1, 1)
                         .Add(model::MakeInternalPaddingLayer4(
                             "pad", model::DenseRegion(1, 8, 8, 16),
                             model::DenseRegion(1, 10, 8, 32), "conv"))
                         .Build();
  Planner planner;
  planner.Run(*graph);
  const Layer& pad = graph->LayerByName("pad");
  const Layer& conv = graph->LayerByName("conv");
  for (int32_t r = 0; r < planner->rows(); ++r) {
    SCOPED_TRACE(::testing::Message() << "row " << r);
    const TensorBox& out = planner->OutputSlice(r, 1, pad);
    EXPECT_EQ(out.y, (Interval{2 * r, r == 3 ? 9 : 2 * r + 1}));
    EXPECT_EQ(out.z, (Interval{0, 31}));
    EXPECT_TRUE(SameIntervals(planner->InputSlice(r, 1, pad, 0),
                              planner->OutputSlice(r, 1, conv)));
  }
}

// A ranking reads its input's channels in shares taken in row-major tile
// order: 100 over 2 x 4 tiles are 13 for each tile of the first row and 12
// for each of the second.
TEST(MemoryPlannerTest, RankingSharesFollowTheRowMajorTileOrder) {
  ChipConfig config = LoadChipConfig(0);
  config.mutable_tile_config()->set_tile_rows(2);
  config.mutable_tile_config()->set_tile_columns(4);
  model::LayerProto rank =
      testing::MakeLayer("rank", layer_kind::kRanking, {"in", "in"});
  *rank.mutable_output_type() =
      model::MakeQuantizedTensorType(0, 128, 256, 0.05);
  rank.mutable_ranking()->set_op(model::RANKING_OP_1);
  const auto graph = ModelMaker().Input("in", 1, 1, 100).Add(rank).Build();
  Planner planner(CompilerOptions(), config);
  planner.Run(*graph);
  const Layer& layer = graph->LayerByName("rank");
  int32_t first = 0;
  for (int32_t r = 0; r < 2; ++r) {
    for (int32_t c = 0; c < 4; ++c) {
      const int32_t share = r == 0 ? 13 : 12;
      EXPECT_EQ(planner->InputSlice(r, c, layer, 0).z,
                (Interval{first, first + share - 1}))
          << "tile " << r << ", " << c;
      first += share;
    }
  }
}

TEST(MemoryPlannerTest, EmptyModelPlansNothing) {
  ModelBuilder builder;
  const auto graph = BuildLayerGraph(builder);
  Planner planner;
  EXPECT_TRUE(planner.Run(*graph).empty());
  EXPECT_TRUE(planner->memory_totals().empty());
  EXPECT_TRUE(planner->buffers().empty());
}

}  // namespace
}  // namespace korvex
