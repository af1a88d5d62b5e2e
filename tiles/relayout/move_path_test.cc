/*
 * Checks the movement kinds at two levels: directly by memory type pair, and through small graphs
 * whose nodes go to MakeMovePath. The Kind helper folds an update into a (field, kind) pair, so
 * that one comparison covers both the field that was set and its number.
 */
#include "tiles/relayout/move_path.h"

#include "gtest/gtest.h"

namespace korvex::tiles {
namespace {

using ::testing::ExitedWithCode;

// (field, kind): field 1 a tile flag, 2 a global counter.
std::pair<int, int> Kind(int32_t source, int32_t destination,
                         bool narrow_variant = false, bool produces = false) {
  const isa::SyncFlagUpdateProto update =
      MoveKindForMemoryTypes(source, destination, narrow_variant, produces);
  // Asks for presence, not for a nonzero value, because kind 0 is valid in both fields: (10, 10)
  // gives tile flag 0 and (2, 5) gives counter 0.
  if (update.has_tile_flag()) return {1, update.tile_flag()};
  if (update.has_global_counter()) return {2, update.global_counter()};
  // Field 0 equals no expected pair, so an update with neither field set fails the comparison.
  return {0, 0};
}

TEST(MovePathTest, KindsByMemoryTypes) {
  struct Case {
    int32_t source, destination;
    std::pair<int, int> kind;
  };
  const Case cases[] = {
      // Table A: global counters.
      {2, 5, {2, 0}},
      {3, 6, {2, 1}},
      {5, 7, {2, 2}},
      {6, 7, {2, 3}},
      {5, 11, {2, 2}},
      {7, 5, {2, 7}},
      {11, 5, {2, 7}},
      // Table B: tile flags.
      {7, 8, {1, 14}},
      {11, 10, {1, 14}},
      {10, 11, {1, 16}},
      {8, 7, {1, 16}},
      {8, 10, {1, 11}},
      {10, 8, {1, 13}},
      {10, 12, {1, 7}},
      {10, 13, {1, 9}},
      {10, 15, {1, 8}},
      {10, 14, {1, 10}},
      {12, 10, {1, 5}},
      {13, 10, {1, 3}},
      {15, 10, {1, 6}},
      {14, 10, {1, 4}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Kind(c.source, c.destination), c.kind)
        << c.source << " -> " << c.destination;
  }
}

TEST(MovePathTest, NarrowToNarrowAndUnknownPairs) {
  // A producing reader changes nothing while `narrow_variant` is off.
  EXPECT_EQ(Kind(10, 10, false, true), std::make_pair(1, 0));
  EXPECT_EQ(Kind(10, 10, true, false), std::make_pair(1, 20));
  EXPECT_EQ(Kind(10, 10, true, true), std::make_pair(1, 19));
  // The tables come first whatever the flags.
  EXPECT_EQ(Kind(10, 8, true, true), std::make_pair(1, 13));
  // Equal source and destination types are accepted only for 10, so these pairs reach Fatal, which
  // must end the process with code 1.
  EXPECT_EXIT(Kind(2, 2), ExitedWithCode(1), "");
  EXPECT_EXIT(Kind(8, 8), ExitedWithCode(1), "");
}

TEST(MovePathTest, PathOfANode) {
  TensorGraph graph("moves");
  const model::Region region = model::DenseRegion(1, 1, 1, 4);
  MemoryLocation ring;
  ring.memory_type = 7;
  MemoryLocation wide;
  wide.memory_type = 8;
  TensorGraphObject* from = graph.AddObject(1, region, ring);
  TensorGraphObject* to = graph.AddObject(1, region, wide);
  const isa::SyncFlagUpdateProto ring_to_wide =
      MakeMovePath(*graph.AddMove(TensorTransform(), from, to), false);
  EXPECT_EQ(ring_to_wide.tile_flag(), 14);

  // Narrow to narrow with the flag: 19 once the reader produces.
  MemoryLocation narrow;
  narrow.memory_type = 10;
  TensorGraphObject* a = graph.AddObject(1, region, narrow);
  TensorGraphObject* b = graph.AddObject(1, region, narrow);
  TensorGraphMove* move = graph.AddMove(TensorTransform(), a, b);
  EXPECT_EQ(MakeMovePath(*move, true).tile_flag(), 20);
  // The same move is changed in place: giving its first input a loop with kProduceSlot is all that
  // turns 20 into 19.
  move->inputs[0].loops.AddLoop("z", 0, 4, 1, true);
  move->inputs[0].loops.At(0).SetIntAttribute(kProduceSlot);
  EXPECT_EQ(MakeMovePath(*move, true).tile_flag(), 19);
  EXPECT_EQ(MakeMovePath(*move, false).tile_flag(), 0);

  // A compute node is 21 whatever it reads.
  const isa::SyncFlagUpdateProto compute =
      MakeMovePath(*graph.AddCompute(0, false, false), false);
  EXPECT_TRUE(compute.has_tile_flag());
  EXPECT_EQ(compute.tile_flag(), 21);

  // Stays last because it empties the move used above; a move without inputs must fail the operand
  // check.
  move->inputs.clear();
  EXPECT_EXIT(MakeMovePath(*move, false), ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::tiles
