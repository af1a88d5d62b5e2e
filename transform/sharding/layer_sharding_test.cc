// Layer sharding along y and x, and along z, on small models: the rebuilt
// graphs must build (every name unique and every input found) and keep the
// outputs that leave the group under their own names and shapes.

#include "transform/sharding/layer_sharding.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "config/chip_config_loader.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/build/layer_builder.h"
#include "model/build/per_channel_parameters.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/builders/tensor_type_builders.h"
#include "model/shapes/index_range.h"
#include "transform/sharding/shard_builders.h"
#include "transform/sharding/shard_construction.h"
#include "transform/sharding/z_sharding.h"
#include "transform/testing/model_sketch.h"
#include "transform/testing/test_graphs.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using ::korvex::testing::EightBit;
using ::korvex::testing::InputNames;
using ::korvex::testing::LayerNames;
using ::korvex::testing::LayerNamesOfKind;
using ::korvex::testing::ModelSketch;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::ExitedWithCode;
using ::testing::Not;

// Rows that the named layer writes, counted from its output region, so it works for pieces, slices
// and joins alike.
int64_t Height(const LayerGraph& graph, const std::string& name) {
  return model::RangeSize(graph.LayerByName(name).output_region().y);
}

// The sharding id of a piece name.
std::string IdOf(const std::string& piece) {
  // The marker "_shard_id" is 9 characters long, so the id is whatever follows it. The search runs
  // from the back, and the name has to hold the marker.
  return piece.substr(piece.rfind("_shard_id") + 9);
}

// Runs ShardLayer on groups given by layer name. gtest makes a new fixture for each test, so a
// test may change config_ before it calls Shard without touching the others.
class LayerShardingTest : public ::testing::Test {
 protected:
  // Reports a failed status and returns null instead of stopping, because an ASSERT cannot be used
  // in a function that returns a value; callers therefore assert on the pointer before they use
  // it. Only the y and x entries of the counts are read, so the two ones around them have no
  // effect.
  std::unique_ptr<LayerGraph> Shard(const LayerGraph& graph,
                                    const std::vector<std::string>& names,
                                    int32_t y, int32_t x) {
    absl::StatusOr<std::unique_ptr<LayerGraph>> result =
        ShardLayer(graph, Group(graph, names), {1, y, x, 1}, &config_);
    EXPECT_TRUE(result.ok()) << result.status();
    return result.ok() ? std::move(*result) : nullptr;
  }

  // The pointers refer to layers of `graph` itself, which has to outlive the group; ShardLayer
  // finds group members among the layers of that same graph.
  static std::vector<const Layer*> Group(
      const LayerGraph& graph, const std::vector<std::string>& names) {
    std::vector<const Layer*> group;
    for (const std::string& name : names) {
      group.push_back(&graph.LayerByName(name));
    }
    return group;
  }

  ChipConfig config_ = LoadChipConfig(kFirstGenerationChipKind);
};

// Follows the simplest complete split from input to reader: 8 rows in two shards of 4, the slices
// in front of the pieces, and the join behind them that takes over the name "conv".
TEST_F(LayerShardingTest, OneLayerInTwoRowsIsJoinedBackUnderItsName) {
  auto graph = ModelSketch()
                   .Input("in", 8, 6, 16)
                   .Convolution("conv", "in", 16, 3)
                   .Convolution("next", "conv", 16)
                   .Build();
  auto sharded = Shard(*graph, {"conv"}, 2, 1);
  ASSERT_NE(sharded, nullptr);
  const std::vector<std::string> pieces =
      LayerNamesOfKind(*sharded, k::kConvolution);
  // Two pieces of "conv" plus "next", which is outside the group and is copied as it was. The
  // pieces come first because the layers are rebuilt in graph order.
  ASSERT_EQ(pieces.size(), 3u);
  const std::string id = IdOf(pieces[0]);
  EXPECT_EQ(pieces[0], "conv_ry0_rx0_y0_x0_shard_id" + id);
  EXPECT_EQ(pieces[1], "conv_ry0_rx0_y1_x0_shard_id" + id);
  // Each piece reads its rows of the input, halo included, through a y then
  // an x slice.
  EXPECT_THAT(InputNames(*sharded, pieces[0]),
              ElementsAre("slice_in_ry0_rx0_y0_x0_for_conv"));
  // The x slice is there even though the single x shard reads the full width; the y slice does the
  // real cutting here.
  EXPECT_THAT(InputNames(*sharded, "slice_in_ry0_rx0_y0_x0_for_conv"),
              ElementsAre("slice_y_in_ry0_y0_x0_for_conv"));
  // The piece writes rows 0 to 3. Its 3-row window also reads one row below, so rows 0 to 4 are
  // sliced, while the row above row 0 does not exist and comes from padding.
  EXPECT_EQ(Height(*sharded, "slice_y_in_ry0_y0_x0_for_conv"), 5);
  EXPECT_EQ(Height(*sharded, pieces[0]), 4);
  // The first piece starts at the top edge of the input and so pads one row before it, in place of
  // a halo row it could read.
  EXPECT_EQ(sharded->LayerByName(pieces[0])
                .layer_proto()
                .convolution()
                .window()
                .custom_padding()
                .y_before(),
            1);

  const Layer& joined = sharded->LayerByName("conv");
  EXPECT_EQ(joined.kind(), k::kConcatenation);
  EXPECT_THAT(InputNames(*sharded, "conv"), ElementsAre(pieces[0], pieces[1]));
  EXPECT_EQ(Height(*sharded, "conv"), 8);
  // The reader is copied without a change, which works only because the join carries the old name.
  EXPECT_THAT(InputNames(*sharded, "next"), ElementsAre("conv"));
}

// With a 1 by 1 grid there is nothing to slice apart or to join, and the per-shard helpers return
// the one piece's name. The final join is still made, since the layer's name would otherwise be
// missing for readers outside the group.
TEST_F(LayerShardingTest, OneShardStillGetsAPieceAndASingleInputJoin) {
  auto graph =
      ModelSketch().Input("in", 4, 4, 8).Convolution("conv", "in", 8).Build();
  auto sharded = Shard(*graph, {"conv"}, 1, 1);
  ASSERT_NE(sharded, nullptr);
  const std::vector<std::string> inputs = InputNames(*sharded, "conv");
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_TRUE(absl::StartsWith(inputs[0], "conv_ry0_rx0_y0_x0_shard_id"));
  EXPECT_EQ(sharded->LayerByName("conv").kind(), k::kConcatenation);
}

// A model output ends in OUTPUT_SHARD layers in place of a join. The 3 by 2 grid has six shards
// but gives three of these layers, because the x shards of a row are joined before the row is
// written.
TEST_F(LayerShardingTest, AModelOutputIsWrittenByOneOutputShardPerRow) {
  auto graph =
      ModelSketch()
          .Input("in", 9, 4, 8)
          .Convolution("conv", "in", 8, 3)
          .Add(model::MakeOutputLayerFromExtents("out", 1, 9, 4, 8, "conv"))
          .Build();
  auto sharded = Shard(*graph, {"conv", "out"}, 3, 2);
  ASSERT_NE(sharded, nullptr);
  // No layer keeps the output's name; the shards refer to it through output_layer_name instead.
  EXPECT_THAT(LayerNames(*sharded), Not(Contains("out")));
  const std::vector<Layer*> shards = sharded->LayersOfType(k::kOutputShard);
  ASSERT_EQ(shards.size(), 3u);
  // First row the next output shard should write: 9 rows in three shards give 0, 3 and 6.
  int32_t row = 0;
  for (int j = 0; j < 3; ++j) {
    const model::OutputShardLayerParameters& p =
        shards[j]->layer_proto().output_shard();
    EXPECT_EQ(shards[j]->name(), absl::StrCat("out_y", j, "_shard"));
    EXPECT_EQ(p.output_layer_name(), "out");
    EXPECT_EQ(p.sharded_y_out_begin(), row);
    EXPECT_EQ(p.sharded_y_out_dim(), 3);
    EXPECT_EQ(p.y_out_dim(), 9);
    // The two x shards of the row are joined first.
    EXPECT_THAT(InputNames(*sharded, shards[j]->name()),
                ElementsAre(absl::StrCat("out_concat_y", j, "_shard")));
    row += 3;
  }
}

