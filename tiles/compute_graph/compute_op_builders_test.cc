#include "tiles/compute_graph/compute_op_builders.h"

#include <memory>
#include <optional>

#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "loops/buffers/testing/buffer_boxes.h"
#include "loops/compute/compute_loops.h"
#include "loops/compute/testing/shaped_layers.h"
#include "loops/nests/traversal_regions.h"
#include "tiles/compute_graph/compute_graph_builder.h"
#include "tiles/compute_graph/thread_work.h"

namespace korvex::tiles {
namespace {

using testing::Box;
using ::testing::ExitedWithCode;
using testing::Placed;
using testing::Sliced;

// A buffer of `box` at byte `address`, sliced whole.
MemoryBuffer At(const model::TensorLayout& box, int32_t address,
                int32_t data_type = 0) {
  return Sliced(Placed(box, 4, data_type, address), box);
}

// Parameters of 16 output channels, 4 input channels a cell line, kept
// `buffers` times.
TensorMemoryBuffer Parameters(int32_t z_in, int32_t z_out, int32_t buffers) {
  TensorMemoryBuffer parameters =
      testing::Parameters(256, 64, z_in, z_out, 4, 16, 4, buffers);
  parameters.byte_address = 0;
  return parameters;
}

// A 2x2 max pooling of a 4x4x16 tile and the element-wise walk of the
// same tile, the depthwise layer's shape.
struct Pooling {
  Pooling() {
    in = At(Box({0, 15}, {0, 3}, {0, 3}), 0);
    out = At(Box({0, 15}, {0, 1}, {0, 1}), 4096);
    same = At(Box({0, 15}, {0, 3}, {0, 3}), 8192);
    loops = BuildBlockedPoolingLoops(*shaped.pooling, RegionAtOrigin(in),
                                     RegionAtOrigin(out), true, chip);
    average = BuildBlockedAvgPoolLoops(*shaped.pooling, RegionAtOrigin(in),
                                       RegionAtOrigin(out), false, chip);
    rescaling = BuildRescalingLoops(chip, *shaped.depthwise, same, same);
  }

