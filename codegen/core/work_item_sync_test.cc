/*
 * Checks work-item waits and references against counters that the tests set by hand. WithItems
 * builds a tile at row 1, column 2, and the tests write the counters of that same tile before
 * asking for waits. Covered are bank numbering around an empty item, wrap-around in both
 * directions, and tiles that have nothing to wait for.
 */
#include "codegen/core/work_item_sync.h"

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/id_manager.h"
#include "isa/testing/first_generation.h"
#include "loops/nests/loop_nest.h"
#include "loops/sync/parallelism.h"

namespace korvex::codegen {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A tile whose work items are full or empty, in order.
TileInfo WithItems(const std::vector<bool>& full) {
  TileInfo tile;
  tile.y = 1;
  tile.x = 2;
  // Creates an empty list, which differs from having no list at all; the default TileInfo used
  // further down covers the latter.
  tile.input_regions.emplace();
  for (bool f : full) {
    TileInputRegion& item = tile.input_regions->emplace_back();
    model::TensorLayout slice;
    // Intervals include both ends, so {0, 0} is one element wide and {0, -1} is empty. Emptying z
    // alone is enough to make the whole box empty.
    slice.box = {{0, 7}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
    if (!f) slice.box.z = {0, -1};
    item.buffer.mutable_slice() = slice;
  }
  return tile;
}

class WorkItemSync : public ::testing::Test {
 protected:
  WorkItemSync()
      : chip_(Chip()),
        parallelism_(chip_, ParallelismOptions()),
        ids_(chip_),
        flags_(&chip_, &chip_.interconnect(), &parallelism_, &ids_) {}

  static ChipConfig Chip() {
    ChipConfig chip = isa::testing::FirstGenerationChip();
    chip.mutable_tile_config()->set_threads_per_tile(4);
    return chip;
  }

  // Declaration order matters: flags_ is built from pointers to the three members above it, and
  // parallelism_ and ids_ are built from chip_.
  ChipConfig chip_;
  Parallelism parallelism_;
  isa::IdManager ids_;
  tiles::SyncFlags flags_;
};

TEST_F(WorkItemSync, ItemsKeepTheirPositionsPastAnEmptyOne) {
  const TileInfo tile = WithItems({true, false, true});
  EXPECT_THAT(NonEmptyWorkItems(tile), ElementsAre(0, 2));
  // Flag 0 at row 1, column 2, bank 2. With the default delta of 1, bank 2 waits for 5 + 1 = 6,
  // while the untouched bank 0 waits for 0 + 1 = 1. A delta of 4 gives 5 + 4 = 9.
  flags_.mutable_tile_counters().At(0, 1, 2, 2) = 5;
  std::vector<int32_t> banks;
  std::vector<int32_t> expected;
  for (const tiles::SyncFlagAccess& wait :
       WorkItemProgressWaits(flags_, tile)) {
    banks.push_back(wait.bank.value());
    expected.push_back(wait.first_value);
    EXPECT_EQ(wait.counter, 0);
    // Relocation sends attach it at the loop that marks position 3.
    EXPECT_EQ(wait.loop_attribute, tiles::kPosition3Kind);
  }
  EXPECT_THAT(banks, ElementsAre(0, 2));
  EXPECT_THAT(expected, ElementsAre(1, 6));
  // A wait further on: past the signals of earlier rounds.
  EXPECT_EQ(WorkItemProgressWaits(flags_, tile, 4).at(1).first_value, 9);
  std::vector<int32_t> referenced;
  for (const tiles::SyncFlagRef& reference :
       WorkItemScaleBiasReferences(tile)) {
    referenced.push_back(reference.bank.value());
    EXPECT_EQ(reference.flag, 12);
    EXPECT_EQ(reference.delta, -1);
  }
  EXPECT_THAT(referenced, ElementsAre(0, 2));
  // No list, or only empty items: nothing to wait for.
  EXPECT_THAT(WorkItemProgressWaits(flags_, TileInfo()), IsEmpty());
  // An item that is present but empty yields no reference, just as a missing list yields no wait.
  EXPECT_THAT(WorkItemScaleBiasReferences(WithItems({false})), IsEmpty());
}

TEST_F(WorkItemSync, ProgressWaitsWrapAndParameterWaitsLookBack) {
  const uint32_t mask = flags_.tile_mask();
  // The counter sits at its largest value, so one more signal wraps it to 0 rather than to mask +
  // 1.
  flags_.mutable_tile_counters().At(0, 1, 2, 0) = static_cast<int32_t>(mask);
  EXPECT_EQ(WorkItemProgressWaits(flags_, WithItems({true})).at(0).first_value,
            0);
  // Value 0, one back: the mask's value.
  const tiles::SyncFlagAccess wait = ParameterArrivalWait(flags_, {1, 2}, 1, 1);
  EXPECT_EQ(static_cast<uint32_t>(wait.first_value), mask);
  EXPECT_EQ(wait.counter, 1);
  EXPECT_EQ(wait.bank, 1);
  EXPECT_EQ(wait.loop_attribute, 2);
}

}  // namespace
}  // namespace korvex::codegen
