// The shard planner and its span, grid and input-piece steps.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "config/chip_config_loader.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "transform/sharding/input_pieces.h"
#include "transform/sharding/producer_pieces.h"
#include "transform/sharding/shard_planner.h"
#include "transform/sharding/span_sequences.h"
#include "transform/testing/model_sketch.h"

namespace korvex::sharding {
namespace {

using ::korvex::testing::EightBit;
using ::korvex::testing::ModelSketch;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::ExitedWithCode;
using ::testing::IsEmpty;

// Spans written as closed intervals, as the logs print them.
Span Rows(int32_t first, int32_t last) { return {first, last - first + 1}; }

std::vector<std::string> Texts(const std::vector<Span>& spans) {
  std::vector<std::string> texts;
  for (const Span& s : spans) texts.push_back(SpanToString(s));
  return texts;
}

SpanAt Of(const std::vector<Span>& spans) {
  return [spans](int32_t i) { return spans[i]; };
}

ShardPiece Piece(Span y, Span x) {
  ShardPiece piece;
  piece.y = y;
  piece.x = x;
  return piece;
}

std::vector<std::string> RowTexts(const PieceGrid& grid) {
  std::vector<std::string> texts;
  for (const auto& row : grid) texts.push_back(SpanToString(row[0].y));
  return texts;
}

TEST(SpanTest, TouchingSpansDoNotOverlapAndCutsKeepTheFreeEnd) {
  EXPECT_FALSE(SpansOverlap({0, 4}, {4, 2}));
  EXPECT_EQ(SpanIntersect({0, 4}, {4, 2}), (Span{4, 0}));
  EXPECT_EQ(SpanCut({0, 8}, {0, 3}).size, 0);
  EXPECT_EQ(SpanCut({0, 8}, {5, 6}), (Span{0, 5}));
  EXPECT_EQ(SpanCut({4, 8}, {0, 6}), (Span{6, 6}));
  EXPECT_EXIT(SpanCut({0, 8}, {2, 3}), ExitedWithCode(1), "");
}

TEST(SpanSequencesTest, SeparateOverlapsKeepsSmallOverlapsAsHalos) {
  struct Case {
    std::vector<Span> spans;
    int32_t limit;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{Rows(0, 9), Rows(6, 15)}, 5, {"[0:9]", "[6:15]"}},
      {{Rows(0, 9), Rows(6, 15)}, 3, {"[0:5]", "[6:9]", "[10:15]"}},
      {{Rows(0, 9), Rows(8, 19), Rows(18, 29)},
       1,
       {"[0:7]", "[8:9]", "[10:17]", "[18:19]", "[20:29]"}},
      {{Rows(0, 9), Rows(8, 19), Rows(18, 29)},
       2,
       {"[0:9]", "[8:19]", "[18:29]"}},
      // The middle span is used up by its neighbours' overlaps: what is
      // left of its own overlap with the next already lies in the previous.
      {{Rows(0, 9), Rows(4, 9), Rows(6, 15)}, 1, {"[0:3]", "[4:9]", "[6:15]"}},
      {{Rows(3, 5)}, 0, {"[3:5]"}},
      {{Span{3, 0}}, 0, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Texts(SeparateOverlaps(static_cast<int32_t>(c.spans.size()),
                                     c.limit, Of(c.spans))),
              c.expected);
  }
}

TEST(SpanSequencesTest, RedundantSpansReportsOnlyTheFirstOfMutualCovers) {
  const std::vector<Span> chained = {Rows(0, 4), Rows(2, 6), Rows(5, 9)};
  EXPECT_THAT(RedundantSpans(3, Of(chained)), ElementsAre(1));
  const std::vector<Span> equal = {Rows(0, 4), Rows(0, 4)};
  EXPECT_THAT(RedundantSpans(2, Of(equal)), ElementsAre(0));
  const std::vector<Span> apart = {Rows(0, 2), Rows(4, 6)};
  EXPECT_THAT(RedundantSpans(2, Of(apart)), IsEmpty());
}

std::vector<std::string> ColumnTexts(const PieceGrid& grid) {
  std::vector<std::string> texts;
  for (const ShardPiece& piece : grid[0])
    texts.push_back(SpanToString(piece.x));
  return texts;
}

TEST(PieceGridTest, EvenSplitPutsLargerShardsFirstAndMayLeaveOneEmpty) {
  auto graph = ModelSketch().Input("in", 10, 3, 8).Build();
  const Layer& in = graph->LayerByName("in");
  EXPECT_THAT(RowTexts(EvenShardGrid(in, 4, 1)),
              ElementsAre("[0:2]", "[3:5]", "[6:7]", "[8:9]"));
  auto small = ModelSketch().Input("in", 3, 3, 8).Build();
  EXPECT_THAT(RowTexts(EvenShardGrid(small->LayerByName("in"), 4, 1)),
              ElementsAre("[0:0]", "[1:1]", "[2:2]", "[-:-]"));
}

TEST(PieceGridTest, RegularizeTurnsOnlyLargeOverlapsIntoRowsOfTheirOwn) {
  const Span x{0, 4};
  EXPECT_THAT(RowTexts(RegularizePieceGrid(
                  {{Piece(Rows(0, 9), x)}, {Piece(Rows(6, 15), x)}})),
              ElementsAre("[0:9]", "[6:15]"));
  EXPECT_THAT(RowTexts(RegularizePieceGrid(
                  {{Piece(Rows(0, 9), x)}, {Piece(Rows(3, 15), x)}})),
              ElementsAre("[0:2]", "[3:9]", "[10:15]"));
}

TEST(PieceGridTest, SplitSingleRowHalvesOnlyTallRows) {
  PieceGrid tall = {{Piece(Rows(0, 8), {0, 4})}};
  SplitSingleRow(8, tall);
  EXPECT_THAT(RowTexts(tall), ElementsAre("[0:4]", "[5:8]"));
  PieceGrid short_row = {{Piece(Rows(0, 6), {0, 4})}};
  SplitSingleRow(8, short_row);
  EXPECT_THAT(RowTexts(short_row), ElementsAre("[0:6]"));
}

// A layer one row high (or one column wide) under a sink cut in two has a
// limit of 1: its one row or column stays whole instead of leaving an empty
// second piece.
TEST(PieceGridTest, SingleRowsAndColumnsOfOneAreNotSplit) {
  PieceGrid row = {{Piece(Rows(2, 2), {0, 4})}};
  SplitSingleRow(1, row);
  EXPECT_THAT(RowTexts(row), ElementsAre("[2:2]"));
  PieceGrid column = {{Piece({0, 4}, Rows(0, 0))}};
  SplitSingleColumn(1, column);
  EXPECT_THAT(ColumnTexts(column), ElementsAre("[0:0]"));
  PieceGrid two = {{Piece({0, 4}, Rows(0, 1))}};
  SplitSingleColumn(1, two);
  EXPECT_THAT(ColumnTexts(two), ElementsAre("[0:0]", "[1:1]"));
}

TEST(PieceGridTest, MergeRedundantPiecesGivesTheCoveredRowToItsNeighbours) {
  const Span x{0, 4};
  // The middle row's reads [4:6] are covered by its neighbours' reads.
  const PieceGrid inputs = {
      {Piece(Rows(0, 5), x)}, {Piece(Rows(4, 6), x)}, {Piece(Rows(6, 9), x)}};
  PieceGrid outputs = {
      {Piece(Rows(0, 5), x)}, {Piece(Rows(6, 7), x)}, {Piece(Rows(8, 11), x)}};
  MergeRedundantPieces(inputs, outputs);
  // Sizes 6, 2, 4: d = 2, so the previous row takes both rows.
  EXPECT_THAT(RowTexts(outputs), ElementsAre("[0:7]", "[8:11]"));

  // With d far above the dissolved size the previous row takes it all, and
  // never more.
  PieceGrid lopsided = {{Piece(Rows(0, 9), x)},
                        {Piece(Rows(10, 11), x)},
                        {Piece(Rows(12, 12), x)}};
  MergeRedundantPieces(inputs, lopsided);
  EXPECT_THAT(RowTexts(lopsided), ElementsAre("[0:11]", "[12:12]"));
}

// Columns go through the same steps as rows.
TEST(PieceGridTest, ColumnsAreTightenedRegularizedAndMergedLikeRows) {
  const Span y{0, 4};
  PieceGrid covered = {
      {Piece(y, Rows(0, 5)), Piece(y, Rows(2, 4)), Piece(y, Rows(6, 9))}};
  TightenPieceGrid(covered);
  EXPECT_THAT(ColumnTexts(covered), ElementsAre("[0:5]", "[6:9]"));

  EXPECT_THAT(ColumnTexts(RegularizePieceGrid(
                  {{Piece(y, Rows(0, 9)), Piece(y, Rows(6, 15))}})),
              ElementsAre("[0:9]", "[6:15]"));
  EXPECT_THAT(ColumnTexts(RegularizePieceGrid(
                  {{Piece(y, Rows(0, 9)), Piece(y, Rows(3, 15))}})),
              ElementsAre("[0:2]", "[3:9]", "[10:15]"));

  const PieceGrid inputs = {
      {Piece(y, Rows(0, 5)), Piece(y, Rows(4, 6)), Piece(y, Rows(6, 9))}};
  PieceGrid outputs = {
      {Piece(y, Rows(0, 5)), Piece(y, Rows(6, 7)), Piece(y, Rows(8, 11))}};
  MergeRedundantPieces(inputs, outputs);
  EXPECT_THAT(ColumnTexts(outputs), ElementsAre("[0:7]", "[8:11]"));
}

class InputPiecesTest : public ::testing::Test {
 protected:
  ShardPiece Read(const LayerGraph& graph, const std::string& layer,
                  const ShardPiece& piece) {
    return InputPieceFor(config_, graph.LayerByName(layer), piece);
  }

