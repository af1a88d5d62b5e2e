/*
 * Checks the narrow-to-wide-memory relayout on small hand-built loop nests, mostly by comparing
 * per-slot intervals and strides with worked values. A nest is built innermost loop first, so loop
 * i of a nest handed straight to BuildNmWmRelayoutInfo lands in slot 9 - i. The search for a
 * relayout is checked once for its full layout and afterwards for whether it yields a result,
 * since alignment alone decides that. Broken contracts are fatal, so those cases expect the
 * process to exit with code 1.
 */
#include "tiles/relayout/nm_wm_relayout_info.h"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_join.h"
#include "gtest/gtest.h"
#include "loops/nests/loop.h"
#include "loops/nests/tensor_traversal_loops.h"
#include "loops/nests/testing/loop_names.h"
#include "model/shapes/region.h"

namespace korvex::tiles {
namespace {

using model::Interval;
using model::Region;
using ::testing::ExitedWithCode;
using testing::LoopNamesText;

// A loop walking parameter dimension `dimension`, outside the others.
void AddParamLoop(TensorTraversalLoops& loops, const std::string& name,
                  int32_t begin, int32_t end, int32_t step, int dimension,
                  bool addressed = true) {
  // AddLoop appends outside the existing loops, so the new loop is the last one and must get its
  // attribute before another is added. The end is exclusive, unlike that of an Interval: 0 to 16
  // by 1 makes 16 steps, which an Interval writes as [0:15].
  loops.AddLoop(name, begin, end, step, addressed);
  loops.At(loops.size() - 1).SetTensorAttribute(kParamSlot, Walks(dimension));
}

std::array<int32_t, 10> Strides(const model::StridedBoxND& box) {
  return box.strides;
}

// The parameters of one z-out block of a fully connected layer: 8 output
// channels of 16 inputs, dense in narrow memory.
Region FullyConnectedBlock() {
  Region region = model::DenseRegion(8, 1, 1, 16);
  // DenseRegion leaves the box unset, and the relayout treats an unset layout as fatal. The dense
  // box steps 1 per input and 16 per output channel.
  region.box = model::MakeStridedBox(region);
  return region;
}

TEST(NmWmRelayoutInfoTest, FullyConnectedBlockBecomesRowsOfCells) {
  TensorTraversalLoops loops;
  AddParamLoop(loops, "z", 0, 16, 1, 0);
  // Dimensions count from the innermost: 0 is z, 1 is x, 2 is y and 3 is batch. Box strides run
  // the other way, batch first and z last.
  AddParamLoop(loops, "b", 0, 8, 1, 3);
  // 8 cells of 4 elements a row, one output channel a cell.
  const std::optional<NmWmRelayoutInfo> info = FindNmToWmRelayoutInfo(
      FullyConnectedBlock(), loops, kParamSlot, 3, 8, 8, 4);
  ASSERT_TRUE(info.has_value());
  // Innermost the 4 elements of a cell, then the 8 cells, then the rows.
  const std::array<Interval, 10> intervals = {
      Interval{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
      {0, 0},         {0, 0}, {0, 3}, {0, 7}, {0, 3}};
  EXPECT_EQ(info->nm_layout.intervals, intervals);
  EXPECT_EQ(info->wm_layout.intervals, intervals);
  EXPECT_EQ(model::RangeHullInterval(info->shape.ranges[8]), (Interval{0, 7}));
  EXPECT_FALSE(model::StridedBoxNDIsSet(info->shape.box));
  // In narrow memory the next cell is the next output channel, 16 elements on, while the next row
  // continues the same channel 4 inputs later.
  EXPECT_EQ(
      Strides(info->nm_layout),
      (std::array<int32_t, 10>{128, 128, 128, 128, 128, 128, 128, 4, 16, 1}));
  // A wide-memory row is 8 cells of 4 elements, so rows are 32 apart, and the slots outside the
  // nest hold the full extent, 4 rows of 32 = 128.
  EXPECT_EQ(
      Strides(info->wm_layout),
      (std::array<int32_t, 10>{128, 128, 128, 128, 128, 128, 128, 32, 4, 1}));
  EXPECT_EQ(NmWmRelayoutInfoToString(*info).substr(0, 20),
            "Relayout info: shape");
}

TEST(NmWmRelayoutInfoTest, StridesOutsideTheCellDimensionMustHoldWholeCells) {
  struct Case {
    int32_t x, y, batch;  // narrow-memory strides; z is 1
    int cell_dimension;
    bool present;
  };
  // The stride of the cell dimension is exempt from the whole-cell rule. A batch stride of 102 is
  // not a multiple of 4, so it passes with cell dimension 3 and fails with 1; the x stride of 6
  // and the y stride of 30 are paired the same way.
  const Case cases[] = {
      {4, 32, 102, 3, true},  {6, 32, 100, 3, false}, {6, 32, 100, 1, true},
      {4, 32, 102, 1, false}, {4, 30, 100, 2, true},  {4, 30, 100, 3, false},
  };
  for (const Case& c : cases) {
    Region region = model::DenseRegion(2, 3, 5, 4);
    region.box = model::MakeStridedBox(region);
    region.box.strides = {c.batch, c.y, c.x, 1};
    TensorTraversalLoops loops;
    AddParamLoop(loops, "z", 0, 4, 1, 0);
    AddParamLoop(loops, "x", 0, 5, 1, 1);
    AddParamLoop(loops, "y", 0, 3, 1, 2);
    AddParamLoop(loops, "b", 0, 2, 1, 3);
    EXPECT_EQ(FindNmToWmRelayoutInfo(region, loops, kParamSlot,
                                     c.cell_dimension, 4, 2, 4)
                  .has_value(),
              c.present)
        << c.x << " " << c.y << " " << c.batch << " cell " << c.cell_dimension;
  }
}

TEST(NmWmRelayoutInfoTest, InnermostZLoopMustWalkWholeCells) {
  // Begin, end and step of the inner z loop must all be whole cells of 4.
  auto find = [](bool addressed, int32_t end, int32_t step, bool two_loops) {
    TensorTraversalLoops loops;
    AddParamLoop(loops, "z", 0, end, step, 0, addressed);
    // The outer loop steps by the inner loop's end, so together they cover the 16 inputs without
    // overlap: an end of 8 gives blocks at 0 and 8.
    if (two_loops) AddParamLoop(loops, "zo", 0, 16, end, 0);
    AddParamLoop(loops, "b", 0, 8, 1, 3);
    return FindNmToWmRelayoutInfo(FullyConnectedBlock(), loops, kParamSlot, 3,
                                  8, 8, 4)
        .has_value();
  };
  EXPECT_TRUE(find(true, 8, 4, true));
  EXPECT_FALSE(find(true, 8, 1, true));
  EXPECT_FALSE(find(true, 2, 1, true));
  // An unaddressed inner loop, or a single z loop, may have any bounds.
  EXPECT_TRUE(find(false, 2, 1, true));
  EXPECT_TRUE(find(true, 6, 1, false));
  // The alternate end of the inner loop must fall on a whole cell too.
  for (const auto& [alternate, found] :
       std::vector<std::pair<int32_t, bool>>{{8, true}, {6, false}}) {
    TensorTraversalLoops loops;
    // Begin, end and step are whole cells here, so the alternate end alone decides the result.
    AddParamLoop(loops, "z", 0, 16, 4, 0);
    loops.At(0).alternate_end = AlternateEnd{alternate, {1}};
    AddParamLoop(loops, "zo", 0, 32, 16, 0);
    AddParamLoop(loops, "b", 0, 8, 1, 3);
    EXPECT_EQ(FindNmToWmRelayoutInfo(FullyConnectedBlock(), loops, kParamSlot,
                                     3, 8, 8, 4)
                  .has_value(),
              found)
        << alternate;
  }
}

TEST(NmWmRelayoutInfoTest, SlotsOutsideTheNestAndLoopsWithoutTheAttribute) {
  TensorTraversalLoops loops;
  AddParamLoop(loops, "z", 0, 4, 1, 0);
  AddParamLoop(loops, "c", 0, 8, 1, 3);
  loops.AddLoop("r", 0, 6, 2, true);  // carries no "param"
  const NmWmRelayoutInfo info =
      BuildNmWmRelayoutInfo(FullyConnectedBlock(), loops, kParamSlot, 2, 8, 4);
  // The nest fills slots 9, 8 and 7; the rest hold [0:0].
  EXPECT_EQ(info.nm_layout.intervals[7], (Interval{0, 2}));
  EXPECT_EQ(info.nm_layout.intervals[6], (Interval{0, 0}));
  // Loop "r" makes 3 steps but does not move through the parameters, so its narrow-memory stride
  // is 0. In wide memory it still advances a row of 32, giving 3 * 32 = 96 for the outer slots.
  EXPECT_EQ(Strides(info.nm_layout),
            (std::array<int32_t, 10>{0, 0, 0, 0, 0, 0, 0, 0, 16, 1}));
  EXPECT_EQ(Strides(info.wm_layout),
            (std::array<int32_t, 10>{96, 96, 96, 96, 96, 96, 96, 32, 4, 1}));

  // Rows restart from the synchronising loop outward; "sync" serves when
  // no loop has "param_sync".
  TensorTraversalLoops synced = loops;
  synced.At(0).SetIntAttribute(kParamSyncSlot);
  EXPECT_EQ(Strides(BuildNmWmRelayoutInfo(FullyConnectedBlock(), synced,
                                          kParamSlot, 2, 8, 4)
                        .wm_layout),
            (std::array<int32_t, 10>{96, 96, 96, 96, 96, 96, 96, 32, 32, 32}));
  TensorTraversalLoops with_sync = loops;
  with_sync.At(1).SetIntAttribute(kSyncSlot);
  // Rows of 3 cells are 12 elements. The synchronising loop sits in slot 8, so slots 8 and 7 step
  // 12 while slot 9, inside it, keeps its stride of 1.
  EXPECT_EQ(Strides(BuildNmWmRelayoutInfo(FullyConnectedBlock(), with_sync,
                                          kParamSlot, 2, 3, 4)
                        .wm_layout),
            (std::array<int32_t, 10>{36, 36, 36, 36, 36, 36, 36, 12, 12, 1}));
  // "param_sync" wins over "sync" on another loop.
  TensorTraversalLoops both = loops;
  both.At(0).SetIntAttribute(kSyncSlot);
  both.At(1).SetIntAttribute(kParamSyncSlot);
  // Had "sync" on loop 0 been chosen, slot 9 would step 32 as well.
  EXPECT_EQ(Strides(BuildNmWmRelayoutInfo(FullyConnectedBlock(), both,
                                          kParamSlot, 2, 8, 4)
                        .wm_layout),
            (std::array<int32_t, 10>{96, 96, 96, 96, 96, 96, 96, 32, 32, 1}));
}

TEST(NmWmRelayoutInfoTest, Contracts) {
  // This nest with the dense block is accepted in the first test, so each search below fails for
  // the one thing it changes.
  TensorTraversalLoops loops;
  AddParamLoop(loops, "z", 0, 16, 1, 0);
  AddParamLoop(loops, "b", 0, 8, 1, 3);
  Region unset = model::DenseRegion(8, 1, 1, 16);
  EXPECT_EXIT(FindNmToWmRelayoutInfo(unset, loops, kParamSlot, 3, 8, 8, 4),
              ExitedWithCode(1), "");
  Region wide_z = FullyConnectedBlock();
  wide_z.box.strides[3] = 2;
  EXPECT_EXIT(FindNmToWmRelayoutInfo(wide_z, loops, kParamSlot, 3, 8, 8, 4),
              ExitedWithCode(1), "");
  // No loop walks y.
  EXPECT_EXIT(FindNmToWmRelayoutInfo(FullyConnectedBlock(), loops, kParamSlot,
                                     2, 8, 8, 4),
              ExitedWithCode(1), "");
  EXPECT_EXIT(
      BuildNmWmRelayoutInfo(FullyConnectedBlock(), loops, kParamSlot, 1, 8, 4),
      ExitedWithCode(1), "");
  TensorTraversalLoops eleven;
  // Each loop makes a single step, so the count of eleven against ten slots is what breaks the
  // contract.
  for (int i = 0; i < 11; ++i)
    AddParamLoop(eleven, "l" + std::to_string(i), 0, 1, 1, 0);
  EXPECT_EXIT(
      BuildNmWmRelayoutInfo(FullyConnectedBlock(), eleven, kParamSlot, 2, 8, 4),
      ExitedWithCode(1), "");
}

TEST(NmWmRelayoutInfoTest, TruncateAndMoveInnermost) {
  TensorTraversalLoops loops;
  AddParamLoop(loops, "a", 0, 2, 1, 0);
  AddParamLoop(loops, "b", 0, 2, 1, 1);
  loops.AddLoop("c", 0, 2, 1, true);
  AddParamLoop(loops, "d", 0, 2, 1, 2);
  // Truncation stops at "c", so "d" is dropped even though it carries the attribute.
  EXPECT_EQ(LoopNamesText(TruncateFlattened(loops, kParamSlot)), "a b");
  EXPECT_EQ(TruncateFlattened(loops, kOutputSlot).size(), 0);
  EXPECT_EQ(LoopNamesText(MoveLoopToInnermost(loops, "c")), "c a b d");
  // The move changes the nest in place, so this one starts from "c a b d".
  EXPECT_EQ(LoopNamesText(MoveLoopToInnermost(loops, "d")), "d c a b");
}

}  // namespace
}  // namespace korvex::tiles
