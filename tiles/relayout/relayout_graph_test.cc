#include "tiles/relayout/relayout_graph.h"

#include <array>
#include <string>
#include <thread>

#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"
#include "model/shapes/region_2d.h"
#include "tiles/tensor_graph/tensor_graph.h"

namespace korvex::tiles {
namespace {

using model::Interval;
using ::testing::ExitedWithCode;

// Four by eight elements in slots 8 and 9, the rest [0:0].
model::RelayoutRecord Shape() {
  std::array<Interval, model::kRelayoutRank> intervals;
  intervals.fill(Interval{0, 0});
  intervals[8] = {0, 3};
  intervals[9] = {0, 7};
  return model::RelayoutRecordFromIntervals(intervals);
}

MemoryLocation At(int32_t memory_type) {
  MemoryLocation location;
  location.tile = TileCoord{0, 0};
  location.memory_type = memory_type;
  return location;
}

TEST(RelayoutGraphTest, CopyWithAnotherLayoutAndTheMoveIntoIt) {
  RelayoutGraph graph("relayout");
  model::RelayoutRecord narrow = Shape();
  narrow.box = model::MakeStridedBoxND(narrow);
  const int32_t source = graph.AddObject(2, narrow, At(10))->id();
  // Rows of 16 elements: the same shape transposed into wide memory.
  model::StridedBoxND wide = narrow.box;
  wide.strides[8] = 1;
  wide.strides[9] = 4;
  AddRelayoutCopy(graph, source, wide, At(8));

  ASSERT_EQ(graph.objects().size(), 2u);
  const RelayoutGraphObject& copy = *graph.objects()[1];
  EXPECT_EQ(copy.element_size, 2);
  EXPECT_EQ(copy.region.ranges, narrow.ranges);
  EXPECT_EQ(copy.region.box.strides, wide.strides);
  EXPECT_EQ(copy.location.memory_type, 8);

  ASSERT_EQ(graph.nodes().size(), 1u);
  const RelayoutGraphNode& move = *graph.nodes()[0];
  EXPECT_TRUE(move.IsMove());
  EXPECT_FALSE(move.IsDummyMove());
  EXPECT_FALSE(move.IsCompute());
  EXPECT_EQ(move.Name(), absl::StrCat("tmov", move.id()));
  EXPECT_EQ(move.ToString().substr(0, move.Name().size() + 11),
            move.Name() + " (identity)");
  // Loops d0 (8 elements), d1 (4), d2 and d3; d4..d9 are [0:0] and get
  // none.
  EXPECT_EQ(move.inputs[0].loops.size(), 4);
  EXPECT_EQ(move.inputs[0].loops.At(0).Trip(), 8);
  EXPECT_EQ(move.outputs[0].loops.size(), 4);
  EXPECT_EXIT(AddRelayoutCopy(graph, 99, wide, At(8)), ExitedWithCode(1), "");
}

TEST(RelayoutGraphTest, NumberedLikeEveryGraphOfTheThread) {
  std::string name;
  std::thread fresh([&name] {
    for (int i = 0; i < 5; ++i) TensorGraph("ComputeGraph");
    name = RelayoutGraph("relayout").name();
  });
  fresh.join();
  EXPECT_EQ(name, "relayout::tg5");
}

TEST(RelayoutGraphTest, OnlyTheDummyTransformMakesADummyMove) {
  RelayoutGraph graph("relayout");
  model::RelayoutRecord shape = Shape();
  shape.box = model::MakeStridedBoxND(shape);
  RelayoutGraphObject* a = graph.AddObject(1, shape, At(10));
  RelayoutGraphObject* b = graph.AddObject(1, shape, At(10));
  RelayoutTransform dummy;
  dummy.kind = kDummyTransform;
  EXPECT_TRUE(graph.AddMove(dummy, a, b)->IsDummyMove());
  EXPECT_FALSE(graph.AddMove(RelayoutTransform(), a, b)->IsDummyMove());
}

}  // namespace
}  // namespace korvex::tiles
