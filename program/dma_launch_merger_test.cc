#include "program/dma_launch_merger.h"

#include <functional>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/instructions.h"
#include "program/testing/dma_launches.h"

namespace korvex::program {
namespace {

using testing::AppendLaunch;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::LaunchSpec;

// The lengths of the launches a fresh analysis finds.
std::vector<int32_t> LaunchLengths(const std::vector<Chunk>& chunks) {
  ProgramAnalysis analysis(chunks, /*verify=*/false);
  std::vector<int32_t> lengths;
  for (const DmaLaunchRecord* launch : analysis.AllLaunches()) {
    lengths.push_back(launch->fields[2].value.value_or(-1));
  }
  return lengths;
}

TEST(DmaLaunchMergerTest, MergesTouchingLaunches) {
  const LaunchSpec first = {.offset = 0, .length = 16};
  const LaunchSpec second = {.offset = 16, .length = 16};
  const LaunchSpec third = {.offset = 32, .length = 8};
  struct Case {
    std::string name;
    std::vector<std::vector<LaunchSpec>> chunks;
    std::vector<int32_t> lengths;  // of the launches left after merging
    int32_t stage = 2;
    int64_t limit = 1 << 20;
    bool kind3_enabled = false;
    // Edits the chunks before merging.
    std::function<void(std::vector<Chunk>&)> edit = nullptr;
  };
  LaunchSpec kind3_first = first, kind3_second = second;
  kind3_first.kind = kind3_second.kind = 3;
  LaunchSpec kind4_first = first, kind4_second = second;
  kind4_first.kind = kind4_second.kind = 4;
  LaunchSpec other_base = second;
  other_base.base_name = "other";
  LaunchSpec other_kind = {.base_id = 2, .offset = 100, .kind = 1};
  const std::vector<Case> cases = {
      {"two touching", {{first, second}}, {32}},
      {"stage 0", {{first, second}}, {16, 16}, 0},
      {"limit 32", {{first, second}}, {32}, 2, 32},
      {"limit 31", {{first, second}}, {16, 16}, 2, 31},
      {"three in a run", {{first, second, third}}, {40}},
      {"wrong order", {{second, first}}, {16, 16}},
      {"other base name", {{first, other_base}}, {16, 16}},
      {"kind 3 off", {{kind3_first, kind3_second}}, {16, 16}},
      {"kind 3 on", {{kind3_first, kind3_second}}, {32}, 2, 64, true},
      {"kind 4", {{kind4_first, kind4_second}}, {16, 16}},
      {"other kind between, at generation",
       {{first, other_kind, second}},
       {32, 16}},
      {"other kind between, at encoding",
       {{first, other_kind, second}},
       {16, 16, 16},
       1},
      {"two chunks, at generation", {{first}, {second}}, {32}},
      {"two chunks, at encoding", {{first}, {second}}, {16, 16}, 1},
      {"length read twice",
       {{first, second}},
       {16, 16},
       2,
       1 << 20,
       false,
       [](std::vector<Chunk>& chunks) {
         // r5 (the first length) is read once more before the launch.
         chunks[0].insert(chunks[0].begin() + 8,
                          isa::testing::MoveRegister(20, 5));
       }},
      {"the second length read after its launch",
       {{first, second}, {}},
       {16, 16},
       2,
       1 << 20,
       false,
       [](std::vector<Chunk>& chunks) {
         // The partner's results must be dead after it, like the first's.
         chunks[1].push_back(isa::testing::MoveRegister(20, 5));
       }},
  };
  for (const Case& c : cases) {
    std::vector<Chunk> chunks(c.chunks.size());
    for (size_t k = 0; k < c.chunks.size(); ++k) {
      for (const LaunchSpec& spec : c.chunks[k]) AppendLaunch(spec, chunks[k]);
    }
    if (c.edit) c.edit(chunks);
    DmaLaunchMerger merger(absl::MakeSpan(chunks), c.limit, c.limit,
                           c.kind3_enabled, c.stage);
    merger.Run();
    EXPECT_THAT(LaunchLengths(chunks), ElementsAreArray(c.lengths)) << c.name;
  }
}

// Kind 3 has its own limit; a base id of 0 names no base; a token that
// sets the fifth condition between two launches of kind 1 or 3 keeps them
// apart, not those of kind 0.
TEST(DmaLaunchMergerTest, KindsLimitsBasesAndTokens) {
  const auto lengths = [](std::vector<LaunchSpec> specs, int64_t limit,
                          int64_t kind3_limit, bool with_token) {
    std::vector<Chunk> chunks(1);
    for (size_t i = 0; i < specs.size(); ++i) {
      if (i == 1 && with_token) {
        isa::InstructionProto token;
        isa::GlobalSyncTokenProto& fields = *token.mutable_global_sync_token();
        for (int entry = 0; entry < 5; ++entry) {
          fields.add_mode_mask(entry == 4);
        }
        chunks[0].push_back(token);
      }
      AppendLaunch(specs[i], chunks[0]);
    }
    DmaLaunchMerger merger(absl::MakeSpan(chunks), limit, kind3_limit,
                           /*kind3_merge_enabled=*/true, 2);
    merger.Run();
    return LaunchLengths(chunks);
  };
  const auto pair = [](int32_t kind, int32_t base_id = 1) {
    return std::vector<LaunchSpec>{
        {.base_id = base_id, .offset = 0, .length = 16, .kind = kind},
        {.base_id = base_id, .offset = 16, .length = 16, .kind = kind}};
  };
  EXPECT_THAT(lengths(pair(3), 1 << 20, 31, false), ElementsAre(16, 16));
  EXPECT_THAT(lengths(pair(3), 31, 32, false), ElementsAre(32));
  EXPECT_THAT(lengths(pair(0), 1 << 20, 31, false), ElementsAre(32));
  EXPECT_THAT(lengths(pair(0, 0), 1 << 20, 1 << 20, false),
              ElementsAre(16, 16));
  EXPECT_THAT(lengths(pair(1), 1 << 20, 1 << 20, true), ElementsAre(16, 16));
  EXPECT_THAT(lengths(pair(0), 1 << 20, 1 << 20, true), ElementsAre(32));
}

TEST(DmaLaunchMergerTest, MergedLaunchKeepsItsStores) {
  std::vector<Chunk> chunks(1);
  AppendLaunch({.offset = 0, .length = 16}, chunks[0]);
  AppendLaunch({.offset = 16, .length = 16}, chunks[0]);
  const size_t size = chunks[0].size();
  DmaLaunchMerger merger(absl::MakeSpan(chunks), 64, 64, false, 2);
  merger.Run();
  // The second launch's bundle stays, without its store slot.
  ASSERT_EQ(chunks[0].size(), size);
  EXPECT_EQ(chunks[0][10].scalar_bundle().store().opcode(),
            isa::ISSUE_DESCRIPTOR);
  EXPECT_FALSE(chunks[0][21].scalar_bundle().has_store());
  EXPECT_EQ(chunks[0][6].scalar_bundle().alu().y_immediate(), 32);
  EXPECT_EQ(chunks[0][17].scalar_bundle().alu().y_immediate(), 16);
}

}  // namespace
}  // namespace korvex::program
