#include "tiles/lowering/compute_graph_creation.h"

#include <memory>
#include <regex>
#include <string>

#include "absl/strings/match.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "loops/nests/traversal_regions.h"
#include "model/shapes/region.h"
#include "tiles/lowering/tensor_graph_lowering.h"
#include "tiles/tensor_graph/testing/regions.h"

namespace korvex::tiles {
namespace {

using testing::Boxed;
using testing::Plain;

ComputeOperandDescription Operand(const model::Region& region,
                                  int32_t element_size, int32_t rows = 0,
                                  int32_t required = 0) {
  return ComputeOperandDescription{region, element_size, rows, required};
}

// A tensor operation of 32 input channels into 48 over 4 x 4 positions,
// with 16-bit partial sums per output.
class CreateTensorGraphTest : public ::testing::Test {
 protected:
  CreateTensorGraphTest() {
    description_.config = &config_;
    description_.compute_type = 1;
    TensorTraversalLoops& loops = description_.main_loops;
    loops.AddLoop("zi", 0, 32, 1, true);
    loops.At(0).SetTensorAttribute(kInputSlot, Walks(0));
    loops.At(0).SetTensorAttribute(kParamSlot, Walks(0));
    loops.AddLoop("zo", 0, 48, 1, true);
    loops.At(1).SetTensorAttribute(kOutputSlot, Walks(0));
    loops.At(1).SetTensorAttribute(kParamSlot, Walks(3));
    loops.At(1).SetTensorAttribute(kPartialSlot, Walks(0));
    loops.AddLoop("x", 0, 4, 1, true);
    for (int slot : {kInputSlot, kOutputSlot, kPartialSlot}) {
      loops.At(2).SetTensorAttribute(slot, Walks(1));
    }
    description_.input = Operand(Boxed(1, 1, 4, 32), 1, 10, 32);
    description_.output = Operand(Boxed(1, 1, 4, 48), 1, 50, 48);
  }

