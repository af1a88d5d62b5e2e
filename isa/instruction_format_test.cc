#include "isa/instruction_format.h"

#include "gtest/gtest.h"

namespace korvex::isa {
namespace {

TEST(InstructionFormatTest, Placeholder) {
  InstructionFormat format{IsaConfig{}};
  EXPECT_EQ(format.OperandWidth(kTileByteNarrowAddressDma), 18);
}

}  // namespace
}  // namespace korvex::isa