// Three shards of four rows (or columns): the first has two, as tall as
// twice the share, and its producer computes them as two pieces (a 1x1
// window reads no row twice, so they stay two); the output's single piece
// gathers both.
TEST_F(LayerShardingTest, AModelOutputGathersTheHalvesOfItsProducersShard) {
  for (const bool along_y : {true, false}) {
    SCOPED_TRACE(along_y);
    // The sharded direction has 4 rows or columns and the other has 3, so the uneven split falls
    // on the direction under test in both runs.
    const int32_t y = along_y ? 4 : 3;
    const int32_t x = along_y ? 3 : 4;
    auto graph =
        ModelSketch()
            .Input("in", y, x, 8)
            .Convolution("conv", "in", 8)
            .Add(model::MakeOutputLayerFromExtents("out", 1, y, x, 8, "conv"))
            .Build();
    auto sharded =
        Shard(*graph, {"conv", "out"}, along_y ? 3 : 1, along_y ? 1 : 3);
    ASSERT_NE(sharded, nullptr);
    const std::vector<std::string> pieces =
        LayerNamesOfKind(*sharded, k::kConvolution);
    // The first shard holds two pieces and the other two shards one each, 2 + 1 + 1 = 4. Pieces of
    // the first shard come first, so pieces[0] and pieces[1] are its two halves.
    ASSERT_EQ(pieces.size(), 4u);
    const std::string id = IdOf(pieces[0]);
    const std::string first = absl::StrCat("out_ry0_rx0_y0_x0_shard_id", id);
    const std::vector<std::string> read = InputNames(*sharded, first);
    // One input means that the halves were joined before the output piece reads them.
    ASSERT_EQ(read.size(), 1u);
    EXPECT_THAT(InputNames(*sharded, read[0]),
                ElementsAre(pieces[0], pieces[1]));
    EXPECT_EQ(sharded->LayerByName(read[0]).kind(), k::kConcatenation);
    const model::Region& region = sharded->LayerByName(first).output_region();
    // The piece spans both halves, one row or column from each.
    EXPECT_EQ(model::RangeSize(along_y ? region.y : region.x), 2);
    // Output shards are counted per y shard: three when the rows are cut, one when only the
    // columns are.
    EXPECT_EQ(sharded->LayersOfType(k::kOutputShard).size(), along_y ? 3u : 1u);
  }
}

// As above with a source slice before the convolution: each of the two
// pieces of the tall shard reads its own rows of the slice's input.
TEST_F(LayerShardingTest, SourceSlicePiecesReadTheirOwnRows) {
  auto graph =
      ModelSketch()
          .Input("in", 4, 3, 16)
          .Slice("s", "in", model::DIMENSION_MODE_Z, 8, 8)
          .Convolution("conv", "s", 8)
          .Add(model::MakeOutputLayerFromExtents("out", 1, 4, 3, 8, "conv"))
          .Build();
  auto sharded = Shard(*graph, {"s", "conv", "out"}, 3, 1);
  ASSERT_NE(sharded, nullptr);
  const std::vector<std::string> convs =
      LayerNamesOfKind(*sharded, k::kConvolution);
  // As in the test before, four rows in three shards give the first shard two pieces.
  ASSERT_EQ(convs.size(), 4u);
  const std::string id = IdOf(convs[0]);
  // First row of "in" that each of the two pieces reads. Equal values would mean that both halves
  // read the same row.
  std::vector<int32_t> starts;
  // Both pieces belong to shard y0 x0; only the row index after "_ry" tells them apart.
  for (int row = 0; row < 2; ++row) {
    const std::string piece =
        absl::StrCat("s_ry", row, "_rx0_y0_x0_shard_id", id);
    const model::SliceLayerParameters& s =
        sharded->LayerByName(piece).layer_proto().slice();
    EXPECT_EQ(s.mode(), model::DIMENSION_MODE_Z);
    // The channel cut does not move with the piece: it starts at channel 8 whichever rows are
    // read.
    EXPECT_EQ(s.in_start(), 8);
    // The piece reads its x slice of its y slice of "in".
    const std::vector<std::string> column = InputNames(*sharded, piece);
    ASSERT_EQ(column.size(), 1u);
    // Two steps back from the piece: its input is the x slice, and the input of that is the y
    // slice, whose start is the row wanted here.
    const std::vector<std::string> rows = InputNames(*sharded, column[0]);
    ASSERT_EQ(rows.size(), 1u);
    starts.push_back(
        sharded->LayerByName(rows[0]).layer_proto().slice().in_start());
    EXPECT_EQ(Height(*sharded, piece), 1);
  }
  EXPECT_THAT(starts, ElementsAre(0, 1));
}

// conv1's pieces carry the halo conv2 reads; the model output beside conv2
// keeps only the rows of its own piece.
TEST_F(LayerShardingTest, AModelOutputSlicesTheHaloOffItsProducersPieces) {
  auto graph =
      ModelSketch()
          .Input("in", 8, 4, 8)
          .Convolution("conv1", "in", 8)
          .Convolution("conv2", "conv1", 8, 3)
          .Add(model::MakeOutputLayerFromExtents("out", 1, 8, 4, 8, "conv1"))
          .Add(model::MakeOutputLayerFromExtents("out2", 1, 8, 4, 8, "conv2"))
          .Build();
  // All four layers are in the group, so the cut is made between pieces inside a shard and not by
  // the trimming in front of an outside join.
  auto sharded = Shard(*graph, {"conv1", "conv2", "out", "out2"}, 2, 1);
  ASSERT_NE(sharded, nullptr);
  const std::string id = IdOf(LayerNamesOfKind(*sharded, k::kConvolution)[0]);
  for (int shard = 0; shard < 2; ++shard) {
    SCOPED_TRACE(shard);
    const std::string piece =
        absl::StrCat("out_ry0_rx0_y", shard, "_x0_shard_id", id);
    // 8 rows in two shards, without the halo row that conv1's piece holds as a fifth.
    EXPECT_EQ(Height(*sharded, piece), 4);
    const std::vector<std::string> read = InputNames(*sharded, piece);
    ASSERT_EQ(read.size(), 1u);
    const Layer& cut = sharded->LayerByName(read[0]);
    ASSERT_EQ(cut.kind(), k::kSlice) << read[0];
    EXPECT_EQ(cut.layer_proto().slice().mode(), model::DIMENSION_MODE_Y);
    // conv1's second piece starts a row early, at conv2's halo.
    EXPECT_EQ(cut.layer_proto().slice().in_start(), shard);
    EXPECT_EQ(cut.layer_proto().slice().in_size(), 4);
  }
}

