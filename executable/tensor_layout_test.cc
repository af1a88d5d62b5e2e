/*
 * Checks MakeTensorLayout, TensorLayoutElementCount, TensorLayoutToString and BytesPerElement
 * against hand-computed values. Each valid layout goes through all three layout functions, so
 * strides, element count and text are checked on one record. Fatal inputs run as death tests,
 * which expect a child process to exit with code 1.
 */
#include "executable/tensor_layout.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex::executable {
namespace {

using ::testing::ElementsAre;
using ::testing::ExitedWithCode;

TEST(TensorLayoutTest, DenseStridesCountsAndText) {
  struct Case {
    std::vector<format::Range> shape;
    std::vector<int32_t> stride;
    int32_t count;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{format::Range(2, 5)}, {1}, 4, "shape=[2:5],stride=1"},
      {{format::Range(0, 1), format::Range(0, 2)},
       {3, 1},
       6,
       "shape=[0:1][0:2],stride=3/1"},
      {{format::Range(0, 0), format::Range(0, 3), format::Range(0, 7)},
       {32, 8, 1},
       32,
       "shape=[0:0][0:3][0:7],stride=32/8/1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TensorLayoutRecord layout = MakeTensorLayout(c.shape);
    EXPECT_EQ(layout.stride, c.stride);
    EXPECT_EQ(TensorLayoutElementCount(layout), c.count);
    EXPECT_EQ(TensorLayoutToString(layout), c.text);
  }
  // Strides that leave gaps between blocks are fine.
  TensorLayoutRecord gaps =
      MakeTensorLayout({format::Range(0, 1), format::Range(0, 2)});
  // The inner range spans 3 elements, so an outer stride of 8 skips 5 after each block. The count
  // includes the gaps: extent 2 times stride 8 gives 16, not 6.
  gaps.stride = {8, 1};
  EXPECT_EQ(TensorLayoutElementCount(gaps), 16);
  EXPECT_EQ(TensorLayoutToString(TensorLayoutRecord{}), "shape=,stride=");
}

TEST(TensorLayoutDeathTest, BrokenLayoutsAreFatal) {
  TensorLayoutRecord overlapping =
      MakeTensorLayout({format::Range(0, 1), format::Range(0, 2)});
  // Each inner block spans 3 elements, so starting the second one at element 2 makes the blocks
  // share an element.
  overlapping.stride = {2, 1};
  EXPECT_EXIT(TensorLayoutElementCount(overlapping), ExitedWithCode(1), "");
  EXPECT_EXIT(TensorLayoutElementCount(TensorLayoutRecord{}), ExitedWithCode(1),
              "");
  // Ranges are inclusive, so 3 to 2 has extent 2 - 3 + 1 = 0.
  EXPECT_EXIT(TensorLayoutElementCount(MakeTensorLayout({format::Range(3, 2)})),
              ExitedWithCode(1), "");
}

TEST(BytesPerElementTest, EveryCode) {
  std::vector<int32_t> bytes;
  for (int32_t code = 0; code <= 9; ++code) {
    bytes.push_back(BytesPerElement(code));
  }
  EXPECT_THAT(bytes, ElementsAre(1, 2, 4, 2, 2, 4, 1, 1, 1, 2));
  // Outside the table the lookup would read past it.
  EXPECT_EXIT(BytesPerElement(10), ExitedWithCode(1), "");
  EXPECT_EXIT(BytesPerElement(-1), ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::executable
