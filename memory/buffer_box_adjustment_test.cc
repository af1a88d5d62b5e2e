#include "memory/buffer_box_adjustment.h"

#include "gtest/gtest.h"
#include "memory/planner_support.h"
#include "model/testing/model_maker.h"

namespace korvex {
namespace {

using model::Interval;
using model::TensorBox;

TensorBox Y(Interval y) {
  TensorBox box = ZeroBox();
  box.y = y;
  return box;
}

TensorBox X(Interval x) {
  TensorBox box = ZeroBox();
  box.x = x;
  return box;
}

TEST(BufferBoxAdjustmentTest, RowsShareTheirLargestMargins) {
  // Margins (before, after) of (1, 0), (2, 1) and (0, 0) around the output
  // rows [4:7] of a row of three tiles.
  const TileBoxGrid out = {{Y({4, 7}), Y({4, 7}), Y({4, 7})}};
  TileBoxGrid boxes = {{Y({3, 7}), Y({2, 8}), Y({4, 7})}};
  EqualizeHalos(out, boxes);
  for (const TensorBox& box : boxes[0]) EXPECT_EQ(box.y, (Interval{2, 8}));
}

TEST(BufferBoxAdjustmentTest, MonotonicEnds) {
  // Boxes that do not reach past their slices stay as they are.
  const TileBoxGrid out = {{Y({0, 3})}, {Y({4, 7})}};
  TileBoxGrid inside = out;
  MakeBufferExtentsMonotonic(out, inside);
  EXPECT_EQ(inside[1][0].y, (Interval{4, 7}));
  // The first tile's buffer reaches to row 9: the second one's must too.
  TileBoxGrid reaching = {{Y({0, 9})}, {Y({4, 7})}};
  MakeBufferExtentsMonotonic(out, reaching);
  EXPECT_EQ(reaching[1][0].y, (Interval{4, 9}));
}

// Columns share their x margins, and an early start is carried back to the
// tile before, as rows do with y and ends.
TEST(BufferBoxAdjustmentTest, ColumnsAndStartsFollowTheSameRules) {
  const TileBoxGrid column_out = {{X({4, 7})}, {X({4, 7})}};
  TileBoxGrid column = {{X({3, 7})}, {X({4, 9})}};
  EqualizeHalos(column_out, column);
  EXPECT_EQ(column[0][0].x, (Interval{3, 9}));
  EXPECT_EQ(column[1][0].x, (Interval{3, 9}));

  const TileBoxGrid row_out = {{X({2, 3}), X({4, 7})}};
  TileBoxGrid row = {{X({2, 3}), X({1, 7})}};
  MakeBufferExtentsMonotonic(row_out, row);
  EXPECT_EQ(row[0][0].x, (Interval{1, 3}));
  EXPECT_EQ(row[0][1].x, (Interval{1, 7}));
}

TEST(BufferBoxAdjustmentTest, UnionSliceIsCovered) {
  TileBoxGrid boxes = {{Y({2, 5})}};
  CoverUnionOutputSlice({{Y({0, 3})}}, boxes);
  EXPECT_EQ(boxes[0][0].y, (Interval{0, 5}));
  CoverUnionOutputSlice({{EmptyBox()}}, boxes);
  EXPECT_EQ(boxes[0][0].y, (Interval{0, 5}));
}

TEST(BankConflictTest, PeriodFromTheChipAndTheOptions) {
  ChipConfig config;
  config.mutable_features()->set_flag_46(true);
  config.mutable_tile_config()->set_narrow_allocation_granule(4);
  config.mutable_tile_config()->set_narrow_memory_row_bytes(32);
  CompilerOptions options;
  options.set_bank_padding_mode(BANK_PADDING_MODE_3);
  EXPECT_EQ(BankPeriod(config, options, 1), 64);
  options.set_bank_padding_mode(BANK_PADDING_MODE_4);
  EXPECT_EQ(BankPeriod(config, options, 1), 32);
  options.set_bank_padding_mode(BANK_PADDING_MODE_1);
  EXPECT_EQ(BankPeriod(config, options, 1), 0);
  options.set_bank_padding_mode(BANK_PADDING_MODE_2);
  EXPECT_EQ(BankPeriod(config, options, 2), 64);
  config.mutable_features()->set_flag_46(false);
  EXPECT_EQ(BankPeriod(config, options, 1), 0);
  // A chip without banks gives no period at all.
  config.mutable_features()->set_flag_46(true);
  config.mutable_tile_config()->set_narrow_allocation_granule(0);
  EXPECT_EQ(BankPeriod(config, options, 1), 0);
}

TEST(BankConflictTest, ExtentsOnTheBankPeriodGrow) {
  const auto graph = testing::ModelMaker().Input("in", 2, 2, 8).Build();
  const Layer& layer = graph->LayerByName("in");
  TensorBox whole = ZeroBox();
  whole.z = Interval{0, 127};
  TensorBox short_z = ZeroBox();
  short_z.z = Interval{0, 95};
  TensorBox no_z = ZeroBox();
  no_z.z = model::kEmptyInterval;
  TileBoxGrid boxes = {{whole, short_z, no_z}};
  PadZAgainstBankConflict(layer, 64, 4, boxes);
  EXPECT_EQ(boxes[0][0].z.last, 131);
  EXPECT_EQ(boxes[0][1].z.last, 95);
  EXPECT_EQ(boxes[0][2].z.last, 3);
  PadZAgainstBankConflict(layer, 0, 4, boxes);
  EXPECT_EQ(boxes[0][1].z.last, 95);
}

TEST(BankConflictTest, OnlyLayersFeedingWeightsTakeThePadding) {
  const auto graph = testing::ModelMaker()
                         .Input("in", 4, 4, 8)
                         .Conv("conv", "in", 8, 3, 3)
                         .Reshape("flat", "conv", 1, 1, 128)
                         .Build();
  EXPECT_TRUE(TakesBankConflictPadding(graph->LayerByName("in")));
  EXPECT_FALSE(TakesBankConflictPadding(graph->LayerByName("conv")));
  // Feeding weights is not enough when another reader is of another kind.
  const auto both = testing::ModelMaker()
                        .Input("in", 4, 4, 8)
                        .Conv("conv", "in", 8, 3, 3)
                        .Reshape("flat", "in", 1, 1, 128)
                        .Build();
  EXPECT_FALSE(TakesBankConflictPadding(both->LayerByName("in")));
}

TEST(WindowRuleTest, StrideTwoWithOffsetOne) {
  EXPECT_EQ(WindowOutputs({0, 5}, 1, 2, 10), (Interval{0, 2}));
  EXPECT_EQ(WindowInputs({0, 5}, 1, 2), (Interval{1, 5}));
  EXPECT_EQ(WindowOutputs({6, 11}, 1, 2, 10), (Interval{3, 5}));
  EXPECT_EQ(WindowInputs({6, 11}, 1, 2), (Interval{7, 11}));
  // An input wholly before the offset owns no output.
  EXPECT_TRUE(WindowOutputs({0, 0}, 1, 2, 10).empty());
}

}  // namespace
}  // namespace korvex
