#include "model/numeric/round_to_uint16.h"

#include <cmath>

#include "gtest/gtest.h"

namespace korvex::model {
namespace {

TEST(RoundToUint16Test, Modes) {
  struct Case {
    int mode;
    double value;
    uint16_t expected;
  };
  const Case cases[] = {
      {0, 2.5, 2},       {0, 3.5, 4},          {0, -7, 0},
      {0, 1e9, 65535},   {0, std::nan(""), 0}, {2, 127.5, 128},
      {2, 65535, 65535}, {2, std::nan(""), 0}, {2, 0.4, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundToUint16(c.mode, c.value), c.expected)
        << c.mode << " " << c.value;
  }
  EXPECT_EXIT(RoundToUint16(2, 65535.5), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(RoundToUint16(2, -1), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(RoundToUint16(1, 3), testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::model
