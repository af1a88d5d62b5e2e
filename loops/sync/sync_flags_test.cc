/*
 * Drives a table of wrapping sync counters through its public calls and checks the numbers it then
 * holds or hands out. A test usually fills a SyncFlagDelta or advances a counter, folds that into
 * flags_, and reads back counters, waits or the text dump. Tile entries are addressed by counter,
 * row, column and flag, and some counters keep only flag 0. A derived fixture with four threads
 * per tile serves the tests that need several flags, and two plain tests at the end cover lookup
 * tables and fatal arguments.
 */
#include "loops/sync/sync_flags.h"

#include <string>
#include <utility>

#include "absl/strings/str_split.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"

namespace korvex::tiles {
namespace {

using isa::testing::FirstGenerationChip;

class SyncFlagsTest : public testing::Test {
 protected:
  // config_ holds its own copy, so a temporary argument is fine. Members are initialised in the
  // order they are declared, and flags_ is handed the addresses of config_, parallelism_ and ids_,
  // so these must stay declared before it.
  explicit SyncFlagsTest(const ChipConfig& config = FirstGenerationChip())
      : config_(config),
        parallelism_(config_, ParallelismOptions()),
        ids_(config_),
        flags_(&config_, &config_.interconnect(), &parallelism_, &ids_),
        delta_(config_) {}

