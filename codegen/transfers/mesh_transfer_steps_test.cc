#include "codegen/transfers/mesh_transfer_steps.h"

#include <functional>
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
  const std::vector<
      std::pair<std::string, std::function<void(model::MemoryBuffer&)>>>
      changes = {
          {"slice z",
           [](auto& b) {
             b.mutable_slice().box.z = {4, 7};
           }},
          {"slice x",
           [](auto& b) {
             b.mutable_slice().box.x = {1, 3};
           }},
          {"slice y start",
           [](auto& b) {
             b.mutable_slice().box.y = {2, 2};
           }},
          {"slice y end",
           [](auto& b) {
             b.mutable_slice().box.y = {1, 3};
           }},
          {"allocated z",
           [](auto& b) {
             b.mutable_allocated().box.z = {0, 15};
           }},
          {"allocated y",
           [](auto& b) {
             b.mutable_allocated().box.y = {1, 5};
           }},
          {"allocated x start",
           [](auto& b) {
             b.mutable_allocated().box.x = {-1, 3};
           }},
          {"address", [](auto& b) { b.byte_address = 128; }},
      };
  const std::string base_send = MeshTransferNest(Base(), kChunk).ToString();
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    model::MemoryBuffer changed = Base();
    change(changed);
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
