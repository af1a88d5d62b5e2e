#include "executable/dma_hints.h"

#include <random>
#include <string>
#include <vector>

#include "absl/algorithm/container.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "isa/testing/instructions.h"
#include "isa/testing/random_programs.h"
#include "program/testing/dma_launches.h"
#include "program/testing/random_launch_programs.h"

namespace korvex::executable {
namespace {

using ::korvex::isa::testing::DescriptorIssue;
using ::korvex::isa::testing::DescriptorWordStore;
using ::korvex::isa::testing::FirstGenerationChip;
using ::korvex::isa::testing::JumpInstruction;
using ::korvex::isa::testing::LoopInstruction;
using ::korvex::isa::testing::MoveImmediate;
using ::korvex::isa::testing::NopInstruction;
using ::korvex::program::testing::AppendLaunch;
using ::korvex::program::testing::LaunchSpec;

// A launch of `kind` whose address words hold plain values: it has no
// buffer and no offset.
void AppendBareLaunch(int32_t kind, program::Chunk& chunk) {
  chunk.push_back(MoveImmediate(1, 0));
  chunk.push_back(DescriptorWordStore(0, 1));
  chunk.push_back(DescriptorWordStore(1, 1));
  chunk.push_back(MoveImmediate(2, 4));
  chunk.push_back(DescriptorWordStore(2, 2));
  chunk.push_back(MoveImmediate(3, kind));
  chunk.push_back(DescriptorWordStore(3, 3));
  chunk.push_back(DescriptorIssue());
}

LaunchSpec Launch(int32_t offset, int32_t length, int32_t kind = 0,
                  int32_t base_id = 1) {
  LaunchSpec spec;
  spec.offset = offset;
  spec.length = length;
  spec.kind = kind;
  spec.base_id = base_id;
  return spec;
}

// A readable form of the hints: "chunk 0", "buffer <desc>/<name> @<offset>
// +<size> class <c>", "signal <s>", "marker".
std::vector<std::string> Describe(const DmaHintsRecord& hints) {
  std::vector<std::string> lines;
  for (const DmaHintRecord& hint : hints.hints) {
    if (const auto* chunk = std::get_if<InstructionHintRecord>(&hint.value)) {
      lines.push_back("chunk " + std::to_string(chunk->chunk));
    } else if (const auto* buffer =
                   std::get_if<DmaDescriptorHintRecord>(&hint.value)) {
      lines.push_back("buffer " + std::to_string(buffer->meta.desc) + "/" +
                      buffer->meta.name + " @" +
                      std::to_string(buffer->offset) + " +" +
                      std::to_string(buffer->size) + " class " +
                      std::to_string(hint.kind_class));
    } else if (const auto* signal =
                   std::get_if<SignalHintRecord>(&hint.value)) {
      lines.push_back("signal " + std::to_string(signal->signal) + " class " +
                      std::to_string(hint.kind_class));
    } else {
      lines.push_back("marker");
    }
  }
  return lines;
}

DmaHintsRecord Hints(const std::vector<program::Chunk>& chunks) {
  return BuildDmaHints(chunks, FirstGenerationChip());
}

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(DmaHintsTest, NoChunksAndNoHintsAsked) {
  const DmaHintsRecord none = Hints({});
  EXPECT_TRUE(none.hints.empty());
  EXPECT_TRUE(none.fully_deterministic);

  ChipConfig chip = FirstGenerationChip();
  chip.mutable_host_interface()->set_sync_pairs_in_one_chunk(false);
  program::Chunk chunk;
  AppendLaunch(Launch(0, 16), chunk);
  const DmaHintsRecord off = BuildDmaHints({chunk}, chip);
  EXPECT_TRUE(off.hints.empty());
  EXPECT_FALSE(off.fully_deterministic);
}

// Touching transfers of one buffer merge; a gap, another buffer or another
// kind keeps them apart. A chunk without launches has its chunk hint only.
TEST(DmaHintsTest, TouchingTransfersMerge) {
  program::Chunk first;
  AppendLaunch(Launch(0, 16), first);
  AppendLaunch(Launch(16, 16), first);
  AppendLaunch(Launch(48, 8), first);
  AppendLaunch(Launch(56, 8, /*kind=*/3), first);
  AppendLaunch(Launch(64, 8, 0, /*base_id=*/2), first);
  const program::Chunk empty = {NopInstruction(), NopInstruction()};
  program::Chunk third;
  AppendLaunch(Launch(4, 4, 2), third);
  const DmaHintsRecord hints = Hints({first, empty, third});
  EXPECT_TRUE(hints.fully_deterministic);
  EXPECT_THAT(Describe(hints),
              ElementsAre("chunk 0", "buffer 0/layer @0 +32 class 0",
                          // The kind is not compared when merging.
                          "buffer 0/layer @48 +16 class 0",
                          "buffer 1/layer @64 +8 class 0", "chunk 1", "chunk 2",
                          "buffer 0/layer @4 +4 class 0"));
}

TEST(DmaHintsTest, KindsSignalsAndMarkers) {
  program::Chunk chunk;
  AppendLaunch(Launch(0, 16, /*kind=*/3), chunk);
  AppendBareLaunch(5, chunk);
  AppendBareLaunch(7, chunk);
  // Link kind 3 (annotation kind 4) read by a kind-1 transfer.
  AppendLaunch(Launch(0, 8, /*kind=*/1, /*base_id=*/4), chunk);
  const DmaHintsRecord hints = Hints({chunk});
  EXPECT_TRUE(hints.fully_deterministic);
  EXPECT_THAT(Describe(hints),
              ElementsAre("chunk 0", "buffer 0/layer @0 +16 class 1",
                          "signal 1 class 1", "signal 3 class 1", "marker",
                          "buffer 3/layer @0 +8 class 0"));

  // The same link read by a transfer of another kind has no marker.
  program::Chunk plain;
  AppendLaunch(Launch(0, 8, /*kind=*/0, /*base_id=*/4), plain);
  EXPECT_THAT(Describe(Hints({plain})),
              ElementsAre("chunk 0", "buffer 3/layer @0 +8 class 0"));
}

// A transfer without a buffer that is not a signal ends the prediction.
TEST(DmaHintsTest, UnknownBufferStopsThePrediction) {
  program::Chunk chunk;
  AppendLaunch(Launch(0, 16), chunk);
  AppendBareLaunch(0, chunk);
  program::Chunk second;
  AppendLaunch(Launch(0, 16), second);
  const DmaHintsRecord hints = Hints({chunk, second});
  EXPECT_FALSE(hints.fully_deterministic);
  EXPECT_THAT(Describe(hints),
              ElementsAre("chunk 0", "buffer 0/layer @0 +16 class 0"));
}

// Random programs of several chunks (traces crossing chunk edges,
// predicated and skipped definitions, loops, words stored in earlier chunks,
// touching transfers): the hints equal those predicted from the full
// program analysis.
TEST(DmaHintsTest, RandomProgramsGiveTheHintsOfTheFullAnalysis) {
  std::mt19937 random(1812);
  int buffers = 0;
  int merged = 0;
  int complete = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const std::vector<program::Chunk> chunks =
        program::testing::RandomLaunchChunks(random, 1 + round % 16,
                                             /*regular=*/round % 2 == 0);
    const DmaHintsRecord hints = Hints(chunks);
    const program::ProgramAnalysis full(chunks, /*verify=*/false);
    const DmaHintsRecord expected = BuildDmaHints(full, FirstGenerationChip());
    ASSERT_EQ(Describe(hints), Describe(expected));
    ASSERT_EQ(hints.fully_deterministic, expected.fully_deterministic);
    // Read in place, as from an encoder's chunks, they are the same.
    std::vector<program::PointerChunk> pointers(chunks.size());
    for (size_t c = 0; c < chunks.size(); ++c) {
      for (const isa::InstructionProto& instruction : chunks[c]) {
        pointers[c].push_back(&instruction);
      }
    }
    const DmaHintsRecord in_place = BuildDmaHints(
        program::ConstPointerChunkSpan(pointers), FirstGenerationChip());
    ASSERT_EQ(Describe(in_place), Describe(expected));
    ASSERT_EQ(in_place.fully_deterministic, expected.fully_deterministic);
    for (const DmaHintRecord& hint : hints.hints) {
      const auto* buffer = std::get_if<DmaDescriptorHintRecord>(&hint.value);
      if (buffer == nullptr) continue;
      ++buffers;
      // Every transfer is 16 to 64 bytes long.
      merged += buffer->size > 64 ? 1 : 0;
    }
    complete += hints.fully_deterministic ? 1 : 0;
  }
  EXPECT_GT(buffers, 100);
  EXPECT_GT(merged, 50);
  EXPECT_GT(complete, 10);
}

// A branch with a launch on each side: the hints before it stay, the
// prediction stops there and later chunks get none.
TEST(DmaHintsTest, BranchBetweenTwoLaunchesStops) {
  program::Chunk chunk;
  AppendLaunch(Launch(0, 16), chunk);
  program::Chunk left;
  AppendLaunch(Launch(100, 4), left);
  program::Chunk right;
  AppendLaunch(Launch(200, 4), right);
  chunk.push_back(JumpInstruction(static_cast<int32_t>(left.size()) + 2, true));
  chunk.insert(chunk.end(), left.begin(), left.end());
  chunk.push_back(JumpInstruction(static_cast<int32_t>(right.size()) + 1));
  chunk.insert(chunk.end(), right.begin(), right.end());
  chunk.push_back(NopInstruction());
  program::Chunk later;
  AppendLaunch(Launch(0, 16), later);
  const DmaHintsRecord hints = Hints({chunk, later});
  EXPECT_FALSE(hints.fully_deterministic);
  EXPECT_THAT(Describe(hints),
              ElementsAre("chunk 0", "buffer 0/layer @0 +16 class 0"));
}

// A launch that a conditional jump can skip is reached on some paths only:
// it fails the post-dominance test although it is the only candidate.
TEST(DmaHintsTest, SkippableLaunchStops) {
  program::Chunk launch;
  AppendLaunch(Launch(0, 16), launch);
  program::Chunk chunk = {
      JumpInstruction(static_cast<int32_t>(launch.size()) + 1, true)};
  chunk.insert(chunk.end(), launch.begin(), launch.end());
  chunk.push_back(NopInstruction());
  const DmaHintsRecord hints = Hints({chunk});
  EXPECT_FALSE(hints.fully_deterministic);
  EXPECT_THAT(Describe(hints), ElementsAre("chunk 0"));
}

// A launch in a loop body comes first for certain; after it, it can come
// again or the launch after the loop can: two candidates.
TEST(DmaHintsTest, LaunchInALoopRepeats) {
  program::Chunk body;
  AppendLaunch(Launch(0, 16), body);
  program::Chunk chunk = {LoopInstruction(static_cast<int32_t>(body.size()))};
  chunk.insert(chunk.end(), body.begin(), body.end());
  AppendLaunch(Launch(64, 16), chunk);
  const DmaHintsRecord hints = Hints({chunk});
  EXPECT_FALSE(hints.fully_deterministic);
  EXPECT_THAT(Describe(hints),
              ElementsAre("chunk 0", "buffer 0/layer @0 +16 class 0"));
}

// A launch reached a second time repeats in a loop whose number of passes
// the hints cannot tell: the prediction stops there. Once a loop whose body
// holds the chunk's last launch, once two launches that a jump back
// repeats without end.
TEST(DmaHintsTest, RepeatedLaunchStops) {
  program::Chunk body;
  AppendLaunch(Launch(0, 16), body);
  program::Chunk loop = {LoopInstruction(static_cast<int32_t>(body.size()))};
  loop.insert(loop.end(), body.begin(), body.end());
  loop.push_back(NopInstruction());
  const DmaHintsRecord in_a_loop = Hints({loop});
  EXPECT_FALSE(in_a_loop.fully_deterministic);
  EXPECT_THAT(Describe(in_a_loop),
              ElementsAre("chunk 0", "buffer 0/layer @0 +16 class 0"));

  program::Chunk endless;
  AppendLaunch(Launch(0, 16), endless);
  AppendLaunch(Launch(16, 16), endless);
  endless.push_back(JumpInstruction(-static_cast<int32_t>(endless.size())));
  const DmaHintsRecord repeated = Hints({endless});
  EXPECT_FALSE(repeated.fully_deterministic);
  EXPECT_THAT(Describe(repeated),
              ElementsAre("chunk 0", "buffer 0/layer @0 +32 class 0"));
}

// The tree answers as the quadratic fixed point does, also for
// instructions that never reach the end and for a last instruction that
// leads on.
TEST(PostDominatorsTest, TreeMatchesTheFixedPoint) {
  const auto nop = NopInstruction();
  const std::vector<program::Chunk> programs = {
      {nop, nop, nop},
      {JumpInstruction(2, true), nop, nop, nop},
      {LoopInstruction(2), nop, nop, nop},
      // 1 and 2 jump to each other forever; 0 can go there or to 3.
      {JumpInstruction(3, true), JumpInstruction(1), JumpInstruction(-1), nop},
      // The last instruction jumps back: no instruction leaves the chunk.
      {nop, nop, JumpInstruction(-1, true)},
  };
  for (size_t p = 0; p < programs.size(); ++p) {
    SCOPED_TRACE(p);
    const isa::InstructionFlowGraph graph(programs[p]);
    const std::vector<BitSet> sets = PostDominators(graph);
    const PostDominatorTree tree(graph);
    const int32_t n = graph.size();
    for (int32_t of = 0; of < n; ++of) {
      for (int32_t node = 0; node < n; ++node) {
        EXPECT_EQ(tree.PostDominates(node, of), sets[of].Test(node))
            << node << " of " << of;
      }
    }
  }
  const isa::InstructionFlowGraph branch(programs[1]);
  EXPECT_EQ(BitSetToString(PostDominators(branch)[0], 0), "1011");
}

// At every step the prediction can take (instruction 0, then each launch
// whose next launch is certain to be one), the launch-free exits answer
// as the post-dominator tree does.
TEST(PostDominatorsTest, NextLaunchCertaintyMatchesTheTree) {
  std::mt19937 random(5);
  int steps = 0;
  int dominated = 0;
  for (int round = 0; round < 2000; ++round) {
    const program::Chunk chunk = isa::testing::RandomScalarProgram(random, 30);
    const isa::InstructionFlowGraph graph(chunk);
    const LaunchSets sets = NextLaunchSets(chunk, graph);
    std::vector<uint8_t> launches(chunk.size());
    for (int32_t b = 0; b < graph.size(); ++b) {
      launches[b] = absl::c_linear_search(sets[b], b) ? 1 : 0;
    }
    const PostDominatorTree tree(graph);
    const NextLaunchCertainty certainty(graph, launches);
    for (int32_t of = 0; of < graph.size(); ++of) {
      if (of != 0 && launches[of] == 0) continue;
      const LaunchSet next =
          of == 0 ? sets[0] : NextLaunchesAfter(sets, graph, of);
      if (next.size() != 1) continue;
      ++steps;
      dominated += tree.PostDominates(next[0], of) ? 1 : 0;
      EXPECT_EQ(certainty.PostDominates(next[0], of),
                tree.PostDominates(next[0], of))
          << "round " << round << ": " << next[0] << " of " << of;
    }
  }
  // Both answers occur, a launch that can be skipped some dozens of times.
  EXPECT_GT(dominated, steps / 2);
  EXPECT_GT(steps - dominated, 50);
}

TEST(NextLaunchSetsTest, FirstLaunchesReachable) {
  // The jump skips the first launch.
  program::Chunk chunk = {JumpInstruction(9, true)};
  AppendBareLaunch(5, chunk);  // launch at 8
  chunk.push_back(NopInstruction());
  AppendBareLaunch(6, chunk);  // launch at 17
  const isa::InstructionFlowGraph graph(chunk);
  const LaunchSets sets = NextLaunchSets(chunk, graph);
  EXPECT_THAT(sets[0], ElementsAre(8, 17));
  EXPECT_THAT(sets[8], ElementsAre(8));
  EXPECT_THAT(NextLaunchesAfter(sets, graph, 8), ElementsAre(17));
  EXPECT_THAT(NextLaunchesAfter(sets, graph, 17), IsEmpty());
}

}  // namespace
}  // namespace korvex::executable
