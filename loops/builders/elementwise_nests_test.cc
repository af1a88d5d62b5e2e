#include "loops/builders/elementwise_nests.h"

#include "gtest/gtest.h"
#include "loops/buffers/testing/buffer_boxes.h"

namespace korvex::tiles {
namespace {

using testing::Box;
using testing::Placed;

TEST(ElementWiseNestsTest, TwoSourcesStartAtTheLowerAddress) {
  const MemoryBuffer high = Placed(Box({0, 7}), 4, 0, 96);
  const MemoryBuffer low = Placed(Box({0, 7}), 4, 0, 0);
  // The second operand lies first in memory: the stream starts there and
  // steps up to the first.
  const LoopNest reversed = InitTwoSourceLoops(high, low, 4, 4);
  EXPECT_EQ(reversed.base, 0);
  EXPECT_EQ(reversed.loops[1].ToString(),
            "(two_sources = 0; two_sources < 192; two_sources += 96)");
  // One buffer read twice.
  const LoopNest same = InitTwoSourceLoops(high, high, 4, 4);
  EXPECT_EQ(same.base, 96);
  EXPECT_EQ(same.loops[1].name, "repeat_same_source");
}

TEST(ElementWiseNestsTest, InputLoopsStateFullAndLastBlocks) {
  // 32-byte blocks of two-byte elements: 16 elements a block; 16-byte
  // output rows.
  struct Case {
    int32_t z_last;
    AttributeValuePair elements;
    AttributeValuePair rows;
  };
  for (const Case& c :
       {Case{39, {16, 8}, {2, 1}}, Case{31, {16, 16}, {2, 2}}}) {
    const LoopNest nest = InitElementWiseInputLoops(
        32, 1, Placed(Box({0, c.z_last}), 16, 1, 0), 2, false);
    SCOPED_TRACE(c.z_last);
    EXPECT_EQ(nest.address_mode, 3);
    EXPECT_EQ(nest.AttributeValue(kTensorOperationPositionKind)->value,
              c.elements.value);
    EXPECT_EQ(
        nest.AttributeValue(kTensorOperationPositionKind)->alternate_value,
        c.elements.alternate_value);
    EXPECT_EQ(nest.AttributeValue(kTensorOperationValueMaskKind)->value,
              c.rows.value);
    EXPECT_EQ(
        nest.AttributeValue(kTensorOperationValueMaskKind)->alternate_value,
        c.rows.alternate_value);
  }
  // A last block of 16 bytes is not a whole 32-byte row.
  EXPECT_EXIT(InitElementWiseInputLoops(32, 1, Placed(Box({0, 39}), 32, 1, 0),
                                        2, false),
              ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::tiles
