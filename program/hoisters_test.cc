#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/instruction_queries.h"
#include "isa/testing/instructions.h"
#include "program/dma_launch_hoister.h"
#include "program/sync_watcher_hoister.h"
#include "program/testing/dma_launches.h"
#include "program/testing/sync_instructions.h"

namespace korvex::program {
namespace {

using isa::InstructionProto;
using testing::AppendLaunch;
using testing::FullSyncOperation;
using testing::GlobalToken;
using testing::SyncWatcher;

InstructionProto Named(const std::string& name) {
  InstructionProto instruction = isa::testing::NopInstruction();
  instruction.set_name(name);
  return instruction;
}

// Launch A (0-10), a full sync-flag operation (11), other work (12), launch
// B with its own base roots (13-23).
Chunk TwoLaunches(int32_t a_kind, int32_t b_kind, bool b_tagged_root) {
  Chunk chunk;
  AppendLaunch({.kind = a_kind}, chunk);
  chunk.push_back(FullSyncOperation("fence"));
  chunk.push_back(Named("work"));
  AppendLaunch(
      {.base_id = 2, .base_name = "b", .kind = b_kind, .first_register = 11},
      chunk);
  if (!b_tagged_root) chunk[13] = isa::testing::MoveImmediate(11, 0);
  return chunk;
}

TEST(DmaLaunchHoisterTest, WhichLaunchesMove) {
  struct Case {
    const char* name;
    int32_t mode, a_kind, b_kind;
    bool b_tagged_root;
    bool hoisted;
  };
  const std::vector<Case> cases = {
      {"after a launch of its kind", 2, 1, 1, true, true},
      {"first of its kind", 2, 2, 1, true, false},
      {"after a launch of any kind", 1, 2, 1, true, true},
      {"kind 2", 2, 2, 2, true, true},
      {"kind 0 is no candidate", 1, 0, 0, true, false},
      {"kind 5 is no candidate", 1, 5, 5, true, false},
      {"no tagged base root", 2, 1, 1, false, false},
      {"switched off", 0, 1, 1, true, false},
  };
  for (const Case& c : cases) {
    std::vector<Chunk> chunks = {
        TwoLaunches(c.a_kind, c.b_kind, c.b_tagged_root)};
    const Chunk before = chunks[0];
    DmaLaunchHoister(absl::MakeSpan(chunks), c.mode);
    const Chunk& chunk = chunks[0];
    if (!c.hoisted) {
      ASSERT_EQ(chunk.size(), before.size()) << c.name;
      continue;
    }
    // After the fence: copies of B's two roots and of its region, the
    // launch last; B's old launch no longer starts a transfer.
    ASSERT_EQ(chunk.size(), before.size() + 11) << c.name;
    EXPECT_EQ(chunk[11].name(), "fence") << c.name;
    for (int i = 0; i < 11; ++i) {
      EXPECT_EQ(chunk[12 + i].SerializeAsString(),
                before[13 + i].SerializeAsString())
          << c.name << ", copy " << i;
    }
    EXPECT_TRUE(isa::BundleSlotIsKind6(chunk[22])) << c.name;
    EXPECT_EQ(chunk[23].name(), "work") << c.name;
    EXPECT_FALSE(chunk.back().scalar_bundle().has_store()) << c.name;
    EXPECT_TRUE(isa::BundleSlotIsKind5(chunk[chunk.size() - 2])) << c.name;
  }
}

TEST(DmaLaunchHoisterTest, ModeOneStopsAtTheLatestLaunchOfAnyKind) {
  // Launch A of kind 1, a fence, launch C of kind 0 (never moved), then
  // launch B of kind 1: only the mode that orders launches of one kind lets B
  // pass C.
  for (const int32_t mode : {1, 2}) {
    std::vector<Chunk> chunks(1);
    Chunk& chunk = chunks[0];
    AppendLaunch({.kind = 1}, chunk);
    chunk.push_back(FullSyncOperation("fence"));
    AppendLaunch(
        {.base_id = 3, .base_name = "c", .kind = 0, .first_register = 21},
        chunk);
    AppendLaunch(
        {.base_id = 2, .base_name = "b", .kind = 1, .first_register = 11},
        chunk);
    const size_t size = chunk.size();
    DmaLaunchHoister(absl::MakeSpan(chunks), mode);
    EXPECT_EQ(chunk.size(), mode == 1 ? size : size + 11) << "mode " << mode;
  }
}

TEST(DmaLaunchHoisterTest, TokenGuardedBasesStayBehindGroupFourTokens) {
  // Launch A, the fence, work, a global token, then launch B of kind 1 on a
  // token-guarded base: a token raising group bit 4 keeps B behind it.
  for (const int group : {3, 4}) {
    std::vector<Chunk> chunks(1);
    Chunk& chunk = chunks[0];
    AppendLaunch({.kind = 1}, chunk);
    chunk.push_back(FullSyncOperation("fence"));
    chunk.push_back(GlobalToken({}, {group}));
    AppendLaunch(
        {.base_id = 4, .base_name = "b", .kind = 1, .first_register = 11},
        chunk);
    const size_t size = chunk.size();
    DmaLaunchHoister(absl::MakeSpan(chunks), 2);
    EXPECT_EQ(chunk.size(), group == 4 ? size : size + 11) << "group " << group;
  }
}

TEST(DmaLaunchHoisterTest, RootBeforeTheTargetIsNotCopied) {
  // B's base roots move in front of the fence: only B's region is copied.
  std::vector<Chunk> chunks = {TwoLaunches(1, 1, true)};
  Chunk& chunk = chunks[0];
  std::rotate(chunk.begin() + 11, chunk.begin() + 13, chunk.begin() + 15);
  const Chunk before = chunk;
  DmaLaunchHoister(absl::MakeSpan(chunks), 2);
  ASSERT_EQ(chunk.size(), before.size() + 9);
  EXPECT_EQ(chunk[13].name(), "fence");
  EXPECT_EQ(chunk[14].SerializeAsString(), before[15].SerializeAsString());
}

TEST(SyncWatcherHoisterTest, WatcherMovesUpToTheLastFence) {
  struct Case {
    const char* name;
    std::vector<InstructionProto> between;  // after the work, before W
    bool hoisted;
    bool producer = false;  // W's traversal has an enabled sync producer
  };
  const std::vector<Case> cases = {
      {"nothing in the way", {}, true},
      {"a token on another counter", {GlobalToken({5}, {})}, true},
      {"a token resetting the watched counter", {GlobalToken({3}, {})}, false},
      {"a token on the watcher's group", {GlobalToken({}, {0})}, false},
      {"a later fence", {FullSyncOperation("late")}, true},
      // Counter 0 is group 1's own counter: it concerns W only when W's
      // traversal produces.
      {"a token resetting the group counter", {GlobalToken({0}, {})}, true},
      {"a token resetting the group counter of a producer",
       {GlobalToken({0}, {})},
       false,
       true},
  };
  for (const Case& c : cases) {
    // 0 the group's previous watcher, 1 a fence, 2 work, the case's
    // instructions, then the watcher.
    std::vector<Chunk> chunks(1);
    Chunk& chunk = chunks[0];
    chunk = {SyncWatcher(1, 3, "first"), FullSyncOperation("fence"),
             Named("work")};
    chunk.insert(chunk.end(), c.between.begin(), c.between.end());
    chunk.push_back(SyncWatcher(1, 3, "second"));
    chunk.back()
        .mutable_sync_watcher()
        ->mutable_traversal()
        ->add_sync_producers()
        ->set_enabled(c.producer);
    const Chunk before = chunk;
    SyncWatcherHoister(absl::MakeSpan(chunks), 2);
    ASSERT_EQ(chunk.size(), before.size() + (c.hoisted ? 1 : 0)) << c.name;
    if (!c.hoisted) {
      EXPECT_TRUE(chunk.back().has_sync_watcher()) << c.name;
      continue;
    }
    // Right after the last fence before it; an empty bundle stays behind.
    const size_t fence =
        c.between.size() == 1 && c.between[0].has_sync_flag_operation() ? 3 : 1;
    EXPECT_EQ(chunk[fence + 1].name(), "second") << c.name;
    EXPECT_TRUE(chunk.back().has_scalar_bundle()) << c.name;
    EXPECT_EQ(chunk.back().scalar_bundle().ByteSizeLong(), 0u) << c.name;
  }
}

TEST(SyncWatcherHoisterTest, TheFenceBeforeTheTargetMustReachItStraight) {
  // 0 the previous watcher, 1 a loop over 2, 2 the only full fence, 3 a
  // sync-flag operation that is no fence, 4 work, 5 the watcher. Target 3 is
  // reached from the fence only through the loop's back edge.
  InstructionProto partial;
  partial.set_name("partial");
  partial.mutable_sync_flag_operation();
  std::vector<Chunk> chunks = {
      {SyncWatcher(1, 3), isa::testing::LoopInstruction(1),
       FullSyncOperation("fence"), partial, Named("work"), SyncWatcher(1, 3)}};
  const Chunk before = chunks[0];
  SyncWatcherHoister(absl::MakeSpan(chunks), 1);
  ASSERT_EQ(chunks[0].size(), before.size());
  EXPECT_TRUE(chunks[0][5].has_sync_watcher());
}

TEST(SyncWatcherHoisterTest, FirstWatcherOfItsGroupStays) {
  std::vector<Chunk> chunks = {{SyncWatcher(1, 3), FullSyncOperation(),
                                Named("work"), SyncWatcher(2, 3)}};
  const Chunk before = chunks[0];
  SyncWatcherHoister(absl::MakeSpan(chunks), 1);
  EXPECT_EQ(chunks[0].size(), before.size());
  EXPECT_TRUE(chunks[0][3].has_sync_watcher());
}

}  // namespace
}  // namespace korvex::program