// Covers the trimming in ShardNames. conv1 is no sink but has a reader outside the group, which is
// the case where overlaps between shards are cut.
TEST_F(LayerShardingTest, OverlappingPiecesAreCutToExclusiveRowsBeforeJoining) {
  // conv1 feeds conv2 inside the group and "side" outside it, so its pieces
  // carry conv2's halo and must be trimmed before they are joined.
  auto graph = ModelSketch()
                   .Input("in", 8, 4, 8)
                   .Convolution("conv1", "in", 8, 3)
                   .Convolution("conv2", "conv1", 8, 3)
                   .Convolution("side", "conv1", 8)
                   .Build();
  auto sharded = Shard(*graph, {"conv1", "conv2"}, 2, 1);
  ASSERT_NE(sharded, nullptr);
  const std::vector<std::string> joined = InputNames(*sharded, "conv1");
  ASSERT_EQ(joined.size(), 2u);
  // Shard 0 computes rows [0:4] and keeps [0:2]; shard 1 keeps [3:7] whole.
  EXPECT_TRUE(absl::EndsWith(joined[0], "_slice_3_for_conv1")) << joined[0];
  EXPECT_EQ(Height(*sharded, joined[0]), 3);
  EXPECT_TRUE(absl::StrContains(joined[1], "_y1_x0_shard_id")) << joined[1];
  // The later shard wins the overlap: rows 3 and 4 are computed by both shards and taken from
  // shard 1. The join then has 3 + 5 = 8 rows.
  EXPECT_EQ(Height(*sharded, joined[1]), 5);
  EXPECT_EQ(Height(*sharded, "conv1"), 8);
  // conv2 is the end of the group and its pieces do not overlap, so they are joined as they are.
  EXPECT_EQ(Height(*sharded, "conv2"), 8);
}

// Covers the case where trimming leaves a shard with nothing. Both hulls are [0, 3), the second
// shard starts where the first one does, and the first keeps 0 rows; its name is dropped before
// the join.
TEST_F(LayerShardingTest, APieceTheNextOneCoversWholeIsLeftOutOfTheJoin) {
  // conv2's 7-row window over 3 rows makes each shard of conv1 carry all
  // three rows (and the second shard's rows cover the first's whole), so
  // nothing of the first is left to keep: it must not become an empty slice.
  for (const auto& [y, x] : {std::pair{2, 1}, std::pair{1, 2}}) {
    SCOPED_TRACE(absl::StrCat(y, " x ", x));
    auto graph = ModelSketch()
                     .Input("in", 3, 3, 8)
                     .Convolution("conv1", "in", 8)
                     .Convolution("conv2", "conv1", 8, 7)
                     .Convolution("side", "conv1", 8)
                     .Build();
    auto sharded = Shard(*graph, {"conv1", "conv2"}, y, x);
    ASSERT_NE(sharded, nullptr);
    // Three rows from one shard. Joining both would give 6, as each of them holds the full height.
    EXPECT_EQ(Height(*sharded, "conv1"), 3);
    EXPECT_EQ(model::RangeSize(sharded->LayerByName("conv1").output_region().x),
              3);
    EXPECT_EQ(Height(*sharded, "conv2"), 3);
  }
}

// Both operands of sum are "wide", so the step that collects wide's pieces for a shard is asked
// for the same tensor twice. Shard already checks that such a graph builds.
TEST_F(LayerShardingTest, AProducerReadTwiceIsAssembledOnce) {
  auto graph =
      ModelSketch()
          .Input("in", 8, 4, 8)
          .Convolution("conv", "in", 8, 3)
          .Convolution("wide", "conv", 8, 3)
          .Vector("sum", model::VectorLayerParameters::ADD, {"wide", "wide"})
          .Build();
  auto sharded = Shard(*graph, {"conv", "wide", "sum"}, 3, 1);
  ASSERT_NE(sharded, nullptr);
  // The three shards of sum together give the 8 rows once, with none repeated or lost.
  EXPECT_EQ(Height(*sharded, "sum"), 8);
}

// A reader that needs a cut of the same producer for both operands should get one slice and name
// it twice, rather than two slices with the same content.
TEST_F(LayerShardingTest, APieceReadingOneProducerTwiceReadsOneSlice) {
  // conv's pieces carry wide's halo, so each piece of sum cuts them; both of
  // its inputs are that one cut.
  auto graph =
      ModelSketch()
          .Input("in", 8, 4, 8)
          .Convolution("conv", "in", 8, 3)
          .Convolution("wide", "conv", 8, 3)
          .Vector("sum", model::VectorLayerParameters::ADD, {"conv", "conv"})
          .Build();
  auto sharded = Shard(*graph, {"conv", "wide", "sum"}, 2, 1);
  ASSERT_NE(sharded, nullptr);
  // Only the pieces are still vector layers at this point; "sum" itself has become the join. Each
  // piece writes 4 rows and cuts them from the 5 that conv's piece holds.
  for (const Layer* sum : sharded->LayersOfType(k::kVector)) {
    const std::vector<std::string> inputs = InputNames(*sharded, sum->name());
    ASSERT_EQ(inputs.size(), 2u);
    // The input list keeps both entries. Sharing the slice must not shorten it, or the addition
    // would lose an operand.
    EXPECT_EQ(inputs[0], inputs[1]) << sum->name();
  }
}

// A constant source is cut into its pieces' rows and columns of data.
TEST_F(LayerShardingTest, ConstantPiecesHoldTheirRowsAndColumnsOfData) {
  auto graph =
      ModelSketch()
          .Input("in", 4, 6, 8)
          .Add(model::MakeConstantLayerFromExtents("k", EightBit(), 4, 6, 8))
          .Vector("sum", model::VectorLayerParameters::ADD, {"in", "k"})
          .Build();
  // Numbers the values in storage order, so that the value at row y, column x and channel z is (y
  // * 6 + x) * 8 + z. The largest is 191, which fits in 8 bits, so a value tells exactly where it
  // came from.
  graph->store()->InsertArray(
      graph->LayerByName("k").parameter_key(),
      ::korvex::testing::CountingArray(0, {1, 4, 6, 8}));
  auto sharded = Shard(*graph, {"k", "sum"}, 2, 2);
  ASSERT_NE(sharded, nullptr);
  const std::vector<Layer*> pieces = sharded->LayersOfType(k::kConstant);
  ASSERT_EQ(pieces.size(), 4u);
  // The last piece: rows 2-3, columns 3-5.
  const Layer& last = *pieces[3];
  const model::ConstantLayerParameters& p = last.layer_proto().constant();
  EXPECT_EQ(p.y_dim(), 2);
  EXPECT_EQ(p.x_dim(), 3);
  EXPECT_EQ(p.z_dim(), 8);
  // The data is found through the piece's own key in the new graph's store.
  const TypedArray& data = *sharded->store()->FindArray(last.parameter_key());
  EXPECT_THAT(data.dims(), ElementsAre(1, 2, 3, 8));
  // The piece starts at row 2, column 3 of the whole, where the value is (2 * 6 + 3) * 8 = 120.
  EXPECT_EQ(data.GetBits(0), (2u * 6 + 3) * 8);
  // A row of the piece is 3 columns of 8 channels, so index 24 starts its second row. That is row
  // 3, column 3 of the whole, value 168. Copying 48 values in one run from the start would give
  // 144 here.
  EXPECT_EQ(data.GetBits(8 * 3), (3u * 6 + 3) * 8);
}

