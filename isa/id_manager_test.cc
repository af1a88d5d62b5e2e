/*
 * Pins the serpentine numbering to literal values for small arrays and checks the lookups and
 * listings built on it. The death tests expect a broken precondition to end the process with exit
 * code 1.
 */
#include "isa/id_manager.h"

#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"

namespace korvex::isa {
namespace {

using Tile = IdManager::Tile;

std::vector<bool> Participants(std::initializer_list<int> positions) {
  // One bit for each tile of a 4 x 4 array plus the scalar core at 16, indexed by position, not by
  // ring id.
  std::vector<bool> set(17, false);
  for (int p : positions) set[p] = true;
  return set;
}

TEST(IdManagerTest, SerpentineRingOnTheEmbeddedArray) {
  const IdManager ids(testing::FirstGenerationChip());
  EXPECT_EQ(ids.ring_ids(), (std::vector<int32_t>{0, 1, 2, 3, 7, 6, 5, 4, 8, 9,
                                                  10, 11, 15, 14, 13, 12, 16}));
  EXPECT_EQ(ids.SplitId(5), Tile(1, 1));
  // Row 1 descends, so column 1 comes third in it: 4 + (3 - 1) = 6.
  EXPECT_EQ(ids.ring_ids()[5], 6);
  EXPECT_EQ(ids.SplitId(15), Tile(3, 3));
}

TEST(IdManagerTest, NearestSetPredecessor) {
  const IdManager ids(4, 4);
  // Position 4 has ring id 7; the highest set ring id below that is 2.
  EXPECT_EQ(ids.NearestSetPredecessor(4, Participants({0, 1, 2})), 2);
  // Nothing before ring id 0: wrap to the highest ring id, the scalar core.
  EXPECT_EQ(ids.NearestSetPredecessor(0, Participants({5, 16})), 16);
  EXPECT_EQ(ids.NearestSetPredecessor(5, Participants({5, 16})), 5);
}

TEST(IdManagerTest, OrdersAndListings) {
  const IdManager ids(4, 4);
  EXPECT_EQ(ids.SortInRingOrder({{1, 0}, {0, 3}, {1, 3}}),
            (std::vector<Tile>{{0, 3}, {1, 3}, {1, 0}}));
  EXPECT_EQ(
      IdManager(2, 3).AllTiles(),
      (std::vector<Tile>{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}));
  EXPECT_EQ(IdManager(1, 5).ring_ids(),
            (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
}

TEST(IdManagerDeathTest, BrokenContracts) {
  const IdManager ids(4, 4);
  EXPECT_EXIT(ids.SplitId(16), ::testing::ExitedWithCode(1), "");
  // Sixteen bits are one short of R x C + 1.
  EXPECT_EXIT(ids.NearestSetPredecessor(0, std::vector<bool>(16, true)),
              ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(ids.NearestSetPredecessor(0, Participants({})),
              ::testing::ExitedWithCode(1), "");
  // Without a tile geometry there is nothing to split.
  EXPECT_EXIT(IdManager(ChipConfig()).SplitId(0), ::testing::ExitedWithCode(1),
              "");
}

}  // namespace
}  // namespace korvex::isa
