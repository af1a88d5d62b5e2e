/*
 * Exercises the object helpers on small hand-built graphs, checking both results and fatal paths.
 * EXPECT_EXIT runs its statement in a child process, so a fatal call leaves the parent's graph as
 * it was and later steps of the same test can go on using it.
 */
#include "tiles/tensor_graph/object_helpers.h"

#include "gtest/gtest.h"
#include "tiles/tensor_graph/testing/regions.h"

namespace korvex::tiles {
namespace {

using testing::Boxed;
using testing::NarrowAt;

TEST(ObjectHelpersTest, AllocatedObjects) {
  TensorGraph graph("g");
  TensorGraphObject* object =
      graph.AddObject(1, Boxed(1, 1, 1, 4), NarrowAt(0, 0));
  EXPECT_TRUE(IsAllocated(*object));
  // The same object passed just above, so the zero stride alone makes the check fatal.
  object->region.box.strides[2] = 0;
  EXPECT_EXIT(IsAllocated(*object), ::testing::ExitedWithCode(1), "");
  // The box is good here; the default location lacks a positive memory type.
  TensorGraphObject* abstract = graph.AddObject(1, Boxed(1, 1, 1, 4), {});
  EXPECT_EXIT(IsAllocated(*abstract), ::testing::ExitedWithCode(1), "");
}

TEST(ObjectHelpersTest, ClonesAndWholeMoves) {
  TensorGraph graph("g");
  // The source sits at address 32, so the address 0 expected below shows that the clone takes the
  // memory but not the placement.
  const int32_t id =
      graph.AddObject(1, Boxed(1, 1, 2, 4), NarrowAt(1, 1, 32))->id();
  CloneValidObject(graph, id);
  ASSERT_EQ(graph.objects().size(), 2);
  const TensorGraphObject& clone = *graph.objects()[1];
  EXPECT_EQ(clone.location.memory_type, kNarrowMemoryType);
  EXPECT_EQ(clone.location.address, 0);
  EXPECT_EQ(clone.region.box, graph.ObjectById(id).region.box);
  // The move reads and writes the ranges without a box.
  const TensorGraphNode& move = *graph.nodes()[0];
  EXPECT_EQ(move.inputs[0].loops.size(), 4);

  // An empty box is not validated by the clone, which takes it in place
  // of the source's box and keeps the source's ranges.
  CloneObject(graph, id, model::StridedBox());
  ASSERT_EQ(graph.objects().size(), 3);
  const TensorGraphObject& unboxed = *graph.objects()[2];
  EXPECT_EQ(unboxed.region.box, model::StridedBox());
  EXPECT_EQ(unboxed.region.z, graph.ObjectById(id).region.z);
}

TEST(ObjectHelpersTest, ScaledDoubleLoop) {
  TensorGraph graph("g");
  TensorGraphCompute* compute = graph.AddCompute(1, false, false);
  TensorTraversalLoops& param = compute->inputs[kComputeParamSlot].loops;
  param.AddLoop("d", 2, 10, 2, true);
  param.loops[0].alternate_end = AlternateEnd{7, {1}};
  param.loops[0].SetIntAttribute(kDoubleSlot);
  // The values 2, 4, 6 and 8 make four steps, so the end is 4 * 4 = 16. The alternate end 7 admits
  // 2, 4 and 6, giving 3 * 4 = 12.
  const Loop& scaled = ScaledDoubleLoopOfOperand(4, *compute);
  EXPECT_EQ(scaled.ToString(), "(d = 0; d < 16(12:1); d += 4) [double]");
  // The first call rewrote the loop in place, so its step is now 4 and factor 1 falls below it.
  EXPECT_EXIT(ScaledDoubleLoopOfOperand(1, *compute),
              ::testing::ExitedWithCode(1), "");
}

TEST(ObjectHelpersTest, PartialSumObjectAndConstantEntries) {
  TensorGraph graph("g");
  TensorGraphCompute* compute = graph.AddCompute(1, false, false);
  EXPECT_EXIT(FourthOperandObject(*compute), ::testing::ExitedWithCode(1), "");
  TensorGraphObject* partial =
      graph.AddObject(4, Boxed(1, 1, 1, 4), NarrowAt(0, 0));
  compute->inputs[kComputePartialSlot].object = partial;
  EXPECT_EQ(&FourthOperandObject(*compute), partial);

  graph.constant_table[3] = {7, 8};
  EXPECT_EQ(TakeConstantTableEntry(graph, 3), (std::vector<int32_t>{7, 8}));
  EXPECT_TRUE(graph.constant_table.empty());
  EXPECT_EXIT(TakeConstantTableEntry(graph, 3), ::testing::ExitedWithCode(1),
              "");
}

TEST(CopyTraversalLoopsForAccessTest, DropsTheLoopsInsideTheAccessLoop) {
  TensorTraversalLoops loops;
  loops.base = 100;
  loops.AddLoop("byte", 4, 8, 1, true);
  loops.AddLoop("z", 8, 72, 16, true);
  loops.AddLoop("x", 0, 256, 64, true);
  loops.At(1).SetIntAttribute(kInnermostTtuSlot);
  loops.At(2).SetIntAttribute(kFifoEntrySlot);
  const TensorTraversalLoops reduced = CopyTraversalLoopsForAccess(loops);
  ASSERT_EQ(reduced.size(), 2);
  // The dropped byte loop starts at 4, so 100 becomes 104; the start 8 of z stays in its own loop.
  EXPECT_EQ(reduced.base, 104);
  EXPECT_EQ(reduced.At(0).name, "z");
  // This loop moves from index 2 to 1 because one loop before it is gone.
  EXPECT_EQ(reduced.FindLoopWithAttribute(kFifoEntrySlot), 1);

  // Without the marker there is no place to cut, so all three loops are copied.
  loops.At(1).ClearSlot(kInnermostTtuSlot);
  EXPECT_EQ(CopyTraversalLoopsForAccess(loops).size(), 3);
}

TEST(SlotObjectTest, AllocatedObjectsOfASlot) {
  TensorGraph graph("g");
  TensorGraphObject* input = graph.AddObject(1, Boxed(1, 1, 1, 4), NarrowAt(0, 0));
  TensorGraphObject* output = graph.AddObject(1, Boxed(1, 1, 1, 4), NarrowAt(0, 0, 4));
  const TensorGraphMove* move = graph.AddMove(TensorTransform(), input, output);
  // Pointers are compared because the accessors return the graph's own object, not a copy.
  EXPECT_EQ(&InputObject(*move, 0), input);
  EXPECT_EQ(&OutputObject(*move, 0), output);
}

}  // namespace
}  // namespace korvex::tiles
