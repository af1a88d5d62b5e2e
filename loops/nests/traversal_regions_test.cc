#include "loops/nests/traversal_regions.h"

#include <vector>

#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"

namespace korvex::tiles {
namespace {

using isa::testing::FirstGenerationChip;
using model::Interval;

Loop Walking(const std::string& name, int32_t begin, int32_t end, int slot,
             int32_t dimension) {
  Loop loop(name, begin, end, 1, true);
  loop.SetTensorAttribute(slot, Walks(dimension));
  return loop;
}

TEST(TraversalRegionsTest, DoubleLoopsKeepTheirFifoEntries) {
  TensorTraversalLoops loops;
  loops.AppendLoop(Walking("d", 0, 6, kParamSlot, 3));
  loops.loops[0].SetIntAttribute(kDoubleSlot);
  loops.loops[0].SetIntAttribute(kFifoEntrySlot, 2);
  TensorTraversalLoops view = DimensionView(loops, kParamSlot, 3);
  EXPECT_EQ(view.loops[0].begin, -2);
  EXPECT_EQ(view.loops[0].end, 0);

  TensorTraversalLoops single;
  single.AppendLoop(Walking("d", 4, 5, kParamSlot, 3));
  single.loops[0].SetIntAttribute(kDoubleSlot);
  single.loops[0].SetIntAttribute(kFifoEntrySlot, 1);
  view = DimensionView(single, kParamSlot, 3);
  EXPECT_EQ(view.loops[0].begin, 4);
  EXPECT_EQ(view.loops[0].end, 5);
}

TEST(TraversalRegionsTest, KeptLoopsLoseTheAlternateEndsOfDroppedOnes) {
  // 100 input channels in blocks of 32: the last block of "zi" ends early,
  // at the trigger of "zi.block". Keeping the output's loops drops both.
  TensorTraversalLoops loops;
  loops.AppendLoop(Walking("zi", 0, 32, kInputSlot, 0));
  loops.loops[0].alternate_end = AlternateEnd{4, {2}};
  loops.AppendLoop(Walking("zo", 0, 8, kOutputSlot, 0));
  loops.AppendLoop(Loop("zi.block", 0, 128, 32, true));
  loops.loops[2].SetTensorAttribute(kInputSlot, Walks(0));
  const TensorTraversalLoops kept = KeepLoopsWithAttribute(loops, kOutputSlot);
  ASSERT_EQ(kept.size(), 1);
  EXPECT_EQ(kept.At(0).name, "zo");
  // A kept loop that ends early on a dropped one cannot be kept.
  loops.loops[1].alternate_end = AlternateEnd{4, {1}};
  EXPECT_EXIT(KeepLoopsWithAttribute(loops, kOutputSlot),
              ::testing::ExitedWithCode(1), "");
}

TEST(TraversalRegionsTest, KeptLoopsTriggerTheSameLoopsAfterDroppedOnes) {
  // "zo" ends early on "b", two loops out past the dropped "zi"; after the
  // drop "b" is one loop out. A trigger past the outermost loop shifts by
  // every dropped loop outside its own.
  TensorTraversalLoops loops;
  loops.AppendLoop(Walking("zo", 0, 8, kOutputSlot, 0));
  loops.loops[0].alternate_end = AlternateEnd{4, {2, 5}};
  loops.AppendLoop(Walking("zi", 0, 32, kInputSlot, 0));
  loops.AppendLoop(Walking("b", 0, 2, kOutputSlot, 3));
  loops.loops[2].alternate_end = AlternateEnd{1, {2}};
  loops.AppendLoop(Walking("zi.block", 0, 4, kInputSlot, 0));
  loops.base = 7;
  loops.discard = 3;
  const TensorTraversalLoops kept = KeepLoopsWithAttribute(loops, kOutputSlot);
  ASSERT_EQ(kept.size(), 2);
  EXPECT_EQ(kept.At(1).name, "b");
  EXPECT_EQ(kept.At(0).alternate_end->trigger_loops,
            (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(kept.At(1).alternate_end->trigger_loops, (std::vector<int32_t>{1}));
  EXPECT_EQ(kept.base, 7);
  EXPECT_EQ(kept.discard, 3);
  // The source stays as it was.
  EXPECT_EQ(loops.At(0).alternate_end->trigger_loops,
            (std::vector<int32_t>{2, 5}));
}

TEST(TraversalRegionsTest, PerDimensionLoopsCutDoubleAndFrozenLoops) {
  TensorTraversalLoops loops;
  loops.AppendLoop(Walking("z", 0, 8, kParamSlot, 0));
  loops.AppendLoop(Walking("d", 0, 5, kParamSlot, 3));
  loops.loops[1].SetIntAttribute(kDoubleSlot);
  Loop frozen("f", 0, 1, 1, true);
  frozen.SetTensorAttribute(kParamSlot, Walks(2, false));
  frozen.end = 1;
  loops.AppendLoop(frozen);
  const model::Region region = PerDimensionLoops(loops, kParamSlot);
  EXPECT_EQ(model::RangeSize(region.batch), 2);
  EXPECT_EQ(model::RangeSize(region.y), 1);
  EXPECT_EQ(model::RangeSize(region.z), 8);
}

TEST(TraversalRegionsTest, RegionOfAnUnwalkedTensorIsTheBase) {
  TensorTraversalLoops loops;
  loops.base = 3;
  loops.AppendLoop(Walking("z", 0, 8, kInputSlot, 0));
  const model::Region region = RegionOf(loops, kOutputSlot);
  for (int d = 0; d < 4; ++d) {
    EXPECT_EQ(model::RangeHullInterval(region.range(d)), (Interval{3, 3}));
  }
  EXPECT_EQ(model::RangeHullInterval(RegionOf(loops, kInputSlot).z),
            (Interval{3, 10}));
}

TEST(TraversalRegionsTest, DoubleBufferLoopOnTheBlockLoopItself) {
  TensorTraversalLoops loops;
  loops.AppendLoop(Walking("zo", 0, 8, kParamSlot, 3));
  loops.AppendLoop(Walking("zo.block", 0, 32, kParamSlot, 3));
  loops.loops[1].step = 8;
  loops.loops[1].SetIntAttribute(kZOutBlockSlot, 8);
  loops.loops[1].SetIntAttribute(kParamSyncSlot);
  AddDoubleBufferLoop(loops);
  EXPECT_TRUE(loops.loops[1].Has(kParamDoubleSlot));
  EXPECT_EQ(loops.loops[1].GetTensorAttribute(kParamSlot),
            (TensorAttribute{3, 1, 0, 1, true}));

  // From an inner loop: the parameters walk blocks of the block size.
  TensorTraversalLoops inner = loops;
  inner.loops[1].ClearSlot(kParamDoubleSlot);
  DoubleBufferByName("zo", kParamSlot, inner);
  EXPECT_EQ(inner.loops[0].GetTensorAttribute(kParamSlot),
            (TensorAttribute{3, 8, 0, 1, true}));
  EXPECT_FALSE(inner.loops[1].GetTensorAttribute(kParamSlot).increment);
}

TEST(TraversalRegionsTest, OneHotBlocking) {
  TensorTraversalLoops loops;
  loops.AppendLoop(Walking("zi", 0, 8, kInputSlot, 0));
  loops.AppendLoop(Walking("zo", 0, 24, kOutputSlot, 0));
  // Two-byte outputs: 3 x 2 bytes reach the 4-byte row.
  OptimizeOneHotParameterLoops(FirstGenerationChip(), false, 1, 2, std::nullopt,
                               loops);
  // m = 3: the output block walks the inputs divided by 3.
  const Loop& blocks = loops.At(loops.FindLoop("zo.block"));
  EXPECT_EQ(blocks.GetTensorAttribute(kInputSlot).divisor, 3);
  EXPECT_EQ(blocks.IntAttribute(kZOutBlockSlot), 12);
  EXPECT_EQ(blocks.Trip(), 2);

  // One-byte outputs: the block takes the input channels whose outputs
  // reach the 4-byte row, rounded up when a channel's outputs do not divide
  // it.
  struct Case {
    int32_t zin, zout, output_bytes, block, trip;
  };
  for (const Case& c :
       std::vector<Case>{{8, 24, 1, 12, 2}, {1, 3, 1, 6, 1}, {1, 2, 1, 4, 1}}) {
    SCOPED_TRACE(absl::StrCat(c.zin, " -> ", c.zout));
    TensorTraversalLoops bytes;
    bytes.AppendLoop(Walking("zi", 0, c.zin, kInputSlot, 0));
    bytes.AppendLoop(Walking("zo", 0, c.zout, kOutputSlot, 0));
    OptimizeOneHotParameterLoops(FirstGenerationChip(), false, 1,
                                 c.output_bytes, std::nullopt, bytes);
    const Loop& block = bytes.At(bytes.FindLoop("zo.block"));
    EXPECT_EQ(block.IntAttribute(kZOutBlockSlot), c.block);
    EXPECT_EQ(block.Trip(), c.trip);
  }

  TensorTraversalLoops uneven;
  uneven.AppendLoop(Walking("zi", 0, 8, kInputSlot, 0));
  uneven.AppendLoop(Walking("zo", 0, 20, kOutputSlot, 0));
  EXPECT_EXIT(OptimizeOneHotParameterLoops(FirstGenerationChip(), false, 1, 2,
                                           std::nullopt, uneven),
              ::testing::ExitedWithCode(1), "");
}

// zi over [0, zin) and zo over [0, zout), step 1; zi carries the
// parameters when `parameters` is set.
TensorTraversalLoops ZInZOut(int32_t zin, int32_t zout, bool parameters) {
  TensorTraversalLoops loops;
  loops.AppendLoop(Walking("zi", 0, zin, kInputSlot, 0));
  if (parameters) loops.loops[0].SetTensorAttribute(kParamSlot, Walks(0));
  loops.AppendLoop(Walking("zo", 0, zout, kOutputSlot, 0));
  return loops;
}

TEST(TraversalRegionsTest, OneHotBlockSizes) {
  // Embedded chip: 64 cells per tile, 4-byte narrow rows, 4-byte transfers.
  struct Case {
    const char* name;
    int32_t zin;
    int32_t zout;
    int32_t multiplier;
    std::optional<int32_t> block;
    int32_t z_out_block;  // of "zo.block": m x the block
    int32_t blocks;       // trip of "zo.block"
  };
  for (const Case& c : {
           // m = 32: the cells hold 64 / 32 = 2 input channels per block.
           Case{"cells", 4, 128, 1, std::nullopt, 64, 2},
           // One-byte outputs of m = 1 fill a row with 4 channels, more
           // than the 2 input channels.
           Case{"row", 2, 2, 1, std::nullopt, 4, 1},
           // A block above the row's 4 channels blocks by 4 and marks 8.
           Case{"hint", 8, 24, 2, 8, 24, 2},
       }) {
    TensorTraversalLoops loops = ZInZOut(c.zin, c.zout, false);
    OptimizeOneHotParameterLoops(FirstGenerationChip(), false, 1, c.multiplier,
                                 c.block, loops);
    const Loop& blocks = loops.At(loops.FindLoop("zo.block"));
    EXPECT_EQ(blocks.IntAttribute(kZOutBlockSlot), c.z_out_block) << c.name;
    EXPECT_EQ(blocks.Trip(), c.blocks) << c.name;
    EXPECT_TRUE(blocks.Has(kZInBlockSlot)) << c.name;
  }
}

TEST(TraversalRegionsTest, OneHotParametersKeepTheInputRemainder) {
  // Six input channels in blocks of 4 with parameters: "zi" ends early on
  // the last output block, which now walks the input blocks too; the
  // parameters stop advancing with "zi".
  TensorTraversalLoops loops = ZInZOut(6, 18, true);
  OptimizeOneHotParameterLoops(FirstGenerationChip(), true, 1, 2, std::nullopt,
                               loops);
  ASSERT_EQ(loops.size(), 3);
  EXPECT_EQ(loops.At(0).ToString(),
            "(zi = 0; zi < 4(2:2); zi += 1) [input:0 param:0(no_inc)]");
  EXPECT_EQ(loops.At(2).name, "zo.block");
  EXPECT_EQ(loops.At(2).Trip(), 2);
}

TEST(TraversalRegionsTest, ClipToRegionKeepsTheCommonIndices) {
  TensorTraversalLoops loops;
  loops.AppendLoop(Walking("z", 0, 10, kGenericSlot, 0));
  loops.AppendLoop(Walking("x", 2, 6, kGenericSlot, 1));
  loops.AppendLoop(Loop("n", 0, 3, 1, false));
  ClipToRegion(model::RegionFromIntervals({0, 0}, {0, 0}, {0, 3}, {3, 7}),
               loops);
  EXPECT_EQ(loops.At(0).ToString(), "(z = 3; z < 8; z += 1) [generic:0]");
  EXPECT_EQ(loops.At(1).ToString(), "(x = 2; x < 4; x += 1) [generic:1]");
  EXPECT_EQ(loops.At(2).ToString(), "(n = 0; n < 3; n += 1) [no_addr]");
  TensorTraversalLoops stepped;
  stepped.AppendLoop(Walking("z", 0, 10, kGenericSlot, 0));
  stepped.loops[0].step = 2;
  EXPECT_EXIT(
      ClipToRegion(model::RegionFromIntervals({0, 0}, {0, 0}, {0, 0}, {3, 7}),
                   stepped),
      ::testing::ExitedWithCode(1), "");
}

TEST(TraversalRegionsTest, BlockStepsInTensorUnits) {
  TensorTraversalLoops loops;
  loops.AppendLoop(Walking("zi", 0, 4, kInputSlot, 0));
  Loop in_blocks("zi.block", 0, 32, 8, true);
  in_blocks.SetTensorAttribute(kInputSlot, TensorAttribute{0, 1, 0, 2, true});
  in_blocks.SetIntAttribute(kZInBlockSlot);
  loops.AppendLoop(in_blocks);
  Loop out_blocks("zo.block", 0, 48, 16, true);
  out_blocks.SetTensorAttribute(kOutputSlot, TensorAttribute{0, 3, 0, 4, true});
  out_blocks.SetIntAttribute(kZOutBlockSlot, 12);
  loops.AppendLoop(out_blocks);
  EXPECT_EQ(ZInBlockStep(loops), 4);
  EXPECT_EQ(ZOutBlockStep(loops), 12);
  EXPECT_EQ(ZOutBlockSize(loops), 12);
  EXPECT_EQ(ZOutBlockCount(loops), 3);
}

// Four input channels of parameters per output block of 8, over two
// blocks; with `sync_blocks` the block loop is the param_sync loop.
TensorTraversalLoops TwoParameterBlocks(bool sync_blocks) {
  TensorTraversalLoops loops;
  loops.AppendLoop(Walking("zi", 0, 4, kInputSlot, 0));
  loops.loops[0].SetTensorAttribute(kParamSlot, Walks(0));
  Loop zo = Walking("zo", 0, 8, kOutputSlot, 0);
  zo.SetTensorAttribute(kParamSlot, Walks(3));
  loops.AppendLoop(zo);
  Loop blocks = Walking("zo.block", 0, 16, kOutputSlot, 0);
  blocks.step = 8;
  blocks.SetTensorAttribute(kParamSlot, Walks(3));
  blocks.SetIntAttribute(kZOutBlockSlot, 8);
  if (sync_blocks) blocks.SetIntAttribute(kParamSyncSlot);
  loops.AppendLoop(blocks);
  return loops;
}

TEST(TraversalRegionsTest, ParameterElementsPerSyncFreezeTheSyncLoop) {
  // The param_sync loop walks the two blocks, which counts once.
  EXPECT_EQ(ParameterElementsPerSync(TwoParameterBlocks(true)), 4);
}

TEST(TraversalRegionsTest, FoldingAnOutputZLoopThatReadsTheInputZ) {
  // A channel-wise z loop walks output and input alike: folding keeps it
  // for the input and divides only the output and partial walks.
  TensorTraversalLoops loops;
  Loop z = Walking("z", 0, 8, kOutputSlot, 0);
  z.SetTensorAttribute(kInputSlot, Walks(0));
  z.SetTensorAttribute(kPartialSlot, Walks(0));
  loops.AppendLoop(z);
  Loop blocks = Walking("z.block", 0, 16, kOutputSlot, 0);
  blocks.step = 8;
  blocks.SetTensorAttribute(kInputSlot, Walks(0));
  blocks.SetTensorAttribute(kPartialSlot, Walks(0));
  blocks.SetIntAttribute(kZOutBlockSlot, 8);
  loops.AppendLoop(blocks);
  const TensorTraversalLoops folded = FoldOutputZLoop(loops);
  ASSERT_EQ(folded.size(), 2);
  EXPECT_EQ(folded.At(0).ToString(),
            "(z = 0; z < 8; z += 1) [input:0 partial:0(1,0,8)]");
  EXPECT_EQ(folded.At(1).ToString(),
            "(z.block = 0; z.block < 16; z.block += 8) [z_out_block:8 "
            "output:0(1,0,8) input:0 partial:0(1,0,8)]");
}

TEST(TraversalRegionsTest, WindowRegionsAndRows) {
  const model::Region region =
      model::RegionFromIntervals({0, 1}, {0, 0}, {0, 0}, {5, 10});
  const model::StridedBox rows =
      BuildWindowRegion(region, 1, false, FirstGenerationChip());
  // Six z elements per batch, each batch on a new 4-element row.
  EXPECT_EQ(rows.strides[0], 8);
  const model::StridedBox grouped =
      BuildWindowRegion(region, 1, true, FirstGenerationChip());
  EXPECT_EQ(grouped.intervals[3], (Interval{0, 15}));
}

TEST(TraversalRegionsTest, FoldedOutputZLoop) {
  const TensorTraversalLoops loops = TwoParameterBlocks(false);
  const TensorTraversalLoops folded = FoldOutputZLoop(loops);
  ASSERT_EQ(folded.size(), 2);
  EXPECT_EQ(folded.loops[1].GetTensorAttribute(kParamSlot).divisor, 8);
  // Two output blocks, each one row of four input channels.
  EXPECT_EQ(ParameterRows(loops, FirstGenerationChip(), false, 1), 2);
  // In cell-group mode a row spans the cells of a group.
  EXPECT_EQ(ParameterRows(loops, FirstGenerationChip(), true, 1), 2);
}

TEST(TraversalRegionsTest, FoldingMakesAPartialOutputBlockWhole) {
  // The last block of 8 output channels holds 5: folded into the divisors,
  // it walks one whole block, and its alternate end moves with its end.
  TensorTraversalLoops loops;
  loops.AppendLoop(Walking("zi", 0, 4, kInputSlot, 0));
  Loop zo = Walking("zo", 0, 8, kOutputSlot, 0);
  zo.SetTensorAttribute(kParamSlot, Walks(3));
  loops.AppendLoop(zo);
  Loop blocks = Walking("zo.block", 0, 5, kOutputSlot, 0);
  blocks.step = 8;
  blocks.SetTensorAttribute(kParamSlot, Walks(3));
  blocks.SetIntAttribute(kZOutBlockSlot, 8);
  blocks.alternate_end = AlternateEnd{3, {1}};
  loops.AppendLoop(blocks);
  loops.AppendLoop(Walking("b", 0, 2, kOutputSlot, 3));
  const TensorTraversalLoops folded = FoldOutputZLoop(loops);
  ASSERT_EQ(folded.size(), 3);
  const Loop& block = folded.At(1);
  EXPECT_EQ(block.end, 8);
  EXPECT_EQ(block.step, 8);
  EXPECT_EQ(block.alternate_end->end, 6);
  // Each folded tensor divides once by the block.
  EXPECT_EQ(block.GetTensorAttribute(kOutputSlot).divisor, 8);
  EXPECT_EQ(block.GetTensorAttribute(kParamSlot).divisor, 8);
  EXPECT_EQ(folded.At(2).GetTensorAttribute(kOutputSlot).divisor, 1);
  // A last block that steps by less than a block is folded to one block.
  TensorTraversalLoops short_step = loops;
  short_step.loops[2].step = 5;
  short_step.loops[2].alternate_end.reset();
  EXPECT_EQ(FoldOutputZLoop(short_step).At(1).ToString(),
            "(zo.block = 0; zo.block < 8; zo.block += 8) [z_out_block:8 "
            "output:0(1,0,8) param:3(1,0,8)]");
  // A partial block of several iterations cannot be folded.
  loops.loops[2].end = 13;
  EXPECT_EXIT(FoldOutputZLoop(loops), ::testing::ExitedWithCode(1), "");
}

TEST(TraversalRegionsTest, FoldingMovesTheTriggersPastTheFoldedLoop) {
  // "zo" reads no input z, so folding removes it: "zi" ends early on "b",
  // which moves one loop in, as RemoveLoop would move it; triggers come out
  // sorted.
  TensorTraversalLoops loops;
  loops.AppendLoop(Walking("zi", 0, 8, kInputSlot, 0));
  loops.loops[0].alternate_end = AlternateEnd{4, {3, 2}};
  loops.AppendLoop(Walking("zo", 0, 4, kOutputSlot, 0));
  loops.AppendLoop(Walking("b", 0, 2, kOutputSlot, 3));
  loops.loops[2].alternate_end = AlternateEnd{1, {1}};
  loops.AppendLoop(Walking("y", 0, 3, kInputSlot, 2));
  loops.base = 5;
  loops.discard = 2;
  TensorTraversalLoops removed = loops;
  removed.RemoveLoop(1);
  const TensorTraversalLoops folded = FoldOutputZLoop(loops);
  ASSERT_EQ(folded.size(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(folded.At(i).name, removed.At(i).name);
    EXPECT_EQ(folded.At(i).alternate_end.has_value(),
              removed.At(i).alternate_end.has_value());
  }
  EXPECT_EQ(folded.At(0).alternate_end->trigger_loops,
            (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(folded.At(1).alternate_end->trigger_loops,
            removed.At(1).alternate_end->trigger_loops);
  EXPECT_EQ(folded.base, 5);
  EXPECT_EQ(folded.discard, 2);
  // An alternate end on the folded loop itself cannot be kept.
  loops.loops[0].alternate_end = AlternateEnd{4, {1}};
  EXPECT_EXIT(FoldOutputZLoop(loops), ::testing::ExitedWithCode(1), "zi");
}

}  // namespace
}  // namespace korvex::tiles