  ChipConfig config_ = isa::testing::FirstGenerationChip();
  ComputeDescription description_;
};

TEST_F(CreateTensorGraphTest, OneComputeOverFreshObjects) {
  description_.parameter = Operand(Plain(48, 1, 1, 32), 1, 2, 6);
  // Given 1-byte elements, partial sums are made 4-byte.
  description_.accumulator = Operand(Plain(1, 1, 4, 48), 1, 8, 3);
  const std::unique_ptr<TensorGraph> graph =
      CreateTensorGraph("ComputeGraph", description_);
  EXPECT_TRUE(absl::StartsWith(graph->name(), "ComputeGraph::tg"));
  ASSERT_EQ(graph->nodes().size(), 1u);
  TensorGraphCompute& node = *graph->nodes()[0]->AsCompute();
  const TensorGraphObject* in = node.inputs[kComputeInputSlot].object;
  const TensorGraphObject* out = node.outputs[0].object;
  const TensorGraphObject* partial = node.inputs[kComputePartialSlot].object;
  const TensorGraphObject* param = node.inputs[kComputeParamSlot].object;
  // Ids in the order input, output, partial sums, parameters.
  EXPECT_LT(in->id(), out->id());
  EXPECT_LT(out->id(), partial->id());
  EXPECT_LT(partial->id(), param->id());
  EXPECT_EQ(partial->element_size, 4);
  EXPECT_EQ(node.inputs[kComputePartialSlot].data_type, 2);
  // Levels named, memories placed, rows turned into bytes.
  EXPECT_TRUE(node.main_loops.FindLoopWithAttribute(kZOutBlockSlot));
  EXPECT_EQ(in->location.memory_type, kNarrowMemoryType);
  EXPECT_EQ(in->location.address, 40);
  EXPECT_EQ(in->location.size, 128);
  // A compute node addresses wide memory in cell words: 4 bytes a row.
  EXPECT_EQ(param->location.memory_type, kWideComputeMemoryType);
  EXPECT_EQ(param->location.address, 2 * 4);
  EXPECT_EQ(param->location.size, 6 * 4);
  EXPECT_EQ(partial->location.memory_type, kWideComputeMemoryType);
}

TEST_F(CreateTensorGraphTest, PartialSumsAndSecondInputOfTheirOwn) {
  // Partial sums every second x position: their box is what the loops reach
  // for them, not for the output they share the loops with (whose box the
  // memory lowering would refuse for them).
  description_.main_loops.At(2)
      .MutableTensorAttribute(kPartialSlot)
      .multiplier = 2;
  description_.accumulator = Operand(Plain(1, 1, 8, 48), 1, 8, 3);
  description_.second_input = Operand(Boxed(1, 1, 4, 32), 1, 12, 32);
  const std::unique_ptr<TensorGraph> graph =
      CreateTensorGraph("ComputeGraph", description_);
  const TensorGraphCompute& node = *graph->nodes()[0]->AsCompute();
  // Rows into bytes: 4-byte cell words of wide memory, 4-byte narrow rows.
  const TensorGraphObject* partial = node.inputs[kComputePartialSlot].object;
  EXPECT_EQ(partial->location.address, 8 * 4);
  EXPECT_EQ(partial->location.size, 3 * 4);
  const TensorGraphObject* second = node.inputs[kComputeSecondInputSlot].object;
  EXPECT_EQ(second->location.memory_type, kNarrowMemoryType);
  EXPECT_EQ(second->location.address, 12 * 4);
  EXPECT_EQ(second->location.size, 32 * 4);
}

TEST_F(CreateTensorGraphTest, OnlyTheOperandsDescribed) {
  const std::unique_ptr<TensorGraph> graph =
      CreateTensorGraph("ComputeGraph", description_);
  TensorGraphCompute& node = *graph->nodes()[0]->AsCompute();
  EXPECT_EQ(node.inputs.size(), 4u);
  EXPECT_EQ(node.inputs[kComputeParamSlot].object, nullptr);
  EXPECT_EQ(node.inputs[kComputeSecondInputSlot].object, nullptr);
  // No partial sums were described: none are made.
  EXPECT_EQ(node.inputs[kComputePartialSlot].object, nullptr);
  const std::string text = node.ToString();
  EXPECT_TRUE(absl::StrContains(text, ", in tobj"));
  EXPECT_TRUE(absl::StrContains(text, ", output tobj"));
  EXPECT_FALSE(absl::StrContains(text, "param tobj"));
  EXPECT_FALSE(absl::StrContains(text, "second_in tobj"));
}

TEST_F(CreateTensorGraphTest, RowsWithoutWidthGiveNoBytes) {
  // (Wide memory needs a row width to lay anything out, so only narrow
  // memory can show it.)
  AccessWidthTable table(config_);
  MemoryAccessWidths empty = table.For(kNarrowMemoryType);
  empty.geometry =
      model::DenseRegion2D(model::kEmptyInterval, model::kEmptyInterval);
  table.Set(kNarrowMemoryType, empty);
  description_.widths = &table;
  const std::unique_ptr<TensorGraph> graph =
      CreateTensorGraph("ComputeGraph", description_);
  const TensorGraphObject* in =
      graph->nodes()[0]->inputs[kComputeInputSlot].object;
  EXPECT_EQ(in->location.address, 0);
  EXPECT_EQ(in->location.size, 0);
}

// The node's text without the ids, which count up from graph to graph.
std::string NodeText(const TensorGraph& graph) {
  static const std::regex kIds("t(obj|comp)[0-9]+");
  return std::regex_replace(graph.nodes()[0]->AsCompute()->DebugString(), kIds,
                            "t$1");
}

TEST_F(CreateTensorGraphTest, AGivenReachedBoxMakesTheSameGraph) {
  description_.parameter = Operand(Plain(48, 1, 1, 32), 1, 2, 6);
  description_.accumulator = Operand(Plain(1, 1, 4, 48), 1, 8, 3);
  const std::string walked =
      NodeText(*CreateTensorGraph("ComputeGraph", description_));
  ComputeDescription given = description_;
  given.parameter->reached_box =
      model::MakeStridedBox(PerDimensionLoops(given.main_loops, kParamSlot));
  given.accumulator->reached_box =
      model::MakeStridedBox(PerDimensionLoops(given.main_loops, kPartialSlot));
  EXPECT_EQ(NodeText(*CreateTensorGraph("ComputeGraph", given)), walked);
}

TEST_F(CreateTensorGraphTest, BrokenDescriptions) {
  ComputeDescription typeless = description_;
  typeless.compute_type = 0;
  EXPECT_EXIT(CreateTensorGraph("ComputeGraph", typeless),
              ::testing::ExitedWithCode(1), "");
  ComputeDescription loopless = description_;
  loopless.main_loops = TensorTraversalLoops();
  EXPECT_EXIT(CreateTensorGraph("ComputeGraph", loopless),
              ::testing::ExitedWithCode(1), "");
  ComputeDescription inputless = description_;
  inputless.input.reset();
  EXPECT_EXIT(CreateTensorGraph("ComputeGraph", inputless),
              ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::tiles
