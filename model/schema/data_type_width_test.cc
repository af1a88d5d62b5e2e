/*
 * Pins the byte widths of data types 0 to 5 and expects type 8 to end the process with exit code
 * 1.
 */
#include "model/schema/data_type_width.h"

#include "gtest/gtest.h"

namespace korvex {
namespace {

using ::testing::ExitedWithCode;

TEST(DataTypeByteWidthTest, WidthsByDataType) {
  const int expected[] = {1, 2, 4, 2, 2, 4};
  for (int type = 0; type < 6; ++type) {
    EXPECT_EQ(DataTypeByteWidth(type), expected[type]) << type;
  }
  EXPECT_EXIT(DataTypeByteWidth(8), ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex
