#include "tiles/relayout/traversal_iterator.h"

#include <string>
#include <vector>

#include "absl/strings/str_join.h"
#include "gtest/gtest.h"
#include "loops/nests/loop.h"
#include "loops/nests/tensor_traversal_loops.h"

namespace korvex::tiles {
namespace {

using ::testing::ExitedWithCode;

// Every point's address, then "/" and the loop that wrapped after it.
std::string Walk(const TensorTraversalLoops& loops) {
  std::vector<std::string> points;
  for (TensorTraversalIterator it(&loops); !it.done();) {
    const int32_t address = it.Address();
    it.Advance();
    points.push_back(absl::StrCat(address, "/", it.last_wrapped()));
  }
  return absl::StrJoin(points, " ");
}

TEST(TensorTraversalIteratorTest, OdometerAndWraps) {
  TensorTraversalLoops single;
  single.AddLoop("x", 0, 8, 2, true);
  EXPECT_EQ(Walk(single), "0/-1 2/-1 4/-1 6/0");

  TensorTraversalLoops two;
  two.base = 100;
  two.AddLoop("x", 0, 2, 1, true);
  two.AddLoop("y", 0, 20, 10, true);
  EXPECT_EQ(Walk(two), "100/-1 101/0 110/-1 111/1");

  TensorTraversalIterator it(&two);
  it.Advance();
  it.Advance();
  EXPECT_EQ(it.current(1), 10);
  it.Reset();
  EXPECT_EQ(it.Address(), 100);
  EXPECT_EQ(it.last_wrapped(), 1);
  EXPECT_FALSE(it.done());
}

TEST(TensorTraversalIteratorTest, AlternateEndOnTheOuterLastIteration) {
  // x runs to 3 in y's last iteration only.
  TensorTraversalLoops loops;
  loops.AddLoop("x", 0, 4, 1, true);
  loops.AddLoop("y", 0, 30, 10, true);
  loops.At(0).alternate_end = AlternateEnd{2, {1}};
  EXPECT_EQ(Walk(loops),
            "0/-1 1/-1 2/-1 3/0 10/-1 11/-1 12/-1 13/0 20/-1 21/1");
  TensorTraversalIterator it(&loops);
  EXPECT_FALSE(it.IsLastIteration(1));
  EXPECT_EXIT(it.IsLastIteration(2), ExitedWithCode(1), "");

  // Two triggers: x stops at 2 only when y and z are both at their last
  // iteration, so 4 + 4 + 4 + 2 points.
  TensorTraversalLoops two;
  two.AddLoop("x", 0, 4, 1, true);
  two.AddLoop("y", 0, 2, 1, true);
  two.AddLoop("z", 0, 2, 1, true);
  two.At(0).alternate_end = AlternateEnd{2, {1, 2}};
  TensorTraversalIterator both(&two);
  int points = 0;
  while (!both.done()) {
    ++points;
    both.Advance();
  }
  EXPECT_EQ(points, 14);
}

TEST(TensorTraversalIteratorTest, AddressModifiers) {
  TensorTraversalLoops loops;
  loops.AddLoop("d", 0, 16, 4, true);
  loops.At(0).SetIntAttribute(kDoubleSlot);
  loops.AddLoop("n", 3, 5, 1, true);
  loops.At(1).SetIntAttribute(kNoIncrementSlot);
  loops.AddLoop("u", 0, 2, 1, false);
  EXPECT_EQ(Walk(loops),
            "3/-1 7/-1 3/-1 7/0 3/-1 7/-1 3/-1 7/1 "
            "3/-1 7/-1 3/-1 7/0 3/-1 7/-1 3/-1 7/2");
}

TEST(TensorTraversalIteratorTest, Coordinates) {
  TensorTraversalLoops loops;
  loops.AddLoop("z", 0, 4, 1, true);
  loops.At(0).SetTensorAttribute(kParamSlot, Walks(0));
  loops.AddLoop("b", 0, 3, 1, true);
  loops.At(1).SetTensorAttribute(kParamSlot, Walks(3));
  loops.AddLoop("x", 2, 6, 2, true);
  // x counts in halves plus one, and stays at its begin.
  TensorAttribute half = Walks(1, /*increment=*/false);
  half.divisor = 2;
  half.offset = 2;
  loops.At(2).SetTensorAttribute(kParamSlot, half);
  loops.At(2).SetTensorAttribute(kOutputSlot, Walks(2));

  TensorTraversalIterator it(&loops);
  for (int i = 0; i < 6; ++i) it.Advance();  // z 2, b 1
  EXPECT_EQ(it.Coordinate(kParamSlot), (model::RegionPoint{1, 0, 2, 2}));
  for (int i = 0; i < 6; ++i) it.Advance();  // z 0, b 0, x 4
  EXPECT_EQ(it.current(2), 4);
  EXPECT_EQ(it.Coordinate(kParamSlot), (model::RegionPoint{0, 0, 2, 0}));
  EXPECT_EQ(it.Coordinate(kOutputSlot), (model::RegionPoint{0, 4, 0, 0}));
  EXPECT_EXIT(it.Coordinate(kInputSlot), ExitedWithCode(1), "");
}

TEST(TensorTraversalIteratorTest, Contracts) {
  EXPECT_EXIT(TensorTraversalIterator(nullptr), ExitedWithCode(1), "");
  const TensorTraversalLoops empty;
  EXPECT_EXIT(TensorTraversalIterator{&empty}, ExitedWithCode(1), "");
  TensorTraversalLoops loops;
  loops.AddLoop("x", 0, 1, 1, true);
  TensorTraversalIterator it(&loops);
  it.Advance();
  EXPECT_TRUE(it.done());
  EXPECT_EXIT(it.Advance(), ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::tiles
