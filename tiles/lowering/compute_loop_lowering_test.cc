#include "tiles/lowering/compute_loop_lowering.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "isa/instruction_format.h"
#include "isa/testing/first_generation.h"
#include "loops/nests/testing/loop_names.h"
#include "tiles/tensor_graph/testing/regions.h"

namespace korvex::tiles {
namespace {

using testing::Boxed;
using testing::LoopNames;
using testing::NarrowAt;

TensorAttribute On(int32_t dimension, int32_t multiplier = 1) {
  TensorAttribute attribute = Walks(dimension);
  attribute.multiplier = multiplier;
  return attribute;
}

// A tensor operation of `type` over an 4 x 4 x `zi` input into 4 x 4 x `zo`
// outputs with `zi` x `zo` one-byte parameters: loops zi, zo, x, y,
// innermost first.
class ComputeNodeTest : public ::testing::Test {
 protected:
  ComputeNodeTest() : config_(isa::testing::FirstGenerationChip()) {}

  TensorGraphCompute& Make(int32_t type, int32_t zi, int32_t zo,
                           int32_t output_bytes = 1) {
    TensorGraphCompute* node = graph_.AddCompute(type, false, false);
    node->inputs[kComputeInputSlot].object =
        graph_.AddObject(1, Boxed(1, 4, 4, zi), NarrowAt(0, 0, 0));
    node->inputs[kComputeParamSlot].object =
        graph_.AddObject(1, Boxed(zo, 1, 1, zi), NarrowAt(0, 0, 4096));
    node->outputs[0].object = graph_.AddObject(output_bytes, Boxed(1, 4, 4, zo),
                                               NarrowAt(0, 0, 8192));
    TensorTraversalLoops& loops = node->main_loops;
    loops.AddLoop("zi", 0, zi, 1, true);
    loops.At(0).SetTensorAttribute(kInputSlot, On(0));
    loops.At(0).SetTensorAttribute(kParamSlot, On(0));
    loops.AddLoop("zo", 0, zo, 1, true);
    loops.At(1).SetTensorAttribute(kOutputSlot, On(0));
    loops.At(1).SetTensorAttribute(kParamSlot, On(3));
    for (const char* name : {"x", "y"}) {
      loops.AddLoop(name, 0, 4, 1, true);
      const int dimension = name[0] == 'x' ? 1 : 2;
      loops.At(loops.size() - 1).SetTensorAttribute(kInputSlot, On(dimension));
      loops.At(loops.size() - 1).SetTensorAttribute(kOutputSlot, On(dimension));
    }
    return *node;
  }

