#include "tiles/compute_graph/compute_op_loops.h"

#include <optional>

#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "loops/compute/testing/shaped_layers.h"
#include "tiles/tensor_graph/testing/regions.h"

namespace korvex::tiles {
namespace {

using testing::Boxed;
using ::testing::ExitedWithCode;
using testing::NarrowAt;

// A lowered compute node of `compute_type` over an input of `z` elements
// of `input_bytes`, parameters of `parameter_bytes` and 4-byte outputs; the
// operand loops are one loop each: the input's of `input_step` bytes (a
// z-in block loop), the output's up to `output_end` bytes.
struct Node {
  Node(int32_t compute_type, int32_t input_bytes, int32_t parameter_bytes,
       int32_t z, int32_t input_step, int32_t output_end,
       bool floating_point = false, bool alternate = false)
      : graph("node") {
    compute = graph.AddCompute(compute_type, floating_point, alternate);
    compute->inputs[kComputeInputSlot].object =
        graph.AddObject(input_bytes, Boxed(1, 1, 1, z), NarrowAt(0, 0));
    compute->inputs[kComputeInputSlot].loops.AddLoop("zi", 0, 4 * input_step,
                                                     input_step, true);
    compute->inputs[kComputeInputSlot].loops.At(0).SetIntAttribute(
        kZInBlockSlot);
    compute->inputs[kComputeParamSlot].object =
        graph.AddObject(parameter_bytes, Boxed(1, 1, 1, z), NarrowAt(0, 0));
    compute->inputs[kComputePartialSlot].object =
        graph.AddObject(4, Boxed(1, 1, 1, 1), NarrowAt(0, 0));
    compute->outputs[0].object =
        graph.AddObject(4, Boxed(1, 1, 1, 16), NarrowAt(0, 0));
    compute->outputs[0].loops.AddLoop("zo", 0, output_end, 4, true);
    // A last pass may end within a step.
    compute->outputs[0].loops.At(0).end = output_end;
    compute->main_loops.AddLoop("zo", 0, 16, 1, true);
  }

  TensorGraph graph;
  TensorGraphCompute* compute;
};

std::optional<AttributeValuePair> Attribute(const LoopNest& nest, int kind) {
  return nest.AttributeValue(kind);
}

TEST(ComputeOpLoopsTest, VectorMacModes) {
  struct Case {
    int32_t input;
    int32_t parameters;
    int32_t mode;
  };
  for (const Case& c :
       {Case{0, 0, 14}, Case{0, 1, 12}, Case{1, 0, 12}, Case{1, 1, 0},
        Case{3, 7, 4}, Case{0, 9, 4}, Case{4, 2, 4}}) {
    EXPECT_EQ(VectorOpConstant(c.input, c.parameters), c.mode)
        << c.input << " " << c.parameters;
  }
  EXPECT_EXIT(VectorOpConstant(0, 2), ExitedWithCode(1), "");
  EXPECT_EXIT(VectorOpConstant(5, 0), ExitedWithCode(1), "");
}

TEST(ComputeOpLoopsTest, OutputElementsAndInputWords) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_cells_per_group(2);
  // 96 output bytes of 4-byte elements in cell groups of 2: 48 elements.
  Node grouped(2, 1, 1, 100, 32, 96);
  LoopNest nest;
  SetOutputElementsAttribute(nest, chip, *grouped.compute);
  EXPECT_EQ(Attribute(nest, 17)->value, 48);
  EXPECT_EQ(Attribute(nest, 17)->alternate_value, 48);
  Node plain(1, 1, 1, 100, 32, 96);
  LoopNest single;
  SetOutputElementsAttribute(single, chip, *plain.compute);
  EXPECT_EQ(Attribute(single, 17)->value, 24);
  // Type 1 takes no input words.
  SetInputWordsAttribute(single, chip, *plain.compute);
  EXPECT_FALSE(Attribute(single, 15).has_value());
  Node ragged(2, 1, 1, 100, 32, 98);
  LoopNest unused;
  EXPECT_EXIT(SetOutputElementsAttribute(unused, chip, *ragged.compute),
              ExitedWithCode(1), "");

