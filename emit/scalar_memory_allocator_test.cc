#include "emit/scalar_memory_allocator.h"

#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/testing/layer_net.h"
#include "model/testing/layer_protos.h"

namespace korvex::emit {
namespace {

using ::korvex::testing::LayerNet;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;
using ::testing::ExitedWithCode;

int32_t BaseRow(const absl::StatusOr<ScalarMemoryBuffer>& buffer) {
  EXPECT_TRUE(buffer.ok()) << buffer.status();
  return buffer.ok() ? buffer->StartRow() : -1;
}

// Alignments of 16 and 4 bytes over 4-byte rows: 4 rows.
ChipConfig AlignedChip() {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_scalar_core()->set_unified_memory(true);
  chip.mutable_scalar_memory()->set_primary_access_bits(128);
  chip.mutable_scalar_memory()->set_secondary_access_bits(32);
  return chip;
}

TEST(ScalarMemoryAllocatorTest, PoolsGrowFromBothEndsAndShareNames) {
  ScalarMemoryAllocator allocator(isa::testing::FirstGenerationChip());
  EXPECT_EQ(allocator.total_rows(), 4096);
  EXPECT_EQ(allocator.row_width(), 4);
  EXPECT_EQ(BaseRow(allocator.AllocateIn("a", 10, kBottomPool)), 0);
  auto b = allocator.AllocateIn("b", 20, kBottomPool);
  EXPECT_EQ(BaseRow(b), 10);
  EXPECT_EQ(b->address(), 40);
  EXPECT_EQ(allocator.bottom_boundary(), 30);
  // A name already held returns its buffer, whatever the rows asked.
  auto again = allocator.AllocateIn("a", 50, kTopPool);
  EXPECT_EQ(again->rows, 10);
  EXPECT_EQ(allocator.bottom_boundary(), 30);
  EXPECT_EQ(allocator.top_boundary(), 4096);

  EXPECT_EQ(BaseRow(allocator.AllocateIn("c", 100, kTopPool)), 3996);
  EXPECT_EQ(BaseRow(allocator.AllocateIn("d", 50, kTopPool)), 3946);
  allocator.Release("c");
  EXPECT_EQ(allocator.top_boundary(), 3946);
  // Room above d, left by c, is reused without moving the boundary.
  EXPECT_EQ(BaseRow(allocator.AllocateIn("e", 80, kTopPool)), 3996);
  EXPECT_EQ(allocator.top_boundary(), 3946);
  EXPECT_EQ(allocator.AlignedFreeRows(), 3946 - 30);

  allocator.Release("a");
  EXPECT_EQ(allocator.bottom_boundary(), 30);
  allocator.Release("b");
  EXPECT_EQ(allocator.bottom_boundary(), 0);
  EXPECT_TRUE(allocator.Contains("e"));
  EXPECT_FALSE(allocator.Contains("a"));
  EXPECT_EXIT(allocator.Find("a"), ExitedWithCode(1), "");
}

// Released buffers pull the boundaries back; the marks keep the furthest
// each pool reached until the next Reset.
TEST(ScalarMemoryAllocatorTest, MarksKeepTheFurthestBoundariesUntilReset) {
  ScalarMemoryAllocator allocator(isa::testing::FirstGenerationChip());
  EXPECT_EQ(allocator.highest_bottom_boundary(), 0);
  EXPECT_EQ(allocator.lowest_top_boundary(), 4096);
  ASSERT_TRUE(allocator.AllocateIn("a", 10, kBottomPool).ok());
  ASSERT_TRUE(allocator.AllocateIn("b", 20, kBottomPool).ok());
  ASSERT_TRUE(allocator.AllocateIn("c", 100, kTopPool).ok());
  allocator.Release("b");
  allocator.Release("c");
  EXPECT_EQ(allocator.bottom_boundary(), 10);
  EXPECT_EQ(allocator.top_boundary(), 4096);
  EXPECT_EQ(allocator.highest_bottom_boundary(), 30);
  EXPECT_EQ(allocator.lowest_top_boundary(), 3996);
  // Below the marks they stay.
  ASSERT_TRUE(allocator.AllocateIn("d", 5, kBottomPool).ok());
  ASSERT_TRUE(allocator.AllocateIn("e", 5, kTopPool).ok());
  EXPECT_EQ(allocator.highest_bottom_boundary(), 30);
  EXPECT_EQ(allocator.lowest_top_boundary(), 3996);
  allocator.Reset();
  EXPECT_EQ(allocator.highest_bottom_boundary(), 0);
  EXPECT_EQ(allocator.lowest_top_boundary(), 4096);
}

TEST(ScalarMemoryAllocatorTest, OverflowNamesTheBufferAndKeepsTheEntry) {
  ScalarMemoryAllocator allocator(isa::testing::FirstGenerationChip());
  ASSERT_TRUE(allocator.AllocateIn("big", 4000, kBottomPool).ok());
  const absl::StatusOr<ScalarMemoryBuffer> x =
      allocator.AllocateIn("x", 200, kBottomPool);
  EXPECT_EQ(x.status().code(), absl::StatusCode::kResourceExhausted);
  EXPECT_EQ(x.status().message(),
            "Scalar memory overflows when allocating x [size_in_rows=200].");
  EXPECT_TRUE(allocator.Contains("x"));
  EXPECT_EQ(allocator.bottom_boundary(), 4200);
}

TEST(ScalarMemoryAllocatorTest, AlignedBuffersRoundTheirBaseAndRows) {
  ScalarMemoryAllocator allocator(AlignedChip());
  ASSERT_TRUE(allocator.AllocateIn("p", 3, kBottomPool).ok());
  auto q = allocator.AllocateNamed("q", 5, kBottomPool);
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q->StartRow(), 4);
  EXPECT_EQ(q->rows, 8);
  EXPECT_EQ(q->Capacity(), 5);
  EXPECT_EQ(q->alignment_a_bytes, 16);
  EXPECT_EQ(allocator.bottom_boundary(), 12);
  EXPECT_EQ(allocator.AlignedFreeRows(), 4084);
  // Free rows count in whole alignments: 4096 - 15 = 4081 rows are 4080.
  ASSERT_TRUE(allocator.AllocateIn("r", 3, kBottomPool).ok());
  EXPECT_EQ(allocator.bottom_boundary(), 15);
  EXPECT_EQ(allocator.AlignedFreeRows(), 4080);
}

TEST(ScalarMemoryAllocatorTest, AlignedTopBuffersNeverOverlap) {
  ScalarMemoryAllocator allocator(AlignedChip());
  // The boundary lowered by the reserved rows and rounded down.
  ASSERT_TRUE(allocator.AllocateIn("x", 6, kTopPool).ok());  // [4090, 4096)
  auto y = allocator.AllocateNamed("y", 1, kTopPool);
  EXPECT_EQ(BaseRow(y), 4084);
  EXPECT_EQ(y->rows, 4);
  EXPECT_EQ(allocator.top_boundary(), 4084);

  // The reuse position above the pool rounded up.
  ScalarMemoryAllocator reuse(AlignedChip());
  ASSERT_TRUE(reuse.AllocateIn("p", 10, kTopPool).ok());  // [4086, 4096)
  ASSERT_TRUE(reuse.AllocateIn("q", 10, kTopPool).ok());  // [4076, 4086)
  reuse.Release("p");
  EXPECT_EQ(BaseRow(reuse.AllocateNamed("r", 5, kTopPool)), 4088);
  EXPECT_EQ(reuse.top_boundary(), 4076);
}

TEST(ScalarMemoryAllocatorTest, ObjectsAreCarvedFromTheirParent) {
  ScalarMemoryAllocator allocator(isa::testing::FirstGenerationChip());
  ASSERT_TRUE(allocator.AllocateIn("pad", 7, kTopPool).ok());
  ASSERT_TRUE(allocator.AllocateIn("classifier", 4, kTopPool).ok());
  EXPECT_EQ(allocator.AllocateObject("classifier::bias", "classifier", 2, 1),
            4085);
  EXPECT_EQ(allocator.AllocateObject("classifier::sf", "classifier", 2, 1),
            4087);
  EXPECT_EQ(allocator.Find("classifier::sf").Capacity(), 2);
  EXPECT_EXIT(allocator.AllocateObject("more", "classifier", 1, 1),
              ExitedWithCode(1), "");
  EXPECT_EXIT(allocator.AllocateObject("x", "classifier", 1, 0),
              ExitedWithCode(1), "");
}

TEST(ScalarMemoryAllocatorTest, BufferNamesFollowTheKind) {
  LayerNet net;
  net.Add(MakeInputLayer("in"));
  net.Add(MakeLayer("padding", layer_kind::kInternalPadding, {"in"}));
  net.Add(MakeLayer("conv", layer_kind::kConvolution, {"padding"}));
  net.Add(MakeLayer("classifier", layer_kind::kClassifier, {"padding"}));
  net.Link();
  net.SetShapeOfAll(1, 2, 2, 8);
  const Layer& conv = net["conv"];
  EXPECT_EQ(ScalarMemoryAllocator::BufferName(conv, ScalarBufferKind::kOutput),
            "conv");
  EXPECT_EQ(ScalarMemoryAllocator::BufferName(conv, ScalarBufferKind::kScratch),
            "conv::scratch");
  EXPECT_EQ(ScalarMemoryAllocator::BufferName(
                conv, ScalarBufferKind::kParameterCache),
            "conv::param_cache");
  // A classifier shares the buffer of its input's producer, looking
  // through a padding that keeps its bounds.
  EXPECT_EQ(ScalarMemoryAllocator::BufferName(net["classifier"],
                                              ScalarBufferKind::kOutput),
            "in");
  ScalarMemoryAllocator allocator(isa::testing::FirstGenerationChip());
  EXPECT_TRUE(allocator
                  .AllocateKind(net["classifier"], 3, kBottomPool,
                                ScalarBufferKind::kParameters)
                  .ok());
  EXPECT_TRUE(allocator.Contains("classifier"));
  ASSERT_TRUE(
      allocator
          .AllocateKind(conv, 2, kTopPool, ScalarBufferKind::kParameterCache)
          .ok());
  EXPECT_LT(allocator.top_boundary(), allocator.total_rows());
  allocator.ReleaseScalarBuffer(conv, ScalarBufferKind::kParameterCache);
  EXPECT_FALSE(allocator.Contains("conv::param_cache"));
  EXPECT_EQ(allocator.top_boundary(), allocator.total_rows());
  allocator.SetLiveness(net.layers());
  ASSERT_NE(allocator.liveness(), nullptr);
  allocator.Reset();
  EXPECT_EQ(allocator.liveness(), nullptr);
  EXPECT_FALSE(allocator.Contains("classifier"));
}

}  // namespace
}  // namespace korvex::emit
