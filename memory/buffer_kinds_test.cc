/*
 * Pins down the text of the kind names, the size and order of the lists of kinds, and the exit
 * taken for a value outside a list. Names are checked by sample, so a new kind shows up here
 * through the list sizes.
 */
#include "memory/buffer_kinds.h"

#include "gtest/gtest.h"

namespace korvex {
namespace {

TEST(BufferKindsTest, NamesOfTheThreeLists) {
  struct Case {
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {NarrowMemoryBufferKindName(NarrowMemoryBufferKind::kTileContextBuffer),
       "tile_context_buffer"},
      {NarrowMemoryBufferKindName(
           NarrowMemoryBufferKind::kHostInputDoubleBuffer),
       "host_input_double_buffer"},
      {NarrowMemoryBufferKindName(NarrowMemoryBufferKind::kOneHot), "one_hot"},
      {NarrowMemoryBufferKindName(NarrowMemoryBufferKind::kZeroPadParameter),
       "zero_pad_parameter"},
      {NarrowMemorySliceKindName(NarrowMemorySliceKind::kOutputNoPaddingSlice),
       "output_no_padding_slice"},
      {WideMemoryBufferKindName(WideMemoryBufferKind::kRelayBuffer),
       "relay_buffer"},
      {WideMemoryBufferKindName(WideMemoryBufferKind::kOneHot), "one_hot"},
      {WideMemoryBufferKindName(WideMemoryBufferKind::kZeroPadParameter),
       "zero_pad_parameter"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports all wrong names.
  for (const Case& c : cases) EXPECT_EQ(c.name, c.expected);
  EXPECT_EQ(LayerBufferId("conv", NarrowMemoryBufferKind::kOneHot),
            "conv_one_hot");
}

TEST(BufferKindsTest, AllListsAreSharedAndOrdered) {
  const auto& narrow = AllNarrowMemoryBufferKinds();
  // Equal addresses show that a second call hands out the same list and builds no new one.
  EXPECT_EQ(&narrow, &AllNarrowMemoryBufferKinds());
  ASSERT_EQ(narrow.size(), 32u);
  for (size_t i = 0; i < narrow.size(); ++i) {
    // Position i must hold the enumerator of value i, so the list can be indexed by kind.
    EXPECT_EQ(static_cast<size_t>(narrow[i]), i);
  }
  EXPECT_EQ(AllNarrowMemorySliceKinds().size(), 5u);
  EXPECT_EQ(AllWideMemoryBufferKinds().size(), 25u);
  EXPECT_EQ(AllWideMemoryBufferKinds().back(),
            WideMemoryBufferKind::kRelayBuffer);
}

// With 32 narrow and 25 wide kinds, the values 32 and 25 are the first past the end.
TEST(BufferKindsDeathTest, ValuesOutsideTheListAreFatal) {
  EXPECT_EXIT(
      NarrowMemoryBufferKindName(static_cast<NarrowMemoryBufferKind>(32)),
      ::testing::ExitedWithCode(1), "^Internal error");
  EXPECT_EXIT(
      NarrowMemoryBufferKindName(static_cast<NarrowMemoryBufferKind>(-1)),
      ::testing::ExitedWithCode(1), "^Internal error");
  EXPECT_EXIT(WideMemoryBufferKindName(static_cast<WideMemoryBufferKind>(25)),
              ::testing::ExitedWithCode(1), "^Internal error");
}

}  // namespace
}  // namespace korvex