  ChipConfig config_;
  TensorGraph graph_{"ComputeGraph"};
};

TEST_F(ComputeNodeTest, LevelsOfATensorOperation) {
  config_.mutable_tile_config()->set_cells_per_tile(16);
  TensorGraphCompute& node = Make(1, 32, 48);
  LowerComputeLevels(config_, node);
  const TensorTraversalLoops& loops = node.main_loops;
  EXPECT_EQ(LoopNames(loops), (std::vector<std::string>{"zi", "zi.cycle", "zo",
                                                        "zo.block", "x", "y"}));
  // Blocks of 16 of the 48 output channels, cycles of 4 input bytes.
  EXPECT_EQ(loops.At(2).Trip(), 16);
  EXPECT_EQ(loops.At(3).Trip(), 3);
  EXPECT_EQ(loops.AttributeValue(kZOutBlockSlot), 16);
  EXPECT_EQ(loops.At(1).step, 4);
  EXPECT_TRUE(loops.At(0).Has(kElementSlot) && loops.At(0).Has(kNoFlattenSlot));
  EXPECT_TRUE(loops.At(2).Has(kElementSlot) && loops.At(2).Has(kNoFlattenSlot));
  EXPECT_EQ(loops.FindLoopWithAttribute(kZInBlockSlot), 1);

  // The output keeps its own loops, the produce mark on its block loop.
  const TensorTraversalLoops& output = node.outputs[0].loops;
  EXPECT_EQ(LoopNames(output),
            (std::vector<std::string>{"zo", "zo.block", "x", "y"}));
  EXPECT_TRUE(output.At(1).Has(kProduceSlot));
  for (const Loop& loop : output.loops) {
    EXPECT_TRUE(loop.addressed && loop.Has(kGenericSlot));
    EXPECT_FALSE(loop.Has(kOutputSlot));
  }
  // The input walks the zi, x and y loops; zo only repeats.
  const TensorTraversalLoops& input = node.inputs[kComputeInputSlot].loops;
  ASSERT_EQ(input.size(), 6);
  EXPECT_FALSE(input.At(2).addressed);
  EXPECT_FALSE(input.At(2).HasTensorAttributes());
  EXPECT_TRUE(input.At(4).addressed);
  EXPECT_EQ(input.At(4).GetTensorAttribute(kGenericSlot).dimension, 1);
  EXPECT_EQ(node.inputs[kComputeParamSlot].loops.size(), 6);
  EXPECT_TRUE(node.inputs[kComputeSecondInputSlot].loops.loops.empty());

  // A second run changes nothing.
  const std::string before = node.DebugString();
  LowerComputeLevels(config_, node);
  EXPECT_EQ(node.DebugString(), before);
}

TEST_F(ComputeNodeTest, CellGroupLevels) {
  // Type 2 with partial sums: blocks of 64 / 4 cells a group; the input
  // channels in cell groups of 4 cells, cycles of 4 bytes.
  TensorGraphCompute& node = Make(2, 32, 48);
  node.inputs[kComputePartialSlot].object =
      graph_.AddObject(4, Boxed(1, 4, 4, 48), NarrowAt(0, 0, 16384));
  node.main_loops.At(1).SetTensorAttribute(kPartialSlot, On(0));
  LowerComputeLevels(config_, node);
  const TensorTraversalLoops& loops = node.main_loops;
  EXPECT_EQ(LoopNames(loops), (std::vector<std::string>{
                                  "zi", "zi.cycle", "zi.cell", "zi.cellgroup",
                                  "zo", "zo.block", "x", "y"}));
  EXPECT_EQ(loops.AttributeValue(kZOutBlockSlot), 16);
  EXPECT_EQ(loops.AttributeValue(kCellGroupSlot), 1);
  // The partial sums step per cell, and per cell group along the outputs.
  const TensorAttribute& per_cell =
      loops.At(2).GetTensorAttribute(kPartialSlot);
  EXPECT_EQ(per_cell.divisor, 4);
  EXPECT_EQ(loops.At(4).GetTensorAttribute(kPartialSlot).multiplier, 4);
  // Loops the partial sums do not walk reuse them.
  EXPECT_TRUE(loops.At(0).Has(kReuseSlot));
  EXPECT_FALSE(loops.At(4).Has(kReuseSlot));
}

TEST_F(ComputeNodeTest, BlocksAndMarksOfTheOperands) {
  config_.mutable_tile_config()->set_cells_per_tile(16);
  // 8 outputs, fewer than a block of 16: one block of all 8.
  TensorGraphCompute& small = Make(1, 32, 8);
  LowerComputeLevels(config_, small);
  EXPECT_EQ(small.main_loops.AttributeValue(kZOutBlockSlot), 8);

  // A block loop of one pass off the block size runs once from its begin.
  TensorGraphCompute& late = Make(1, 32, 8);
  late.main_loops.AddLoop("zb", 16, 24, 8, true);
  late.main_loops.At(4).SetTensorAttribute(kOutputSlot, On(0));
  late.main_loops.At(4).SetIntAttribute(kZOutBlockSlot, 16);
  LowerComputeLevels(config_, late);
  const Loop& block = late.main_loops.At(
      *late.main_loops.FindLoopWithAttribute(kZOutBlockSlot));
  EXPECT_EQ(block.begin, 16);
  EXPECT_EQ(block.step, 16);
  EXPECT_EQ(block.Trip(), 1);

  // Input sync on the input block doubles the input; parameter double
  // buffering doubles the parameters only.
  TensorGraphCompute& marked = Make(1, 32, 48);
  Loop& y = marked.main_loops.At(3);
  y.SetIntAttribute(kZInBlockSlot);
  y.SetIntAttribute(kInputSyncSlot);
  marked.main_loops.At(1).SetIntAttribute(kParamDoubleSlot);
  LowerComputeLevels(config_, marked);
  const TensorTraversalLoops& input = marked.inputs[kComputeInputSlot].loops;
  const TensorTraversalLoops& param = marked.inputs[kComputeParamSlot].loops;
  const Loop& input_y = input.At(input.size() - 1);
  EXPECT_TRUE(input_y.Has(kProduceSlot));
  EXPECT_TRUE(input_y.Has(kDoubleSlot));
  const int zo = *param.FindLoopWithAttribute(kZOutBlockSlot) - 1;
  EXPECT_EQ(param.At(zo).name, "zo");
  EXPECT_TRUE(param.At(zo).Has(kDoubleSlot));
  EXPECT_FALSE(input.At(zo).Has(kDoubleSlot));
  EXPECT_FALSE(input.At(zo).Has(kParamDoubleSlot));
}

TEST_F(ComputeNodeTest, NoSplitBelowTheBlockSizeWithASecondOutputLoop) {
  config_.mutable_tile_config()->set_cells_per_tile(16);
  TensorGraphCompute& node = Make(1, 32, 8);
  // A second output-channel loop outside zo.
  node.main_loops.AddLoop("zb", 0, 16, 8, true);
  node.main_loops.At(4).SetTensorAttribute(kOutputSlot, On(0));
  EXPECT_EXIT(LowerComputeLevels(config_, node), ::testing::ExitedWithCode(1),
              "");
  node.main_loops.At(4).SetIntAttribute(kZOutBlockSlot, 8);
  LowerComputeLevels(config_, node);
  EXPECT_EQ(node.main_loops.At(1).name, "zi.cycle");
  EXPECT_EQ(node.main_loops.At(2).name, "zo");
  EXPECT_EQ(node.main_loops.At(2).Trip(), 8);
}

TEST_F(ComputeNodeTest, WhichOperandsGetTheNodeLoops) {
  // Type 7 streams: its parameters get no loops.
  TensorGraphCompute& streaming = Make(7, 4, 16);
  streaming.main_loops.AddLoop("zb", 0, 2, 1, true);
  streaming.main_loops.At(4).SetTensorAttribute(kInputSlot, On(0, 4));
  LowerComputeLevels(config_, streaming);
  EXPECT_TRUE(streaming.inputs[kComputeParamSlot].loops.loops.empty());
  EXPECT_EQ(streaming.main_loops.AttributeValue(kZOutBlockSlot), 4);
  EXPECT_EQ(streaming.main_loops.AttributeValue(kCellGroupSlot), 1);

  // Type 6 gives its second input the node loops.
  TensorGraphCompute& two_inputs = Make(6, 4, 16);
  two_inputs.inputs[kComputeSecondInputSlot].object =
      graph_.AddObject(1, Boxed(1, 4, 4, 4), NarrowAt(0, 0, 12288));
  two_inputs.main_loops.AddLoop("zb", 0, 2, 1, true);
  two_inputs.main_loops.At(4).SetTensorAttribute(kInputSlot, On(0, 4));
  LowerComputeLevels(config_, two_inputs);
  EXPECT_EQ(two_inputs.inputs[kComputeSecondInputSlot].loops.size(),
            two_inputs.main_loops.size());

  // So does type 15, whose second input keeps its input block when
  // addressed.
  TensorGraphCompute& fifteen = Make(15, 4, 16);
  fifteen.inputs[kComputeSecondInputSlot].object =
      graph_.AddObject(1, Boxed(1, 4, 4, 4), NarrowAt(0, 0, 12288));
  fifteen.main_loops.AddLoop("zb", 0, 2, 1, true);
  fifteen.main_loops.At(4).SetTensorAttribute(kInputSlot, On(0, 4));
  LowerComputeLevels(config_, fifteen);
  const TensorTraversalLoops& second =
      fifteen.inputs[kComputeSecondInputSlot].loops;
  EXPECT_EQ(second.size(), fifteen.main_loops.size());
  LowerComputeAddresses(config_, fifteen);
  EXPECT_TRUE(second.FindLoopWithAttribute(kZInBlockSlot).has_value());
  EXPECT_FALSE(fifteen.inputs[kComputeParamSlot]
                   .loops.FindLoopWithAttribute(kZInBlockSlot)
                   .has_value());
}

TEST_F(ComputeNodeTest, AddressingWalksTheOutputOneRowAtATime) {
  TensorGraphCompute& node = Make(1, 32, 48, /*output_bytes=*/4);
  LowerComputeLevels(config_, node);
  LowerComputeAddresses(config_, node);
  const TensorTraversalLoops& output = node.outputs[0].loops;
  // 4-byte outputs step one narrow row already: split by 1, the inner part
  // dropped.
  EXPECT_EQ(output.At(0).name, "zo.row");
  EXPECT_EQ(output.At(0).step, 4);
  EXPECT_EQ(output.base, 8192);
  for (const auto* list : {&node.inputs, &node.outputs}) {
    for (const NodeOperand& operand : *list) {
      for (const Loop& loop : operand.loops.loops) {
        EXPECT_FALSE(loop.HasTensorAttributes()) << loop.ToString();
        EXPECT_EQ(loop.begin, 0);
      }
    }
  }
  for (const Loop& loop : node.main_loops.loops) {
    EXPECT_FALSE(loop.addressed);
  }
  EXPECT_EQ(node.inputs[kComputeParamSlot].loops.base, 4096);

  PostProcessCompute(node);
  for (const Loop& loop : node.inputs[kComputeInputSlot].loops.loops) {
    EXPECT_FALSE(loop.Has(kElementSlot));
  }

  // 8-byte outputs step one 4-byte row at a time.
  TensorGraphCompute& wide = Make(1, 32, 48, /*output_bytes=*/8);
  LowerComputeLevels(config_, wide);
  LowerComputeAddresses(config_, wide);
  EXPECT_EQ(wide.outputs[0].loops.At(0).name, "zo");
  EXPECT_EQ(wide.outputs[0].loops.At(0).step, 4);
}

TEST_F(ComputeNodeTest, OperandsMergeLoopsWithinTheirMemorysCounters) {
  // Counters of 20 bits merge loops, counters of 1 bit none: the input and
  // output walk narrow memory, the parameters and partial sums wide
  // memory.
  const auto sizes = [&](int32_t narrow, int32_t wide) {
    TensorGraphCompute& node = Make(1, 32, 48);
    LowerComputeLevels(config_, node);
    LoopCounterWidths counters = LoopCounterWidthsOf(config_);
    counters.narrow_memory = narrow;
    counters.wide_memory = wide;
    LowerComputeAddresses(config_, counters, node);
    return std::vector<int>{node.inputs[kComputeInputSlot].loops.size(),
                            node.outputs[0].loops.size(),
                            node.inputs[kComputeParamSlot].loops.size()};
  };
  const std::vector<int> narrow_merges = sizes(20, 1);
  const std::vector<int> wide_merges = sizes(1, 20);
  EXPECT_LT(narrow_merges[0], wide_merges[0]);
  EXPECT_LT(narrow_merges[1], wide_merges[1]);
  EXPECT_GT(narrow_merges[2], wide_merges[2]);
}

TEST_F(ComputeNodeTest, LoopsPastTheOperationCounterAreCut) {
  // 20000 images: more than the main operation's 14-bit counters hold.
  TensorGraphCompute& node = Make(1, 4, 4);
  node.main_loops.AddLoop("b", 0, 20000, 1, true);
  node.main_loops.At(4).SetTensorAttribute(kInputSlot, On(3));
  node.main_loops.At(4).SetTensorAttribute(kOutputSlot, On(3));
  LowerComputeLevels(config_, node);
  const TensorTraversalLoops& loops = node.main_loops;
  const std::vector<std::string> names = LoopNames(loops);
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[names.size() - 2], "b");
  EXPECT_EQ(names.back(), "b.counter");
  EXPECT_EQ(loops.At(loops.size() - 2).Trip(), 10000);
  EXPECT_EQ(loops.At(loops.size() - 1).Trip(), 2);
  // The output walks both parts.
  const TensorTraversalLoops& output = node.outputs[0].loops;
  EXPECT_EQ(LoopNames(output).back(), "b.counter");
  EXPECT_EQ(output.At(output.size() - 1).step, 10000);

