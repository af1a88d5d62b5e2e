#include "loops/nests/byte_level_loops.h"

#include "gtest/gtest.h"
#include "model/shapes/region.h"
#include "model/shapes/region_2d.h"

namespace korvex::tiles {
namespace {

using ::testing::ExitedWithCode;

// z [4:7], x [0:3], y and batch [0:0]; strides z 1, x 8, y and batch 32;
// offset 2.
model::StridedBox Box() {
  model::StridedBox box;
  box.intervals = {model::Interval{0, 0}, {0, 0}, {0, 3}, {4, 7}};
  box.strides = {32, 32, 8, 1};
  box.offset = 2;
  return box;
}

TensorTraversalLoops ZLoop(bool increment = true) {
  TensorTraversalLoops loops;
  loops.AddLoop("z", 4, 8, 1, true);
  loops.At(0).SetTensorAttribute(kGenericSlot, Walks(0, increment));
  return loops;
}

TEST(ByteLevelLoopsTest, ElementsBecomeBytes) {
  TensorTraversalLoops loops = ZLoop();
  AddByteLevelLoop(Box(), 2, /*add_byte_loop=*/false, kGenericSlot, loops);
  // The offset moves the base; the z loop absorbs its first index.
  EXPECT_EQ(loops.base, 4);
  EXPECT_EQ(loops.At(0).ToString(), "(z = 0; z < 8; z += 2)");

  // Its step is one element: it walks the bytes itself.
  TensorTraversalLoops stepped = ZLoop();
  AddByteLevelLoop(Box(), 2, /*add_byte_loop=*/true, kGenericSlot, stepped);
  EXPECT_EQ(stepped.size(), 1);
  EXPECT_EQ(stepped.At(0).step, 1);

  TensorTraversalLoops single = ZLoop();
  AddByteLevelLoop(Box(), 1, true, kGenericSlot, single);
  EXPECT_EQ(single.At(0).ToString(), "(z = 0; z < 4; z += 1)");
}

TEST(ByteLevelLoopsTest, ScaledLoopsAndByteLoops) {
  // x walks every other column from 1: x = 2i + 1 for i in [0, 2).
  TensorTraversalLoops loops;
  loops.AddLoop("x", 0, 2, 1, true);
  TensorAttribute every_other = Walks(1);
  every_other.multiplier = 2;
  every_other.offset = 1;
  loops.At(0).SetTensorAttribute(kGenericSlot, every_other);
  AddByteLevelLoop(Box(), 2, true, kGenericSlot, loops);
  // No loop walks z one to one: its first index 4 leaves the base.
  EXPECT_EQ(loops.base, 4 - 4 * 2);
  EXPECT_EQ(loops.At(0).ToString(), "(x.byte = 0; x.byte < 2; x.byte += 1)");
  EXPECT_EQ(loops.At(1).ToString(), "(x = 16; x < 80; x += 32)");
}

TEST(ByteLevelLoopsTest, HeldTensorBecomesNoIncrement) {
  TensorTraversalLoops loops = ZLoop(/*increment=*/false);
  AddByteLevelLoop(Box(), 2, true, kGenericSlot, loops);
  EXPECT_TRUE(loops.At(1).Has(kNoIncrementSlot));
  EXPECT_EQ(loops.At(0).name, "z.byte");
  // Converted once: the attribute is gone.
  EXPECT_EXIT(AddByteLevelLoop(Box(), 2, true, kGenericSlot, loops),
              ExitedWithCode(1), "");
}

TEST(ByteLevelLoopsTest, FirstIndicesAwayFromTheOrigin) {
  // y [1:2], x [2:5], z [4:7]; strides y 32, x 8; offset 3; two-byte
  // elements. x is walked two columns a step, so it is no one-to-one walker:
  // its first index leaves the base, as does y's, which no loop walks.
  model::StridedBox box;
  box.intervals = {model::Interval{0, 0}, {1, 2}, {2, 5}, {4, 7}};
  box.strides = {64, 32, 8, 1};
  box.offset = 3;
  TensorTraversalLoops loops;
  loops.AddLoop("x", 0, 2, 1, true);
  TensorAttribute pairs = Walks(1);
  pairs.multiplier = 2;
  loops.At(0).SetTensorAttribute(kGenericSlot, pairs);
  loops.AddLoop("z", 4, 8, 1, true);
  loops.At(1).SetTensorAttribute(kGenericSlot, Walks(0));
  AddByteLevelLoop(box, 2, false, kGenericSlot, loops);
  EXPECT_EQ(loops.base, 3 * 2 - 2 * 2 * 8 - 1 * 2 * 32);
  EXPECT_EQ(loops.At(0).ToString(), "(x = 0; x < 64; x += 32)");
  EXPECT_EQ(loops.At(1).ToString(), "(z = 0; z < 8; z += 2)");

  // Two loops walk z one to one: the last of them absorbs the first index.
  TensorTraversalLoops split;
  split.AddLoop("zo", 4, 8, 2, true);
  split.At(0).SetTensorAttribute(kGenericSlot, Walks(0));
  split.AddLoop("zi", 0, 2, 1, true);
  split.At(1).SetTensorAttribute(kGenericSlot, Walks(0));
  AddByteLevelLoop(Box(), 1, false, kGenericSlot, split);
  EXPECT_EQ(split.At(0).ToString(), "(zo = 4; zo < 8; zo += 2)");
  EXPECT_EQ(split.At(1).ToString(), "(zi = -4; zi < -2; zi += 1)");

  // A first loop that does not address keeps its step: the bytes get a loop
  // of their own.
  TensorTraversalLoops counted;
  counted.AddLoop("n", 0, 4, 2, false);
  counted.AddLoop("z", 4, 8, 1, true);
  counted.At(1).SetTensorAttribute(kGenericSlot, Walks(0));
  AddByteLevelLoop(Box(), 2, true, kGenericSlot, counted);
  ASSERT_EQ(counted.size(), 3);
  EXPECT_EQ(counted.At(0).name, "n.byte");
  EXPECT_EQ(counted.At(1).step, 2);
}

TEST(ByteLevelLoopsTest, TenDimensionalBoxes) {
  model::StridedBoxND box;
  box.intervals.fill(model::Interval{0, 0});
  box.intervals[9] = {2, 5};
  box.intervals[8] = {0, 1};
  box.strides.fill(16);
  box.strides[9] = 1;
  box.strides[8] = 4;
  TensorTraversalLoops loops;
  loops.AddLoop("d0", 2, 6, 1, true);
  loops.At(0).SetTensorAttribute(kGenericSlot, Walks(0));
  loops.AddLoop("d1", 0, 2, 1, true);
  loops.At(1).SetTensorAttribute(kGenericSlot, Walks(1));
  AddByteLevelLoop(box, 1, true, kGenericSlot, loops);
  EXPECT_EQ(loops.base, 0);
  EXPECT_EQ(loops.At(0).ToString(), "(d0 = 0; d0 < 4; d0 += 1)");
  EXPECT_EQ(loops.At(1).ToString(), "(d1 = 0; d1 < 8; d1 += 4)");

  TensorTraversalLoops beyond;
  beyond.AddLoop("d", 0, 1, 1, true);
  beyond.At(0).SetTensorAttribute(kGenericSlot, Walks(4));
  EXPECT_EXIT(AddByteLevelLoop(Box(), 1, true, kGenericSlot, beyond),
              ExitedWithCode(1), "");
  TensorTraversalLoops empty;
  EXPECT_EXIT(AddByteLevelLoop(Box(), 1, true, kGenericSlot, empty),
              ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::tiles
