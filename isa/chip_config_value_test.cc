/*
 * Checks the formula at shift 0, at 8, the last shift with a nonzero factor, and just outside the
 * range on both sides.
 */
#include "isa/chip_config_value.h"

#include "gtest/gtest.h"

namespace korvex::isa {
namespace {

int64_t ValueOf(int32_t width, int32_t shift) {
  ChipConfig config;
  config.mutable_host_interface()->set_transfer_width_bits(width);
  config.mutable_host_interface()->set_size_shift(shift);
  return ChipConfigValue(config);
}

TEST(ChipConfigValueTest, ShiftsTheTransferWidth) {
  // 64 x 256 x 65536.
  EXPECT_EQ(ValueOf(64, 0), 1073741824);
  EXPECT_EQ(ValueOf(3, 8), 3 * 65536);
  EXPECT_EQ(ValueOf(3, 9), 0);
  EXPECT_EQ(ValueOf(3, -1), 0);
}

}  // namespace
}  // namespace korvex::isa
