#include "program/launch_values.h"

#include <random>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/instructions.h"
#include "program/program_analysis.h"
#include "program/testing/dma_launches.h"
#include "program/testing/random_launch_programs.h"

namespace korvex::program {
namespace {

using isa::testing::AluInstruction;
using isa::testing::DescriptorIssue;
using isa::testing::DescriptorWordStore;
using isa::testing::JumpInstruction;
using isa::testing::LoadInstruction;
using isa::testing::LoopInstruction;
using isa::testing::MoveImmediate;
using isa::testing::Predicated;
using testing::AppendLaunch;
using testing::BaseRoot;
using ::testing::Optional;

// Every launch's values and base roots equal the full analysis' fields.
void ExpectSameAsFullAnalysis(const std::vector<Chunk>& chunks) {
  const ProgramAnalysis full(chunks, /*verify=*/false);
  const LaunchValueAnalysis light(chunks);
  for (int32_t c = 0; c < static_cast<int32_t>(chunks.size()); ++c) {
    SCOPED_TRACE("chunk " + std::to_string(c));
    const std::vector<DmaLaunchRecord>& expected = full.LaunchesInChunk(c);
    const std::vector<LaunchValues>& launches = light.LaunchesInChunk(c);
    ASSERT_EQ(launches.size(), expected.size());
    for (size_t l = 0; l < launches.size(); ++l) {
      const LaunchValues& launch = launches[l];
      const DmaLaunchRecord& record = expected[l];
      SCOPED_TRACE(ToString(record.launch));
      EXPECT_EQ(launch.index, record.launch.inst_index);
      EXPECT_EQ(light.LaunchAt(c, launch.index), &launch);
      for (int f = 0; f < 4; ++f) {
        EXPECT_EQ(launch.values[f], record.fields[f].value) << "word " << f;
      }
      for (int f = 0; f < 2; ++f) {
        EXPECT_EQ(launch.base_roots[f], record.fields[f].base_root)
            << "word " << f;
        const isa::InstructionField200Proto* annotation =
            record.fields[f].base_root.has_value()
                ? &InstructionAt(chunks, *record.fields[f].base_root).patch()
                : nullptr;
        EXPECT_EQ(launch.base_annotations[f], annotation) << "word " << f;
      }
    }
  }
}

TEST(LaunchValueAnalysisTest, ReadsALaunchSequence) {
  std::vector<Chunk> chunks(2);
  AppendLaunch({.offset = 32, .length = 16, .kind = 1}, chunks[0]);
  // The second launch's words come from chunk 0, its length from a
  // predicated write over an unpredicated one.
  chunks[1] = {MoveImmediate(9, 64), Predicated(MoveImmediate(9, 8)),
               DescriptorWordStore(2, 9), DescriptorIssue()};
  const LaunchValueAnalysis analysis(chunks);
  ASSERT_EQ(analysis.LaunchesInChunk(0).size(), 1u);
  const LaunchValues& first = analysis.LaunchesInChunk(0)[0];
  EXPECT_EQ(first.index, 10);
  EXPECT_THAT(first.kind(), Optional(1));
  EXPECT_THAT(first.values[0], Optional(32));
  EXPECT_THAT(first.values[2], Optional(16));
  EXPECT_THAT(first.base_roots[0], Optional(ProgramLocation{0, 0}));
  EXPECT_THAT(first.base_roots[1], Optional(ProgramLocation{0, 1}));
  ASSERT_NE(first.base_annotations[0], nullptr);
  EXPECT_EQ(first.base_annotations[0]->part(), 1);
  const LaunchValues* second = analysis.LaunchAt(1, 3);
  ASSERT_NE(second, nullptr);
  EXPECT_THAT(second->values[0], Optional(32));
  EXPECT_THAT(second->values[2], Optional(64));
  EXPECT_EQ(analysis.LaunchAt(1, 2), nullptr);
  ExpectSameAsFullAnalysis(chunks);
}

// Words stored in an earlier chunk, a length of the launch's own chunk,
// then a launch in a loop whose length counts up, and a signal.
TEST(LaunchValueAnalysisTest, WordsOfEarlierChunksAndALoop) {
  std::vector<Chunk> chunks(3);
  AppendLaunch({.offset = 32, .length = 16, .kind = 1}, chunks[0]);
  AppendLaunch({.offset = 48, .length = 8, .with_roots = false}, chunks[0]);
  chunks[0].pop_back();
  chunks[1] = {DescriptorIssue(),
               MoveImmediate(7, 48),
               DescriptorWordStore(2, 7),
               LoopInstruction(3),
               AluInstruction(isa::ALU_ADD, 7, 7, 4, true),
               DescriptorWordStore(2, 7),
               DescriptorIssue()};
  AppendLaunch({.base_id = 2, .offset = 8, .kind = 5}, chunks[2]);
  const LaunchValueAnalysis analysis(chunks);
  const LaunchValues* carried = analysis.LaunchAt(1, 0);
  ASSERT_NE(carried, nullptr);
  EXPECT_THAT(carried->values[0], Optional(48));
  EXPECT_THAT(carried->values[2], Optional(8));
  EXPECT_THAT(carried->base_roots[0], Optional(ProgramLocation{0, 0}));
  ExpectSameAsFullAnalysis(chunks);
}

// A length that grows in a loop depends on itself: no value, in both
// analyses; the address words still have theirs.
TEST(LaunchValueAnalysisTest, LoopCarriedLengthHasNoValue) {
  std::vector<Chunk> chunks(2);
  AppendLaunch({.offset = 16, .length = 32}, chunks[0]);
  chunks[1] = {LoopInstruction(3), AluInstruction(isa::ALU_ADD, 5, 5, 16, true),
               DescriptorWordStore(2, 5), DescriptorIssue()};
  const LaunchValueAnalysis analysis(chunks);
  const LaunchValues* launch = analysis.LaunchAt(1, 3);
  ASSERT_NE(launch, nullptr);
  EXPECT_EQ(launch->values[2], std::nullopt);
  EXPECT_THAT(launch->values[0], Optional(16));
  ExpectSameAsFullAnalysis(chunks);
}

// Random programs: several chunks, traces crossing chunk edges, predicated
// and skipped definitions, loops, words stored in earlier chunks.
TEST(LaunchValueAnalysisTest, RandomProgramsMatchTheFullAnalysis) {
  std::mt19937 random(20261218);
  // What the programs covered, so that the comparison means something.
  int launches = 0;
  int stored_earlier = 0;
  int traced_across = 0;
  int unknown_offsets = 0;
  int without_root = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const std::vector<Chunk> chunks =
        testing::RandomLaunchChunks(random, 1 + round % 12);
    ExpectSameAsFullAnalysis(chunks);
    if (HasFailure()) break;
    const ProgramAnalysis full(chunks, /*verify=*/false);
    for (const DmaLaunchRecord* record : full.AllLaunches()) {
      ++launches;
      bool earlier = false;
      bool across = false;
      for (const DescriptorFieldSource& field : record->fields) {
        if (!field.has_definition) continue;
        earlier = earlier ||
                  field.definition.chunk_index < record->launch.chunk_index;
        for (const ProgramLocation& location : field.contributing) {
          across =
              across || location.chunk_index < field.definition.chunk_index;
        }
      }
      stored_earlier += earlier ? 1 : 0;
      traced_across += across ? 1 : 0;
      unknown_offsets += record->fields[0].value.has_value() ? 0 : 1;
      without_root += record->fields[0].base_root.has_value() ? 0 : 1;
    }
  }
  EXPECT_GT(launches, 1500);
  EXPECT_GT(stored_earlier, 50);
  EXPECT_GT(traced_across, 50);
  EXPECT_GT(unknown_offsets, 100);
  EXPECT_GT(without_root, 100);
  EXPECT_GT(launches - unknown_offsets, 100);
}

// The checks of the full analysis, with its messages.
TEST(LaunchValueAnalysisDeathTest, RefusesWhatTheFullAnalysisRefuses) {
  struct Case {
    const char* name;
    std::vector<Chunk> chunks;
    const char* message;
  };
  std::vector<Case> cases;
  {
    // A store of word 0 that a jump may skip.
    Chunk chunk;
    AppendLaunch({}, chunk);
    chunk.insert(chunk.end() - 1,
                 {JumpInstruction(2, true), DescriptorWordStore(0, 4)});
    cases.push_back({"two stores",
                     {chunk},
                     "Descriptor word 0 has 2 reaching stores at the DMA "
                     "launch at Location.chunk_index 0, inst_index 12."});
  }
  {
    // The length register is only ever written under a predicate.
    Chunk chunk;
    AppendLaunch({}, chunk);
    chunk[6] = Predicated(chunk[6]);
    cases.push_back({"predicated only",
                     {chunk},
                     "No unpredicated write of register 5 reaches"});
  }
  {
    // The kind comes from memory.
    Chunk chunk;
    AppendLaunch({}, chunk);
    chunk[8] = LoadInstruction(6);
    cases.push_back({"unknown kind",
                     {Chunk(), chunk},
                     "DMA launch at Location.chunk_index 1, inst_index 10. "
                     "has no known launch kind"});
  }
  {
    Chunk chunk;
    AppendLaunch({}, chunk);
    chunk[2].mutable_scalar_bundle()->mutable_alu()->clear_x_register();
    cases.push_back(
        {"add without x", {chunk}, "Add without its first operand at"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(ProgramAnalysis(c.chunks, /*verify=*/false), c.message);
    EXPECT_DEATH(LaunchValueAnalysis analysis(c.chunks), c.message);
  }
}

}  // namespace
}  // namespace korvex::program
