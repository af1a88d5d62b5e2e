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

model::Region Hwc(Interval y, Interval x, Interval z) {
  return RegionFromIntervals({0, 0}, y, x, z);
}

class ComputeLoopsTest : public ::testing::Test {
 protected:
  testing::ShapedLayers layers_ = testing::BuildShapedLayers();
};

TEST_F(ComputeLoopsTest, ConvolutionBlocksAndParamSync) {
  const Layer& conv = *layers_.convolution;
  const TensorTraversalLoops loops =
      BuildBlockedConvLoops(conv, Hwc({0, 15}, {0, 15}, {0, 31}),
                            Hwc({0, 15}, {0, 15}, {0, 15}), 8, 1, 32);
  EXPECT_EQ(LoopNames(loops),
            (std::vector<std::string>{"zo", "zi", "kx", "ky", "zi.block", "x",
                                      "y", "b", "zo.block"}));
  const Loop& zo_block = loops.At(loops.FindLoop("zo.block"));
  EXPECT_EQ(zo_block.Trip(), 1);
  EXPECT_EQ(zo_block.IntAttribute(kZOutBlockSlot), 32);
  const Loop& zi_block = loops.At(loops.FindLoop("zi.block"));
  EXPECT_EQ(zi_block.Trip(), 4);
  EXPECT_TRUE(zi_block.Has(kParamSyncSlot));
  EXPECT_TRUE(zi_block.Has(kZInBlockSlot));

  // All input channels in one block: parameters sync per output block.
  const TensorTraversalLoops narrow =
      BuildBlockedConvLoops(conv, Hwc({0, 15}, {0, 15}, {0, 7}),
                            Hwc({0, 15}, {0, 15}, {0, 15}), 8, 1, 32);
  EXPECT_TRUE(narrow.At(narrow.FindLoop("zo.block")).Has(kParamSyncSlot));
}

TEST_F(ComputeLoopsTest, ConvolutionOrderModes) {
  const model::Region in = Hwc({0, 15}, {0, 15}, {0, 7});
  const model::Region out = Hwc({0, 15}, {0, 15}, {0, 15});
  const std::vector<std::string> expected[] = {
      {"zo", "zi", "kx", "ky", "b", "zi.block", "x", "y", "zo.block"},
      {"zo", "zi", "kx", "ky", "x", "b", "zi.block", "y", "zo.block"},
      {"zo", "zi", "kx", "ky", "x", "y", "b", "zi.block", "zo.block"}};
  for (int mode = 2; mode <= 4; ++mode) {
    EXPECT_EQ(LoopNames(BuildBlockedConvLoops(*layers_.convolution, in, out, 8,
                                              mode, 16)),
              expected[mode - 2]);
  }
  EXPECT_EXIT(BuildBlockedConvLoops(*layers_.convolution, in, out, 8, 5, 16),
              ::testing::ExitedWithCode(1), "");
}

TEST_F(ComputeLoopsTest, WindowOffsetsAndAttributes) {
  // Input x from 3 for outputs from 1 at stride 1: offset 2.
  const TensorTraversalLoops loops =
      BuildBlockedConvLoops(*layers_.convolution, Hwc({0, 17}, {3, 20}, {0, 7}),
                            Hwc({0, 15}, {1, 16}, {0, 15}), 8, 1, 16);
  EXPECT_EQ(loops.At(loops.FindLoop("x")).ToString(),
            "(x = 1; x < 17; x += 1) [output:1 input:1(1,2,1) partial:1]");
  EXPECT_EQ(loops.At(loops.FindLoop("zo")).ToString(),
            "(zo = 0; zo < 16; zo += 1) [output:0 param:3 partial:0 "
            "bias:0(no_inc) scaling_factor:0(no_inc)]");
  // Pooling at stride 2 with input x from 3 and output x from 1: offset 1.
  const TensorTraversalLoops pooling = BuildBlockedPoolingLoops(
      *layers_.pooling, Hwc({0, 15}, {3, 18}, {0, 15}),
      Hwc({0, 7}, {1, 8}, {0, 15}), true, FirstGenerationChip());
  EXPECT_EQ(pooling.At(pooling.FindLoop("x")).GetTensorAttribute(kInputSlot),
            (TensorAttribute{1, 2, 1, 1, true}));
}