  const ChipConfig chip = isa::testing::FirstGenerationChip();
  testing::ShapedLayers shaped = testing::BuildShapedLayers();
  MemoryBuffer in{4, 0, model::TensorLayout()};
  MemoryBuffer out{4, 0, model::TensorLayout()};
  MemoryBuffer same{4, 0, model::TensorLayout()};
  TensorTraversalLoops loops;
  TensorTraversalLoops average;
  TensorTraversalLoops rescaling;
};

// Which nests a record holds: compute, input, parameters, partial sums,
// output.
std::string Nests(const ComputeOpLoops& record) {
  std::string text;
  text += record.compute_loops ? "c" : "-";
  text += record.input_loops ? "i" : "-";
  text += record.param_loops ? "p" : "-";
  text += record.partial_loops ? "s" : "-";
  text += record.output_loops ? "o" : "-";
  return text;
}

TEST(ComputeOpBuildersTest, RecordsOfTheBuilders) {
  Pooling p;
  const TensorMemoryBuffer single = Parameters(16, 16, 1);
  struct Case {
    const char* name;
    ComputeOpLoops record;
    uint32_t operation;
    std::string nests;
  };
  Case cases[] = {
      {"kind 7", BuildPoolingComputeGraphKind7(p.chip, p.loops, p.in, p.out), 9,
       "ci-so"},
      {"kind 5", BuildPoolingComputeGraphKind5(p.chip, p.loops, p.in, p.out), 7,
       "ci---"},
      {"pooling",
       BuildPoolingComputeGraph(p.chip, p.average, 2, 2, p.in, single, p.out),
       8, "cipso"},
      {"rescaling",
       BuildRescalingComputeGraph(p.chip, p.rescaling, p.same, &single, p.same),
       1, "cipso"},
      // Without parameters there is no parameter nest.
      {"rescaling alone",
       BuildRescalingComputeGraph(p.chip, p.rescaling, p.same, nullptr, p.same),
       1, "ci-so"},
      {"vector",
       BuildVectorComputeGraph(p.chip, p.same, p.same, single, single, 16), 1,
       "cipso"},
  };
  // The output channels do not move the element-wise output, nor the
  // pooling's parameters: both stay at one output block.
  for (const LoopNest* nest :
       {static_cast<const LoopNest*>(cases[5].record.output_loops.get()),
        static_cast<const LoopNest*>(cases[2].record.param_loops.get())}) {
    for (int i = 0; i < nest->size(); ++i) {
      if (nest->At(i).name.substr(0, 2) == "zo") {
        EXPECT_FALSE(nest->At(i).addressed) << nest->ToString();
      }
    }
  }
  EXPECT_TRUE(cases[5].record.output_loops->At(2).addressed);
  // Post-processing merges the loops that walk the pooled input together:
  // cycle, window, positions, blocks.
  EXPECT_EQ(cases[1].record.compute_loops->size(), 4);
  for (const Case& c : cases) {
    EXPECT_EQ(c.record.operation_type, c.operation) << c.name;
    EXPECT_EQ(Nests(c.record), c.nests) << c.name;
    // The output elements of the compute: the innermost output loop.
    ASSERT_TRUE(c.record.compute_loops->AttributeValue(17).has_value())
        << c.name;
  }
  // Only the vector builder fixes a MAC mode: 12 for 8-bit data.
  EXPECT_TRUE(cases[5].record.mac_mode_set);
  EXPECT_EQ(cases[5].record.mac_mode, 12);
  EXPECT_FALSE(cases[0].record.mac_mode_set);
  // 32-bit inputs rescale as operation 9.
  const MemoryBuffer wide = At(Box({0, 15}, {0, 3}, {0, 3}), 8192, 2);
  EXPECT_EQ(BuildRescalingComputeGraph(p.chip, p.rescaling, wide, nullptr, wide)
                .operation_type,
            9u);
  // Element-wise operations run on 8- and 16-bit data and on
  // floating point; 32-bit integers are fatal.
  EXPECT_EXIT(BuildVectorComputeGraph(p.chip, wide, wide, single, single, 16),
              ExitedWithCode(1), "");
  // 32-bit floating point rescales as operation 9 too.
  const MemoryBuffer wide_float = At(Box({0, 15}, {0, 3}, {0, 3}), 8192, 5);
  EXPECT_EQ(BuildRescalingComputeGraph(p.chip, p.rescaling, wide_float, nullptr,
                                       wide_float)
                .operation_type,
            9u);
  // The element-wise MAC mode follows the input data type; the output is
  // not the one to signal its production.
  struct Mode {
    int32_t data_type;
    int32_t mac_mode;
  };
  for (const Mode& m : {Mode{0, 12}, Mode{1, 0}, Mode{3, 4}, Mode{4, 4}}) {
    const MemoryBuffer data =
        At(Box({0, 15}, {0, 3}, {0, 3}), 8192, m.data_type);
    const ComputeOpLoops vector =
        BuildVectorComputeGraph(p.chip, data, data, single, single, 16);
    EXPECT_TRUE(vector.mac_mode_set) << m.data_type;
    EXPECT_EQ(vector.mac_mode, m.mac_mode) << m.data_type;
    EXPECT_FALSE(vector.output_loops->FindAttributeLoop(kSyncProduceKind))
        << m.data_type;
    EXPECT_FALSE(vector.output_loops->AttributeValue(kSyncProduceKind))
        << m.data_type;
  }
}

TEST(ComputeOpBuildersTest, PoolingOverDoubleBufferedParameters) {
  // Average pooling of 64 channels whose per-window parameters come in
  // slices of one row of 64 cells, twice: the compute walks the parameter
  // nest's loops as counters.
  const ChipConfig chip = isa::testing::FirstGenerationChip();
  std::unique_ptr<LayerGraph> graph =
      testing::BuildGraph({testing::InputLayer("in", 4, 4, 64),
                           testing::PoolingLayer("pool", "in")});
  const MemoryBuffer in = At(Box({0, 63}, {0, 3}, {0, 3}), 0);
  const MemoryBuffer out = At(Box({0, 63}, {0, 1}, {0, 1}), 4096);
  TensorMemoryBuffer parameters =
      testing::Parameters(256, 4, 1, 64, 1, 64, 1, 2);
  parameters.byte_address = 0;
  const TensorTraversalLoops loops =
      BuildBlockedAvgPoolLoops(graph->LayerByName("pool"), RegionAtOrigin(in),
                               RegionAtOrigin(out), false, chip);
  const ComputeOpLoops record =
      BuildPoolingComputeGraph(chip, loops, 2, 2, in, parameters, out);
  EXPECT_EQ(record.operation_type, 8u);
  EXPECT_EQ(Nests(record), "cipso");
  const LoopNest& walk = *record.param_loops;
  ASSERT_EQ(walk.size(), 4);
  // Produced once per pass of the double buffer, which the compute does
  // not signal.
  EXPECT_EQ(walk.FindAttributeLoop(kSyncProduceKind),
            walk.FindAttributeLoop(kDoubleBufferKind));
  ASSERT_EQ(record.compute_loops->size(), 4);
  EXPECT_FALSE(record.compute_loops->FindAttributeLoop(kSyncProduceKind));
  EXPECT_FALSE(record.compute_loops->At(0).addressed);
}

TEST(ComputeOpBuildersTest, MatrixMultiply) {
  // 8 rows of 64 by 64 columns of 100.
  const ChipConfig chip = isa::testing::FirstGenerationChip();
  const MemoryBuffer left = At(Box({0, 63}, {0, 7}), 0);
  const MemoryBuffer right = At(Box({0, 99}, {0, 63}), 1024);
  const MemoryBuffer output = At(Box({0, 99}, {0, 7}), 8192);
  const TensorMemoryBuffer partial_sums = Parameters(64, 16, 1);
  const TensorTraversalLoops loops =
      BuildMatmulLoops(RegionAtOrigin(left), RegionAtOrigin(right), false, 64,
                       4, 4, 8, std::nullopt);
  const ComputeOpLoops record = BuildMatrixMultiplyComputeGraph(
      chip, loops, left, right, partial_sums, output, 0);
  EXPECT_EQ(record.operation_type, 1u);
  EXPECT_EQ(Nests(record), "cipso");
  EXPECT_FALSE(record.mac_mode_set);
}

TEST(ComputeOpBuildersTest, FullyConnectedWalksHalfItsDoubleBufferAPass) {
  const ChipConfig chip = isa::testing::FirstGenerationChip();
  std::unique_ptr<LayerGraph> graph = testing::BuildFullyConnected(640, 128);
  const Layer& fc = graph->LayerByName("fc");
  const MemoryBuffer input = At(Box({0, 639}), 0);
  const MemoryBuffer output = At(Box({0, 127}), 1024);
  // 128 input channels of 64 outputs a pass, 16 outputs of 4 cells a row,
  // twice: 2 x 32 rows of 256 bytes, which the compute addresses in the
  // chip's 4-byte cell words.
  TensorMemoryBuffer parameters =
      testing::Parameters(256, 4, 128, 64, 4, 16, 4, 2);
  parameters.byte_address = 0;
  ASSERT_EQ(parameters.RequiredRows(), 64);
  TensorTraversalLoops loops = BuildBlockedComputeLoopsWithDummy(
      fc, RegionAtOrigin(input), RegionAtOrigin(output), 128, 64, chip);
  AddDoubleBufferLoop(loops);
  // The same walk whether the caller hands the chip's table or not.
  const AccessWidthTable table(chip);
  for (const AccessWidthTable* widths :
       {static_cast<const AccessWidthTable*>(nullptr), &table}) {
    const ComputeOpLoops record = BuildFullyConnectedComputeGraph(
        chip, widths, loops, 1, false, input, parameters, nullptr, output);
    EXPECT_EQ(record.operation_type, 1u);
    EXPECT_EQ(Nests(record), "cipso");
    // The double loop of the parameters counts passes of half the buffer.
    const LoopNest& walk = *record.param_loops;
    const std::optional<int> passes = walk.FindAttributeLoop(2);
    ASSERT_TRUE(passes.has_value());
    EXPECT_EQ(walk.At(*passes).step, 32 * 4);
  }
}

TEST(ComputeOpBuildersTest, BuilderSlots) {
  Pooling p;
  ComputeGraphBuilder builder(&p.chip, nullptr, 7, false, false, p.loops);
  builder.SetInput(p.in);
  EXPECT_EXIT(builder.SetInput(p.in), ExitedWithCode(1), "");
  // Without an output there is no graph.
  EXPECT_EXIT(builder.Create(), ExitedWithCode(1), "");
  builder.SetOutput(p.out);
  // Partial sums the builder was not given are 4-byte elements over what
  // the loops reach of them: here the output tile.
  const std::unique_ptr<TensorGraph> graph = builder.Create();
  EXPECT_EQ(graph->name().substr(0, 16), "ComputeGraph::tg");
  const TensorGraphObject& partial_sums =
      *graph->nodes()[0]->inputs[kComputePartialSlot].object;
  EXPECT_EQ(partial_sums.element_size, 4);
  EXPECT_EQ(model::RegionSize(partial_sums.region), 64);
  EXPECT_EXIT(ComputeGraphBuilder(nullptr, nullptr, 7, false, false, p.loops),
              ExitedWithCode(1), "");
}

TEST(ComputeOpBuildersTest, BuilderOperandsTakeTheirBuffersAndTheirReach) {
  // 8 rows of 64 by 64 columns of 100, 16-bit: the parameters reach the
  // right matrix, the partial sums the output, whatever buffers hold them.
  const ChipConfig chip = isa::testing::FirstGenerationChip();
  const MemoryBuffer left = At(Box({0, 63}, {0, 7}), 0, 1);
  const MemoryBuffer right = At(Box({0, 99}, {0, 63}), 1024, 1);
  const MemoryBuffer output = At(Box({0, 99}, {0, 7}), 8192, 1);
  const TensorMemoryBuffer partial_sums = Parameters(64, 16, 1);
  const TensorTraversalLoops loops =
      BuildMatmulLoops(RegionAtOrigin(left), RegionAtOrigin(right), false, 64,
                       4, 4, 8, std::nullopt);
  ComputeGraphBuilder builder(&chip, nullptr, 1, false, false, loops);
  builder.SetInput(left)
      .SetParameters(right)
      .SetPartialSums(partial_sums)
      .SetOutput(output);
  const std::unique_ptr<TensorGraph> graph = builder.Create();
  const TensorGraphCompute& node = *graph->nodes()[0]->AsCompute();
  const TensorGraphObject& in = *node.inputs[kComputeInputSlot].object;
  const TensorGraphObject& param = *node.inputs[kComputeParamSlot].object;
  const TensorGraphObject& partial = *node.inputs[kComputePartialSlot].object;
  EXPECT_EQ(in.element_size, 2);
  // The rows the input's slice needs, in bytes of the memory it lands in.
  EXPECT_EQ(in.location.size, 1024);
  EXPECT_EQ(model::RegionSize(param.region), 64 * 128);
  EXPECT_EQ(model::RegionSize(partial.region), 8 * 128);
  EXPECT_EQ(partial.element_size, 4);
}

TEST(ComputeOpBuildersTest, PoolingParameterWalk) {
  // Rows of 64 cells addressed in 4-byte cell words, twice; 2x2 windows
  // over a 2x2 output of 128 channels: two slices of 64, 16 words each.
  TensorMemoryBuffer parameters =
      testing::Parameters(256, 4, 1, 64, 1, 64, 1, 2);
  parameters.byte_address = 0;
  LoopNest nest;
  InitPoolingParameterLoops(nest, parameters, 0, 4,
                            Box({0, 127}, {0, 1}, {0, 1}).box);
  ASSERT_EQ(nest.size(), 4);
  EXPECT_EQ(nest.At(1).Trip(), 4);  // psum: the windows
  EXPECT_EQ(nest.At(2).Trip(), 4);  // double_buffer: the positions
  EXPECT_EQ(nest.At(3).Trip(), 2);  // zz: the slices
  EXPECT_EQ(nest.AttributeValue(17)->value, 64);
  EXPECT_EQ(nest.AttributeValue(17)->alternate_value, 64);
  EXPECT_EQ(nest.AttributeValue(15)->value, 16);
  EXPECT_EQ(nest.AttributeValue(15)->alternate_value, 16);
  // A last slice of 34 bytes is no whole cell word.
  EXPECT_EXIT(InitPoolingParameterLoops(nest, parameters, 0, 4,
                                        Box({0, 97}, {0, 1}, {0, 1}).box),
              ExitedWithCode(1), "");
  parameters.byte_address.reset();
  EXPECT_EXIT(InitPoolingParameterLoops(nest, parameters, 0, 4,
                                        Box({0, 127}, {0, 1}, {0, 1}).box),
              ExitedWithCode(1), "");
}

TEST(ComputeOpBuildersTest, PoolingParameterWalkInCellWords) {
  // The per-position multipliers of a pooling as the wide-memory planner
  // lays them out: 256-byte rows addressed in 4-byte cell words, a double
  // buffer of 8 channels a row (8 cells), at row 100. Slices of 8 bytes are
  // two cell words, not a fraction of a 256-byte row.
  TensorMemoryBuffer parameters = testing::Parameters(256, 4, 1, 8, 1, 8, 1, 2);
  parameters.layout.tensor.box.x = {0, 7};
  parameters.SetStartRow(100);
  LoopNest nest;
  // 20 channels: slices of 8, 8 and 4.
  InitPoolingParameterLoops(nest, parameters, 0, 9,
                            Box({0, 19}, {0, 1}, {0, 1}).box);
  EXPECT_EQ(nest.base, 400);
  EXPECT_EQ(nest.row_width, 4);
  ASSERT_EQ(nest.size(), 4);
  EXPECT_EQ(nest.At(0).Trip(), 1);  // buffer: one cell word a half
  EXPECT_EQ(nest.At(0).step, 4);
  EXPECT_EQ(nest.double_buffer_offset, 4);
  EXPECT_EQ(nest.At(3).Trip(), 3);  // zz: the slices
  EXPECT_EQ(nest.AttributeValue(17)->value, 8);
  EXPECT_EQ(nest.AttributeValue(17)->alternate_value, 4);
  EXPECT_EQ(nest.AttributeValue(15)->value, 2);
  EXPECT_EQ(nest.AttributeValue(15)->alternate_value, 1);
}

}  // namespace
}  // namespace korvex::tiles