// A broadcast source reads its input's slices and writes one batch of its
// piece's rows and columns.
TEST_F(LayerShardingTest, SourceBroadcastPiecesWriteOneBatchOfTheirPiece) {
  auto graph =
      ModelSketch()
          .Input("row", 1, 6, 8)
          .Input("other", 4, 6, 8)
          .Add(model::MakeBroadcastLayerUnitBatch(
              "b", {model::DimensionKind(2)}, 4, 6, 8, "row"))
          .Vector("sum", model::VectorLayerParameters::ADD, {"b", "other"})
          .Build();
  // Only "b" and "sum" are split. "row" and "other" stay whole outside the group and are read
  // through slices.
  auto sharded = Shard(*graph, {"b", "sum"}, 2, 1);
  ASSERT_NE(sharded, nullptr);
  const std::vector<Layer*> pieces = sharded->LayersOfType(k::kBroadcast);
  ASSERT_EQ(pieces.size(), 2u);
  for (const Layer* piece : pieces) {
    const model::BroadcastLayerParameters& p = piece->layer_proto().broadcast();
    EXPECT_EQ(p.batch_out_dim(), 1);
    // Half of the 4 rows; the columns and channels below are not split and keep their full
    // extents.
    EXPECT_EQ(p.y_out_dim(), 2);
    EXPECT_EQ(p.x_out_dim(), 6);
    EXPECT_EQ(p.z_out_dim(), 8);
  }
  // Two pieces of two rows joined again.
  EXPECT_EQ(Height(*sharded, "sum"), 4);
}

// Inside the group a broadcast piece keeps its layer's batch.
TEST_F(LayerShardingTest, InteriorBroadcastPiecesKeepTheirBatch) {
  auto graph = ModelSketch()
                   .Input("in", 4, 6, 8)
                   .Convolution("c", "in", 8)
                   .Add(model::MakeBroadcastLayer("b", {model::kBroadcastBatch},
                                                  3, 4, 6, 8, "c"))
                   .Convolution("after", "b", 8)
                   .Build();
  auto sharded = Shard(*graph, {"c", "b"}, 2, 1);
  ASSERT_NE(sharded, nullptr);
  const std::vector<Layer*> pieces = sharded->LayersOfType(k::kBroadcast);
  ASSERT_EQ(pieces.size(), 2u);
  for (const Layer* piece : pieces) {
    const model::BroadcastLayerParameters& p = piece->layer_proto().broadcast();
    // The split runs over rows only, so each piece spreads to the full batch.
    EXPECT_EQ(p.batch_out_dim(), 3);
    EXPECT_EQ(p.y_out_dim(), 2);
  }
}

// Inside the group a y (x) join reads, for each piece, the rows (columns)
// of its inputs' pieces that fall in it, at the inputs' offsets.
TEST_F(LayerShardingTest, InteriorJoinPiecesReadTheInputsAtTheirOffsets) {
  using Concatenation = model::ConcatenationLayerParameters;
  for (const bool along_y : {true, false}) {
    SCOPED_TRACE(along_y);
    auto graph =
        ModelSketch()
            .Input("in", 4, 4, 8)
            .Convolution("p", "in", 8)
            .Convolution("q", "in", 8)
            .Concatenation("joined",
                           along_y ? Concatenation::Y : Concatenation::X,
                           {"p", "q"})
            .Convolution("after", "joined", 8)
            .Build();
    auto sharded =
        Shard(*graph, {"p", "q", "joined"}, along_y ? 2 : 1, along_y ? 1 : 2);
    ASSERT_NE(sharded, nullptr);
    const std::vector<std::string> joined = InputNames(*sharded, "joined");
    ASSERT_FALSE(joined.empty());
    // Pieces of one call share the id, so the one found on the first input piece also completes
    // the names of the join's pieces.
    const std::string id = IdOf(InputNames(*sharded, joined[0])[0]);
    for (int shard = 0; shard < 2; ++shard) {
      const std::string piece =
          absl::StrCat("joined_ry0_rx0_y", along_y ? shard : 0, "_x",
                       along_y ? 0 : shard, "_shard_id", id);
      // Each input is split evenly on its own: the first shard of the join
      // reads p's two shards, the second q's, two rows (columns) each.
      const std::string input = shard == 0 ? "p" : "q";
      EXPECT_THAT(
          InputNames(*sharded, piece),
          ElementsAre(absl::StrCat(input, "_ry0_rx0_y0_x0_shard_id", id),
                      absl::StrCat(input, "_ry0_rx0_y", along_y ? 1 : 0, "_x",
                                   along_y ? 0 : 1, "_shard_id", id)));
    }
  }
}

// p's pieces carry the columns of halo that wide reads; the y join cuts
// them off across, to the columns of its own piece.
TEST_F(LayerShardingTest, AJoinCutsItsInputsPiecesAcrossToItsOwnColumns) {
  using Concatenation = model::ConcatenationLayerParameters;
  auto graph = ModelSketch()
                   .Input("in", 4, 8, 8)
                   .Convolution("p", "in", 8)
                   .Convolution("q", "in", 8)
                   .Concatenation("joined", Concatenation::Y, {"p", "q"})
                   .Convolution("wide", "p", 8, 3)
                   .Convolution("after", "joined", 8)
                   .Convolution("beside", "wide", 8)
                   .Build();
  // Keeping "wide" in the group is what gives p's pieces their halo; q has no such reader.
  auto sharded = Shard(*graph, {"p", "q", "joined", "wide"}, 1, 2);
  ASSERT_NE(sharded, nullptr);
  const std::string id = IdOf(LayerNamesOfKind(*sharded, k::kConvolution)[0]);
  for (int shard = 0; shard < 2; ++shard) {
    SCOPED_TRACE(shard);
    const std::string piece =
        absl::StrCat("joined_ry0_rx0_y0_x", shard, "_shard_id", id);
    const std::vector<std::string> parts = InputNames(*sharded, piece);
    ASSERT_EQ(parts.size(), 2u);
    for (const std::string& part : parts) {
      // p's pieces hold 5 columns, 0 to 4 and 3 to 7, of which the join takes 0 to 3 and 4 to 7.
      // q's pieces have 4 columns from the start, so both parts end up equally wide.
      EXPECT_EQ(model::RangeSize(sharded->LayerByName(part).output_region().x),
                4)
          << part;
    }
    // 4 rows of p above 4 rows of q; with one y shard the piece has the full height.
    EXPECT_EQ(Height(*sharded, piece), 8);
  }
}

// Puts a refused call between two that build. The ids differ by one only if the refused call took
// none.
TEST_F(LayerShardingTest, EveryCallThatBuildsTakesTheNextId) {
  auto graph = ModelSketch()
                   .Input("in", 3, 4, 8)
                   .Convolution("first", "in", 8, 3)
                   .Convolution("second", "first", 8)
                   .Build();
  auto once = Shard(*graph, {"second"}, 1, 1);
  // A refused plan consumes no id.
  EXPECT_FALSE(ShardLayer(*graph, Group(*graph, {"first", "second"}),
                          {1, 4, 1, 1}, &config_)
                   .ok());
  auto twice = Shard(*graph, {"second"}, 1, 1);
  ASSERT_NE(once, nullptr);
  ASSERT_NE(twice, nullptr);
  const int first_id = std::stoi(IdOf(InputNames(*once, "second")[0]));
  const int second_id = std::stoi(IdOf(InputNames(*twice, "second")[0]));
  // The counter is shared by the whole process and other tests advance it too, so only the
  // difference between the ids can be checked, not their values.
  EXPECT_EQ(second_id, first_id + 1);
}