  ChipConfig config_;
  Parallelism parallelism_;
  isa::IdManager ids_;
  SyncFlags flags_;
  SyncFlagDelta delta_;
};

TEST_F(SyncFlagsTest, CountersWrapAtTheirWidth) {
  EXPECT_EQ(flags_.tile_half_mask(), 0x7fffu);
  EXPECT_EQ(flags_.global_mask(), 0xffffu);
  // Both counters start at the highest 16-bit value, so one more step makes 0x10000, which leaves
  // 0.
  delta_.global_counters()[0] = 0xffff;
  delta_.tile_counters().At(3, 1, 2, 0) = 0xffff;
  flags_.Apply(delta_);
  SyncFlagDelta one(config_);
  one.global_counters()[0] = 1;
  one.tile_counters().At(3, 1, 2, 0) = 1;
  flags_.Apply(one);
  EXPECT_EQ(flags_.global_counters()[0], 0u);
  EXPECT_EQ(flags_.tile_counters().At(3, 1, 2, 0), 0);
}

TEST_F(SyncFlagsTest, Resets) {
  for (int32_t& value : delta_.global_counters()) value = 3;
  for (int32_t kind : {0, 17, 18}) delta_.tile_counters().At(kind, 0, 0, 0) = 2;
  flags_.Apply(delta_);
  flags_.ResetCounters();
  for (int i = 0; i < 9; ++i) {
    // Global counters 5 and 6 outlive this reset with their 3; the other seven go to 0.
    EXPECT_EQ(flags_.global_counters()[i], i == 5 || i == 6 ? 3u : 0u) << i;
  }
  flags_.ResetTileCounters();
  EXPECT_EQ(flags_.tile_counters().At(0, 0, 0, 0), 0);
  EXPECT_EQ(flags_.tile_counters().At(17, 0, 0, 0), 2);
  EXPECT_EQ(flags_.tile_counters().At(18, 0, 0, 0), 2);
}

// The count past the scalar core's last wait is kept whole where the
// counter wraps: a wait takes it back to what lies past the value waited
// for, and zeroing the counter to nothing.
TEST_F(SyncFlagsTest, CountPastTheScalarCoresWaitsDoesNotWrap) {
  const auto wait = [](int32_t counter, int32_t value) {
    SyncFlagAccess access;
    access.counter = counter;
    access.kind = 0;
    access.first_value = value;
    return std::vector<SyncFlagAccess>{access};
  };
  // 48004 + 24004 = 72008 does not fit in 16 bits, so the counter shows 72008 - 65536 = 6472 while
  // the count past the waits keeps the full 72008. One part comes through AdvanceGlobal and the
  // other through Apply, since both must feed that count.
  flags_.AdvanceGlobal(4, 48004);
  delta_.global_counters()[4] = 24004;
  flags_.Apply(delta_);
  EXPECT_EQ(flags_.global_counters()[4], 6472u);
  EXPECT_EQ(flags_.CountPastScalarCore(4), 72008);
  EXPECT_EQ(flags_.CountPastScalarCore(7), 0);
  // Waited for the first 48004: the second relay's rows lie past it.
  flags_.NoteScalarCoreWaits(wait(4, 48004));
  EXPECT_EQ(flags_.CountPastScalarCore(4), 24004);
  // 6472 is the wrapped form of 72008, so this wait covers the remaining 24004 and leaves nothing.
  flags_.NoteScalarCoreWaits(wait(4, 6472));
  EXPECT_EQ(flags_.CountPastScalarCore(4), 0);
  // 70000 is more than a whole turn of the counter, so zeroing has to drop the unwrapped count as
  // well as the 16-bit value.
  flags_.AdvanceGlobal(4, 70000);
  flags_.ZeroGlobalCounters(1u << 4);
  EXPECT_EQ(flags_.CountPastScalarCore(4), 0);
}

TEST_F(SyncFlagsTest, AddOnTilesReachesEveryGroup) {
  ParallelismOptions options;
  // Two by two groups split the 4 by 4 grid into blocks of two rows and two columns. Row 1, column
  // 0 of a block then falls on rows 1 and 3 and columns 0 and 2.
  options.set_column_groups(2);
  options.set_row_groups(2);
  const Parallelism groups(config_, options);
  delta_.AddOnTiles(groups, 4, 1, 0, std::nullopt, 5);
  int marked = 0;
  for (int32_t row = 0; row < 4; ++row) {
    for (int32_t column = 0; column < 4; ++column) {
      const int32_t value = delta_.tile_counters().At(4, row, column, 0);
      if (value == 0) continue;
      ++marked;
      EXPECT_EQ(row % 2, 1);
      EXPECT_EQ(column % 2, 0);
    }
  }
  // Without this count the parity checks above would also pass if no tile had been marked.
  EXPECT_EQ(marked, 4);
  EXPECT_TRUE(delta_.AnyTilePositive(4, std::nullopt));
  delta_.ClearKinds({4});
  EXPECT_FALSE(delta_.AnyTilePositive(4, 0));
}

TEST_F(SyncFlagsTest, AddOnTilesStepsByTheGroupShape) {
  // Two groups stacked along y, each two rows of four columns.
  ParallelismOptions options;
  options.set_column_groups(1);
  options.set_row_groups(2);
  const Parallelism groups(config_, options);
  delta_.AddOnTiles(groups, 6, 1, 3, std::nullopt, 2);
  for (int32_t row = 0; row < 4; ++row) {
    for (int32_t column = 0; column < 4; ++column) {
      // The step down is the group's two rows, from row 1 to row 3. With one group across, column
      // 3 has no second copy.
      const bool marked = (row == 1 || row == 3) && column == 3;
      EXPECT_EQ(delta_.tile_counters().At(6, row, column, 0), marked ? 2 : 0)
          << row << "," << column;
    }
  }
}

TEST_F(SyncFlagsTest, ApplyToTilesDoesNotWrapAndClearsTheDelta) {
  // 0x10000 needs 17 bits and would read 0 after a 16-bit wrap, so finding it intact shows that
  // this path adds without the wrap seen in Apply.
  delta_.tile_counters().At(0, 2, 2, 0) = 0x10000;
  flags_.ApplyToTiles({0}, delta_);
  EXPECT_EQ(flags_.tile_counters().At(0, 2, 2, 0), 0x10000);
  EXPECT_FALSE(delta_.AnyTilePositive(0, 0));
}

TEST_F(SyncFlagsTest, DumpOfAFreshMirror) {
  const std::vector<std::string> lines =
      absl::StrSplit(flags_.ToString(), '\n');
  // Nine global and nineteen tile counters take a line apiece; the one extra piece matches what
  // StrSplit yields after a final newline.
  ASSERT_EQ(lines.size(), 9 + 19 + 1);
  EXPECT_EQ(lines[0], std::string(29, ' ') + "0: 0");
  std::string zeros = "0";
  for (int i = 1; i < 16; ++i) zeros += " 0";
  EXPECT_EQ(lines[9], std::string(29, ' ') + "0: 0 [" + zeros + "], ");
  EXPECT_EQ(lines[27], std::string(28, ' ') + "18: 0 [" + zeros + "], ");
}

class FourFlagSyncFlagsTest : public SyncFlagsTest {
 protected:
  // Static because it runs to build the base class argument, before the base part of the object
  // exists.
  static ChipConfig FourFlags() {
    ChipConfig config = FirstGenerationChip();
    config.mutable_tile_config()->set_threads_per_tile(4);
    return config;
  }
  FourFlagSyncFlagsTest() : SyncFlagsTest(FourFlags()) {}
};

TEST_F(FourFlagSyncFlagsTest, PerFlagKindsKeepEveryFlag) {
  // The delta sets four flags for both kinds. Kind 0 takes flag 3 as well, while kind 3 takes flag
  // 0 and its flag 3 stays 0.
  for (int32_t flag = 0; flag < 4; ++flag) {
    delta_.tile_counters().At(0, 0, 0, flag) = 1;
    delta_.tile_counters().At(3, 0, 0, flag) = 1;
  }
  flags_.ApplyToTiles({0, 3}, delta_);
  EXPECT_EQ(flags_.tile_counters().At(0, 0, 0, 3), 1);
  EXPECT_EQ(flags_.tile_counters().At(3, 0, 0, 0), 1);
  EXPECT_EQ(flags_.tile_counters().At(3, 0, 0, 3), 0);
}

TEST_F(FourFlagSyncFlagsTest, DumpListsTheTrackedFlagsOfEachKind) {
  const std::vector<std::string> lines =
      absl::StrSplit(flags_.ToString(), '\n');
  ASSERT_EQ(lines.size(), 9 + 19 + 1);
  std::string zeros = "0";
  for (int i = 1; i < 16; ++i) zeros += " 0";
  std::string four;
  for (int flag = 0; flag < 4; ++flag) {
    four += std::to_string(flag) + " [" + zeros + "], ";
  }
  EXPECT_EQ(lines[9 + 0], std::string(29, ' ') + "0: " + four);
  EXPECT_EQ(lines[9 + 3], std::string(29, ' ') + "3: 0 [" + zeros + "], ");
}

TEST_F(FourFlagSyncFlagsTest, ValuesReadTheNamedBankAndWrap) {
  delta_.tile_counters().At(13, 1, 2, 0) = 5;
  delta_.tile_counters().At(13, 1, 2, 3) = 0xfffe;
  flags_.Apply(delta_);
  const SyncFlagRef refs[] = {
      {13, std::nullopt, 2, 4, 8, true, false},  // the key's bank
      {13, 0, -1, 1, 2, false, true},            // its own bank
  };
  // The key names row 1, column 2, bank 3. The first ref has no bank of its own, so it reads bank
  // 3 and gives 0xfffe + 2, which wraps to 0; the second names bank 0 and gives 5 - 1 = 4.
  const std::vector<SyncFlagAccess> accesses =
      flags_.Values(refs, {1, 2, 3}, true);
  ASSERT_EQ(accesses.size(), 2u);
  EXPECT_EQ(accesses[0].counter, 13);
  // The key's bank picks the value to read but is not written into the access.
  EXPECT_FALSE(accesses[0].bank.has_value());
  EXPECT_EQ(accesses[0].kind, 1);
  EXPECT_EQ(accesses[0].first_value, 0);  // 0xfffe + 2 wraps
  EXPECT_EQ(accesses[0].second_value, 4);
  EXPECT_EQ(accesses[0].loop_attribute, 8);
  EXPECT_TRUE(accesses[0].first_flag);
  EXPECT_EQ(accesses[1].bank, 0);
  EXPECT_EQ(accesses[1].first_value, 4);
  EXPECT_TRUE(accesses[1].second_flag);
  // Without a bank anywhere, bank 0.
  EXPECT_EQ(flags_.Values(refs, {1, 2, std::nullopt}, true)[0].first_value, 7);

  // An offset of 0x8000 is one past tile_half_mask(), 0x7fff. With the last argument false the sum
  // is returned; with true the process exits with code 1.
  const SyncFlagRef far[] = {{13, std::nullopt, 0x8000, 1, 0, false, false}};
  EXPECT_EQ(flags_.Values(far, {0, 0, std::nullopt}, false)[0].first_value,
            0x8000);
  EXPECT_EXIT(flags_.Values(far, {0, 0, std::nullopt}, true),
              ::testing::ExitedWithCode(1), "");
}

TEST_F(FourFlagSyncFlagsTest, ZeroingByMasksKeepsUntrackedEntries) {
  for (int32_t kind : {3, 11, 12}) {
    for (int32_t flag = 0; flag < 4; ++flag) {
      delta_.tile_counters().At(kind, 1, 1, flag) = 5;
    }
  }
  delta_.global_counters()[2] = 4;
  delta_.global_counters()[6] = 4;
  flags_.Apply(delta_);
  flags_.ZeroTileCounters((1u << 3) | (1u << 11));
  EXPECT_EQ(flags_.tile_counters().At(3, 1, 1, 0), 0);
  EXPECT_EQ(flags_.tile_counters().At(11, 1, 1, 3), 0);
  EXPECT_EQ(flags_.tile_counters().At(12, 1, 1, 3), 5);
  flags_.ZeroGlobalCounters(1u << 6);
  EXPECT_EQ(flags_.global_counters()[2], 4u);
  EXPECT_EQ(flags_.global_counters()[6], 0u);
}

TEST_F(FourFlagSyncFlagsTest, ApplyAndResetTouchOnlyTrackedEntries) {
  TileCounterTable& d = delta_.tile_counters();
  // Fills the whole delta, including flags that a kind does not keep, so a stray copy into the
  // table would show up as a 1.
  for (int32_t& value : d.values()) value = 1;
  flags_.Apply(delta_);
  const TileCounterTable& t = flags_.tile_counters();
  const int32_t last_row = t.rows() - 1, last_column = t.columns() - 1;
  for (const auto& [row, column] :
       {std::pair{0, 0}, std::pair{last_row, last_column}}) {
    for (int32_t flag = 0; flag < 4; ++flag) {
      // Kind 3 keeps one counter per tile, kind 12 one per flag.
      EXPECT_EQ(t.At(3, row, column, flag), flag == 0 ? 1 : 0) << flag;
      EXPECT_EQ(t.At(12, row, column, flag), 1) << flag;
      EXPECT_EQ(t.At(17, row, column, flag), flag == 0 ? 1 : 0) << flag;
    }
  }
  flags_.ResetTileCounters();
  EXPECT_EQ(t.At(3, last_row, last_column, 0), 0);
  EXPECT_EQ(t.At(12, last_row, last_column, 3), 0);
  EXPECT_EQ(t.At(17, last_row, last_column, 0), 1);
}

TEST_F(FourFlagSyncFlagsTest, MadeAccessesWaitFromBankZero) {
  // Bank 0 gives 0xfffe + 3 = 0x10001, which wraps to 1. Bank 1, the one in the key, would have
  // given 9 + 3 = 12.
  delta_.tile_counters().At(12, 2, 3, 0) = 0xfffe;
  delta_.tile_counters().At(12, 2, 3, 1) = 9;
  flags_.Apply(delta_);
  const SyncFlagAccess access =
      flags_.MakeAccess(12, {2, 3, 1}, /*value=*/7, /*delta=*/3, 2, true);
  EXPECT_EQ(access.counter, 12);
  EXPECT_FALSE(access.bank.has_value());
  EXPECT_EQ(access.kind, 1);
  EXPECT_EQ(access.first_value, 1);
  EXPECT_EQ(access.second_value, 2);
  EXPECT_EQ(access.loop_attribute, 7);
  EXPECT_EXIT(flags_.MakeAccess(12, {0, 0, 0}, 0, 0x8000, 1, true),
              ::testing::ExitedWithCode(1), "");
}

TEST_F(FourFlagSyncFlagsTest, AdvanceMovesEveryTrackedBankOfEveryTile) {
  flags_.Advance(13, 0xffff);
  flags_.Advance(13, 2);
  flags_.Advance(5, 3);
  EXPECT_EQ(flags_.tile_counters().At(13, 0, 0, 0), 1);
  EXPECT_EQ(flags_.tile_counters().At(13, 3, 3, 3), 1);
  EXPECT_EQ(flags_.tile_counters().At(5, 2, 1, 0), 3);
  // Flag 5 keeps one counter per tile.
  EXPECT_EQ(flags_.tile_counters().At(5, 2, 1, 1), 0);

  const uint32_t mask = flags_.global_mask();
  // The mask is also the highest count, so three more steps wrap to 2: one to reach 0 and two
  // beyond it.
  flags_.AdvanceGlobal(7, static_cast<int32_t>(mask));
  flags_.AdvanceGlobal(7, 3);
  EXPECT_EQ(flags_.global_counters()[7], 2u);
  EXPECT_EQ(flags_.global_counters()[6], 0u);
}

TEST(SyncTablesTest, FixedTables) {
  EXPECT_EQ(SyncFlags::CounterMask({3, 4, 5, 6, 7, 8, 9, 10}), 0x7f8u);
  EXPECT_EQ(SyncFlagWaitList(FirstGenerationChip(), 0),
            (std::vector<int32_t>{0, 1, 2}));
  ChipConfig with_reads = FirstGenerationChip();
  with_reads.mutable_sync_flags()->set_activation_read_sync_producer(true);
  EXPECT_EQ(SyncFlagWaitList(with_reads, 0),
            (std::vector<int32_t>{0, 1, 2, 21}));
  EXPECT_EQ(SyncFlagWaitList(with_reads, 8), (std::vector<int32_t>{5, 7}));
  EXPECT_TRUE(SyncFlagWaitList(with_reads, 11).empty());
  EXPECT_EQ(SyncWaitGroupForCounter(17), 3);
  EXPECT_EQ(SyncWaitGroupForCounter(21), 0);
  EXPECT_EQ(ChannelTableEntry(7), 3);
  EXPECT_EQ(ChannelTableEntry(17), 2);
  EXPECT_EQ(SyncKindForIndex(2), 4);
  EXPECT_TRUE(SyncFlagCounterIsTracked(13, 2));
  EXPECT_FALSE(SyncFlagCounterIsTracked(14, 1));
}

TEST(SyncFlagsDeathTest, RequiredMembersAndTableDomains) {
  const ChipConfig& config = FirstGenerationChip();
  const Parallelism parallelism(config, ParallelismOptions());
  const isa::IdManager ids(config);
  // EXPECT_EXIT runs its statement in a child process, so the fatal exit does not end the test
  // program.
  EXPECT_EXIT(SyncFlags(&config, nullptr, &parallelism, &ids),
              ::testing::ExitedWithCode(1), "");
  // Indexes outside a table are fatal rather than clamped: 21 has a wait group, 22 exits. The
  // channel table has a gap, since 7 and 17 are accepted and 8 is not.
  EXPECT_EXIT(SyncWaitGroupForCounter(22), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(ChannelTableEntry(8), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::tiles
