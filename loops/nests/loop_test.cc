/*
 * Checks a single loop: trip counting, scaling and dividing its range, equality, printing, and the
 * values held for its attribute slots. The slot tests set, clear and copy slots in mixed order,
 * since the values share storage and their positions shift as slots come and go. A role slot holds
 * an int and can be overwritten, while a tensor slot has to be cleared before it is set again.
 */
#include "loops/nests/loop.h"

#include "gtest/gtest.h"

namespace korvex::tiles {
namespace {

// Builds an addressed loop; a given alternate end gets trigger offset 1, the next loop outward.
Loop Make(int32_t begin, int32_t end, int32_t step,
          std::optional<int32_t> alternate = std::nullopt) {
  Loop loop("x", begin, end, step, true);
  if (alternate.has_value()) loop.alternate_end = AlternateEnd{*alternate, {1}};
  return loop;
}

TEST(LoopTest, TripCountRoundsUpInTheStepsDirection) {
  // 0, 4 and 8 are visited, so a partial last step still counts as a trip.
  EXPECT_EQ(TripCount(0, 10, 4), 3);
  EXPECT_EQ(TripCount(10, 0, -3), 4);
  EXPECT_EQ(TripCount(0, 0, 1), 0);
  // -3.5 rounds up to -3, not away from zero to -4.
  EXPECT_EQ(CeilDivide(-7, 2), -3);
}

TEST(LoopTest, ScaleAndDivide) {
  Loop scaled = Make(2, 10, 2);
  // Begin, end and step all grow by the factor, so the trip count stays 4.
  scaled.ScaleBy(3);
  EXPECT_EQ(scaled.begin, 6);
  EXPECT_EQ(scaled.end, 30);
  EXPECT_EQ(scaled.step, 6);
  scaled.DivideBy(3);
  EXPECT_TRUE(scaled.Equals(Make(2, 10, 2)));

  // The alternate end scales with the range, from the begin.
  Loop shortened = Make(2, 10, 2, 7);
  // 7 is not a value the loop visits, yet it scales exactly to 21 and divides back to 7.
  shortened.ScaleBy(3);
  EXPECT_EQ(shortened.end, 30);
  EXPECT_EQ(shortened.alternate_end->end, 21);
  shortened.DivideBy(3);
  EXPECT_TRUE(shortened.Equals(Make(2, 10, 2, 7)));

  Loop divided = Make(4, 12, 4);
  divided.DivideBy(4);
  EXPECT_EQ(divided.begin, 1);
  EXPECT_EQ(divided.end, 3);
  EXPECT_EQ(divided.step, 1);

  // The alternate end rounds toward minus infinity.
  Loop up = Make(0, 8, 2, 7);
  // The range itself must divide evenly, but the alternate end need not: 7 / 2 gives 3.
  up.DivideBy(2);
  EXPECT_EQ(up.end, 4);
  EXPECT_EQ(up.alternate_end->end, 3);
  Loop down = Make(0, 8, 2, -3);
  // Plain C++ integer division would turn -3 / 2 into -1; rounding down gives -2.
  down.DivideBy(2);
  EXPECT_EQ(down.alternate_end->end, -2);
}

TEST(LoopDeathTest, DivisionNeedsWholeMultiples) {
  Loop begin_off = Make(3, 9, 3);
  // Begin 3 is odd here. The next loop has an even begin and an odd step, and the last has both
  // even but a length of 5.
  EXPECT_EXIT(begin_off.DivideBy(2), ::testing::ExitedWithCode(1), "");
  Loop step_off = Make(2, 8, 3);
  EXPECT_EXIT(step_off.DivideBy(2), ::testing::ExitedWithCode(1), "");
  Loop length_off = Make(2, 7, 2);
  EXPECT_EXIT(length_off.DivideBy(2), ::testing::ExitedWithCode(1), "");
  Loop any = Make(0, 8, 2);
  // 0, 8 and 2 suit a division by 2, so the zero factor alone causes the exit.
  EXPECT_EXIT(any.DivideBy(0), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(any.ScaleBy(0), ::testing::ExitedWithCode(1), "");
}

TEST(LoopTest, TextForms) {
  Loop x("x", 0, 8, 1, true);
  // Set without a value, the slot prints as its bare name.
  x.SetIntAttribute(kSyncSlot);
  x.SetTensorAttribute(kOutputSlot, Walks(0));
  TensorAttribute input = Walks(2, /*increment=*/false);
  // The brackets after the dimension hold multiplier, offset and divisor in that order. They are
  // left out for the identity 1, 0, 1, as with the y loop below.
  input.multiplier = 2;
  input.offset = 1;
  x.SetTensorAttribute(kInputSlot, input);
  EXPECT_EQ(x.ToString(),
            "(x = 0; x < 8; x += 1) [sync output:0 input:2(2,1,1)(no_inc)]");

  NestLoop i("i", 0, 10, 1, false);
  // Prints as the alternate end 4 followed by its trigger offset 1.
  i.alternate_end = AlternateEnd{4, {1}};
  EXPECT_EQ(i.ToString(), "(i = 0; i < 10(4:1); i += 1) [no_addr]");
  EXPECT_EQ(NestLoop("x", 10, 0, -3, true).ToString(),
            "(x = 10; x > 0; x += -3)");

  Loop identity("y", 0, 4, 1, true);
  identity.SetTensorAttribute(kInputSlot, Walks(2, false));
  // Set after the input slot but printed before it: the text does not follow the order of the
  // calls.
  identity.SetIntAttribute(kZOutBlockSlot, 16);
  EXPECT_EQ(identity.ToString(),
            "(y = 0; y < 4; y += 1) [z_out_block:16 input:2(no_inc)]");

  LoopBase base("z", 0, 4, 1);
  EXPECT_EQ(base.ToString(), "z:0:4:10");
  base.attributes.Set(2);
  base.attributes.Set(16);
  EXPECT_EQ(base.ToString(), "z:0:4:100100000_00000000_1000");
}

TEST(LoopTest, EqualityIgnoresNamesIncrementAndNestKinds) {
  Loop a("a", 0, 8, 1, true);
  Loop b("b", 0, 8, 1, true);
  a.SetTensorAttribute(kInputSlot, Walks(1, true));
  b.SetTensorAttribute(kInputSlot, Walks(1, false));
  // A kind set in the base attributes takes no part in the comparison, unlike the alternate end
  // added below.
  b.attributes.Set(4);
  EXPECT_TRUE(a.Equals(b));
  b.alternate_end = AlternateEnd{4, {1}};
  EXPECT_FALSE(a.Equals(b));
  Loop c = a;
  // A slot set on one side only is already a difference.
  c.SetIntAttribute(kMergedSlot, 2);
  EXPECT_FALSE(AttributesEqual(a, c));
  // Slots set on both compare their values.
  Loop d = a;
  d.SetIntAttribute(kMergedSlot, 3);
  EXPECT_FALSE(AttributesEqual(c, d));
  EXPECT_FALSE(c.Equals(d));
}

// Each tensor slot keeps its own attribute whatever the order the slots are
// set, cleared and set again in, and through copies.
TEST(LoopTest, TensorSlotsKeepTheirOwnAttributes) {
  auto attribute = [](int slot) {
    TensorAttribute a = Walks(slot % 4);
    // The slot number as multiplier makes the attributes distinct, so a read from a neighbour's
    // position would show.
    a.multiplier = slot;
    return a;
  };
  Loop loop("x", 0, 8, 1, true);
  for (int slot : {kOriginalSlot, kInputSlot, kBiasSlot, kOutputSlot}) {
    loop.SetTensorAttribute(slot, attribute(slot));
  }
  // Clearing one slot and adding another shifts where the remaining attributes are stored; the
  // reads below must still find each one.
  loop.ClearSlot(kInputSlot);
  loop.SetTensorAttribute(kParamSlot, attribute(kParamSlot));
  loop.MultiplyDivisor(kBiasSlot, 3);
  TensorAttribute bias = attribute(kBiasSlot);
  bias.divisor = 3;
  Loop copy("y", 0, 8, 1, true);
  // This role value must survive both the tensor copy and the later tensor clear.
  copy.SetIntAttribute(kMergedSlot, 2);
  copy.CopyTensorSlotsFrom(loop);
  for (const Loop* l : {&loop, &copy}) {
    EXPECT_FALSE(l->Has(kInputSlot));
    EXPECT_EQ(l->GetTensorAttribute(kOutputSlot), attribute(kOutputSlot));
    EXPECT_EQ(l->GetTensorAttribute(kParamSlot), attribute(kParamSlot));
    EXPECT_EQ(l->GetTensorAttribute(kBiasSlot), bias);
    EXPECT_EQ(l->GetTensorAttribute(kOriginalSlot), attribute(kOriginalSlot));
  }
  EXPECT_EQ(copy.IntAttribute(kMergedSlot), 2);
  copy.ClearTensorAttributes();
  EXPECT_FALSE(copy.HasTensorAttributes());
  // The slot may be set again after the clear, and nothing of its old multiplier or divisor may
  // come back.
  copy.SetTensorAttribute(kBiasSlot, Walks(1));
  EXPECT_EQ(copy.GetTensorAttribute(kBiasSlot), Walks(1));
  EXPECT_EQ(copy.IntAttribute(kMergedSlot), 2);
}

// Role slots keep their own values through the same changes.
TEST(LoopTest, RoleSlotsKeepTheirOwnValues) {
  Loop loop("x", 0, 8, 1, true);
  loop.SetIntAttribute(kCellGroupSlot, 9);
  loop.SetIntAttribute(kFifoEntrySlot, 5);
  loop.SetIntAttribute(kSyncSlot);
  loop.SetIntAttribute(kZOutBlockSlot, 7);
  loop.SetIntAttribute(kMergedSlot, 3);
  loop.ClearSlot(kFifoEntrySlot);
  // Writing 0 over 7 keeps the slot set: zero is a value, not a clear.
  loop.SetIntAttribute(kZOutBlockSlot, 0);
  loop.SetIntAttribute(kMergedSlot, -4);
  loop.SetTensorAttribute(kInputSlot, Walks(1));
  // Drops the input attribute but must leave the role values alone.
  loop.ClearTensorAttributes();
  Loop copy("y", 0, 8, 1, true);
  copy.CopySlotsFrom(loop);
  for (const Loop* l : {&loop, &copy}) {
    EXPECT_FALSE(l->Has(kFifoEntrySlot));
    EXPECT_EQ(l->IntAttribute(kSyncSlot), 0);
    EXPECT_EQ(l->IntAttribute(kZOutBlockSlot), 0);
    EXPECT_EQ(l->IntAttribute(kMergedSlot), -4);
    EXPECT_EQ(l->IntAttribute(kCellGroupSlot), 9);
  }
  loop.SetIntAttribute(kFifoEntrySlot);
  EXPECT_EQ(loop.IntAttribute(kFifoEntrySlot), 0);
  // The slot is set on one loop only, and its value 0 does not hide the difference.
  EXPECT_FALSE(AttributesEqual(loop, copy));
  copy.SetIntAttribute(kFifoEntrySlot);
  EXPECT_TRUE(AttributesEqual(loop, copy));
  copy.ClearAttributes();
  // Reads 0 after the clear, not the former -4.
  copy.SetIntAttribute(kMergedSlot);
  EXPECT_EQ(copy.IntAttribute(kMergedSlot), 0);
}

// Slot values and alternate ends are held apart from the loop: a copy or an
// assignment owns its own, and changing one loop leaves the other as it was.
TEST(LoopTest, CopiesOwnTheirSlotValuesAndAlternateEnds) {
  Loop loop("x", 0, 8, 1, true);
  loop.SetIntAttribute(kMergedSlot, 3);
  loop.SetTensorAttribute(kInputSlot, Walks(2));
  loop.alternate_end = AlternateEnd{5, {1, 2}};
  Loop copy = loop;
  Loop assigned("y", 0, 4, 1, true);
  // Gives the target contents of its own, so the assignment has to drop them rather than add to
  // them.
  assigned.SetIntAttribute(kCellGroupSlot, 6);
  assigned.alternate_end = AlternateEnd{1, {3}};
  assigned = loop;
  // Each round changes a slot value, a tensor offset and the alternate end with its trigger list;
  // storage shared with the source would show in the checks after the loop.
  for (Loop* other : {&copy, &assigned}) {
    EXPECT_TRUE(other->Equals(loop));
    other->SetIntAttribute(kMergedSlot, 4);
    other->MutableTensorAttribute(kInputSlot).offset = 7;
    other->alternate_end->trigger_loops.push_back(3);
    other->alternate_end->end = 6;
  }
  EXPECT_FALSE(assigned.Has(kCellGroupSlot));
  EXPECT_EQ(loop.IntAttribute(kMergedSlot), 3);
  EXPECT_EQ(loop.GetTensorAttribute(kInputSlot), Walks(2));
  ASSERT_TRUE(loop.alternate_end.has_value());
  EXPECT_EQ(loop.alternate_end->end, 5);
  EXPECT_EQ(loop.alternate_end->trigger_loops, (std::vector<int32_t>{1, 2}));
  // Assigning a loop without an alternate end takes it away.
  copy = Loop("z", 0, 8, 1, true);
  EXPECT_FALSE(copy.alternate_end.has_value());
  EXPECT_FALSE(copy.HasAttributes());
  const std::optional<AlternateEnd> read = loop.alternate_end;
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->end, 5);
}

TEST(LoopDeathTest, TensorAttributesRespectTheirContract) {
  Loop loop("x", 0, 8, 1, true);
  // With this slot set, the loop refuses the tensor attribute that follows.
  loop.SetIntAttribute(kNoIncrementSlot);
  EXPECT_EXIT(loop.SetTensorAttribute(kInputSlot, Walks(0)),
              ::testing::ExitedWithCode(1), "");
  Loop twice("x", 0, 8, 1, true);
  twice.SetTensorAttribute(kInputSlot, Walks(0));
  // A second set of a tensor slot is fatal, even with a different dimension.
  EXPECT_EXIT(twice.SetTensorAttribute(kInputSlot, Walks(1)),
              ::testing::ExitedWithCode(1), "");
  // Reading a role slot as a tensor attribute is the wrong alternative.
  EXPECT_EXIT(twice.GetTensorAttribute(kMergedSlot),
              ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::tiles
