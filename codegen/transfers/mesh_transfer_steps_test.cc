#include "codegen/transfers/mesh_transfer_steps.h"

#include <string>
#include <vector>

#include "codegen/transfers/testing/transfer_fixture.h"
#include "gtest/gtest.h"

namespace korvex::codegen {
namespace {

using testing::Box;
using testing::NarrowBuffer;

constexpr int32_t kChunk = 4;

model::MemoryBuffer Base() {
  return NarrowBuffer(Box({0, 5}, {0, 3}, 8), Box({1, 2}, {0, 3}, 8), 64);
}

// A buffer that differs from another in one field must get its own nest,
// even when the cache already holds the other's.
TEST(MeshNestCacheTest, BuffersDifferingInOneFieldGetTheirOwnNests) {
  // An interval of the slice or the allocation replaced (dimension 0 z,
  // 1 x, 2 y), or with no dimension the address moved.
  struct Change {
    std::string name;
    bool slice;
    int dimension;
    model::Interval interval;
  };
  const std::vector<Change> changes = {
      {"slice z", true, 0, {4, 7}},
      {"slice x", true, 1, {1, 3}},
      {"slice y moved", true, 2, {2, 3}},
      {"slice y longer", true, 2, {1, 3}},
      {"allocated z longer", false, 0, {0, 15}},
      {"allocated x longer", false, 1, {0, 4}},
      {"allocated x start", false, 1, {-1, 3}},
      {"allocated y moved", false, 2, {-1, 4}},
      {"address", false, -1, {}},
  };
  const std::string base_send = MeshTransferNest(Base(), kChunk).ToString();
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    model::MemoryBuffer changed = Base();
    if (change.dimension < 0) {
      changed.byte_address = 128;
    } else {
      model::TensorLayout& layout =
          change.slice ? changed.mutable_slice() : changed.mutable_allocated();
      model::BoxInterval(layout.box, change.dimension) = change.interval;
    }
    const tiles::LoopNest send = MeshTransferNest(changed, kChunk);
    ASSERT_NE(send.ToString(), base_send);
    MeshNestCache cache(kChunk);
    cache.Receiving(Base());
    cache.Sending(Base());
    EXPECT_EQ(cache.Sending(changed).ToString(), send.ToString());
    EXPECT_EQ(cache.Receiving(changed).ToString(),
              ReceivingNest(send).ToString());
    EXPECT_EQ(cache.Sending(Base()).ToString(), base_send);
  }
}

// Tiles at different places whose halos sit alike in their buffers share a
// nest, and it is the one each would build for itself.
TEST(MeshNestCacheTest, BuffersShiftedTogetherShareTheirNest) {
  model::MemoryBuffer shifted = Base();
  for (model::TensorLayout* layout :
       {&shifted.mutable_allocated(), &shifted.mutable_slice()}) {
    layout->box.x = {layout->box.x.first + 4, layout->box.x.last + 4};
    layout->box.y = {layout->box.y.first + 6, layout->box.y.last + 6};
  }
  MeshNestCache cache(kChunk);
  const tiles::LoopNest& first = cache.Sending(Base());
  EXPECT_EQ(&cache.Sending(shifted), &first);
  EXPECT_EQ(first.ToString(), MeshTransferNest(shifted, kChunk).ToString());
  EXPECT_EQ(cache.Receiving(shifted).ToString(),
            ReceivingNest(MeshTransferNest(shifted, kChunk)).ToString());
}

TEST(MeshNestCacheTest, EqualBuffersShareOneNest) {
  MeshNestCache cache(kChunk);
  const tiles::LoopNest& first = cache.Receiving(Base());
  model::MemoryBuffer other = Base();
  other.mutable_slice().box.x = {1, 3};
  cache.Sending(other);
  EXPECT_EQ(&cache.Receiving(Base()), &first);
  EXPECT_EQ(first.ToString(),
            ReceivingNest(MeshTransferNest(Base(), kChunk)).ToString());
}

}  // namespace
}  // namespace korvex::codegen
