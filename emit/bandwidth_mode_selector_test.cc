#include "emit/bandwidth_mode_selector.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "loops/buffers/testing/buffer_boxes.h"

namespace korvex::emit {
namespace {

using model::Interval;
using tiles::testing::Box;
using tiles::testing::Placed;
using tiles::testing::Sliced;

// One-byte elements in rows of four bytes; groups of four rows, taken as
// they are.
constexpr BandwidthModeSelector kSelector{
    .normal_rows = 1, .high_bandwidth_rows = 4, .enabled = true};

struct AlignmentCase {
  std::string name;
  model::TensorLayout allocated;
  model::TensorLayout slice;
  int32_t address = 0;
  bool aligned = false;
};

TEST(BandwidthModeSelectorTest, AlignmentFollowsTheSlicesContiguousRun) {
  const std::vector<AlignmentCase> cases = {
      {"a single z line", Box({0, 7}, {0, 3}), Box({0, 7}), 0, true},
      {"a start off the row group", Box({0, 7}, {0, 3}), Box({0, 7}), 8, false},
      {"a slice starting on row 1 of the group", Box({0, 7}, {0, 3}),
       Box({0, 7}, {1, 1}), 0, false},
      {"z lines of whole groups", Box({0, 15}, {0, 3}), Box({0, 7}, {0, 1}), 0,
       true},
      {"whole z lines, one y and batch", Box({0, 7}, {0, 2}),
       Box({0, 7}, {0, 1}), 0, true},
      {"part of each z line", Box({0, 7}, {0, 2}), Box({0, 3}, {0, 1}), 0,
       false},
      {"x planes of whole groups", Box({0, 7}, {0, 1}, {0, 3}),
       Box({0, 7}, {0, 1}, {0, 1}), 0, true},
      {"whole x rows over y", Box({0, 7}, {0, 2}, {0, 3}),
       Box({0, 7}, {0, 2}, {0, 1}), 0, true},
      {"part of the x rows over y", Box({0, 7}, {0, 2}, {0, 3}),
       Box({0, 7}, {0, 1}, {0, 1}), 0, false},
      {"whole planes over batch", Box({0, 7}, {0, 2}, {0, 2}, {0, 1}),
       Box({0, 7}, {0, 2}, {0, 2}, {0, 1}), 0, true},
      {"part of the planes over batch", Box({0, 7}, {0, 2}, {0, 2}, {0, 1}),
       Box({0, 7}, {0, 2}, {0, 0}, {0, 1}), 0, false},
      {"planes of whole groups over batch", Box({0, 7}, {0, 2}, {0, 3}, {0, 1}),
       Box({0, 7}, {0, 2}, {0, 1}, {0, 1}), 0, true},
  };
  for (const AlignmentCase& c : cases) {
    SCOPED_TRACE(c.name);
    const model::MemoryBuffer buffer =
        Sliced(Placed(c.allocated, 4, 0, c.address), c.slice);
    EXPECT_EQ(kSelector.IsHighBandwidthAligned(buffer), c.aligned);
    EXPECT_EQ(kSelector.RowsFor(buffer), c.aligned ? 4 : 1);
  }
}

TEST(BandwidthModeSelectorTest, NoWiderStepIsAlwaysAligned) {
  const BandwidthModeSelector narrow{.normal_rows = 2,
                                     .high_bandwidth_rows = 2};
  const model::MemoryBuffer buffer =
      Sliced(Placed(Box({0, 7}, {0, 2}), 4, 0, 4), Box({0, 3}, {0, 1}));
  EXPECT_TRUE(narrow.IsHighBandwidthAligned(buffer));
}

TEST(BandwidthModeSelectorTest, StepsDivideTheContiguousRowsUnlessEnabled) {
  // Twelve whole rows from row 0: eight rows per step do not divide them.
  const model::MemoryBuffer buffer =
      Sliced(Placed(Box({0, 47}), 4, 0, 0), Box({0, 47}));
  EXPECT_EQ(ContiguousSliceRows(buffer), 12);
  BandwidthModeSelector selector{.normal_rows = 2, .high_bandwidth_rows = 8};
  EXPECT_EQ(selector.RowsFor(buffer), 4);
  selector.enabled = true;
  EXPECT_EQ(selector.RowsFor(buffer), 8);
  // Three rows: the step falls to 1.
  selector.enabled = false;
  EXPECT_EQ(selector.RowsFor(Sliced(buffer, Box({0, 11}))), 1);
}

TEST(BandwidthModeSelectorTest, ContiguousRowsStopAtThePartialDimension) {
  // z spans its allocation, x does not: z x x, y is left out.
  const model::MemoryBuffer buffer =
      Sliced(Placed(Box({0, 7}, {0, 3}, {0, 3}), 4, 0, 0),
             Box({0, 7}, {0, 1}, {0, 2}));
  EXPECT_EQ(ContiguousSliceRows(buffer), 4);
}

TEST(BandwidthModeSelectorTest, HighBandwidthWritesNeedAnEnabledSelector) {
  const model::MemoryBuffer aligned =
      Sliced(Placed(Box({0, 15}), 4, 0, 0), Box({0, 15}));
  const model::MemoryBuffer unaligned =
      Sliced(Placed(Box({0, 15}), 4, 0, 4), Box({0, 15}));
  EXPECT_TRUE(kSelector.HasSecond(aligned));
  EXPECT_FALSE(kSelector.HasSecond(unaligned));
  BandwidthModeSelector disabled = kSelector;
  disabled.enabled = false;
  EXPECT_FALSE(disabled.HasSecond(aligned));
}

TEST(BandwidthModeSelectorTest, ValueIsTheLargestStepFillingTheRun) {
  struct Case {
    int32_t rows;
    int32_t steps;  // high-bandwidth rows
    int32_t value;
  };
  // Runs of `rows` rows from row 0 (aligned) and steps of `steps` rows.
  for (const Case& c :
       {Case{16, 16, 16}, Case{12, 8, 4}, Case{12, 16, 4}, Case{6, 8, 2},
        Case{9, 3, 3}, Case{10, 3, 1}, Case{5, 2, 1}, Case{7, 8, 1}}) {
    SCOPED_TRACE(c.rows);
    const BandwidthModeSelector selector{
        .normal_rows = 1, .high_bandwidth_rows = c.steps, .enabled = true};
    const model::MemoryBuffer buffer = Sliced(
        Placed(Box({0, 4 * c.rows - 1}), 4, 0, 0), Box({0, 4 * c.rows - 1}));
    EXPECT_EQ(selector.Value(buffer), c.value);
  }
  // Unaligned: from the normal step.
  const BandwidthModeSelector selector{
      .normal_rows = 2, .high_bandwidth_rows = 8, .enabled = true};
  EXPECT_EQ(selector.Value(Sliced(Placed(Box({0, 23}), 4, 0, 4), Box({0, 23}))),
            2);
}

}  // namespace
}  // namespace korvex::emit