  // 20000 input channels come within the counter in cycles of 4: not cut.
  TensorGraphCompute& deep = Make(1, 20000, 4);
  LowerComputeLevels(config_, deep);
  for (const std::string& name : LoopNames(deep.main_loops)) {
    EXPECT_EQ(name.find(".counter"), std::string::npos) << name;
  }
}

TEST(MergeCounterLoopsTest, ProductMustFitTheCounter) {
  ChipConfig config = isa::testing::FirstGenerationChip();
  config.mutable_tile_config()->set_operand_address_bits_a(16);
  // The main operation's counter is operand field 3.133 wide.
  const int32_t bits = LoopCounterWidthsOf(config).main_operation;
  ASSERT_EQ(bits, 16);
  struct Case {
    int32_t inner;
    int32_t outer;
    int loops_after;
  };
  for (const Case& c : {Case{300, 300, 2}, Case{200, 300, 1}}) {
    TensorTraversalLoops loops;
    loops.AddLoop("a", 0, c.inner, 1, false);
    loops.AddLoop("b", 0, c.outer, 1, false);
    MergeCounterLoops(bits, 0, loops);
    EXPECT_EQ(loops.size(), c.loops_after) << c.inner << " x " << c.outer;
  }
  // Block loops stay apart.
  TensorTraversalLoops blocks;
  blocks.AddLoop("a", 0, 2, 1, false);
  blocks.AddLoop("b", 0, 2, 1, false);
  blocks.At(1).SetIntAttribute(kZOutBlockSlot, 2);
  MergeCounterLoops(bits, 0, blocks);
  EXPECT_EQ(blocks.size(), 2);
}

TEST(MergeCounterLoopsTest, MergesFromTheInnermostPairOutward) {
  // Counter loops of the listed trips, innermost first, and the names left
  // after merging under a limit of 15 iterations.
  struct Case {
    std::vector<int32_t> trips;
    int start;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      // a and b merge first; the merged loop is then too long to take c,
      // though b and c alone would fit.
      {{2, 2, 4}, 0, {"l0.l1", "l2"}},
      {{4, 4, 2}, 0, {"l0", "l1.l2"}},
      {{2, 2, 2, 2}, 0, {"l0.l1.l2", "l3"}},
      {{2, 2, 2, 2}, 1, {"l0", "l1.l2.l3"}},
  };
  for (const Case& c : cases) {
    TensorTraversalLoops loops;
    for (size_t i = 0; i < c.trips.size(); ++i) {
      loops.AddLoop("l" + std::to_string(i), 0, c.trips[i], 1, false);
    }
    MergeCounterLoops(4, c.start, loops);
    EXPECT_EQ(LoopNames(loops), c.names) << loops.ToCompactString();
  }
  // A reuse mark on one side and a block loop keep pairs apart; the pairs
  // beyond them still merge.
  TensorTraversalLoops marked;
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    marked.AddLoop(name, 0, 2, 1, false);
  }
  marked.At(0).SetIntAttribute(kReuseSlot);
  marked.At(2).SetIntAttribute(kZInBlockSlot);
  MergeCounterLoops(4, 0, marked);
  EXPECT_EQ(LoopNames(marked),
            (std::vector<std::string>{"a", "b", "c", "d.e"}));
}

TEST_F(ComputeNodeTest, CycleSize) {
  TensorGraphCompute& integer = Make(1, 32, 48);
  EXPECT_EQ(CycleSize(config_, integer), 4);
  integer.floating_point = true;
  EXPECT_EQ(CycleSize(config_, integer), 1);
  integer.second_floating_point = true;
  EXPECT_EQ(CycleSize(config_, integer), 2);
  TensorGraphCompute& streaming = Make(5, 32, 48);
  EXPECT_EQ(CycleSize(config_, streaming), 4);
  // 2-byte parameters halve the cycle.
  TensorGraphCompute& halves = Make(1, 32, 48);
  halves.inputs[kComputeParamSlot].object->element_size = 2;
  EXPECT_EQ(CycleSize(config_, halves), 2);
  TensorGraphCompute& wide = Make(1, 32, 48);
  wide.inputs[kComputeInputSlot].object->element_size = 8;
  EXPECT_EXIT(CycleSize(config_, wide), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::tiles