  // Blocks of 32 bytes in words of 16: 100 bytes end with a block of 4
  // bytes (one word), 96 bytes with a whole one.
  chip.mutable_tile_config()->set_narrow_memory_row_bytes(16);
  struct Case {
    int32_t z;
    int32_t words;
    int32_t last;
  };
  for (const Case& c : {Case{100, 2, 1}, Case{96, 2, 2}}) {
    Node node(3, 1, 1, c.z, 32, 96);
    LoopNest words;
    SetInputWordsAttribute(words, chip, *node.compute);
    EXPECT_EQ(Attribute(words, 15)->value, c.words) << c.z;
    EXPECT_EQ(Attribute(words, 15)->alternate_value, c.last) << c.z;
  }
  // Type 2 steps by tile field 54: one byte on the first generation, one
  // word whatever the input.
  const ChipConfig first = isa::testing::FirstGenerationChip();
  LoopNest cells;
  SetInputWordsAttribute(cells, first, *grouped.compute);
  EXPECT_EQ(Attribute(cells, 15)->value, 1);
  EXPECT_EQ(Attribute(cells, 15)->alternate_value, 1);
  // An input without a z-in block loop is a broken contract.
  Node bare(3, 1, 1, 100, 32, 96);
  bare.compute->inputs[kComputeInputSlot].loops.At(0).ClearSlot(kZInBlockSlot);
  EXPECT_EXIT(SetInputWordsAttribute(cells, first, *bare.compute),
              ExitedWithCode(1), "");
}

TEST(ComputeOpLoopsTest, LastPassesAndRescaledInputBlocks) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_cells_per_group(2);
  chip.mutable_tile_config()->set_narrow_memory_row_bytes(16);
  // An output whose last pass ends at 40 bytes: 10 elements, times the
  // cells of a group for type 2.
  for (const int32_t type : {1, 2}) {
    Node node(type, 1, 1, 100, 32, 96);
    node.compute->outputs[0].loops.At(0).alternate_end = AlternateEnd{40, {1}};
    LoopNest nest;
    SetOutputElementsAttribute(nest, chip, *node.compute);
    EXPECT_EQ(Attribute(nest, 17)->value, 24 * (type == 2 ? 2 : 1)) << type;
    EXPECT_EQ(Attribute(nest, 17)->alternate_value, 10 * (type == 2 ? 2 : 1))
        << type;
    node.compute->outputs[0].loops.At(0).alternate_end->end = 42;
    EXPECT_EXIT(SetOutputElementsAttribute(nest, chip, *node.compute),
                ExitedWithCode(1), "");
  }

  // The input words follow the last z-in block loop, rescaled by its input
  // walk when that walks dimension 0: blocks of 32 bytes walked at 3/2 step
  // 48 bytes, three words, and 100 bytes end with one of 4 bytes.
  struct Case {
    const char* name;
    std::optional<TensorAttribute> walk;
    bool outer_block;
    int32_t words;
    int32_t last;
  };
  for (const Case& c : {
           Case{"plain", std::nullopt, false, 2, 1},
           Case{"rescaled", TensorAttribute{0, 3, 0, 2}, false, 3, 1},
           Case{"other dimension", TensorAttribute{1, 3, 0, 2}, false, 2, 1},
           // Blocks of 64 bytes outside: 100 bytes end with 36, three words.
           Case{"outer block", std::nullopt, true, 4, 3},
       }) {
    Node node(3, 1, 1, 100, 32, 96);
    TensorTraversalLoops& loops = node.compute->inputs[kComputeInputSlot].loops;
    if (c.walk.has_value()) loops.At(0).SetTensorAttribute(kInputSlot, *c.walk);
    if (c.outer_block) {
      loops.AddLoop("zb", 0, 256, 64, true);
      loops.At(1).SetIntAttribute(kZInBlockSlot);
    }
    LoopNest words;
    SetInputWordsAttribute(words, chip, *node.compute);
    EXPECT_EQ(Attribute(words, 15)->value, c.words) << c.name;
    EXPECT_EQ(Attribute(words, 15)->alternate_value, c.last) << c.name;
  }
}