  ChipConfig config_ = LoadChipConfig(kFirstGenerationChipKind);
};

TEST_F(InputPiecesTest, WindowLayersReadTheirHalosAndNeedEdgePadding) {
  auto graph = ModelSketch()
                   .Input("in", 8, 4, 8)
                   .Convolution("same", "in", 8, 3)
                   .Add(model::MakePoolingLayerForMode(
                       "pool", EightBit(), model::PoolingLayerParameters::MAX,
                       model::VALID, {2, 2, 2, 2}, "in"))
                   .Input("in9", 9, 4, 8)
                   .Convolution("strided", "in9", 8, 3, 2)
                   .Build();
  struct Case {
    std::string layer;
    Span out;
    Span in;
    int32_t before;
    int32_t after;
  };
  const std::vector<Case> cases = {
      {"same", Rows(0, 3), Rows(0, 4), 1, 0},
      {"same", Rows(4, 7), Rows(3, 7), 0, 1},
      {"pool", Rows(1, 2), Rows(2, 5), 0, 0},
      {"strided", Rows(0, 4), Rows(0, 8), 1, 1},
  };
  for (const Case& c : cases) {
    const ShardPiece read = Read(*graph, c.layer, Piece(c.out, {0, 1}));
    EXPECT_EQ(read.y, c.in) << c.layer << " " << SpanToString(c.out);
    EXPECT_EQ(read.padding.y_before(), c.before) << c.layer;
    EXPECT_EQ(read.padding.y_after(), c.after) << c.layer;
  }
}

// An input that holds its own padding (rows before 0 and past its data) is
// read by a piece as padding, not as data: the piece's span stays within the
// data, the way the whole layer's output size counts only the data.
TEST_F(InputPiecesTest, WindowLayersReadHeldPaddingAsPadding) {
  model::Region rows = model::DenseRegion(1, 8, 1, 8);
  model::RangeAppend(&rows.y, /*padding=*/true, 1);
  model::Region columns = model::DenseRegion(1, 1, 7, 8);
  model::RangePrepend(&columns.x, /*padding=*/true, 3);
  model::RangeAppend(&columns.x, /*padding=*/true, 3);
  auto graph =
      ModelSketch()
          .Input("tall", 8, 1, 8)
          .Add(model::MakeInternalPaddingLayer4(
              "tall_held", model::DenseRegion(1, 8, 1, 8), rows, "tall"))
          .Add(model::MakeConvolutionLayerDefault(
              "rows", EightBit(0.25, 0), EightBit(), model::NONE, model::SAME,
              8, {2, 1, 1, 1}, "tall_held"))
          .Input("wide", 1, 7, 8)
          .Add(model::MakeInternalPaddingLayer4(
              "wide_held", model::DenseRegion(1, 1, 7, 8), columns, "wide"))
          .Add(model::MakeConvolutionLayerDefault(
              "columns", EightBit(0.25, 0), EightBit(), model::NONE,
              model::SAME, 8, {1, 7, 1, 3}, "wide_held"))
          .Build();
  const ShardPiece last_rows = Read(*graph, "rows", Piece(Rows(4, 7), {0, 1}));
  EXPECT_EQ(last_rows.y, Rows(4, 7));
  EXPECT_EQ(last_rows.padding.y_before(), 0);
  EXPECT_EQ(last_rows.padding.y_after(), 1);
  struct Case {
    Span out;
    Span in;
    int32_t before;
    int32_t after;
  };
  const std::vector<Case> cases = {
      {Rows(0, 0), Rows(0, 3), 3, 0},
      {Rows(1, 1), Rows(0, 6), 0, 0},
      {Rows(2, 2), Rows(3, 6), 0, 3},
  };
  for (const Case& c : cases) {
    const ShardPiece read = Read(*graph, "columns", Piece({0, 1}, c.out));
    EXPECT_EQ(read.x, c.in) << SpanToString(c.out);
    EXPECT_EQ(read.padding.x_before(), c.before) << SpanToString(c.out);
    EXPECT_EQ(read.padding.x_after(), c.after) << SpanToString(c.out);
  }
}

TEST_F(InputPiecesTest, DataLayersMapRowsThroughTheirParameters) {
  auto graph =
      ModelSketch()
          .Input("in", 10, 4, 8)
          .Slice("slice", "in", model::DIMENSION_MODE_Y, 5, 4)
          .Input("six", 6, 4, 8)
          .Add(model::MakeZeroPaddingLayer(
              "pad", model::ZeroPaddingLayerParameters::Y, 2, 2, "six"))
          .Input("row", 1, 4, 8)
          .Add(model::MakeBroadcastLayer("broadcast",
                                         {static_cast<model::DimensionKind>(2)},
                                         1, 6, 4, 8, "row"))
          .Build();
  EXPECT_EQ(Read(*graph, "slice", Piece(Rows(0, 3), {0, 4})).y, Rows(5, 8));
  EXPECT_EQ(Read(*graph, "pad", Piece(Rows(0, 3), {0, 4})).y, Rows(0, 1));
  EXPECT_EQ(Read(*graph, "pad", Piece(Rows(6, 9), {0, 4})).y, Rows(4, 5));
  EXPECT_EQ(Read(*graph, "broadcast", Piece(Rows(2, 4), {0, 4})).y, Rows(0, 0));

  // Output padding that is present widens the piece before it is mapped.
  ShardPiece widened = Piece(Rows(4, 5), {0, 4});
  widened.padding.set_y_before(2);
  EXPECT_EQ(Read(*graph, "in", widened).y, Rows(2, 5));

  // Without x cutting an input row is read whole.
  const PieceGrid rows =
      InputPieces(config_, graph->LayerByName("in"),
                  {{Piece(Rows(0, 4), {0, 1}), Piece(Rows(0, 4), {1, 1}),
                    Piece(Rows(0, 4), {2, 2})}});
  ASSERT_EQ(rows[0].size(), 1u);
  EXPECT_EQ(rows[0][0].x, (Span{0, 4}));
}

// Columns map through strides, slices, padding and broadcasts as rows do.
TEST_F(InputPiecesTest, ColumnsMapLikeRows) {
  auto graph =
      ModelSketch()
          .Input("wide", 4, 9, 8)
          .Add(model::MakeConvolutionLayerDefault(
              "strided", EightBit(0.25, 0), EightBit(), model::NONE,
              model::SAME, 8, {3, 3, 1, 2}, "wide"))
          .Input("ten", 4, 10, 8)
          .Slice("slice", "ten", model::DIMENSION_MODE_X, 5, 4)
          .Input("six", 4, 6, 8)
          .Add(model::MakeZeroPaddingLayer(
              "pad", model::ZeroPaddingLayerParameters::X, 2, 2, "six"))
          .Input("column", 4, 1, 8)
          .Add(model::MakeBroadcastLayer("broadcast",
                                         {static_cast<model::DimensionKind>(3)},
                                         1, 4, 6, 8, "column"))
          .Build();
  const Span rows{0, 4};
  struct Case {
    std::string layer;
    Span out;
    Span in;
  };
  const std::vector<Case> cases = {
      {"strided", Rows(0, 4), Rows(0, 8)},
      {"strided", Rows(3, 4), Rows(5, 8)},
      {"slice", Rows(0, 3), Rows(5, 8)},
      {"pad", Rows(0, 3), Rows(0, 1)},
      {"pad", Rows(6, 9), Rows(4, 5)},
      {"broadcast", Rows(2, 4), Rows(0, 0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read(*graph, c.layer, Piece(rows, c.out)).x, c.in)
        << c.layer << " " << SpanToString(c.out);
  }
  const ShardPiece edge = Read(*graph, "strided", Piece(rows, Rows(3, 4)));
  EXPECT_EQ(edge.padding.x_before(), 0);
  EXPECT_EQ(edge.padding.x_after(), 1);

  ShardPiece widened = Piece(rows, Rows(2, 3));
  widened.padding.set_x_after(2);
  EXPECT_EQ(Read(*graph, "wide", widened).x, Rows(2, 5));

  // With x cutting an input row is read piece by piece.
  ChipConfig cutting = config_;
  cutting.mutable_interconnect()->set_mesh_enabled(true);
  const PieceGrid pieces =
      InputPieces(cutting, graph->LayerByName("wide"),
                  {{Piece(rows, Rows(0, 2)), Piece(rows, Rows(3, 8))}});
  ASSERT_EQ(pieces[0].size(), 2u);
  EXPECT_EQ(pieces[0][0].x, Rows(0, 2));
  EXPECT_EQ(pieces[0][1].x, Rows(3, 8));
}

TEST(ShardPlannerTest, ProducersComputeWhatTheirConsumersReadWithHalos) {
  const ChipConfig config = LoadChipConfig(kFirstGenerationChipKind);
  auto graph = ModelSketch()
                   .Input("in", 8, 4, 8)
                   .Convolution("first", "in", 8, 3)
                   .Convolution("second", "first", 8, 3)
                   .Build();
  const Layer* first = &graph->LayerByName("first");
  const Layer* second = &graph->LayerByName("second");
  const ShardPlanner planner({first, second}, &config);
  const absl::StatusOr<ShardPlan> plan = planner.PlanShards(2, 1);
  ASSERT_TRUE(plan.ok()) << plan.status();
  const auto& sink = plan->at(second);
  EXPECT_EQ(sink[0][0].outputs[0][0].y, Rows(0, 3));
  EXPECT_EQ(sink[1][0].outputs[0][0].y, Rows(4, 7));
  EXPECT_EQ(sink[0][0].inputs[0][0].y, Rows(0, 4));
  EXPECT_EQ(sink[1][0].inputs[0][0].y, Rows(3, 7));

  const auto& producer = plan->at(first);
  EXPECT_THAT(RowTexts(producer[0][0].outputs), ElementsAre("[0:4]"));
  EXPECT_THAT(RowTexts(producer[1][0].outputs), ElementsAre("[3:7]"));
  const ShardPiece& top = producer[0][0].inputs[0][0];
  const ShardPiece& bottom = producer[1][0].inputs[0][0];
  EXPECT_EQ(top.y, Rows(0, 5));
  EXPECT_EQ(top.padding.y_before(), 1);
  EXPECT_EQ(bottom.y, Rows(2, 7));
  EXPECT_EQ(bottom.padding.y_after(), 1);
}

TEST(ShardPlannerTest, MoreShardsThanRowsRefusesThePlan) {
  const ChipConfig config = LoadChipConfig(kFirstGenerationChipKind);
  auto graph = ModelSketch()
                   .Input("in", 3, 4, 8)
                   .Convolution("first", "in", 8, 3)
                   .Convolution("second", "first", 8)
                   .Build();
  const ShardPlanner planner(
      {&graph->LayerByName("first"), &graph->LayerByName("second")}, &config);
  const absl::StatusOr<ShardPlan> plan = planner.PlanShards(4, 1);
  EXPECT_EQ(plan.status(), ActivationsTooLarge());
  EXPECT_EQ(plan.status().message(), "Sharding failed: Activations too large");
  // A lone layer cannot give each of four shards a row either.
  const ShardPlanner lone({&graph->LayerByName("first")}, &config);
  EXPECT_EQ(lone.PlanShards(4, 1).status(), ActivationsTooLarge());
  EXPECT_TRUE(lone.PlanShards(3, 4).ok());
}

// A concatenation gives each input the even split of its own rows (x: its
// columns): a one-row input has none at the second of two row shards,
// though the join reads it there, so the plan is refused rather than cut.
TEST(ShardPlannerTest, AJoinOverNarrowerInputsThanItsShardsRefusesThePlan) {
  using Concatenation = model::ConcatenationLayerParameters;
  const ChipConfig config = LoadChipConfig(kFirstGenerationChipKind);
  struct Case {
    Concatenation::ConcatenationMode mode;
    int y;
    int x;
    int32_t y_shards;
    int32_t x_shards;
  };
  const std::vector<Case> cases = {
      {Concatenation::Y, 1, 8, 2, 1},
      {Concatenation::X, 8, 1, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    auto graph = ModelSketch()
                     .Input("in", c.y, c.x, 8)
                     .Convolution("p", "in", 8)
                     .Convolution("q", "in", 8)
                     .Concatenation("joined", c.mode, {"p", "q"})
                     .Build();
    const ShardPlanner planner(
        {&graph->LayerByName("p"), &graph->LayerByName("q"),
         &graph->LayerByName("joined")},
        &config);
    EXPECT_EQ(planner.PlanShards(c.y_shards, c.x_shards).status(),
              ActivationsTooLarge());
    // Along the other axis the inputs have what their shards need.
    EXPECT_TRUE(planner.PlanShards(c.x_shards, c.y_shards).ok());
  }
  // Columns that are all empty regularize to no grid at all, as rows do.
  EXPECT_THAT(RegularizePieceGrid({{Piece(Rows(0, 3), Span{0, 0})}}),
              IsEmpty());
  EXPECT_THAT(RegularizePieceGrid({{Piece(Span{0, 0}, Rows(0, 3))}}),
              IsEmpty());
}

// A strided consumer leaves rows and columns of its producer unread (row 3
// between the shards, row 7 at the end); a layer also read outside the group
// is reassembled whole, so its shards still cover every one of them. Inside
// the group only, they skip them.
TEST(ShardPlannerTest, LayersReadOutsideTheGroupAreShardedWhole) {
  const ChipConfig config = LoadChipConfig(kFirstGenerationChipKind);
  const auto covered = [](const ShardSpecGrid& shards, bool along_y) {
    std::vector<bool> rows(8, false);
    for (const std::vector<ShardSpec>& row : shards) {
      for (const ShardSpec& shard : row) {
        for (const std::vector<ShardPiece>& pieces : shard.outputs) {
          for (const ShardPiece& piece : pieces) {
            const Span& span = along_y ? piece.y : piece.x;
            for (int32_t i = span.start; i < span.end(); ++i) rows.at(i) = true;
          }
        }
      }
    }
    return rows;
  };
  for (const bool read_outside : {true, false}) {
    ModelSketch sketch;
    sketch.Input("in", 8, 8, 8)
        .Convolution("first", "in", 8)
        .Convolution("strided", "first", 8, 1, 2);
    if (read_outside) sketch.Convolution("outside", "first", 8);
    auto graph = sketch.Build();
    const Layer* first = &graph->LayerByName("first");
    const ShardPlanner planner({first, &graph->LayerByName("strided")},
                               &config);
    for (const bool along_y : {true, false}) {
      SCOPED_TRACE(absl::StrCat(read_outside ? "read outside, " : "inside, ",
                                along_y ? "rows" : "columns"));
      const absl::StatusOr<ShardPlan> plan =
          along_y ? planner.PlanShards(2, 1) : planner.PlanShards(1, 2);
      ASSERT_TRUE(plan.ok()) << plan.status();
      const std::vector<bool> rows = covered(plan->at(first), along_y);
      EXPECT_EQ(rows[3], read_outside);
      EXPECT_EQ(rows[7], read_outside);
      EXPECT_EQ(std::count(rows.begin(), rows.end(), true),
                read_outside ? 8 : 6);
    }
  }
}

// A layer is planned after every consumer it has in the group: in a diamond
// the shared producer comes last, though the sink reads it directly.
TEST(ShardPlannerTest, ProducersFollowAllTheirConsumers) {
  auto graph = ModelSketch()
                   .Input("in", 8, 4, 8)
                   .Convolution("a", "in", 8)
                   .Convolution("b", "a", 8)
                   .Vector("c", model::VectorLayerParameters::ADD, {"a", "b"})
                   .Build();
  const Layer* a = &graph->LayerByName("a");
  const Layer* b = &graph->LayerByName("b");
  const Layer* c = &graph->LayerByName("c");
  EXPECT_THAT(ConsumersFirstOrder({a, b, c}, {c}), ElementsAre(c, b, a));
}

TEST(ShardPlannerTest, BrokenGroupsAreFatal) {
  const ChipConfig config = LoadChipConfig(kFirstGenerationChipKind);
  auto graph = ModelSketch()
                   .Input("in", 8, 4, 8)
                   .Convolution("a", "in", 8)
                   .Convolution("b", "in", 8)
                   .Build();
  const Layer* a = &graph->LayerByName("a");
  EXPECT_EXIT(ShardPlanner({a}, nullptr), ExitedWithCode(1), "");
  // a and b share only an input outside the group.
  EXPECT_EXIT(ShardPlanner({a, &graph->LayerByName("b")}, &config),
              ExitedWithCode(1), "");
}

TEST(ShardActivationsTest, ConsumerPiecesWidenTheBestOverlappingRow) {
  auto graph = ModelSketch()
                   .Input("in", 8, 4, 8)
                   .Convolution("p", "in", 8)
                   .Convolution("a", "p", 8)
                   .Convolution("b", "p", 8)
                   .Build();
  const Layer* p = &graph->LayerByName("p");
  const Span x{0, 4};
  ShardPlan plan;
  plan[&graph->LayerByName("a")] = {
      {ShardSpec{{{Piece(Rows(0, 4), x)}, {Piece(Rows(3, 7), x)}}, {}}}};
  plan[&graph->LayerByName("b")] = {
      {ShardSpec{{{Piece(Rows(1, 5), x)}, {Piece(Rows(6, 7), x)}}, {}}}};
  absl::StatusOr<PieceGrid> grid = ShardActivations(plan, *p, 0, 0);
  ASSERT_TRUE(grid.ok());
  EXPECT_THAT(RowTexts(*grid), ElementsAre("[0:5]", "[3:7]"));

  // On a tie the earlier row grows.
  plan[&graph->LayerByName("b")] = {
      {ShardSpec{{{Piece(Rows(2, 5), x)}, {Piece(Rows(6, 7), x)}}, {}}}};
  grid = ShardActivations(plan, *p, 0, 0);
  ASSERT_TRUE(grid.ok());
  EXPECT_THAT(RowTexts(*grid), ElementsAre("[0:5]", "[3:7]"));
}

// An interleave of n inputs reads row (or column) i of an input as its own
// row n * i and on: the producer computes the rows from the first read row
// divided by n, rounded down, to the last divided by n, rounded up, within
// its own rows.
TEST(ShardActivationsTest,
     AnInterleavingConsumerGivesItsReadsDividedByItsInputs) {
  using Interleave = model::InterleaveLayerParameters;
  struct Case {
    Interleave::InterleaveMode mode;
    PieceGrid reads;
    std::vector<std::string> rows;
    std::vector<std::string> columns;
  };
  const Span all{0, 4};
  const std::vector<Case> cases = {
      {Interleave::Y,
       {{Piece(Rows(4, 6), all)}, {Piece(Rows(7, 9), all)}},
       {"[2:4]"},
       {"[0:3]"}},
      {Interleave::Y, {{Piece(Rows(12, 17), all)}}, {"[6:7]"}, {"[0:3]"}},
      {Interleave::X, {{Piece(Rows(0, 3), Rows(3, 7))}}, {"[0:3]"}, {"[1:3]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    auto graph =
        ModelSketch()
            .Input("in", 8, 4, 8)
            .Convolution("p", "in", 8)
            .Convolution("q", "in", 8)
            .Add(model::MakeInterleaveLayer("woven", c.mode, {"p", "q"}))
            .Build();
    ShardPlan plan;
    plan[&graph->LayerByName("woven")] = {{ShardSpec{c.reads, {}}}};
    absl::StatusOr<PieceGrid> grid =
        ShardActivations(plan, graph->LayerByName("p"), 0, 0);
    ASSERT_TRUE(grid.ok()) << grid.status();
    EXPECT_THAT(RowTexts(*grid), ElementsAreArray(c.rows));
    EXPECT_THAT(ColumnTexts(*grid), ElementsAreArray(c.columns));
  }
}

TEST(ShardActivationsTest, AConsumerReadingFewerRowsThanTheGridRefuses) {
  auto graph =
      ModelSketch()
          .Input("in", 8, 4, 8)
          .Convolution("p", "in", 8)
          .Convolution("q", "in", 8)
          .Concatenation("joined", model::ConcatenationLayerParameters::X,
                         {"p", "q"})
          .Convolution("b", "p", 8)
          .Build();
  const Span x{0, 4};
  ShardPlan plan;
  // The x concatenation gives p one piece per row it reads: two rows.
  plan[&graph->LayerByName("joined")] = {
      {ShardSpec{{{Piece(Rows(0, 3), x)}, {Piece(Rows(4, 7), x)}}, {}}}};
  plan[&graph->LayerByName("b")] = {{ShardSpec{{{Piece(Rows(0, 7), x)}}, {}}}};
  EXPECT_EQ(ShardActivations(plan, graph->LayerByName("p"), 0, 0).status(),
            ActivationsTooLarge());
}

}  // namespace
}  // namespace korvex::sharding