TEST_F(ComputeLoopsTest, DepthwiseWindowForOneHotParameters) {
  const model::Region region = Hwc({0, 15}, {0, 15}, {0, 15});
  const TensorTraversalLoops loops =
      BuildBlockedWindowLoops(*layers_.depthwise, region, region, false,
                              std::nullopt, FirstGenerationChip());
  EXPECT_EQ(LoopNames(loops),
            (std::vector<std::string>{"zo", "zi", "kx", "ky", "x", "y", "b",
                                      "zo.block"}));
  const Loop& blocks = loops.At(loops.FindLoop("zo.block"));
  EXPECT_EQ(blocks.ToString(),
            "(zo.block = 0; zo.block < 16; zo.block += 4) [z_in_block "
            "z_out_block:4 param_sync output:0 input:0 param:3 "
            "partial:0 bias:0(no_inc) scaling_factor:0(no_inc)]");
  EXPECT_EQ(loops.At(0).Trip(), 4);
  EXPECT_EQ(loops.At(1).Trip(), 4);
}

TEST_F(ComputeLoopsTest, FullyConnectedDummyLoopNeedsManyOutputs) {
  const auto many = testing::BuildFullyConnected(4, 2048);
  const auto fewer = testing::BuildFullyConnected(4, 1024);
  EXPECT_TRUE(UseFullyConnectedDummyLoop(many->LayerByName("fc"),
                                         FirstGenerationChip()));
  EXPECT_FALSE(UseFullyConnectedDummyLoop(fewer->LayerByName("fc"),
                                          FirstGenerationChip()));
  const Layer& fc = many->LayerByName("fc");
  const TensorTraversalLoops loops = BuildBlockedComputeLoopsWithDummy(
      fc, fc.InputShape(0), fc.output_region(), 4, 64, FirstGenerationChip());
  EXPECT_EQ(LoopNames(loops),
            (std::vector<std::string>{"zo", "zi", "x", "y", "b", "dummy",
                                      "zi.block", "zo.block"}));
  EXPECT_EQ(loops.At(loops.FindLoop("dummy")).ToString(),
            "(dummy = 0; dummy < 2; dummy += 1) [output:2(no_inc) partial:2]");
}

TEST_F(ComputeLoopsTest, FullyConnected640To128) {
  const Layer& fc = *layers_.fully_connected;
  EXPECT_FALSE(UseFullyConnectedDummyLoop(fc, FirstGenerationChip()));
  const TensorTraversalLoops loops = BuildBlockedComputeLoopsWithDummy(
      fc, fc.InputShape(0), fc.output_region(), 64, 64, FirstGenerationChip());
  EXPECT_EQ(LoopNames(loops),
            (std::vector<std::string>{"zo", "zi", "x", "y", "b", "zi.block",
                                      "zo.block"}));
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
  EXPECT_EQ(ZOutBlockSize(loops), 4);
  const TensorTraversalLoops three =
      BuildBlockedPoolingLoops(*layers_.pooling, Hwc({0, 15}, {0, 15}, {0, 2}),
                               Hwc({0, 7}, {0, 7}, {0, 2}), true, chip);
  EXPECT_EQ(ZOutBlockSize(three), 3);
  EXPECT_EXIT(
      BuildBlockedPoolingLoops(*layers_.pooling, Hwc({0, 15}, {0, 15}, {0, 15}),
                               Hwc({0, 7}, {0, 7}, {0, 7}), true, chip),
      ::testing::ExitedWithCode(1), "");
}