TEST(ComputeOpLoopsTest, ConvolutionMacModes) {
  const ChipConfig chip = isa::testing::FirstGenerationChip();
  struct Case {
    int32_t type;
    int32_t input_bytes;
    int32_t parameter_bytes;
    int32_t step;
    int32_t mode;
  };
  // Type 3 multiplies one element at a time; types 1 and 2 as many as the
  // input loop's step holds.
  for (const Case& c :
       {Case{3, 1, 1, 64, 14}, Case{3, 2, 1, 64, 12}, Case{3, 2, 2, 64, 0},
        Case{1, 1, 1, 1, 14}, Case{1, 2, 1, 2, 12}}) {
    Node node(c.type, c.input_bytes, c.parameter_bytes, 64, c.step, 64);
    EXPECT_EQ(ConvolutionMacMode(chip, *node.compute), c.mode)
        << c.type << " " << c.input_bytes << " " << c.parameter_bytes;
  }
  Node wide(3, 4, 2, 64, 64, 64);
  EXPECT_EXIT(ConvolutionMacMode(chip, *wide.compute), ExitedWithCode(1), "");
  Node whole_block(1, 1, 1, 64, 64, 64);
  EXPECT_EXIT(ConvolutionMacMode(chip, *whole_block.compute), ExitedWithCode(1),
              "");
  Node half(1, 2, 2, 64, 2, 64, /*floating_point=*/true);
  EXPECT_EQ(ConvolutionMacMode(chip, *half.compute), 4);
  Node alternate(1, 2, 2, 64, 2, 64, true, /*alternate=*/true);
  EXPECT_EQ(ConvolutionMacMode(chip, *alternate.compute), std::nullopt);
}

TEST(ComputeOpLoopsTest, ConvolutionRecord) {
  const ChipConfig chip = isa::testing::FirstGenerationChip();
  Node node(3, 1, 1, 64, 64, 64);
  const ComputeOpLoops loops =
      BuildConvolutionComputeGraph(chip, *node.compute, 0, 0, 0, 1);
  EXPECT_EQ(loops.operation_type, 8u);
  EXPECT_TRUE(loops.mac_mode_set);
  EXPECT_EQ(loops.mac_mode, 14);
  ASSERT_NE(loops.compute_loops, nullptr);
  EXPECT_EQ(loops.compute_loops->size(), 1);
  EXPECT_EQ(Attribute(*loops.compute_loops, 17)->value, 16);
  EXPECT_NE(loops.input_loops, nullptr);
  EXPECT_NE(loops.param_loops, nullptr);
  EXPECT_NE(loops.partial_loops, nullptr);
  EXPECT_EQ(loops.output_loops->size(), 1);
  EXPECT_EQ(BuildConvolutionComputeGraph(
                chip, *Node(1, 1, 1, 64, 1, 64).compute, 0, 0, 0, 0)
                .operation_type,
            1u);
  Node pooling(4, 1, 1, 64, 1, 64);
  EXPECT_EXIT(BuildConvolutionComputeGraph(chip, *pooling.compute, 0, 0, 0, 0),
              ExitedWithCode(1), "");
}

TEST(ComputeOpLoopsTest, RescalingLoopsHoldTheParametersPerOutputBlock) {
  testing::ShapedLayers shaped = testing::BuildShapedLayers();
  model::MemoryBuffer buffer(4, 0, model::TensorLayout());
  model::TensorLayout box;
  box.box = model::TensorBox{{0, 15}, {0, 3}, {0, 3}, {0, 0}, {0, 0}};
  buffer.mutable_allocated() = box;
  buffer.SetSlice(box);
  // Element-wise on the depthwise layer's shape: a channel-wise compute.
  const ChipConfig chip = isa::testing::FirstGenerationChip();
  const TensorTraversalLoops loops =
      BuildRescalingLoops(chip, *shaped.depthwise, buffer, buffer);
  const int zo = loops.FindLoop("zo");
  for (int i = zo; i < loops.size(); ++i) {
    if (loops.At(i).Has(kParamSlot)) {
      EXPECT_FALSE(loops.At(i).GetTensorAttribute(kParamSlot).increment)
          << loops.At(i).name;
    }
  }
  EXPECT_FALSE(loops.At(zo).GetTensorAttribute(kPartialSlot).increment);
}

}  // namespace
}  // namespace korvex::tiles
