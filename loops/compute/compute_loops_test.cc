/*
 * Checks the loop builders by comparing loop names, trip counts, steps and printed attributes for
 * small regions whose results can be worked out by hand. The layer tests share a fixture of
 * ready-made layers or build a small graph when they need a special setting, while the matmul,
 * operand, kernel and compute-node tests need regions only. Loop names are listed innermost first,
 * so At(0) is the innermost loop, whereas AtDepth(0) counts from the outside. Rejected arguments
 * are tested with EXPECT_EXIT, which runs the call in a child process and expects exit code 1.
 */
#include "loops/compute/compute_loops.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "loops/compute/testing/shaped_layers.h"
#include "loops/nests/testing/loop_names.h"
#include "loops/nests/traversal_regions.h"
#include "model/shapes/region.h"

namespace korvex::tiles {
namespace {

using isa::testing::FirstGenerationChip;
using model::Interval;
using model::RegionFromIntervals;
using testing::LoopNames;

// Takes height, width and channels, in that order, for a single batch at position 0. Interval ends
// are inclusive, so {0, 15} covers 16 positions.
model::Region Hwc(Interval y, Interval x, Interval z) {
  return RegionFromIntervals({0, 0}, y, x, z);
}

class ComputeLoopsTest : public ::testing::Test {
 protected:
  // GoogleTest creates a new fixture object for each test, so no test sees layers changed by
  // another.
  testing::ShapedLayers layers_ = testing::BuildShapedLayers();
};

TEST_F(ComputeLoopsTest, ConvolutionBlocksAndParamSync) {
  const Layer& conv = *layers_.convolution;
  // The numbers after the regions are the input block 8, the order mode 1 and the output block 32.
  const TensorTraversalLoops loops =
      BuildBlockedConvLoops(conv, Hwc({0, 15}, {0, 15}, {0, 31}),
                            Hwc({0, 15}, {0, 15}, {0, 15}), 8, 1, 32);
  EXPECT_EQ(LoopNames(loops),
            (std::vector<std::string>{"zo", "zi", "kx", "ky", "zi.block", "x",
                                      "y", "b", "zo.block"}));
  const Loop& zo_block = loops.At(loops.FindLoop("zo.block"));
  EXPECT_EQ(zo_block.Trip(), 1);
  // Sixteen output channels under a block of 32: one block of 16.
  EXPECT_EQ(zo_block.step, 16);
  EXPECT_EQ(ZOutBlockStep(loops), 16);
  // The mark keeps the requested 32 although the loop steps by 16, so size and step have to be
  // read separately.
  EXPECT_EQ(zo_block.IntAttribute(kZOutBlockSlot), 32);
  const Loop& zi_block = loops.At(loops.FindLoop("zi.block"));
  // 32 input channels in blocks of 8 make four iterations. With more than one input block, the
  // parameter sync belongs on this loop.
  EXPECT_EQ(zi_block.Trip(), 4);
  EXPECT_TRUE(zi_block.Has(kParamSyncSlot));
  EXPECT_TRUE(zi_block.Has(kZInBlockSlot));

  // All input channels in one block: parameters sync per output block.
  const TensorTraversalLoops narrow =
      BuildBlockedConvLoops(conv, Hwc({0, 15}, {0, 15}, {0, 7}),
                            Hwc({0, 15}, {0, 15}, {0, 15}), 8, 1, 32);
  // Eight input channels fill exactly one block of 8, so zi.block has a single iteration and the
  // mark moves outward to zo.block.
  EXPECT_TRUE(narrow.At(narrow.FindLoop("zo.block")).Has(kParamSyncSlot));
}

TEST_F(ComputeLoopsTest, ConvolutionOrderModes) {
  const model::Region in = Hwc({0, 15}, {0, 15}, {0, 7});
  const model::Region out = Hwc({0, 15}, {0, 15}, {0, 15});
  const std::vector<std::string> expected[] = {
      {"zo", "zi", "kx", "ky", "b", "zi.block", "x", "y", "zo.block"},
      {"zo", "zi", "kx", "ky", "x", "b", "zi.block", "y", "zo.block"},
      {"zo", "zi", "kx", "ky", "x", "y", "b", "zi.block", "zo.block"}};
  // Mode 1 is covered by the test above, so the expected lists start at mode 2 and the index is
  // shifted by two.
  for (int mode = 2; mode <= 4; ++mode) {
    EXPECT_EQ(LoopNames(BuildBlockedConvLoops(*layers_.convolution, in, out, 8,
                                              mode, 16)),
              expected[mode - 2]);
  }
  // Mode 5 is the first value above the valid range and must end the process instead of reading
  // past the order table.
  EXPECT_EXIT(BuildBlockedConvLoops(*layers_.convolution, in, out, 8, 5, 16),
              ::testing::ExitedWithCode(1), "");
}

TEST_F(ComputeLoopsTest, WindowOffsetsAndAttributes) {
  // Input x from 3 for outputs from 1 at stride 1: offset 2.
  const TensorTraversalLoops loops =
      BuildBlockedConvLoops(*layers_.convolution, Hwc({0, 17}, {3, 20}, {0, 7}),
                            Hwc({0, 15}, {1, 16}, {0, 15}), 8, 1, 16);
  // The input attribute reads as multiplier 1 and offset 2, the offset being 3 - 1 * 1: input
  // start minus output start times stride. The loop itself counts output positions 1 to 16. There
  // is no param entry, because the kernel loops walk the parameters.
  EXPECT_EQ(loops.At(loops.FindLoop("x")).ToString(),
            "(x = 1; x < 17; x += 1) [output:1 input:1(1,2,1) partial:1]");
  // Bias and scaling factor are attached to zo but marked no_inc, while the output, the parameters
  // and the partial sums advance with it.
  EXPECT_EQ(loops.At(loops.FindLoop("zo")).ToString(),
            "(zo = 0; zo < 16; zo += 1) [output:0 param:3 partial:0 "
            "bias:0(no_inc) scaling_factor:0(no_inc)]");
  // Pooling at stride 2 with input x from 3 and output x from 1: offset 1.
  const TensorTraversalLoops pooling = BuildBlockedPoolingLoops(
      *layers_.pooling, Hwc({0, 15}, {3, 18}, {0, 15}),
      Hwc({0, 7}, {1, 8}, {0, 15}), true, FirstGenerationChip());
  // The fields checked are dimension 1, multiplier 2 for the stride and offset 3 - 1 * 2 = 1. A
  // stride other than 1 shows that the output start is scaled before it is subtracted.
  EXPECT_EQ(pooling.At(pooling.FindLoop("x")).GetTensorAttribute(kInputSlot),
            (TensorAttribute{1, 2, 1, 1, true}));
}

TEST_F(ComputeLoopsTest, KernelLoopsTakeTheirOwnDilation) {
  model::LayerProto conv = testing::ConvolutionLayer("conv", "in", 16);
  // The two rates differ on purpose: with equal values, a mix-up of x and y would go unnoticed.
  conv.mutable_convolution()->mutable_window()->set_y_dilation_rate(2);
  conv.mutable_convolution()->mutable_window()->set_x_dilation_rate(1);
  const auto graph =
      testing::BuildGraph({testing::InputLayer("in", 16, 16, 8), conv});
  const TensorTraversalLoops loops = BuildBlockedConvLoops(
      graph->LayerByName("conv"), Hwc({0, 15}, {0, 15}, {0, 7}),
      Hwc({0, 15}, {0, 15}, {0, 15}), 8, 1, 16);
  // A dilation of 1 leaves the default attribute, which prints without brackets.
  EXPECT_EQ(loops.At(loops.FindLoop("kx")).ToString(),
            "(kx = 0; kx < 3; kx += 1) [input:1 param:1]");
  // Only the input entry carries the multiplier 2. The parameters are stored without gaps, so
  // theirs stays plain.
  EXPECT_EQ(loops.At(loops.FindLoop("ky")).ToString(),
            "(ky = 0; ky < 3; ky += 1) [input:2(2,0,1) param:2]");
}

TEST_F(ComputeLoopsTest, DepthwiseBlockHintCountsInputChannels) {
  // 8 input channels of multiplier 2 for 16 output channels: the count 16
  // hints a block of 8 input channels, marked as 2 x 8 output channels.
  model::LayerProto depthwise = testing::DepthwiseLayer("dw", "in");
  depthwise.mutable_depthwise_convolution()->set_depth_multiplier(2);
  const auto graph =
      testing::BuildGraph({testing::InputLayer("in", 16, 16, 8), depthwise});
  const TensorTraversalLoops loops = BuildBlockedWindowLoops(
      graph->LayerByName("dw"), Hwc({0, 15}, {0, 15}, {0, 7}),
      Hwc({0, 15}, {0, 15}, {0, 15}), false, 16, FirstGenerationChip());
  // The mark counts output channels: the hint of 16 / 2 = 8 input channels times the multiplier 2
  // gives 16 again.
  EXPECT_EQ(ZOutBlockSize(loops), 16);
  // 15 output channels cannot be split evenly by the multiplier 2, so the divisibility check ends
  // the process.
  EXPECT_EXIT(BuildBlockedWindowLoops(graph->LayerByName("dw"),
                                      Hwc({0, 15}, {0, 15}, {0, 7}),
                                      Hwc({0, 15}, {0, 15}, {0, 15}), false, 15,
                                      FirstGenerationChip()),
              ::testing::ExitedWithCode(1), "");
}

TEST_F(ComputeLoopsTest, ChannelwiseComputesBlockWithoutOneHotParameters) {
  // Six channels in blocks of a 4-byte row; without high bandwidth the
  // input channels are padded to whole blocks and the parameters advance.
  const model::Region region = Hwc({0, 3}, {0, 3}, {0, 5});
  // The empty hint leaves the choice of block size to the one-hot helper.
  const TensorTraversalLoops loops = BuildBlockedComputeLoops(
      *layers_.add, region, region, std::nullopt, FirstGenerationChip());
  EXPECT_EQ(LoopNames(loops),
            (std::vector<std::string>{"zi", "zo", "x", "y", "b", "zo.block"}));
  // The inner loop runs over a full block of 4 channels, even though the last block holds only 2
  // real ones.
  EXPECT_EQ(loops.At(0).ToString(),
            "(zi = 0; zi < 4; zi += 1) [input:0 param:0]");
  // Six channels in blocks of 4 round up to two blocks.
  EXPECT_EQ(loops.At(loops.FindLoop("zo.block")).Trip(), 2);
  EXPECT_TRUE(loops.At(loops.FindLoop("zo.block")).Has(kParamSyncSlot));
}

TEST_F(ComputeLoopsTest, DepthwiseWindowForOneHotParameters) {
  const model::Region region = Hwc({0, 15}, {0, 15}, {0, 15});
  // The same region serves as input and output, and no block hint is given.
  const TensorTraversalLoops loops =
      BuildBlockedWindowLoops(*layers_.depthwise, region, region, false,
                              std::nullopt, FirstGenerationChip());
  EXPECT_EQ(LoopNames(loops),
            (std::vector<std::string>{"zo", "zi", "kx", "ky", "x", "y", "b",
                                      "zo.block"}));
  const Loop& blocks = loops.At(loops.FindLoop("zo.block"));
  // A single loop carries both block marks and the sync mark, since input and output channels
  // advance together here. It steps by 4 over 16 channels, which makes four blocks.
  EXPECT_EQ(blocks.ToString(),
            "(zo.block = 0; zo.block < 16; zo.block += 4) [z_in_block "
            "z_out_block:4 param_sync output:0 input:0 param:3 "
            "partial:0 bias:0(no_inc) scaling_factor:0(no_inc)]");
  // Within one block, zo and zi each run over 4 channels, matching the step of zo.block.
  EXPECT_EQ(loops.At(0).Trip(), 4);
  EXPECT_EQ(loops.At(1).Trip(), 4);
}

TEST_F(ComputeLoopsTest, FullyConnectedDummyLoopNeedsManyOutputs) {
  // The two graphs differ only in the second argument, so the different answers below come from
  // the number of outputs.
  const auto many = testing::BuildFullyConnected(4, 2048);
  const auto fewer = testing::BuildFullyConnected(4, 1024);
  EXPECT_TRUE(UseFullyConnectedDummyLoop(many->LayerByName("fc"),
                                         FirstGenerationChip()));
  EXPECT_FALSE(UseFullyConnectedDummyLoop(fewer->LayerByName("fc"),
                                          FirstGenerationChip()));
  const Layer& fc = many->LayerByName("fc");
  // The blocks are 4 input and 64 output channels; the builder decides by itself to add the dummy
  // loop.
  const TensorTraversalLoops loops = BuildBlockedComputeLoopsWithDummy(
      fc, fc.InputShape(0), fc.output_region(), 4, 64, FirstGenerationChip());
  EXPECT_EQ(LoopNames(loops),
            (std::vector<std::string>{"zo", "zi", "x", "y", "b", "dummy",
                                      "zi.block", "zo.block"}));
  // The output entry is frozen with no_inc while the partial sums move on, which is what tells the
  // two passes apart.
  EXPECT_EQ(loops.At(loops.FindLoop("dummy")).ToString(),
            "(dummy = 0; dummy < 2; dummy += 1) [output:2(no_inc) partial:2]");
  // Two-byte inputs take no dummy loop.
  const auto wide =
      testing::BuildGraph({testing::InputLayer("in", 1, 1, 2, /*data_type=*/1),
                           testing::FullyConnectedLayer("fc", "in", 2048)});
  // Two channels of two bytes are only 4 bytes in total, so it is the element size and not the row
  // limit that rules the loop out.
  EXPECT_FALSE(UseFullyConnectedDummyLoop(wide->LayerByName("fc"),
                                          FirstGenerationChip()));
}

TEST_F(ComputeLoopsTest, FullyConnected640To128) {
  const Layer& fc = *layers_.fully_connected;
  // 640 input channels are far more than a 4-byte row can hold, so the ordinary order without the
  // dummy loop is expected.
  EXPECT_FALSE(UseFullyConnectedDummyLoop(fc, FirstGenerationChip()));
  const TensorTraversalLoops loops = BuildBlockedComputeLoopsWithDummy(
      fc, fc.InputShape(0), fc.output_region(), 64, 64, FirstGenerationChip());
  EXPECT_EQ(LoopNames(loops),
            (std::vector<std::string>{"zo", "zi", "x", "y", "b", "zi.block",
                                      "zo.block"}));
  // 640 input channels in blocks of 64 make 10 iterations, and 128 output channels in blocks of 64
  // make 2.
  EXPECT_EQ(loops.At(loops.FindLoop("zi.block")).Trip(), 10);
  EXPECT_EQ(loops.At(loops.FindLoop("zo.block")).Trip(), 2);
  EXPECT_EQ(loops.LoadingCount(), 1);
  EXPECT_EQ(ZOutBlockStep(loops), 64);
}

TEST_F(ComputeLoopsTest, PoolingBlocksFollowTheElementSize) {
  const ChipConfig& chip = FirstGenerationChip();
  const TensorTraversalLoops loops =
      BuildBlockedPoolingLoops(*layers_.pooling, Hwc({0, 15}, {0, 15}, {0, 15}),
                               Hwc({0, 7}, {0, 7}, {0, 15}), true, chip);
  EXPECT_EQ(LoopNames(loops), (std::vector<std::string>{"z", "kx", "ky", "x",
                                                        "y", "b", "z.block"}));
  // Pooling takes no block size as an argument; for these 16 channels the builder arrives at
  // blocks of 4.
  EXPECT_EQ(ZOutBlockSize(loops), 4);
  // Depth 0 is the outermost loop, here z.block, the last name in the list above.
  EXPECT_TRUE(loops.AtDepth(0).Has(kZInBlockSlot));
  const TensorTraversalLoops three =
      BuildBlockedPoolingLoops(*layers_.pooling, Hwc({0, 15}, {0, 15}, {0, 2}),
                               Hwc({0, 7}, {0, 7}, {0, 2}), true, chip);
  // Three channels are fewer than a block of 4, so the block shrinks to 3.
  EXPECT_EQ(ZOutBlockSize(three), 3);
  // Pooling keeps the channel count, so 16 input channels against 8 output channels must be
  // refused.
  EXPECT_EXIT(
      BuildBlockedPoolingLoops(*layers_.pooling, Hwc({0, 15}, {0, 15}, {0, 15}),
                               Hwc({0, 7}, {0, 7}, {0, 7}), true, chip),
      ::testing::ExitedWithCode(1), "");
}

TEST_F(ComputeLoopsTest, AveragePoolingScalesParametersInOneHotMode) {
  const model::Region in = Hwc({0, 15}, {0, 15}, {0, 15});
  const model::Region out = Hwc({0, 7}, {0, 7}, {0, 15});
  // The loop structure has to be the same in both modes; only the parameter multiplier may differ.
  for (bool one_hot : {false, true}) {
    const TensorTraversalLoops loops = BuildBlockedAvgPoolLoops(
        *layers_.pooling, in, out, one_hot, FirstGenerationChip());
    // This builder adds an extra outer loop that is not addressed, so z.block is not at depth 0 as
    // it is for plain pooling.
    EXPECT_EQ(loops.AtDepth(0).name, "outermost");
    EXPECT_FALSE(loops.AtDepth(0).addressed);
    // The parameters follow the output position, not the window.
    for (const char* name : {"x", "y"}) {
      EXPECT_TRUE(loops.At(loops.FindLoop(name)).Has(kParamSlot)) << name;
    }
    EXPECT_FALSE(loops.At(loops.FindLoop("kx")).Has(kParamSlot));
    // Each loop that moves through the parameters is checked, so a single one left unscaled in
    // one-hot mode would fail.
    for (int i : loops.LoopsWithAttribute(kParamSlot)) {
      EXPECT_EQ(loops.At(i).GetTensorAttribute(kParamSlot).multiplier,
                one_hot ? 4 : 1);
    }
  }
}

TEST(MatmulLoopsTest, BlocksAndChecks) {
  // The left operand has 8 rows of 64 values and the right one 64 rows of 100 columns, so the
  // shared dot length is 64.
  const model::Region left =
      RegionFromIntervals({0, 0}, {0, 0}, {0, 7}, {0, 63});
  const model::Region right =
      RegionFromIntervals({0, 0}, {0, 0}, {0, 63}, {0, 99});
  const TensorTraversalLoops loops =
      BuildMatmulLoops(left, right, false, 64, 4, 4, 8, std::nullopt);
  EXPECT_EQ(LoopNames(loops),
            (std::vector<std::string>{"rhs_out", "lhs_dot", "lhs_out",
                                      "lhs_dot.block", "rhs_out.block",
                                      "lhs_out.block", "y", "batch"}));
  EXPECT_EQ(ZOutBlockSize(loops), 64);
  // The inner dot loop covers 4 * 8 = 32 of the 64 values, the product of the two dot factors when
  // the optional third is absent.
  EXPECT_EQ(loops.At(loops.FindLoop("lhs_dot")).Trip(), 32);
  // The left operand's rows walk the input, the output and the partial sums.
  EXPECT_EQ(loops.At(loops.FindLoop("lhs_out")).ToString(),
            "(lhs_out = 0; lhs_out < 4; lhs_out += 1) [output:1 input:1 "
            "partial:1]");
  // The batch is dimension 3 of the input, with multiplier 1 and offset 0.
  EXPECT_EQ(loops.At(loops.FindLoop("batch")).GetTensorAttribute(kInputSlot),
            (TensorAttribute{3, 1, 0, 1, true}));
  // 100 output columns in blocks of 64 round up to two.
  EXPECT_EQ(loops.At(loops.FindLoop("rhs_out.block")).Trip(), 2);
  const model::Region narrow =
      RegionFromIntervals({0, 0}, {0, 0}, {0, 63}, {0, 39});
  // With only 40 columns the requested block of 64 is cut down to 40.
  EXPECT_EQ(
      ZOutBlockSize(BuildMatmulLoops(left, narrow, false, 64, 4, 4, 8, 2)), 40);
  // At(1) is lhs_dot. The third factor 2 doubles its trip count to 4 * 8 * 2 = 64, the whole dot
  // length.
  EXPECT_EQ(BuildMatmulLoops(left, narrow, false, 64, 4, 4, 8, 2).At(1).Trip(),
            64);
  // Read as transposed, the right operand offers its 40 channels for the dot product against 64 on
  // the left, and the mismatch ends the process.
  EXPECT_EXIT(BuildMatmulLoops(left, narrow, true, 64, 4, 4, 8, std::nullopt),
              ::testing::ExitedWithCode(1), "");
}

TEST(OperandLoopsTest, AddWalksTwoOperandsInTurn) {
  const model::Region region =
      RegionFromIntervals({0, 0}, {0, 15}, {0, 15}, {0, 15});
  const TensorTraversalLoops loops = BuildBlockedOperandLoops(region, 8);
  EXPECT_EQ(LoopNames(loops), (std::vector<std::string>{
                                  "z", "operand", "z.block", "x", "y", "b"}));
  // The two iterations choose between the operands through ping_pong, and no input entry appears
  // on this loop.
  EXPECT_EQ(loops.At(1).ToString(),
            "(operand = 0; operand < 2; operand += 1) [ping_pong param:0]");
  EXPECT_EQ(ZOutBlockSize(loops), 8);
  // The unblocked nest is ordered z, x, y, b, which puts batch at index 3, and its attributes also
  // cover the second input.
  EXPECT_EQ(BuildTraversalLoopsForDimensions(region).At(3).ToString(),
            "(b = 0; b < 1; b += 1) [output:3 input:3 partial:3 "
            "second_input:3]");
}

TEST(KernelLoopsTest, BlockIsTheSmallerOfExtentAndBlock) {
  // The region has 10 channels and 4 by 4 positions, but the names below contain no x or y loop
  // because the builder walks only kernel, channels and batch.
  const model::Region out = RegionFromIntervals({0, 0}, {0, 3}, {0, 3}, {0, 9});
  const TensorTraversalLoops loops =
      BuildBlockedLoopsForKernel(out, {3, 3}, 16);
  EXPECT_EQ(LoopNames(loops),
            (std::vector<std::string>{"z", "kx", "ky", "z.block", "b"}));
  // The smaller of 10 channels and the requested 16 is recorded.
  EXPECT_EQ(ZOutBlockSize(loops), 10);
}

TEST(ComputeNodeLoopsTest, UnblockedInAppendOrder) {
  const model::Region region =
      RegionFromIntervals({0, 0}, {0, 3}, {0, 3}, {0, 9});
  const TensorTraversalLoops loops =
      BuildTraversalLoopsForComputeNode(region, 3);
  EXPECT_EQ(LoopNames(loops),
            (std::vector<std::string>{"zi", "zo", "x", "y", "b"}));
  // The count 3 comes from the argument and not from the region, which has 10 channels.
  EXPECT_EQ(loops.At(1).ToString(),
            "(zo = 0; zo < 3; zo += 1) [output:0 param:3 partial:0]");
  // Zero output channels are accepted and give a loop that never runs.
  EXPECT_EQ(BuildTraversalLoopsForComputeNode(region, 0).At(1).Trip(), 0);
}

}  // namespace
}  // namespace korvex::tiles