TEST_F(ComputeLoopsTest, AveragePoolingScalesParametersInOneHotMode) {
  const model::Region in = Hwc({0, 15}, {0, 15}, {0, 15});
  const model::Region out = Hwc({0, 7}, {0, 7}, {0, 15});
  for (bool one_hot : {false, true}) {
    const TensorTraversalLoops loops = BuildBlockedAvgPoolLoops(
        *layers_.pooling, in, out, one_hot, FirstGenerationChip());
    EXPECT_EQ(loops.AtDepth(0).name, "outermost");
    for (int i : loops.LoopsWithAttribute(kParamSlot)) {
      EXPECT_EQ(loops.At(i).GetTensorAttribute(kParamSlot).multiplier,
                one_hot ? 4 : 1);
    }
  }
}

TEST(MatmulLoopsTest, BlocksAndChecks) {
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
  EXPECT_EQ(loops.At(loops.FindLoop("lhs_dot")).Trip(), 32);
  EXPECT_EQ(loops.At(loops.FindLoop("rhs_out.block")).Trip(), 2);
  const model::Region narrow =
      RegionFromIntervals({0, 0}, {0, 0}, {0, 63}, {0, 39});
  EXPECT_EQ(
      ZOutBlockSize(BuildMatmulLoops(left, narrow, false, 64, 4, 4, 8, 2)), 40);
  EXPECT_EQ(BuildMatmulLoops(left, narrow, false, 64, 4, 4, 8, 2).At(1).Trip(),
            64);
  EXPECT_EXIT(BuildMatmulLoops(left, narrow, true, 64, 4, 4, 8, std::nullopt),
              ::testing::ExitedWithCode(1), "");
}

TEST(OperandLoopsTest, AddWalksTwoOperandsInTurn) {
  const model::Region region =
      RegionFromIntervals({0, 0}, {0, 15}, {0, 15}, {0, 15});
  const TensorTraversalLoops loops = BuildBlockedOperandLoops(region, 8);
  EXPECT_EQ(LoopNames(loops), (std::vector<std::string>{
                                  "z", "operand", "z.block", "x", "y", "b"}));
  EXPECT_EQ(loops.At(1).ToString(),
            "(operand = 0; operand < 2; operand += 1) [ping_pong param:0]");
  EXPECT_EQ(ZOutBlockSize(loops), 8);
  EXPECT_EQ(BuildTraversalLoopsForDimensions(region).At(3).ToString(),
            "(b = 0; b < 1; b += 1) [output:3 input:3 partial:3 "
            "second_input:3]");
}

TEST(KernelLoopsTest, BlockIsTheSmallerOfExtentAndBlock) {
  const model::Region out = RegionFromIntervals({0, 0}, {0, 3}, {0, 3}, {0, 9});
  const TensorTraversalLoops loops =
      BuildBlockedLoopsForKernel(out, {3, 3}, 16);
  EXPECT_EQ(LoopNames(loops),
            (std::vector<std::string>{"z", "kx", "ky", "z.block", "b"}));
  EXPECT_EQ(ZOutBlockSize(loops), 10);
}

TEST(ComputeNodeLoopsTest, UnblockedInAppendOrder) {
  const model::Region region =
      RegionFromIntervals({0, 0}, {0, 3}, {0, 3}, {0, 9});
  const TensorTraversalLoops loops =
      BuildTraversalLoopsForComputeNode(region, 3);
  EXPECT_EQ(LoopNames(loops),
            (std::vector<std::string>{"zi", "zo", "x", "y", "b"}));
  EXPECT_EQ(loops.At(1).ToString(),
            "(zo = 0; zo < 3; zo += 1) [output:0 param:3 partial:0]");
  EXPECT_EQ(BuildTraversalLoopsForComputeNode(region, 0).At(1).Trip(), 0);
}

}  // namespace
}  // namespace korvex::tiles
