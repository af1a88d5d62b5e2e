#include "program/program_analysis.h"

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/instructions.h"
#include "program/testing/dma_launches.h"

namespace korvex::program {
namespace {

using isa::InstructionProto;
using isa::testing::AluInstruction;
using isa::testing::DescriptorIssue;
using isa::testing::DescriptorWordStore;
using isa::testing::LoadInstruction;
using isa::testing::LoopInstruction;
using isa::testing::MoveImmediate;
using isa::testing::NopInstruction;
using isa::testing::Predicated;
using testing::AppendLaunch;
using testing::BaseRoot;
using ::testing::ElementsAre;
using testing::LaunchSpec;
using ::testing::Optional;

ProgramLocation At(int32_t chunk, int32_t index) { return {chunk, index}; }

TEST(ProgramAnalysisTest, RecordsALaunchSequence) {
  // 0, 1 base roots in r1, r2; 2 r3 = r1 + 32; 3 word 0; 4 r4 = r2; 5 word
  // 1; 6 r5 = 16; 7 word 2; 8 r6 = 1; 9 word 3; 10 launch.
  std::vector<Chunk> chunks(1);
  AppendLaunch({.offset = 32, .length = 16, .kind = 1}, chunks[0]);
  ProgramAnalysis analysis(chunks, /*verify=*/true);
  ASSERT_EQ(analysis.AllLaunches().size(), 1u);
  const DmaLaunchRecord& record = *analysis.AllLaunches()[0];
  EXPECT_EQ(record.launch, At(0, 10));
  EXPECT_THAT(record.kind(), Optional(1));

  const DescriptorFieldSource& low = record.fields[0];
  EXPECT_EQ(low.definition, At(0, 3));
  EXPECT_EQ(low.source_register, 3);
  EXPECT_THAT(low.value, Optional(32));
  EXPECT_THAT(low.base_root, Optional(At(0, 0)));
  ASSERT_TRUE(low.base_annotation.has_value());
  EXPECT_EQ(low.base_annotation->part(), 1);
  EXPECT_FALSE(low.immediate_definition.has_value());
  EXPECT_THAT(low.contributing, ElementsAre(At(0, 0), At(0, 2), At(0, 3)));
  EXPECT_THAT(record.fields[1].value, Optional(0));
  EXPECT_THAT(record.fields[1].base_root, Optional(At(0, 1)));
  const DescriptorFieldSource& length = record.fields[2];
  EXPECT_THAT(length.value, Optional(16));
  EXPECT_THAT(length.immediate_definition, Optional(At(0, 6)));
  EXPECT_THAT(length.contributing, ElementsAre(At(0, 6), At(0, 7)));

  // The region leaves out the base roots, which lie before it.
  EXPECT_EQ(record.region_start, At(0, 2));
  EXPECT_THAT(record.base_register[0], Optional(1));
  EXPECT_THAT(record.base_register[1], Optional(2));
  EXPECT_THAT(record.base_before_region[0], Optional(true));
  EXPECT_THAT(record.written[kScalarRegister], ElementsAre(3, 4, 5, 6));
  EXPECT_THAT(record.written[kDescriptorField], ElementsAre(0, 1, 2, 3));
  EXPECT_THAT(record.read[kScalarRegister], ElementsAre(1, 2, 3, 4, 5, 6));
  EXPECT_TRUE(analysis.IsStraightLine(record));
  EXPECT_FALSE(analysis.RegionReadsOutsideValues(record));
  EXPECT_TRUE(analysis.CanMoveLaunch(record, /*strict=*/true));
}

TEST(ProgramAnalysisTest, StoresOfEarlierChunksNearestFirst) {
  // Chunk 0 stores all four words; chunk 1 stores word 2 again; chunk 2 is
  // empty; chunk 3 launches.
  std::vector<Chunk> chunks(4);
  AppendLaunch({.length = 16}, chunks[0]);
  chunks[0].pop_back();
  chunks[1] = {MoveImmediate(7, 48), DescriptorWordStore(2, 7)};
  chunks[3] = {DescriptorIssue()};
  ProgramAnalysis analysis(chunks, /*verify=*/true);
  EXPECT_EQ(analysis.LaunchAt(1, 1), nullptr);
  const DmaLaunchRecord* found = analysis.LaunchAt(3, 0);
  ASSERT_NE(found, nullptr);
  const DmaLaunchRecord& record = *found;
  EXPECT_EQ(record.fields[0].definition, At(0, 3));
  EXPECT_EQ(record.fields[2].definition, At(1, 1));
  EXPECT_THAT(record.fields[2].value, Optional(48));
  EXPECT_THAT(record.fields[2].immediate_definition, Optional(At(1, 0)));
  EXPECT_EQ(record.region_start, At(0, 2));
  EXPECT_TRUE(analysis.IsStraightLine(record));
  EXPECT_TRUE(analysis.CanMoveLaunch(record, /*strict=*/true));
}

TEST(ProgramAnalysisTest, LengthValuesAndTheirDefinitions) {
  struct Case {
    const char* name;
    std::vector<InstructionProto> length_code;  // ends writing r5
    std::optional<int32_t> value;
    bool immediate_definition;
  };
  const std::vector<Case> cases = {
      {"move-immediate", {MoveImmediate(5, 64)}, 64, true},
      {"move then add",
       {MoveImmediate(5, 64), AluInstruction(isa::ALU_ADD, 5, 5, 16, true)},
       80,
       false},
      {"both operands of an add",
       {MoveImmediate(8, 5), AluInstruction(isa::ALU_ADD, 5, 8, 8)},
       10,
       false},
      {"a load", {LoadInstruction(5)}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    std::vector<Chunk> chunks(1);
    AppendLaunch({}, chunks[0]);
    // Replace the length move-immediate (index 6) by the case's code.
    Chunk& chunk = chunks[0];
    chunk.erase(chunk.begin() + 6);
    chunk.insert(chunk.begin() + 6, c.length_code.begin(), c.length_code.end());
    ProgramAnalysis analysis(chunks, /*verify=*/false);
    const DescriptorFieldSource& length = analysis.AllLaunches()[0]->fields[2];
    EXPECT_EQ(length.value, c.value) << c.name;
    EXPECT_EQ(length.immediate_definition.has_value(), c.immediate_definition)
        << c.name;
    EXPECT_EQ(length.contributing.size(), c.length_code.size() + 1) << c.name;
  }
}

TEST(ProgramAnalysisTest, AddressValueNeedsOneTaggedRoot) {
  // Word 0 from a plain move-immediate: no base, no value.
  std::vector<Chunk> plain(1);
  AppendLaunch({.offset = 8}, plain[0]);
  plain[0][0] = MoveImmediate(1, 100);
  ProgramAnalysis untagged(plain, /*verify=*/false);
  EXPECT_FALSE(untagged.AllLaunches()[0]->fields[0].value.has_value());
  EXPECT_FALSE(untagged.AllLaunches()[0]->fields[0].base_root.has_value());

  // Word 0 = r1 + r9 with two roots of tag 1: the value stays, the root
  // goes.
  std::vector<Chunk> two(1);
  two[0].push_back(BaseRoot(9, 3, 1));
  AppendLaunch({}, two[0]);
  two[0][3] = AluInstruction(isa::ALU_ADD, 3, 1, 9);
  ProgramAnalysis analysis(two, /*verify=*/false);
  const DescriptorFieldSource& low = analysis.AllLaunches()[0]->fields[0];
  EXPECT_THAT(low.value, Optional(0));
  EXPECT_FALSE(low.base_root.has_value());
  EXPECT_FALSE(low.base_annotation.has_value());
  EXPECT_FALSE(analysis.AllLaunches()[0]->base_register[0].has_value());
}

TEST(ProgramAnalysisTest, PredicatedStoresOfOneWord) {
  // A predicated store after an unpredicated one: two stores reach.
  std::vector<Chunk> chunks(1);
  AppendLaunch({}, chunks[0]);
  chunks[0].insert(chunks[0].begin() + 8,
                   Predicated(DescriptorWordStore(2, 4)));
  EXPECT_EXIT(ProgramAnalysis(chunks, false), ::testing::ExitedWithCode(1), "");
  // The other order leaves the later, unpredicated store.
  std::swap(chunks[0][7], chunks[0][8]);
  ProgramAnalysis analysis(chunks, false);
  EXPECT_EQ(analysis.AllLaunches()[0]->fields[2].definition, At(0, 8));
}

TEST(ProgramAnalysisTest, WhatMakesARegionImmovable) {
  // A second launch inside the region of the next one.
  std::vector<Chunk> chunks(1);
  AppendLaunch({}, chunks[0]);
  chunks[0].push_back(MoveImmediate(7, 32));
  chunks[0].push_back(DescriptorWordStore(2, 7));
  chunks[0].push_back(DescriptorIssue());
  ProgramAnalysis two_launches(chunks, false);
  ASSERT_EQ(two_launches.AllLaunches().size(), 2u);
  // The first launch's words 0, 1 and 3 are read again by the second.
  const DmaLaunchRecord& first = *two_launches.AllLaunches()[0];
  EXPECT_TRUE(
      two_launches.RegionResultsLiveAfterLaunch(first.launch, first.written));
  EXPECT_FALSE(
      two_launches.CanMoveLaunch(*two_launches.AllLaunches()[1], false));

  // A plain load inside the region: movable only when not strict.
  std::vector<Chunk> with_load(1);
  AppendLaunch({}, with_load[0]);
  with_load[0].insert(with_load[0].begin() + 4, LoadInstruction(20));
  ProgramAnalysis load(with_load, false);
  EXPECT_TRUE(load.CanMoveLaunch(*load.AllLaunches()[0], false));
  EXPECT_FALSE(load.CanMoveLaunch(*load.AllLaunches()[0], true));

  // A value of the region read after the launch.
  std::vector<Chunk> live(1);
  AppendLaunch({}, live[0]);
  live[0].push_back(isa::testing::MoveRegister(20, 5));
  ProgramAnalysis live_after(live, false);
  EXPECT_FALSE(live_after.CanMoveLaunch(*live_after.AllLaunches()[0], false));

  // r21 = r20 + 1 inside the region, with r20 set before it: the base
  // registers r1 and r2 are the only outside values a region may read.
  std::vector<Chunk> outside(1);
  outside[0].push_back(MoveImmediate(20, 7));
  AppendLaunch({}, outside[0]);
  outside[0].insert(outside[0].begin() + 5,
                    AluInstruction(isa::ALU_ADD, 21, 20, 1, true));
  ProgramAnalysis reads_outside(outside, false);
  const DmaLaunchRecord& record = *reads_outside.AllLaunches()[0];
  EXPECT_EQ(record.region_start, At(0, 3));
  EXPECT_TRUE(reads_outside.RegionReadsOutsideValues(record));
  EXPECT_FALSE(reads_outside.CanMoveLaunch(record, false));
}

TEST(ProgramAnalysisTest, LengthCountedUpInALoopHasNoValue) {
  // Chunk 1 loops over r5 = r5 + 16 and launches; the first write of r5
  // is in chunk 0. Tracing it must end, without a value.
  std::vector<Chunk> chunks(2);
  AppendLaunch({}, chunks[0]);
  chunks[0].pop_back();
  chunks[1] = {LoopInstruction(3), AluInstruction(isa::ALU_ADD, 5, 5, 16, true),
               DescriptorWordStore(2, 5), DescriptorIssue()};
  ProgramAnalysis analysis(chunks, false);
  const DmaLaunchRecord& record = *analysis.AllLaunches()[0];
  EXPECT_FALSE(record.fields[2].value.has_value());
  EXPECT_FALSE(record.fields[2].definitions_precede);
  EXPECT_FALSE(analysis.IsStraightLine(record));
}

TEST(ProgramAnalysisTest, FindRegisterDefinitionSkipsPredicatedWrites) {
  std::vector<Chunk> chunks = {
      {MoveImmediate(1, 1), Predicated(MoveImmediate(1, 2))},
      {},
      {Predicated(MoveImmediate(1, 3)), NopInstruction()}};
  ProgramAnalysis analysis(chunks, false);
  EXPECT_EQ(analysis.FindRegisterDefinition(At(2, 1), 1), At(0, 0));
  EXPECT_EXIT(analysis.FindRegisterDefinition(At(2, 1), 4),
              ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::program
