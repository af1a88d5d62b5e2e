#include "codegen/layers/elementwise/broadcast_multiply_code.h"

#include <string>

#include "gtest/gtest.h"
#include "model/shapes/memory_buffer.h"

namespace korvex::codegen {
namespace {

using model::Interval;
using model::MemoryBuffer;
using model::TensorLayout;
using ::testing::ExitedWithCode;

MemoryBuffer Buffer(Interval z, Interval x, Interval y) {
  TensorLayout layout;
  layout.box = model::TensorBox{z, x, y, {0, 0}, {0, 0}};
  MemoryBuffer buffer(64, 0, layout);
  buffer.byte_address = 128;
  return buffer;
}

int LoopNamed(const tiles::LoopNest& nest, const std::string& name) {
  for (int i = 0; i < nest.size(); ++i) {
    if (nest.At(i).name == name) return i;
  }
  return -1;
}

// An output of 8 x 4 x 4 over one broadcast position: 128 products per
// position, the broadcast lane of 32 bytes read 4 times; 8 x 3 x 2 gives
// 48 products, a lane and a part of one: 2 reads.
TEST(BroadcastActivationLoopsTest, RepeatsOneLanePerOutputPosition) {
  struct Case {
    Interval x, y;
    int32_t reads;
  };
  for (const Case& c : {Case{{0, 3}, {0, 3}, 4}, Case{{0, 2}, {0, 1}, 2}}) {
    SCOPED_TRACE(c.reads);
    const MemoryBuffer output = Buffer({0, 7}, c.x, c.y);
    const MemoryBuffer broadcast = Buffer({0, 63}, {0, 0}, {0, 0});
    const tiles::LoopNest nest =
        BroadcastActivationLoops(broadcast, output, 32);
    EXPECT_EQ(nest.base, 128);
    const int z = LoopNamed(nest, "z");
    const int repeat = LoopNamed(nest, "repeat");
    ASSERT_GE(z, 0);
    ASSERT_GT(repeat, z);
    EXPECT_EQ(nest.At(z).begin, 0);
    EXPECT_EQ(nest.At(z).end, 32);
    EXPECT_EQ(nest.TripCount(repeat), c.reads);
  }
}

TEST(BroadcastActivationLoopsDeathTest, PositionsMustDivideTheOutput) {
  const MemoryBuffer output = Buffer({0, 7}, {0, 3}, {0, 3});
  // Three positions do not divide 128 products.
  EXPECT_EXIT(
      BroadcastActivationLoops(Buffer({0, 63}, {0, 2}, {0, 0}), output, 32),
      ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::codegen
