#include "tiles/instructions/uop_builder.h"

#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "support/check.h"

namespace korvex::tiles {
namespace {

using isa::TtuConfigProto;

struct Written {
  int32_t span;
  int32_t step;
  bool addressed;
};

void ExpectLoop(const TtuConfigProto& uop, int index, const Written& loop) {
  ASSERT_LT(index, uop.loops_size());
  EXPECT_EQ(uop.loops(index).limit(), loop.span) << "loop " << index;
  EXPECT_EQ(uop.loops(index).step(), loop.step) << "loop " << index;
  EXPECT_EQ(uop.loops(index).computes_address(), loop.addressed)
      << "loop " << index;
}

class UopBuilderTest : public ::testing::Test {
 protected:
  ChipConfig config_;
  TtuConfigProto uop_;
};

TEST_F(UopBuilderTest, RangesAndLoops) {
  UopBuilder builder(&config_, &uop_);
  builder.AddRange("a", 0, 8, 2, true).AddRange("b", 4, 12, 2, false);
  ExpectLoop(uop_, 0, {6, 2, true});
  ExpectLoop(uop_, 1, {3, 1, false});
  EXPECT_EQ(uop_.base_address(), 4u);

  builder.AddLoop(NestLoop("down", 10, 0, -2, true))
      .AddLoop(NestLoop("up", 0, 7, 2, true))
      .AddLoop(NestLoop("uneven down", 10, 1, -2, true));
  ExpectLoop(uop_, 2, {-8, -2, true});
  ExpectLoop(uop_, 3, {6, 2, true});
  // 10, 8, 6, 4, 2: the span stops at the last whole step above 1.
  ExpectLoop(uop_, 4, {-8, -2, true});
  EXPECT_EQ(builder.base(), 24);
  EXPECT_EQ(uop_.base_address(), 24u);
}

TEST_F(UopBuilderTest, SyncProduceAlternateEndAndWindow) {
  UopBuilder builder(&config_, &uop_);
  builder.SetSyncProduceLoop(4, 1);
  ASSERT_EQ(uop_.sync_producers_size(), 2);
  EXPECT_FALSE(uop_.sync_producers(0).enabled());
  EXPECT_EQ(uop_.sync_producers(0).producer_loop_index(), 0);
  EXPECT_TRUE(uop_.sync_producers(1).enabled());
  EXPECT_EQ(uop_.sync_producers(1).producer_loop_index(), 4);

  builder.AddRange("a", 0, 16, 4, true).AddRange("b", 0, 3, 1, false);
  builder.SetAlternateEnd(1, 0, 0);
  EXPECT_FALSE(uop_.has_last_iteration_loop_index());
  builder.SetAlternateEnd(1, 0, 12);
  EXPECT_EQ(uop_.last_iteration_loop_index(), 1);
  EXPECT_EQ(uop_.last_iteration_inner_limit(), 8);

  builder.SetLoopWindow(1, 3, 5);
  EXPECT_EQ(uop_.outer_rows().outer_loop_index(), 1u);
  EXPECT_EQ(uop_.outer_rows().outer_start_row(), 3u);
  EXPECT_EQ(uop_.outer_rows().outer_row_count_minus_one(), 4u);
  EXPECT_EQ(uop_.outer_rows().outer_limit_row_address(), 7u);
}

TEST_F(UopBuilderTest, FromTraversal) {
  TensorTraversalLoops loops;
  loops.base = 100;
  loops.AddLoop("bytes", 0, 16, 1, true);
  loops.AddLoop("rows", 6, 14, 2, true);
  loops.At(1).SetIntAttribute(kDoubleSlot);
  loops.AddLoop("frozen", 0, 3, 1, true);
  loops.At(2).SetIntAttribute(kNoIncrementSlot);
  loops.AddLoop("repeat", 0, 4, 1, false);
  loops.At(3).SetIntAttribute(kProduceSlot);
  // Loop 0 ends at 8 on the last iteration of loop 1 (offset 1).
  loops.At(0).alternate_end = AlternateEnd{8, {1}};
  uop_.set_base_address(7);
  uop_.add_loops()->set_name("stale");

  UopBuilder builder(&config_, loops, 1, &uop_);
  ASSERT_EQ(uop_.loops_size(), 4);
  ExpectLoop(uop_, 0, {15, 1, true});
  ExpectLoop(uop_, 1, {3, 1, false});
  ExpectLoop(uop_, 2, {2, 1, false});
  ExpectLoop(uop_, 3, {3, 1, false});
  // 6 / 2 = 3 starts on the odd buffer; the counter's begin is 0.
  EXPECT_EQ(uop_.offset_loop_index(), 1);
  EXPECT_EQ(uop_.offset_magnitude(), 2);
  EXPECT_TRUE(uop_.offset_negative());
  EXPECT_EQ(uop_.base_address(), 100u);
  ASSERT_EQ(uop_.sync_producers_size(), 2);
  EXPECT_EQ(uop_.sync_producers(1).producer_loop_index(), 3);
  EXPECT_EQ(uop_.last_iteration_loop_index(), 1);
  EXPECT_EQ(uop_.last_iteration_inner_limit(), 7);
}

// A loop written as a counter counts its shortened last pass in trips too.
TEST_F(UopBuilderTest, CountedLoopEndsEarlyInTrips) {
  TensorTraversalLoops loops;
  loops.AddLoop("rows", 2, 10, 2, false);
  loops.AddLoop("blocks", 0, 3, 1, false);
  // Two of the four rows on the last block.
  loops.At(0).alternate_end = AlternateEnd{6, {1}};
  UopBuilder builder(&config_, loops, 0, &uop_);
  ExpectLoop(uop_, 0, {3, 1, false});
  EXPECT_EQ(uop_.base_address(), 0u);
  EXPECT_EQ(uop_.last_iteration_loop_index(), 1);
  EXPECT_EQ(uop_.last_iteration_inner_limit(), 1);
}

TEST_F(UopBuilderTest, FromFittedNest) {
  LoopNest nest;
  nest.base = 32;
  nest.AddLoop(NestLoop("x", 0, 64, 1, true));
  nest.AddLoop(NestLoop("rows", 2, 10, 2, false));
  nest.AddLoop(NestLoop("db", 0, 4, 1, false));
  nest.SetAlternateEnd(5, 1, 2);
  nest.MarkPosition(2, kDoubleBufferKind);
  nest.double_buffer_offset = -16;
  nest.MarkPosition(2, kPrologueKind);
  nest.prologue = PrologueInfo{1, 3, 9, 4};
  nest.MarkPosition(1, kSyncProduceKind);
  nest.MarkPosition(2, kSecondSyncProduceKind);

  UopBuilder builder(&config_, &uop_);
  ASSERT_TRUE(BuildLoopUop(builder, nest, 2, &uop_).ok());
  ExpectLoop(uop_, 0, {63, 1, true});
  // Unaddressed loops are rescaled to step 1: [1, 5).
  ExpectLoop(uop_, 1, {3, 1, false});
  EXPECT_EQ(uop_.base_address(), 33u);
  EXPECT_EQ(uop_.offset_loop_index(), 2);
  EXPECT_EQ(uop_.offset_magnitude(), 16);
  EXPECT_TRUE(uop_.offset_negative());
  // Loop 1 ends at 5 (counted from its begin 2 by 2: 2 iterations).
  EXPECT_EQ(uop_.last_iteration_loop_index(), 2);
  EXPECT_EQ(uop_.last_iteration_inner_limit(), 1);
  EXPECT_EQ(uop_.outer_rows().outer_loop_index(), 2u);
  EXPECT_EQ(uop_.outer_rows().outer_row_count_minus_one(), 2u);
  EXPECT_EQ(uop_.outer_rows().outer_row_offset(), 4u);
  // Kind 10 is local for producer kind 2, kind 11 global.
  ASSERT_EQ(uop_.sync_producers_size(), 2);
  EXPECT_EQ(uop_.sync_producers(0).producer_loop_index(), 1);
  EXPECT_EQ(uop_.sync_producers(1).producer_loop_index(), 2);
}

// A row loop of two steps that ends after one on the last pass of the
// double-buffer loop. When that loop runs once, its only pass is the last:
// the row loop's own limit is the shorter one and no last pass is marked
// (the traversal units refuse a one-step last pass of a loop that runs
// once).
TEST_F(UopBuilderTest, ShortLastPassOfALoopThatRunsOnce) {
  struct Case {
    int32_t passes;
    int32_t row_limit;
    int32_t marked_loop;
  };
  for (const Case& c : {Case{1, 0, 0}, Case{3, 1, 1}}) {
    LoopNest nest;
    nest.AddLoop(NestLoop("row", 0, 2, 1, true));
    nest.AddLoop(NestLoop("double_buffer", 0, c.passes, 1, false));
    nest.SetAlternateEnd(1, 0, 1);
    UopBuilder builder(&config_, &uop_);
    ASSERT_TRUE(BuildLoopUop(builder, nest, 2, &uop_).ok());
    ExpectLoop(uop_, 0, {c.row_limit, 1, true});
    EXPECT_EQ(uop_.last_iteration_loop_index(), c.marked_loop) << c.passes;
    EXPECT_EQ(uop_.last_iteration_inner_limit(), 0) << c.passes;

    // The same from a traversal.
    TensorTraversalLoops loops;
    loops.AddLoop("row", 0, 2, 1, true);
    loops.AddLoop("double_buffer", 0, c.passes, 1, false);
    loops.At(0).alternate_end = AlternateEnd{1, {1}};
    uop_.Clear();
    UopBuilder from_traversal(&config_, loops, 0, &uop_);
    ExpectLoop(uop_, 0, {c.row_limit, 1, true});
    EXPECT_EQ(uop_.last_iteration_loop_index(), c.marked_loop) << c.passes;
    uop_.Clear();
  }
}

// An addressed loop of 512-byte steps whose last pass ends at `end`: the
// shortened limit is the last value the pass takes, always a whole number
// of steps (an end between two steps takes the one it passes; an end below
// the first step leaves only the first).
TEST_F(UopBuilderTest, ShortenedLastPassIsAWholeNumberOfSteps) {
  for (const auto& [end, limit] : std::vector<std::pair<int32_t, int32_t>>{
           {1024, 512}, {600, 512}, {512, 0}, {128, 0}}) {
    LoopNest nest;
    nest.AddLoop(NestLoop("row", 0, 2048, 512, true));
    nest.AddLoop(NestLoop("block", 0, 3, 1, false));
    nest.SetAlternateEnd(end, 0, 1);
    UopBuilder builder(&config_, &uop_);
    ASSERT_TRUE(BuildLoopUop(builder, nest, 0, &uop_).ok());
    EXPECT_EQ(uop_.last_iteration_loop_index(), 1) << end;
    EXPECT_EQ(uop_.last_iteration_inner_limit(), limit) << end;
    EXPECT_EQ(builder.shortened_loop(), 0) << end;
    uop_.Clear();
  }
}

TEST_F(UopBuilderTest, SyncProduceGlobalFlag) {
  LoopNest nest;
  nest.AddLoop(NestLoop("x", 0, 4, 1, true));
  nest.MarkPosition(0, kSecondSyncProduceKind);
  UopBuilder builder(&config_, &uop_);
  const absl::Status ring = BuildLoopUop(builder, nest, 0, &uop_);
  EXPECT_EQ(ring.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(ring.message(),
            "Global sync flag is only used for ring producer and infeed.");

  struct Case {
    int kind;
    int attribute;
    std::optional<bool> global;
  };
  for (const Case& c :
       {Case{0, 10, false}, Case{1, 10, true}, Case{2, 10, false},
        Case{1, 11, false}, Case{2, 11, true}, Case{3, 10, std::nullopt},
        Case{1, 5, std::nullopt}}) {
    nest.ClearAttribute(kSecondSyncProduceKind);
    nest.ClearAttribute(kSyncProduceKind);
    if (c.attribute == 10 || c.attribute == 11)
      nest.MarkPosition(0, c.attribute);
    UopBuilder b(&config_, &uop_);
    ASSERT_TRUE(BuildLoopUop(b, nest, c.kind, &uop_).ok() || !c.global);
    const absl::StatusOr<bool> answer = b.GetSyncProduceGlobalFlag(c.attribute);
    if (c.global.has_value()) {
      ASSERT_TRUE(answer.ok()) << c.kind << "/" << c.attribute;
      EXPECT_EQ(*answer, *c.global) << c.kind << "/" << c.attribute;
    } else {
      EXPECT_EQ(answer.status().message(),
                "Not a sync produce loop attribute.");
    }
  }
}

TEST(UopBuilderDeathTest, BrokenContracts) {
  ChipConfig config;
  TtuConfigProto uop;
  EXPECT_EXIT(UopBuilder(nullptr, &uop), ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(NotNullMessage("uop"), "'uop' Must be non-null");
  UopBuilder builder(&config, &uop);
  EXPECT_EXIT(builder.AddRange("a", 0, 6, 4, true),
              ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(builder.AddRange("a", 3, 3, 1, true),
              ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(builder.AddDoubleBufferRange("a", 0, 4, 1, true, 8),
              ::testing::ExitedWithCode(1), "");
  TensorTraversalLoops unaddressed_double;
  unaddressed_double.AddLoop("x", 0, 4, 1, false);
  unaddressed_double.At(0).SetIntAttribute(kDoubleSlot);
  EXPECT_EXIT(UopBuilder(&config, unaddressed_double, 0, &uop),
              ::testing::ExitedWithCode(1), "");
}

TEST_F(UopBuilderTest, DoubleBufferRange) {
  UopBuilder builder(&config_, &uop_);
  builder.AddRange("a", 0, 4, 1, true)
      .AddDoubleBufferRange("db", 0, 2, 1, false, 64);
  EXPECT_EQ(uop_.offset_loop_index(), 1);
  EXPECT_EQ(uop_.offset_magnitude(), 64);
  EXPECT_FALSE(uop_.offset_negative());
  ExpectLoop(uop_, 1, {1, 1, false});
}

}  // namespace
}  // namespace korvex::tiles