// Of the pieces of a y (or x) zero padding only the first keeps the padding
// before and only the last the padding after; a z padding keeps both in
// every piece.
TEST_F(LayerShardingTest, ZeroPaddingPiecesKeepOnlyTheirOwnEdges) {
  using Padding = model::ZeroPaddingLayerParameters;
  struct Case {
    Padding::PaddingDimension dimension;
    int32_t y_shards;
    int32_t x_shards;
    // The padding before and after, for each piece in shard order.
    std::vector<std::pair<uint32_t, uint32_t>> expected;
  };
  const Case cases[] = {
      {Padding::Y, 3, 1, {{1, 0}, {0, 0}, {0, 2}}},
      {Padding::X, 1, 3, {{1, 0}, {0, 0}, {0, 2}}},
      {Padding::Z, 3, 1, {{1, 2}, {1, 2}, {1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dimension);
    auto graph =
        ModelSketch()
            .Input("in", 9, 9, 8)
            .Convolution("conv", "in", 8)
            .Add(model::MakeZeroPaddingLayer("zp", c.dimension, 1, 2, "conv"))
            .Convolution("after", "zp", 8)
            .Build();
    // conv is in the group as well, so the padding's pieces read other pieces and not slices of a
    // whole tensor.
    auto sharded = Shard(*graph, {"conv", "zp"}, c.y_shards, c.x_shards);
    ASSERT_NE(sharded, nullptr);
    const std::vector<Layer*> pieces = sharded->LayersOfType(k::kZeroPadding);
    ASSERT_EQ(pieces.size(), c.expected.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
      const Padding& p = pieces[i]->layer_proto().zero_padding();
      EXPECT_EQ(p.padding_dimension(), c.dimension);
      EXPECT_EQ(p.pre_padding(), c.expected[i].first) << i;
      EXPECT_EQ(p.post_padding(), c.expected[i].second) << i;
    }
  }
}

// Without the mesh an input is read in whole rows and cut into columns; with
// it each piece reads its own columns.
TEST_F(LayerShardingTest, InputShardsReadWholeRowsUnlessTheMeshCutsColumns) {
  for (const bool mesh : {false, true}) {
    SCOPED_TRACE(mesh);
    // Changes the fixture's config before Shard passes it on.
    config_.mutable_interconnect()->set_mesh_enabled(mesh);
    auto graph = ModelSketch()
                     .Input("in", 4, 8, 8)
                     .Convolution("conv", "in", 8)
                     .Convolution("after", "conv", 8)
                     .Build();
    auto sharded = Shard(*graph, {"in", "conv"}, 1, 2);
    ASSERT_NE(sharded, nullptr);
    const std::vector<Layer*> shards = sharded->LayersOfType(k::kInputShard);
    ASSERT_EQ(shards.size(), 2u);
    for (const Layer* shard : shards) {
      const model::InputShardLayerParameters& p =
          shard->layer_proto().input_shard();
      EXPECT_EQ(p.input_layer_name(), "in");
      // The full width of 8 without the mesh, half of it with the mesh.
      EXPECT_EQ(p.sharded_x_in_dim(), mesh ? 4 : 8) << shard->name();
    }
    // With whole rows even the second shard starts reading at column 0, and the step to column 4
    // is left to its slice.
    EXPECT_EQ(shards[1]->layer_proto().input_shard().sharded_x_in_begin(),
              mesh ? 4 : 0);
    const std::vector<Layer*> slices = sharded->LayersOfType(k::kSlice);
    // An input shard that already holds exactly its columns needs no slice at all.
    ASSERT_EQ(slices.size(), mesh ? 0u : 2u);
    // Without the mesh each piece cuts its own columns out of its row.
    for (size_t i = 0; i < slices.size(); ++i) {
      const model::SliceLayerParameters& s = slices[i]->layer_proto().slice();
      EXPECT_EQ(s.mode(), model::DIMENSION_MODE_X);
      // Slices follow the x shards: columns 0 to 3, then 4 to 7.
      EXPECT_EQ(s.in_start(), 4 * static_cast<int32_t>(i));
      EXPECT_EQ(s.in_size(), 4);
    }
  }
}

TEST_F(LayerShardingTest,
       InterleavePiecesSliceTheirRowsFromTheInterleavedInputs) {
  // The same y interleave read from outside the group and from inside it.
  const auto y_mode = model::InterleaveLayerParameters::Y;
  for (bool interior : {false, true}) {
    // The two runs take different paths: read from outside, the layer goes through
    // ShardInterleave; read from convolutions in the group, it goes through the interior builder.
    // Names and extents must come out the same.
    SCOPED_TRACE(interior);
    ModelSketch sketch;
    sketch.Input("a", 4, 4, 8).Input("b", 4, 4, 8);
    std::vector<std::string> group = {"mix"};
    std::vector<std::string> sources = {"a", "b"};
    if (interior) {
      sketch.Convolution("ca", "a", 8).Convolution("cb", "b", 8);
      sources = {"ca", "cb"};
      // The convolutions join the group, so that "mix" no longer reads a tensor from outside it.
      group = {"ca", "cb", "mix"};
    }
    auto graph = sketch.Add(model::MakeInterleaveLayer("mix", y_mode, sources))
                     .Convolution("after", "mix", 8)
                     .Build();
    auto sharded = Shard(*graph, group, 2, 1);
    ASSERT_NE(sharded, nullptr);
    const std::vector<std::string> joined = InputNames(*sharded, "mix");
    ASSERT_EQ(joined.size(), 2u);
    const std::string id = IdOf(joined[0]);
    std::vector<std::string> pieces;
    for (int row = 0; row < 2; ++row) {
      const std::string piece =
          absl::StrCat("mix_ry0_rx0_y", row, "_x0_shard_id", id);
      pieces.push_back(piece);
      // Each row interleaves the two inputs' rows, then keeps its own.
      const std::string full = piece + "_interleave";
      EXPECT_EQ(sharded->LayerByName(full).kind(), k::kInterleave);
      EXPECT_EQ(InputNames(*sharded, full).size(), 2u);
      const model::LayerProto& slice =
          sharded->LayerByName(piece).layer_proto();
      EXPECT_THAT(InputNames(*sharded, piece), ElementsAre(full));
      // Shard 1 writes rows 4 to 7, which come from rows 2 and 3 of both inputs. Their interleave
      // starts at output row 2 * 2 = 4, so nothing has to be cut off in front, and the same holds
      // for shard 0.
      EXPECT_EQ(slice.slice().in_start(), 0);
      EXPECT_EQ(slice.slice().in_size(), 4);
    }
    // The join reads the slices in row order and not the interleaves behind them.
    EXPECT_THAT(joined, ElementsAreArray(pieces));
    EXPECT_EQ(Height(*sharded, "mix"), 8);
  }
}

// Spans are given as start and size. The helpers return the name to read from then on, which is
// the input's own when there is nothing to do.
TEST(ShardConstructionTest, SlicesAndJoinsAreMadeOnlyWhenNeeded) {
  auto graph = ModelSketch().Input("in", 8, 4, 8).Build();
  LayerBuilder builder(graph.get(), "m");
  builder.AddAllLayers();
  sharding::ShardPlan plan;
  // These two helpers need only the builder here, so an empty plan is enough.
  sharding::ShardingContext context{0, &plan, &builder};
  EXPECT_EQ(sharding::SliceIfNeeded(context, "in", "t", sharding::kModeY,
                                    {0, 8}, {0, 8}),
            "in");
  // The input holds rows 2 to 7 and rows 5 to 7 are wanted. The slice counts from the first row
  // held, so it starts at 5 - 2 = 3.
  EXPECT_EQ(sharding::SliceIfNeeded(context, "in", "t", sharding::kModeY,
                                    {2, 6}, {5, 3}),
            "in_slice_3_for_t");
  EXPECT_EQ(builder.FindAddedLayer("in_slice_3_for_t")->slice().in_start(), 3);
  // A join of one input is left out, and its name "joined" is not used.
  EXPECT_EQ(
      sharding::ConcatIfNeeded(context, "joined", sharding::kModeX, {"in"}),
      "in");
  // A wanted span that starts before, or ends after, what the input holds.
  EXPECT_EXIT(sharding::SliceIfNeeded(context, "in", "u", sharding::kModeY,
                                      {2, 6}, {1, 3}),
              ExitedWithCode(1), "");
  // Rows 5 to 8 are wanted, but the input ends at row 7.
  EXPECT_EXIT(sharding::SliceIfNeeded(context, "in", "v", sharding::kModeY,
                                      {2, 6}, {5, 4}),
              ExitedWithCode(1), "");
}

// The covering pieces start at the last piece that holds the wanted start.
TEST(ShardConstructionTest, CoveringPiecesStartAtTheLastThatHoldsTheStart) {
  // As rows: 0 to 5, 4 to 9 and 8 to 11.
  const std::vector<sharding::Span> pieces = {{0, 6}, {4, 6}, {8, 4}};
  const auto span_of = [&](int32_t i) { return pieces[i]; };
  const auto cover = [&](sharding::Span want) {
    return sharding::FindCoveringPieces(want, span_of, 3);
  };
  // Row 5 is in pieces 0 and 1, and the later one is taken. It reaches row 9, which also covers
  // the wanted end at row 8, so the range stops before piece 2.
  EXPECT_EQ(cover({5, 4}), std::make_pair(1, 2));
  // Rows 5 to 10 go one past piece 1, so piece 2 is added.
  EXPECT_EQ(cover({5, 6}), std::make_pair(1, 3));
  EXPECT_EQ(cover({0, 12}), std::make_pair(0, 3));
  // The pieces end at row 11; a wanted row 12 has no piece and ends the process.
  EXPECT_EXIT(cover({0, 13}), ExitedWithCode(1), "");
}

// A slice whose name another layer already has is added under a new one;
// the pieces read it under that name, not an older layer of the first.
TEST(ShardConstructionTest, PiecesReadTheirInputSlicesUnderTheAddedNames) {
  auto graph =
      ModelSketch().Input("in", 8, 4, 8).Convolution("c", "in", 8).Build();
  LayerBuilder builder(graph.get(), "m");
  builder.AddAllLayers();
  // Occupies the name that the slice for c's first piece would get, with a different cut, so that
  // reading the wrong layer shows up in the start and size below.
  builder.AddNewLayer(model::MakeSliceLayer(
      "slice_in_ry0_rx0_y0_x0_for_c", model::DIMENSION_MODE_Z, 0, 4, "in"));
  sharding::ShardPlan plan;
  sharding::ShardingContext context{0, &plan, &builder};
  sharding::PieceGrid grid(1, std::vector<sharding::ShardPiece>(1));
  // The piece wants all 8 rows but only columns 1 and 2, so its x slice has to start at 1 with
  // size 2.
  grid[0][0].y = {0, 8};
  grid[0][0].x = {1, 2};
  sharding::LayerSet handled;
  // No input counts as handled, so "in" is treated as an unsharded tensor and is sliced.
  const Layer& c = graph->LayerByName("c");
  const sharding::SlicedInputs sliced =
      sharding::SliceUnshardedInputs(context, c, handled, 0, 0, grid);
  // The name comes from what SliceUnshardedInputs returned and is not put together again from the
  // indices, which would give the occupied name.
  const std::string piece = sharding::InputPieceName(
      context, graph->LayerByName("in"), {}, sliced, 0, 0, 0, 0);
  EXPECT_NE(piece, "slice_in_ry0_rx0_y0_x0_for_c");
  const model::LayerProto* added = builder.FindAddedLayer(piece);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->slice().in_start(), 1);
  EXPECT_EQ(added->slice().in_size(), 2);
}

// The slices a joining piece reads: (start, size) of each input slice, in
// the order the piece reads them.
std::vector<std::pair<int32_t, int32_t>> SlicesRead(LayerBuilder& builder,
                                                    const std::string& piece) {
  std::vector<std::pair<int32_t, int32_t>> slices;
  const model::LayerProto* joined = builder.FindAddedLayer(piece);
  if (joined == nullptr) return slices;
  for (const std::string& input : joined->input_layers()) {
    const model::LayerProto* slice = builder.FindAddedLayer(input);
    if (slice == nullptr || !slice->has_slice()) {
      slices.push_back({-1, -1});
      continue;
    }
    slices.push_back({slice->slice().in_start(), slice->slice().in_size()});
  }
  return slices;
}

sharding::ShardPiece PieceAt(sharding::Span y, sharding::Span x) {
  sharding::ShardPiece piece;
  piece.y = y;
  piece.x = x;
  return piece;
}

// A joining piece cuts from each input what it covers of the piece, in the
// input's own coordinates: a sharded input from the piece it computes.
TEST(ShardConstructionTest, JoinPiecesSliceWhatEachInputCovers) {
  using Concat = model::ConcatenationLayerParameters;
  using ::testing::Pair;
  {
    // Columns [2, 7) across inputs of widths 4 and 6.
    auto graph = ModelSketch()
                     .Input("a", 8, 4, 8)
                     .Input("b", 8, 6, 8)
                     .Concatenation("join", Concat::X, {"a", "b"})
                     .Build();
    LayerBuilder builder(graph.get(), "m");
    builder.AddAllLayers();
    sharding::ShardPlan plan;
    const Layer& join = graph->LayerByName("join");
    const sharding::PieceGrid piece = {{PieceAt({0, 8}, {2, 5})}};
    // A grid of one shard with one piece; the same spans serve for both parts of the spec.
    plan[&join] = {{sharding::ShardSpec{piece, piece}}};
    sharding::ShardingContext context{0, &plan, &builder};
    sharding::ShardConcatenation(context, join, {}, 0, 0);
    // Columns 2 to 6 of the join. Input "a" fills columns 0 to 3 and gives its columns 2 and 3.
    // Input "b" begins at column 4 and gives its columns 0 to 2. Together that is 2 + 3 = 5
    // columns.
    EXPECT_THAT(SlicesRead(builder,
                           sharding::ShardPieceName(context, join, 0, 0, 0, 0)),
                ElementsAre(Pair(2, 2), Pair(0, 3)));
  }
  {
    // Rows [3, 5) of a sharded input computing rows [2, 6), beside an
    // unsharded one.
    auto graph = ModelSketch()
                     .Input("a", 8, 4, 8)
                     .Input("b", 8, 4, 8)
                     .Concatenation("join", Concat::Z, {"a", "b"})
                     .Build();
    LayerBuilder builder(graph.get(), "m");
    builder.AddAllLayers();
    sharding::ShardPlan plan;
    const Layer& a = graph->LayerByName("a");
    const Layer& join = graph->LayerByName("join");
    const sharding::PieceGrid computed = {{PieceAt({2, 4}, {0, 4})}};
    const sharding::PieceGrid read = {{PieceAt({3, 2}, {0, 4})}};
    // "a" gets a plan entry because the join has to know which rows its piece computes; "b" has
    // none and is read whole.
    plan[&a] = {{sharding::ShardSpec{computed, computed}}};
    plan[&join] = {{sharding::ShardSpec{read, read}}};
    sharding::ShardingContext context{0, &plan, &builder};
    sharding::ShardConcatenation(context, join, {&a}, 0, 0);
    // The same rows 3 and 4 give two different starts: 3 - 2 = 1 in the piece of "a", which begins
    // at row 2, and 3 in "b", which begins at row 0.
    EXPECT_THAT(SlicesRead(builder,
                           sharding::ShardPieceName(context, join, 0, 0, 0, 0)),
                ElementsAre(Pair(1, 2), Pair(3, 2)));
  }
  {
    // A y interleave of 2 inputs that writes rows [5, 12) reads input rows
    // [2, 6) and cuts its rows from the 1st on.
    auto graph =
        ModelSketch()
            .Input("p", 8, 4, 8)
            .Input("q", 8, 4, 8)
            .Add(model::MakeInterleaveLayer(
                "woven", model::InterleaveLayerParameters::Y, {"p", "q"}))
            .Build();
    LayerBuilder builder(graph.get(), "m");
    builder.AddAllLayers();
    sharding::ShardPlan plan;
    const Layer& woven = graph->LayerByName("woven");
    const sharding::PieceGrid piece = {{PieceAt({5, 7}, {0, 4})}};
    plan[&woven] = {{sharding::ShardSpec{piece, piece}}};
    sharding::ShardingContext context{0, &plan, &builder};
    sharding::ShardInterleave(context, woven, {}, 0, 0);
    const model::LayerProto* cut = builder.FindAddedLayer(
        sharding::ShardPieceName(context, woven, 0, 0, 0, 0));
    ASSERT_NE(cut, nullptr);
    // Output row 5 comes from input row 5 / 2 = 2 and output row 11 from input row 5, so 4 rows of
    // each input are read. Interleaved they are output rows 4 to 11, and the piece starts at 5 - 4
    // = 1.
    EXPECT_EQ(cut->slice().in_start(), 1);
    EXPECT_EQ(cut->slice().in_size(), 7);
  }
}

// Covers ZShardLayers, which cuts layers by channel. The lists in its models are numbered by
// channel, so the first entry of a shard's list tells which channel it was cut from.
class ZShardingTest : public ::testing::Test {
 protected:
  // A depthwise convolution of 160 channels with one quantization entry,
  // one weight row and one value per channel, all numbered by channel.
  std::unique_ptr<LayerGraph> DepthwiseModel(bool per_channel) {
    std::vector<double> scales;
    std::vector<int64_t> zero_points;
    // per_channel changes only the number of quantization entries; the weights and the value list
    // have 160 entries either way.
    for (int i = 0; i < (per_channel ? 160 : 1); ++i) {
      scales.push_back(0.01 * (i + 1));
      zero_points.push_back(0);
    }
    model::LayerProto depthwise = model::MakeDepthwiseConvolutionLayerDefault(
        "dw",
        model::MakeTensorTypeFromScales(model::UFIXED_INT8, scales, zero_points,
                                        256),
        EightBit(), model::NONE, model::SAME, {3, 3, 1, 1}, 1, "in");
    auto graph = ModelSketch()
                     .Input("in", 4, 4, 160)
                     .Add(depthwise)
                     .Rescaling("scale", "dw", ChannelScales())
                     .Convolution("after", "scale", 8)
                     .Build();
    const Layer& dw = graph->LayerByName("dw");
    TypedArray weights(0, {160, 3, 3, 1});
    std::vector<int32_t> values;
    for (int i = 0; i < 160; ++i) {
      // A channel has 3 * 3 * 1 = 9 weights, and all of them hold the channel's number. With 160
      // channels the remainder never changes that number.
      for (int p = 0; p < 9; ++p) weights.SetBits(i * 9 + p, i % 256);
      values.push_back(i);
    }
    graph->store()->InsertArray(dw.parameter_key(), weights);
    graph->store()->InsertValueList(dw.int_values_key(), values);
    return graph;
  }

  // Channel i has the scale 1 + i, so channel 128 has 129.
  static std::vector<float> ChannelScales() {
    std::vector<float> scales;
    for (int i = 0; i < 160; ++i) scales.push_back(1.0f + i);
    return scales;
  }

  // `sizes` holds the number of channels of each shard and has to add up to the layers' channels.
  // As in the other fixture, a failure is reported and gives null.
  std::unique_ptr<LayerGraph> Split(const LayerGraph& graph,
                                    const std::vector<std::string>& names,
                                    const std::vector<int32_t>& sizes) {
    std::vector<const Layer*> group;
    for (const std::string& name : names) {
      group.push_back(&graph.LayerByName(name));
    }
    absl::StatusOr<std::unique_ptr<LayerGraph>> result =
        ZShardLayers(graph, group, sizes);
    EXPECT_TRUE(result.ok()) << result.status();
    return result.ok() ? std::move(*result) : nullptr;
  }
};

// Looks at the last shard, which starts at channel 64 + 64 = 128 and has 32 channels. Its start
// and size differ, and a list that was left whole or cut from its beginning would show a wrong
// first entry.
TEST_F(ZShardingTest, ShardsTakeTheirChannelsOfEveryPerChannelList) {
  auto graph = DepthwiseModel(/*per_channel=*/true);
  auto sharded = Split(*graph, {"dw", "scale"}, {64, 64, 32});
  ASSERT_NE(sharded, nullptr);
  const std::vector<std::string> joined = InputNames(*sharded, "scale");
  ASSERT_EQ(joined.size(), 3u);
  // Names from a z split end in "_id_" and the id, so the text after those 4 characters is what
  // the other expected names need.
  const std::string id = joined[0].substr(joined[0].rfind("_id_") + 4);
  EXPECT_THAT(joined,
              ElementsAre("scale_shard_z0_id_" + id, "scale_shard_z1_id_" + id,
                          "scale_shard_z2_id_" + id));
  EXPECT_EQ(sharded->LayerByName("scale").layer_proto().concatenation().mode(),
            model::ConcatenationLayerParameters::Z);
  // Shards are chained by number: the third shard of "dw" reads the third slice of the input.
  EXPECT_THAT(InputNames(*sharded, "dw_shard_z2_id_" + id),
              ElementsAre("in_shard_z2_id_" + id));
  EXPECT_EQ(sharded->LayerByName("in_shard_z2_id_" + id)
                .layer_proto()
                .slice()
                .in_start(),
            128);

  const Layer& last = sharded->LayerByName("dw_shard_z2_id_" + id);
  const auto& quantization = last.layer_proto().parameter_type().quantization();
  ASSERT_EQ(quantization.size(), 32);
  // Entry 128 of the list, which was filled with 0.01 * (128 + 1).
  EXPECT_FLOAT_EQ(quantization[0].scale(), 0.01f * 129);
  EXPECT_EQ(LayerParameterArray(last).dims()[0], 32);
  EXPECT_EQ(LayerParameterArray(last).GetBits(0), 128u);
  EXPECT_EQ(LayerInt32Values(last).front(), 128);
  EXPECT_EQ(LayerInt32Values(last).size(), 32u);

  // The rescaling's scales follow its channels too.
  const auto& scales = sharded->LayerByName("scale_shard_z2_id_" + id)
                           .layer_proto()
                           .rescaling()
                           .output_activation_per_z_out_scales();
  ASSERT_EQ(scales.size(), 32);
  EXPECT_FLOAT_EQ(scales[0], 129.0f);
}

// A list with one entry applies to all channels and must not be cut like a per-channel list, or
// the second shard would look for an entry 64 that does not exist.
TEST_F(ZShardingTest, OneEntryListsStayWholeAndOutsideReadersKeepTheName) {
  auto graph = ModelSketch()
                   .Input("in", 4, 4, 96)
                   .Rescaling("scale", "in", {0.5f})
                   .Rescaling("inner", "scale")
                   .Convolution("outer", "scale", 8)
                   .Build();
  // "scale" has one reader in the group and one outside, so both its shards and its join have to
  // be in the result.
  auto sharded = Split(*graph, {"scale", "inner"}, {64, 32});
  ASSERT_NE(sharded, nullptr);
  // Read inside and outside: shards for the inside, a join for the outside.
  EXPECT_EQ(sharded->LayerByName("scale").kind(), k::kConcatenation);
  EXPECT_THAT(InputNames(*sharded, "outer"), ElementsAre("scale"));
  const std::vector<std::string> inner = InputNames(*sharded, "inner");
  ASSERT_EQ(inner.size(), 2u);
  const std::vector<std::string> shard_input = InputNames(*sharded, inner[1]);
  // The inner shard reads the matching shard of "scale" and not the join followed by a slice.
  EXPECT_TRUE(absl::StartsWith(shard_input[0], "scale_shard_z1_id_"));
  const auto& scales = sharded->LayerByName(shard_input[0])
                           .layer_proto()
                           .rescaling()
                           .output_activation_per_z_out_scales();
  EXPECT_THAT(scales, ElementsAre(0.5f));
}

// The sizes in the first two refusals do add up to the layer's channels, so it is the layer that
// is refused there and not the sizes.
TEST_F(ZShardingTest, RefusesOtherKindsAndSizesThatDoNotAddUp) {
  auto graph = DepthwiseModel(/*per_channel=*/false);
  const std::vector<const Layer*> convolution = {&graph->LayerByName("after")};
  EXPECT_EQ(ZShardLayers(*graph, convolution, {4, 4}).status().message(),
            "Trying to shard in z dimensions with layers that are not z "
            "shardable");
  const std::vector<const Layer*> dw = {&graph->LayerByName("dw")};
  // With a multiplier of 2, 8 input channels become 16, so a range of output channels is no longer
  // the same range of input channels. A depthwise layer like this is refused, while "dw" with a
  // multiplier of 1 is accepted.
  auto doubled = ModelSketch()
                     .Input("in", 4, 4, 8)
                     .Add(model::MakeDepthwiseConvolutionLayerDefault(
                         "dw2", EightBit(), EightBit(), model::NONE,
                         model::SAME, {3, 3, 1, 1}, 2, "in"))
                     .Build();
  EXPECT_EQ(ZShardLayers(*doubled, {&doubled->LayerByName("dw2")}, {8, 8})
                .status()
                .message(),
            "Trying to shard in z dimensions with layers that are not z "
            "shardable");
  // 64 + 64 + 22 = 150, but the layer has 160 channels.
  EXPECT_EQ(ZShardLayers(*graph, dw, {64, 64, 22}).status().message(),
            "Trying to shard in z dimensions, but supplied z_split_dimensions "
            "does not match with original dimensions");
}

// Only "product" is named in the group, yet the broadcast it reads is split with it.
TEST_F(ZShardingTest, BroadcastsTheGroupReadsShardWithIt) {
  // A pixel broadcast over the image that only the sharded product reads:
  // each shard broadcasts its channels of the pixel, since a broadcast's
  // code feeds only vector layers, never a slice.
  auto graph = ModelSketch()
                   .Input("in", 4, 4, 96)
                   .Input("pixel", 1, 1, 96)
                   .Add(model::MakeBroadcastLayerUnitBatch(
                       "spread", {model::kBroadcastY, model::kBroadcastX}, 4, 4,
                       96, "pixel"))
                   .Vector("product", model::VectorLayerParameters::MULTIPLY,
                           {"in", "spread"})
                   .Build();
  auto sharded = Split(*graph, {"product"}, {64, 32});
  ASSERT_NE(sharded, nullptr);
  // The whole broadcast has no reader left and is not kept beside its shards.
  EXPECT_THAT(LayerNamesOfKind(*sharded, k::kBroadcast),
              Not(Contains("spread")));
  const std::vector<std::string> joined = InputNames(*sharded, "product");
  ASSERT_EQ(joined.size(), 2u);
  const std::string id = joined[0].substr(joined[0].rfind("_id_") + 4);
  const std::vector<std::string> operands = InputNames(*sharded, joined[1]);
  ASSERT_EQ(operands.size(), 2u);
  const Layer& spread = sharded->LayerByName(operands[1]);
  EXPECT_EQ(spread.kind(), k::kBroadcast);
  // The second shard has 32 of the 96 channels, while the width stays at 4: a z split leaves rows
  // and columns alone.
  EXPECT_EQ(model::RangeSize(spread.output_region().z), 32);
  EXPECT_EQ(model::RangeSize(spread.output_region().x), 4);
  EXPECT_THAT(InputNames(*sharded, operands[1]),
              ElementsAre("pixel_shard_z1_id_" + id));
  // The cut has moved in front of the broadcast: the one-pixel input is sliced from channel 64,
  // where the first shard ends.
  EXPECT_EQ(sharded->LayerByName("pixel_shard_z1_id_" + id)
                .layer_proto()
                .slice()
                .in_start(),
            64);
}

// The two calls get the same graph, layer and sizes, so the id is all that can make the names of
// the pieces differ.
TEST_F(ZShardingTest, TwoCallsUseDifferentIds) {
  auto graph = DepthwiseModel(/*per_channel=*/false);
  auto a = Split(*graph, {"scale"}, {80, 80});
  auto b = Split(*graph, {"scale"}, {80, 80});
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(InputNames(*a, "scale"), InputNames(*b, "scale"));
}

// Lists of 0 and 1 values have no entry per channel to hand out, so both shards must end up with
// the list unchanged.
TEST_F(ZShardingTest, ADepthwiseListOfFewerThanTwoValuesStaysWhole) {
  // No bias, and one bias for every channel.
  for (const std::vector<int32_t>& values :
       {std::vector<int32_t>{}, std::vector<int32_t>{7}}) {
    auto graph = DepthwiseModel(/*per_channel=*/false);
    // Takes the place of the 160 values that DepthwiseModel stored under this key.
    graph->store()->InsertValueList(graph->LayerByName("dw").int_values_key(),
                                    values);
    auto sharded = Split(*graph, {"dw"}, {64, 96});
    ASSERT_NE(sharded, nullptr);
    const std::vector<std::string> joined = InputNames(*sharded, "dw");
    ASSERT_EQ(joined.size(), 2u);
    for (const std::string& shard : joined) {
      // The shards have 64 and 96 channels, but the list does not depend on their size.
      EXPECT_EQ(LayerInt32Values(sharded->LayerByName(shard)), values);
    }
  }
}

}  // namespace
}  // namespace korvex
