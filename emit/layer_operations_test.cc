#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "emit/instruction_emitter.h"
#include "emit/testing/emitter_fixture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "loops/buffers/testing/buffer_boxes.h"
#include "loops/compute/testing/shaped_layers.h"
#include "model/graph/source_buffer_queries.h"
#include "model/layers/layer_kinds.h"
#include "model/testing/layer_net.h"
#include "model/testing/layer_protos.h"

namespace korvex::emit {
namespace {

using ::testing::ElementsAre;
using testing::EmitterOver;
using testing::VerifyAndEncode;
using tiles::NestLoop;
using tiles::testing::Box;
using tiles::testing::Placed;
using tiles::testing::Sliced;

LoopNest Walk(int32_t base) {
  LoopNest nest;
  nest.base = base;
  nest.has_geometry = true;
  nest.AddLoop(NestLoop("z", 0, 16, 4, true));
  nest.AddLoop(NestLoop("x", 0, 64, 16, true));
  return nest;
}

LoopNest Sums() {
  LoopNest sums = Walk(0);
  sums.output_flag = true;
  sums.output_mode = 1;
  return sums;
}

// An 8 x 8 x 16 input pooled 2 x 2 by 2.
struct Pooling {
  Pooling()
      : graph(tiles::testing::BuildGraph(
            {tiles::testing::InputLayer("in", 8, 8, 16),
             tiles::testing::PoolingLayer("pool", "in")})),
        layer(graph->LayerByName("pool")) {
    layer.EnsureEvaluator();
  }
  std::unique_ptr<LayerGraph> graph;
  Layer& layer;
  const MemoryBuffer input = Placed(Box({0, 15}, {0, 7}, {0, 7}), 4, 0, 0);
  const MemoryBuffer output = Placed(Box({0, 9}, {0, 3}, {0, 3}), 4, 0, 4096);
  const MemoryBuffer source = Placed(Box({0, 15}), 4, 0, 256);
};

TEST(WmPoolingTest, MaxPoolingOfBytesInBlocksOfTheCellCount) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_cells_per_tile(4);
  EmitterOver emitter(chip);
  const Pooling pooling;
  const SyncFlagAccess access{.counter = 3, .kind = 1};
  for (int32_t granularity : {1, 0}) {
    isa::InstructionProto instruction;
    ASSERT_TRUE(emitter
                    ->WmPooling(pooling.layer, 1, pooling.input, nullptr,
                                pooling.source, Sums(), pooling.output,
                                Walk(4096), granularity,
                                absl::MakeConstSpan(&access, 1), instruction)
                    .ok());
    const isa::TensorOperationProto& op = instruction.tensor_operation();
    EXPECT_EQ(instruction.name(), "pool::WM_Pooling_1");
    EXPECT_EQ(op.operation().type(), 2);
    EXPECT_EQ(op.operation().arithmetic_mode(), 14);
    EXPECT_EQ(op.operation().value_16bit(),
              pooling.layer.input_quantization()[0].zero_point);
    EXPECT_EQ(op.operation().window_16bit(), 0u);
    // Ea = 10 in blocks of F = 4: 3 blocks, the last of 2.
    EXPECT_EQ(op.default_z_out_block_valid_count(), 4);
    EXPECT_EQ(op.last_z_out_block_valid_count(), 2);
    EXPECT_EQ(op.main_operation().loops(4).limit(), 2);
    EXPECT_EQ(op.sync_flags(0).loop_index(), granularity == 1 ? 3u : 4u);
  }
}

// An average reads its per-position multipliers: operation 1, the one of
// the three that may carry a read; a sum is operation 3 without one.
TEST(WmPoolingTest, AveragesReadTheirMultipliersAsOperationOne) {
  const ChipConfig chip = isa::testing::FirstGenerationChip();
  EmitterOver emitter(chip);
  const Pooling pooling;
  LoopNest multipliers = Walk(512);
  multipliers.address_mode = 1;
  multipliers.element_kind = 1;
  multipliers.AddLoop(NestLoop("y", 0, 4, 1, true));
  for (const int32_t mode : {2, 3}) {
    SCOPED_TRACE(mode);
    isa::InstructionProto instruction;
    ASSERT_TRUE(emitter
                    ->WmPooling(pooling.layer, mode, pooling.input,
                                mode == 2 ? &multipliers : nullptr,
                                pooling.source, Sums(), pooling.output,
                                Walk(4096), 1, {}, instruction)
                    .ok());
    const isa::TensorOperationProto& op = instruction.tensor_operation();
    EXPECT_EQ(op.operation().type(), mode == 2 ? 1 : 3);
    EXPECT_EQ(op.has_read(), mode == 2);
    EXPECT_TRUE(VerifyAndEncode(chip, instruction).ok());
  }
}

// The named loops of a traversal as "name limit/step" texts, outermost last
// (completion pads the walk with unnamed loops).
std::vector<std::string> LoopTexts(const isa::TtuConfigProto& traversal) {
  std::vector<std::string> texts;
  for (const isa::TtuLoopProto& loop : traversal.loops()) {
    if (loop.name().empty()) continue;
    texts.push_back(
        absl::StrCat(loop.name(), " ", loop.limit(), "/", loop.step()));
  }
  return texts;
}

// The window walk reads the input in rows of whole wide words: a row of 5
// bytes, or of 5 two-byte elements, still starts a word apart from the next.
// A 3 x 2 window stepping 2 along x and 1 along y tells the two axes apart.
TEST(WmPoolingTest, InputRowsRoundUpToWholeWideWords) {
  const ChipConfig chip = isa::testing::FirstGenerationChip();
  ASSERT_EQ(chip.tile_config().wide_memory_bytes_per_cell(), 4);
  EmitterOver emitter(chip);
  model::LayerProto window = tiles::testing::PoolingLayer("pool", "in");
  window.set_kernel_x_dim(3);
  window.set_kernel_y_dim(2);
  window.set_x_stride(2);
  window.set_y_stride(1);
  std::unique_ptr<LayerGraph> graph = tiles::testing::BuildGraph(
      {tiles::testing::InputLayer("in", 6, 5, 16), window});
  Layer& layer = graph->LayerByName("pool");
  layer.EnsureEvaluator();
  // 10 outputs deep: one z block of the 64 cells.
  const MemoryBuffer output = Placed(Box({0, 9}, {0, 1}, {0, 4}), 4, 0, 4096);
  const MemoryBuffer source = Placed(Box({0, 15}), 4, 0, 256);
  struct Case {
    int32_t data_type;  // of the input: 1 or 2 bytes
    int32_t row;        // Rin: the input row's bytes, rounded to words
    int32_t element;    // Ein
  };
  for (const Case& c : {Case{0, 8, 1}, Case{1, 12, 2}}) {
    SCOPED_TRACE(c.data_type);
    const MemoryBuffer input =
        Placed(Box({0, 15}, {0, 4}, {0, 5}), 4, c.data_type, 0);
    isa::InstructionProto instruction;
    ASSERT_TRUE(emitter
                    ->WmPooling(layer, 1, input, nullptr, source, Sums(),
                                output, Walk(4096), 0, {}, instruction)
                    .ok());
    const int32_t z = 6 * c.row;  // the input's y extent of rows
    // kx: 3 elements; ky: 2 rows; x: 2 outputs 2 elements apart; y: 5
    // outputs a row apart; zz: one block; batch: one.
    EXPECT_THAT(
        LoopTexts(
            instruction.tensor_operation().wide_memory_read_for_parameters()),
        ElementsAre(absl::StrCat("kx ", 2 * c.element, "/", c.element),
                    absl::StrCat("ky ", c.row, "/", c.row),
                    absl::StrCat("x ", 2 * c.element, "/", 2 * c.element),
                    absl::StrCat("y ", 4 * c.row, "/", c.row),
                    absl::StrCat("zz 0/", z), absl::StrCat("batch 0/", z)));
  }
}

// An average reads its multipliers over the window, the walk's x and y and
// the blocks; its 16-bit values hold the input's zero point as the window
// value, and the codes follow the multipliers' and the source's kinds. A
// 16-bit input with multipliers takes mode 0, the output stage the
// output's own type.
TEST(WmPoolingTest, AverageFieldsFromItsWalksAndKinds) {
  EmitterOver emitter;
  const Pooling pooling;
  model::LayerProto input_layer = tiles::testing::InputLayer("in", 8, 8, 16);
  input_layer.mutable_output_type()->mutable_quantization(0)->set_zero_point(9);
  std::unique_ptr<LayerGraph> graph = tiles::testing::BuildGraph(
      {input_layer, tiles::testing::PoolingLayer("pool", "in")});
  Layer& layer = graph->LayerByName("pool");
  layer.EnsureEvaluator();
  ASSERT_EQ(layer.input_quantization()[0].zero_point, 9);
  LoopNest multipliers = Walk(512);
  multipliers.address_mode = 1;
  multipliers.element_kind = 5;
  multipliers.AddLoop(NestLoop("y", 0, 4, 1, true));
  MemoryBuffer input = pooling.input;
  input.data_type = 1;
  input.element_bytes = 2;
  MemoryBuffer source = pooling.source;
  source.data_type = 4;
  MemoryBuffer output = pooling.output;
  output.data_type = 3;
  isa::InstructionProto instruction;
  ASSERT_TRUE(emitter
                  ->WmPooling(layer, 2, input, &multipliers, source, Sums(),
                              output, Walk(4096), 0, {}, instruction)
                  .ok());
  const isa::TensorOperationProto& op = instruction.tensor_operation();
  std::vector<std::string> names;
  for (const isa::TtuLoopProto& loop : op.read().loops()) {
    if (!loop.name().empty()) names.push_back(loop.name());
  }
  EXPECT_THAT(names, ElementsAre("kx", "ky", "x", "y", "zz", "batch"));
  // One block of ten outputs, one batch: both outer loops run once.
  EXPECT_EQ(op.read().loops(4).limit(), 0);
  EXPECT_EQ(op.read().loops(5).limit(), 0);
  const isa::TensorOperationField20Proto& od = op.operation();
  EXPECT_EQ(od.window_16bit(), 9u);
  EXPECT_EQ(od.value_16bit(), 0u);
  EXPECT_EQ(od.activation_data_type(), 3);  // multipliers of kind 5
  EXPECT_EQ(od.parameter_data_type(), 3);   // a source of kind 4
  EXPECT_EQ(od.arithmetic_mode(), 0);
  EXPECT_TRUE(od.output_flag());
  EXPECT_EQ(od.output_mode(), 1);
  EXPECT_EQ(op.nlu().output_data_type(), 3);
}

// The sync granularity decides which loops of the window walk keep their
// addresses and which loop produces: g = 1 syncs per row (y), anything else
// per block (zz); only g = 0 walks the blocks and batches by address.
TEST(WmPoolingTest, GranularityPicksTheProducingLoop) {
  EmitterOver emitter;
  const Pooling pooling;
  for (const int32_t granularity : {0, 1, 2}) {
    SCOPED_TRACE(granularity);
    isa::InstructionProto instruction;
    ASSERT_TRUE(emitter
                    ->WmPooling(pooling.layer, 1, pooling.input, nullptr,
                                pooling.source, Sums(), pooling.output,
                                Walk(4096), granularity, {}, instruction)
                    .ok());
    const isa::TtuConfigProto& walk =
        instruction.tensor_operation().wide_memory_read_for_parameters();
    ASSERT_GE(walk.sync_producers_size(), 1);
    EXPECT_TRUE(walk.sync_producers(0).enabled());
    EXPECT_EQ(walk.sync_producers(0).producer_loop_index(),
              granularity == 1 ? 3 : 4);
    EXPECT_EQ(walk.loops(3).name(), "y");
    EXPECT_EQ(walk.loops(3).computes_address(), granularity != 1);
    EXPECT_EQ(walk.loops(4).computes_address(), granularity == 0);
    EXPECT_EQ(walk.loops(5).computes_address(), granularity == 0);
  }
}

TEST(WmPoolingTest, RefusedModesAndTypes) {
  EmitterOver emitter;
  const Pooling pooling;
  isa::InstructionProto argmax;
  EXPECT_EQ(
      emitter
          ->WmPooling(pooling.layer, 4, pooling.input, nullptr, pooling.source,
                      Sums(), pooling.output, Walk(0), 0, {}, argmax)
          .message(),
      "Unsupported pool type.");
  EXPECT_EQ(argmax.name(), "pool::WM_Pooling_4");
  EXPECT_FALSE(argmax.tensor_operation().has_operation());
  MemoryBuffer wide_input = pooling.input;
  wide_input.data_type = 2;
  isa::InstructionProto refused;
  EXPECT_EQ(
      emitter
          ->WmPooling(pooling.layer, 1, wide_input, nullptr, pooling.source,
                      Sums(), pooling.output, Walk(0), 0, {}, refused)
          .message(),
      "Not supported activation type.");
}

TEST(NeighbourExchangeTest, BilinearLayersBlendTwoNeighbours) {
  EmitterOver emitter;
  const Pooling fixture;
  const MemoryBuffer input = Placed(Box({0, 15}, {0, 7}, {0, 7}), 4, 0, 0);
  const MemoryBuffer output = Placed(Box({0, 15}, {0, 15}, {0, 15}), 4, 0, 0);
  model::LayerProto proto = tiles::testing::InputLayer("in", 8, 8, 16);
  model::LayerProto resize;
  resize.set_name("resize");
  resize.add_input_layers("in");
  resize.mutable_image_interpolation()->set_mode(
      model::ImageInterpolationLayerParameters::BILINEAR);
  resize.mutable_image_interpolation()->set_y_out_dim(16);
  resize.mutable_image_interpolation()->set_x_out_dim(16);
  resize.mutable_output_type()->CopyFrom(proto.output_type());
  const std::unique_ptr<LayerGraph> graph =
      tiles::testing::BuildGraph({proto, resize});
  const NeighbourRecord y{1, 2, 0};
  const NeighbourRecord x{3, 4, 0};
  struct Case {
    const Layer* layer;
    float scale;
    int32_t single;
    int32_t reads;
  };
  for (const Case& c : {Case{&graph->LayerByName("resize"), 1.0f / 16384, 0, 2},
                        Case{&fixture.layer, 1.0f, 1, 1}}) {
    isa::InstructionProto instruction;
    ASSERT_TRUE(emitter
                    ->NeighbourExchange("n", *c.layer, input, output, Sums(), y,
                                        x, Walk(0), {}, instruction)
                    .ok());
    const isa::TensorOperationProto& op = instruction.tensor_operation();
    EXPECT_EQ(op.nlu().scale(), c.scale);
    EXPECT_EQ(op.neighbor_exchange().mode_flag(), c.single);
    EXPECT_EQ(op.neighbor_exchange().x_phase(), 3);
    EXPECT_EQ(op.neighbor_exchange().y_step(), 2);
    // 16 bytes per position, `reads` neighbours in x.
    EXPECT_EQ(op.read().loops(0).limit(), 16 * (c.reads - 1));
    EXPECT_EQ(op.main_operation().loops(0).limit(), c.reads - 1);
  }

  const SyncFlagAccess wrong{.counter = 3, .kind = 1, .loop_attribute = 3};
  isa::InstructionProto refused;
  EXPECT_EQ(
      emitter
          ->NeighbourExchange("n", fixture.layer, input, output, Sums(), y, x,
                              Walk(0), absl::MakeConstSpan(&wrong, 1), refused)
          .message(),
      "Interface should be updated.");
}

// Halving the image reads every second pixel of each neighbour pair: the
// x and y output steps double and both neighbour loops move the address.
// The source geometry counts the batches of the layer's input, and the
// main walk steps z in transfers.
TEST(NeighbourExchangeTest, DownscaledBatchesOfTwo) {
  EmitterOver emitter;
  korvex::testing::LayerNet net;
  model::LayerProto in = korvex::testing::MakeInputLayer("in", 8, 8, 16);
  korvex::testing::AddQuantization(in.mutable_output_type(), 0.5, 0);
  model::LayerProto half = korvex::testing::MakeLayer(
      "half", layer_kind::kImageInterpolation, {"in"});
  half.mutable_image_interpolation()->set_mode(
      model::ImageInterpolationLayerParameters::BILINEAR);
  half.mutable_image_interpolation()->set_y_out_dim(4);
  half.mutable_image_interpolation()->set_x_out_dim(4);
  korvex::testing::AddQuantization(half.mutable_output_type(), 0.5, 0);
  net.Add(in);
  net.Add(half);
  net.Link();
  net.SetShapeOfAll(2, 8, 8, 16);
  net.SetShape("half", 2, 4, 4, 16);
  const MemoryBuffer input = Placed(Box({0, 15}, {0, 7}, {0, 7}), 4, 0, 0);
  const MemoryBuffer output = Placed(Box({0, 15}, {0, 3}, {0, 3}), 4, 0, 0);
  isa::InstructionProto instruction;
  ASSERT_TRUE(emitter
                  ->NeighbourExchange("n", net["half"], input, output, Sums(),
                                      NeighbourRecord{0, 0, 0},
                                      NeighbourRecord{0, 0, 0}, Walk(0), {},
                                      instruction)
                  .ok());
  const isa::TensorOperationProto& op = instruction.tensor_operation();
  const isa::TtuConfigProto& read = op.read();
  EXPECT_EQ(read.loops(0).name(), "x_neighbor");
  EXPECT_TRUE(read.loops(0).computes_address());
  EXPECT_TRUE(read.loops(1).computes_address());
  EXPECT_EQ(read.loops(2).name(), "x_out");
  EXPECT_EQ(read.loops(2).step(), 2 * 16);
  EXPECT_TRUE(read.loops(2).computes_address());
  EXPECT_EQ(read.loops(3).step(), 2 * 8 * 16);
  EXPECT_EQ(op.neighbor_exchange().source_stride(), 2);
  EXPECT_EQ(op.neighbor_exchange().source_size(), 8 * 2);
  // 16 bytes a position in transfers of 4: four passes.
  EXPECT_EQ(op.main_operation().loops(4).name(), "zz");
  EXPECT_EQ(op.main_operation().loops(4).limit(), 3);
}

TEST(PackUnpackTest, SixteenBitInputsRepackTwoBytesAStep) {
  EmitterOver emitter;
  MemoryBuffer input = Sliced(Placed(Box({0, 11}, {0, 1}, {0, 1}), 4, 1, 512),
                              Box({0, 11}, {0, 1}, {0, 1}));
  input.element_bytes = 2;
  LoopNest pack = Walk(1024);
  isa::InstructionProto instruction;
  ASSERT_TRUE(emitter->PackUnpack("p", pack, 0, input, instruction).ok());
  const isa::TensorOperationProto& op = instruction.tensor_operation();
  EXPECT_EQ(instruction.name(), "p");
  EXPECT_EQ(op.operation().arithmetic_mode(), 12);
  EXPECT_EQ(op.memory_write().loops(0).step(), 2);
  // Z = 12 in words of 4: three passes of "zz" in every stream.
  EXPECT_EQ(op.wide_memory_read_for_parameters().loops(1).limit(), 2);
  EXPECT_EQ(op.wide_memory_read_for_sums().loops(1).limit(), 2);
  EXPECT_EQ(op.main_operation().loops(1).limit(), 2);
  EXPECT_EQ(op.operation().parameter_data_type(), 0);
}

// Narrow words of 4 and wide cells of 8 bytes: the sums stream counts z in
// cells and holds its offset of one cell on "zz", the other streams count
// z in words and the parameter stream's offset stays 0.
TEST(PackUnpackTest, SumsCountWideCellsTheOthersNarrowWords) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_wide_memory_bytes_per_cell(8);
  EmitterOver emitter(chip);
  const MemoryBuffer input =
      Sliced(Placed(Box({0, 23}, {0, 1}, {0, 1}), 4, 0, 512),
             Box({0, 23}, {0, 1}, {0, 1}));
  isa::InstructionProto instruction;
  ASSERT_TRUE(emitter->PackUnpack("p", Walk(1024), 0, input, instruction).ok());
  const isa::TensorOperationProto& op = instruction.tensor_operation();
  const isa::TtuConfigProto& parameters = op.wide_memory_read_for_parameters();
  const isa::TtuConfigProto& sums = op.wide_memory_read_for_sums();
  ASSERT_EQ(parameters.loops(1).name(), "zz");
  EXPECT_EQ(parameters.loops(1).limit(), 24 / 4 - 1);
  EXPECT_EQ(parameters.offset_loop_index(), 1);
  EXPECT_EQ(parameters.offset_magnitude(), 0);
  ASSERT_EQ(sums.loops(1).name(), "zz");
  EXPECT_EQ(sums.loops(1).limit(), 24 / 8 - 1);
  EXPECT_EQ(sums.offset_loop_index(), 1);
  EXPECT_EQ(sums.offset_magnitude(), 8);
  EXPECT_EQ(op.main_operation().loops(1).limit(), 24 / 4 - 1);
  EXPECT_EQ(op.read().loops(0).step(), 4);
}

// A slice from x 1 of a wider buffer: the unpacked read steps whole packed
// positions, the write starts at the slice and steps the buffer's rows.
TEST(PackUnpackTest, ASliceWritesIntoItsBuffersRows) {
  EmitterOver emitter;
  const MemoryBuffer input =
      Sliced(Placed(Box({0, 11}, {0, 3}, {0, 1}), 4, 0, 512),
             Box({0, 11}, {1, 2}, {0, 1}));
  isa::InstructionProto instruction;
  ASSERT_TRUE(emitter->PackUnpack("p", Walk(1024), 0, input, instruction).ok());
  const isa::TensorOperationProto& op = instruction.tensor_operation();
  // 12 bytes a position, 4 words each: positions 48 bytes apart.
  EXPECT_EQ(op.read().loops(1).name(), "x");
  EXPECT_EQ(op.read().loops(1).step(), 48);
  EXPECT_EQ(op.read().loops(1).limit(), 48);
  const isa::TtuConfigProto& write = op.memory_write();
  EXPECT_EQ(write.base_address(), 512u + 12);
  EXPECT_EQ(write.loops(1).step(), 12);      // x: one pixel
  EXPECT_EQ(write.loops(2).step(), 4 * 12);  // y: a row of the buffer
}

TEST(SparseMatrixMultiplicationTest, ZOutBlocksOfTheCellCount) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_cells_per_tile(4);
  EmitterOver emitter(chip);
  const std::unique_ptr<LayerGraph> graph = tiles::testing::BuildGraph(
      {tiles::testing::InputLayer("in", 1, 1, 16),
       tiles::testing::FullyConnectedLayer("fc", "in", 10)});
  Layer& layer = graph->LayerByName("fc");
  layer.EnsureEvaluator();
  LoopNest activation = Walk(0);
  activation.AddLoop(NestLoop("y", 0, 1, 1, true));
  activation.AddLoop(NestLoop("batch", 0, 1, 1, true));
  struct Case {
    int32_t z_out, blocks, first, last;
  };
  for (const Case& c : {Case{10, 3, 4, 2}, Case{8, 2, 4, 4}}) {
    isa::InstructionProto instruction;
    ASSERT_TRUE(emitter
                    ->SparseMatrixMultiplication(
                        layer, uint16_t{0}, 0, 0, activation, Walk(512), 4,
                        c.z_out, {}, 1, 0, 16, instruction)
                    .ok());
    const isa::TensorOperationProto& op = instruction.tensor_operation();
    EXPECT_EQ(op.main_operation().loops(3).limit(), c.blocks - 1) << c.z_out;
    EXPECT_EQ(op.default_z_out_block_valid_count(), c.first) << c.z_out;
    EXPECT_EQ(op.last_z_out_block_valid_count(), c.last) << c.z_out;
    EXPECT_EQ(op.operation().arithmetic_mode(), 14);
    EXPECT_EQ(op.operation().mode_39(), 1);
    EXPECT_EQ(op.z_out_block_loop_index(), 3);
  }
}

// 300 input bytes in cell groups on a chip whose narrow transfer is 16
// bytes: two z-in blocks of 40 cell rows, the last holding 36.
TEST(SparseMatrixMultiplicationTest, ScaledReadShortensItsLastZInBlock) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_sparse_matmul_supported(true);
  chip.mutable_tile_config()->set_tensor_op_option_112(true);
  chip.mutable_tile_config()->set_narrow_transfer_bytes(16);
  const std::unique_ptr<LayerGraph> graph = tiles::testing::BuildGraph(
      {tiles::testing::InputLayer("in", 1, 1, 300),
       tiles::testing::FullyConnectedLayer("fc", "in", 10)});
  Layer& layer = graph->LayerByName("fc");
  layer.EnsureEvaluator();
  LoopNest activation = Walk(0);
  activation.AddLoop(NestLoop("y", 0, 1, 1, true));
  activation.AddLoop(NestLoop("batch", 0, 1, 1, true));
  auto multiply = [&](const ChipConfig& config,
                      isa::InstructionProto& instruction) {
    EmitterOver emitter(config);
    return emitter->SparseMatrixMultiplication(layer, uint16_t{0}, 0, 0,
                                               activation, Walk(512), 300, 10,
                                               {}, 1, 1, 64, instruction);
  };

  isa::InstructionProto instruction;
  ASSERT_TRUE(multiply(chip, instruction).ok());
  const isa::TtuConfigProto& read = instruction.tensor_operation().read();
  ASSERT_GE(read.loops_size(), 5);
  EXPECT_EQ(read.loops(1).name(), "zi.cell");
  EXPECT_EQ(read.loops(1).limit(), 144);
  EXPECT_EQ(read.loops(3).name(), "zi.block");
  EXPECT_EQ(read.last_iteration_loop_index(), 3);
  EXPECT_EQ(read.last_iteration_inner_limit(), 128);

  // Cells of 8 MACs step 32 bytes, and 144 is no whole number of them.
  chip.mutable_tile_config()->set_macs_per_cell(8);
  isa::InstructionProto inexact;
  const absl::Status refused = multiply(chip, inexact);
  EXPECT_EQ(refused.code(), absl::StatusCode::kUnimplemented);
  EXPECT_THAT(refused.message(), ::testing::HasSubstr("inside a cell step"));
}

TEST(ZeroPaddingTest, RowGroupsOfThePackingFactor) {
  struct Case {
    model::Interval rows;
    int32_t first, last, groups;
  };
  for (const Case& c :
       {Case{{0, 8}, 8, 1, 2}, Case{{3, 6}, 0, 4, 0}, Case{{0, 4}, 4, 1, 1}}) {
    const PaddingRowSplit split = SplitPaddingRows(c.rows, 4);
    EXPECT_EQ(split.first_rows, c.first) << c.rows.last;
    EXPECT_EQ(split.last_rows, c.last) << c.rows.last;
    EXPECT_EQ(split.full_groups, c.groups) << c.rows.last;
  }
}

TEST(ZeroPaddingTest, NarrowDepthCopiesWithoutZBlocks) {
  EmitterOver emitter;
  const std::unique_ptr<LayerGraph> graph =
      tiles::testing::BuildGraph({tiles::testing::InputLayer("in", 8, 8, 4),
                                  tiles::testing::PoolingLayer("pad", "in")});
  const Layer& layer = graph->LayerByName("pad");
  const MemoryBuffer parameters = Placed(Box({0, 3}), 4, 0, 64);
  const MemoryBuffer source = Placed(Box({0, 3}, {0, 7}, {0, 7}), 4, 0, 0);
  const MemoryBuffer destination =
      Sliced(Placed(Box({0, 3}, {0, 9}, {0, 9}), 4, 0, 1024),
             Box({0, 3}, {1, 8}, {1, 4}));
  const SyncFlagAccess access{.counter = 3, .kind = 1};
  for (int32_t part : {1, 0}) {
    isa::InstructionProto instruction;
    const PaddingStreams streams{&source, &destination, 0,
                                 absl::MakeConstSpan(&access, 1), &instruction};
    ASSERT_TRUE(
        emitter->StreamedImageZeroPadding(layer, part, parameters, 0, streams)
            .ok());
    const isa::TensorOperationProto& op = instruction.tensor_operation();
    EXPECT_EQ(instruction.name(), "pad::StreamedImageZeroPadding");
    EXPECT_EQ(op.z_out_block_loop_index(), 3);
    EXPECT_EQ(op.sync_flags(0).loop_index(), 3u);
    EXPECT_EQ(op.main_operation().loops(0).name(), "z");
    EXPECT_EQ(op.main_operation().loops(1).name(), "x_out");
    EXPECT_EQ(op.wide_memory_read_for_parameters().last_iteration_inner_limit(),
              0);
    // One word of sums per pixel, each the sums offset on.
    EXPECT_EQ(op.wide_memory_read_for_sums().offset_loop_index(), 1u);
    EXPECT_EQ(op.wide_memory_read_for_sums().offset_magnitude(), 4u);
    // The rows after the whole groups start k rows of the input later.
    const int32_t packing = PowerOfTwoPackingFactor(layer, 4);
    const PaddingRowSplit split = SplitPaddingRows({1, 4}, packing);
    EXPECT_EQ(op.read().base_address(),
              part == 1 ? static_cast<uint32_t>(8 * 4 * split.first_rows) : 0u);
  }
}

// A 9 x 5 x 3 image: odd rows of 15 bytes pack four to a narrow word.
// A depth of 10 bytes in words of 4 (three words, the last of 2 bytes), 7
// pixels a row, written from x 1 and y 2 of a 10-pixel-wide buffer, in both
// row parts: every stream's loops follow the row split and the word split.
TEST(ZeroPaddingTest, StreamedPaddingSplitsWordsAndRows) {
  EmitterOver emitter;
  const std::unique_ptr<LayerGraph> graph =
      tiles::testing::BuildGraph({tiles::testing::InputLayer("in", 8, 7, 10),
                                  tiles::testing::PoolingLayer("pad", "in")});
  const Layer& layer = graph->LayerByName("pad");
  const int32_t p = PowerOfTwoPackingFactor(layer, 4);
  ASSERT_GE(p, 2);  // groups of several rows
  const MemoryBuffer parameters = Placed(Box({0, 9}), 4, 0, 64);
  const MemoryBuffer source = Placed(Box({0, 9}, {0, 6}, {0, 7}), 4, 0, 0);
  // Rows 2 to 2 + 2p: 2p + 1 rows, so k = 2p rows in groups of p, then 1.
  const MemoryBuffer destination =
      Sliced(Placed(Box({0, 9}, {0, 9}, {0, 2 * p + 3}), 4, 0, 1024),
             Box({0, 9}, {1, 7}, {2, 2 * p + 2}));
  const int32_t k = 2 * p;
  for (int32_t part : {0, 1}) {
    SCOPED_TRACE(part);
    isa::InstructionProto instruction;
    const PaddingStreams streams{&source, &destination, 16, {}, &instruction};
    ASSERT_TRUE(
        emitter->StreamedImageZeroPadding(layer, part, parameters, 32, streams)
            .ok());
    const isa::TensorOperationProto& op = instruction.tensor_operation();
    const int32_t rows = part == 0 ? k : 1;
    const int32_t group = part == 0 ? p : 1;
    const int32_t groups = part == 0 ? 2 : 1;
    const auto text = [](const char* name, int32_t limit, int32_t step) {
      return absl::StrCat(name, " ", limit, "/", step);
    };
    // The parameters, word by word, the last word of 2 bytes.
    EXPECT_THAT(LoopTexts(op.wide_memory_read_for_parameters()),
                ElementsAre(text("zi", 3, 1), text("zzi", 2, 1),
                            text("x", 6, 1), text("y", rows - 1, 1)));
    EXPECT_EQ(op.wide_memory_read_for_parameters().last_iteration_loop_index(),
              1);
    EXPECT_EQ(op.wide_memory_read_for_parameters().last_iteration_inner_limit(),
              1);
    // The source in rows of J = 7 x 10 bytes; the last part starts k rows
    // in.
    const int32_t j = 70;
    EXPECT_EQ(op.read().base_address(),
              static_cast<uint32_t>(16 + (part == 1 ? j * k : 0)));
    EXPECT_THAT(LoopTexts(op.read()),
                ElementsAre(text("zi", 9, 1), text("x", 60, 10),
                            text("y", j * (group - 1), j),
                            text("yy", j * group * (groups - 1), j * group)));
    // The partial sums step their words by the sums offset.
    EXPECT_EQ(op.wide_memory_read_for_sums().base_address(), 32u);
    EXPECT_EQ(op.wide_memory_read_for_sums().offset_loop_index(), 1u);
    EXPECT_EQ(op.wide_memory_read_for_sums().offset_magnitude(), 4u);
    // The write: 3 words of 4 bytes per pixel (b = 12), rows of 10 pixels
    // (R = 120), from pixel 1 of row 2 (or 2 + k).
    const int32_t row = 120;
    const int32_t a = 2 + (part == 1 ? k : 0);
    EXPECT_EQ(op.memory_write().base_address(),
              static_cast<uint32_t>(1024 + 12 + a * row));
    EXPECT_THAT(
        LoopTexts(op.memory_write()),
        ElementsAre(text("zo", 0, 4), text("zzo", 8, 4), text("x", 72, 12),
                    text("y", (group - 1) * row, row),
                    text("yy", (rows - group) * row, group * row)));
    EXPECT_EQ(op.default_z_out_block_valid_count(), 4);
    EXPECT_EQ(op.last_z_out_block_valid_count(), 4);
    EXPECT_THAT(
        LoopTexts(op.main_operation()),
        ElementsAre(text("z", 3, 1), text("zzi", 2, 1), text("x_out", 6, 1),
                    text("y", group - 1, 1), text("yy", groups - 1, 1)));
    EXPECT_EQ(op.z_out_block_loop_index(), 4);
  }
}

struct PaddedImage {
  PaddedImage()
      : graph(tiles::testing::BuildGraph(
            {tiles::testing::InputLayer("image", 9, 5, 3)})),
        layer(graph->LayerByName("image")) {
    // Laid out densely, as padding propagation leaves a source.
    model::Region region = layer.output_region();
    layer.set_output_region(model::RegionUpdateBox(&region));
  }
  // The destination's slice of `rows` rows, one row and column of padding
  // around it.
  MemoryBuffer Destination(int32_t rows) const {
    return Sliced(Placed(Box({0, 3}, {0, 6}, {0, rows + 1}), 4, 0, 4096),
                  Box({0, 3}, {1, 5}, {1, rows}));
  }
  std::unique_ptr<LayerGraph> graph;
  Layer& layer;
  const MemoryBuffer parameters = Placed(Box({0, 3}), 4, 0, 64);
  const MemoryBuffer source = Placed(Box({0, 2}, {0, 4}, {0, 3}), 4, 0, 1024);
};

TEST(ZeroPaddingTest, DoubleBufferedRowGroupsAlternateHalves) {
  EmitterOver emitter;
  const PaddedImage image;
  ASSERT_EQ(PowerOfTwoPackingFactor(image.layer, 4), 4);
  const SyncFlagAccess access{.counter = 11, .kind = 1};
  struct Case {
    int32_t rows, part;
    // Rows the operation copies and whether the read starts in the second
    // half of the double buffer.
    int32_t copied;
    bool second_half;
  };
  // 9 rows: two whole groups then row 9 from the first half; 5 rows: one
  // group then row 5 from the second half; 4 rows: all in the last part.
  for (const Case& c : {Case{9, 0, 8, false}, Case{9, 1, 1, false},
                        Case{5, 1, 1, true}, Case{4, 1, 4, false}}) {
    SCOPED_TRACE(::testing::Message() << c.rows << " rows, part " << c.part);
    const MemoryBuffer destination = image.Destination(c.rows);
    isa::InstructionProto instruction;
    ASSERT_TRUE(emitter
                    ->DoubleBufferedImageZeroPadding(
                        image.layer, c.part, image.parameters, 512,
                        image.source, destination, 8,
                        absl::MakeConstSpan(&access, 1), instruction)
                    .ok());
    EXPECT_EQ(instruction.name(), "image::DoubleBufferedImageZeroPadding");
    const isa::TensorOperationProto& op = instruction.tensor_operation();
    EXPECT_EQ(op.operation().type(), 1);
    EXPECT_EQ(op.operation().arithmetic_mode(), 14);
    EXPECT_TRUE(op.operation().output_flag());
    // Main: z (3 bytes in one word), z.tiled, x, y within a group, the
    // groups, batch.
    const isa::TtuConfigProto& main = op.main_operation();
    EXPECT_EQ(main.loops(0).name(), "z");
    EXPECT_EQ(main.loops(0).limit(), 2);
    EXPECT_EQ(main.loops(3).name(), "y");
    EXPECT_EQ(main.loops(3).limit(), std::min(c.copied, 4) - 1);
    EXPECT_EQ(main.loops(4).name(), "y.tiled");
    EXPECT_EQ(main.loops(4).limit(), (c.copied + 3) / 4 - 1);
    EXPECT_EQ(op.z_out_block_loop_index(), 4);
    EXPECT_EQ(op.sync_flags(0).loop_index(), 4u);
    // The read walks the image's layout; its row groups alternate between
    // halves one wide row apart.
    const isa::TtuConfigProto& read = op.read();
    EXPECT_EQ(read.base_address(), 1024u + 8 + (c.second_half ? 256 : 0));
    EXPECT_EQ(read.loops(3).name(), "y.tiled");
    EXPECT_EQ(read.offset_loop_index(), 3u);
    EXPECT_EQ(read.offset_magnitude(), 256u);
    // The operation keeps no sums: its sum stream only alternates between
    // the two words at its base, whatever the region.
    const isa::TtuConfigProto& sums = op.wide_memory_read_for_sums();
    EXPECT_EQ(sums.base_address(), 512u);
    EXPECT_EQ(sums.offset_loop_index(), 1u);
    EXPECT_EQ(sums.offset_magnitude(), 4u);
    for (const isa::TtuLoopProto& loop : sums.loops()) {
      EXPECT_FALSE(loop.computes_address()) << loop.name();
    }
    EXPECT_EQ(op.loop_mask_attribute14(), 1u);
    // The write walks the padded buffer a narrow word at a time.
    const isa::TtuConfigProto& write = op.memory_write();
    EXPECT_EQ(write.base_address(), 4096u);
    EXPECT_EQ(write.loops(0).step(), 4);
    EXPECT_EQ(write.loops(3).name(), "y");
    EXPECT_EQ(write.sync_producers(0).producer_loop_index(), 4u);
    EXPECT_EQ(op.default_z_out_block_valid_count(), 4);
    EXPECT_EQ(op.last_z_out_block_valid_count(), 4);
  }
}

TEST(ActivationSlicingTest, ZWordsUpToTheWideMemoryBlock) {
  EmitterOver emitter;
  const Pooling pooling;
  const MemoryBuffer parameters = Placed(Box({0, 3}), 4, 0, 64);
  const MemoryBuffer source =
      Sliced(Placed(Box({0, 39}, {0, 1}, {0, 1}), 4, 0, 0),
             Box({0, 39}, {0, 1}, {0, 1}));
  isa::InstructionProto instruction;
  ASSERT_TRUE(emitter
                  ->ActivationSlicing(pooling.layer, parameters, source, source,
                                      Walk(2048), {}, false, instruction)
                  .ok());
  const isa::TensorOperationProto& op = instruction.tensor_operation();
  // Zb = 40 bytes in words of 4 under a block of 16384: one outer pass.
  const isa::TtuConfigProto& stream = op.wide_memory_read_for_parameters();
  EXPECT_EQ(stream.loops(0).name(), "zzi");
  EXPECT_EQ(stream.loops(0).limit(), 9);
  EXPECT_EQ(stream.loops(1).limit(), 0);
  EXPECT_EQ(stream.last_iteration_inner_limit(), 0);
  EXPECT_EQ(op.main_operation().loops(1).limit(), 9);
  EXPECT_EQ(op.nlu().scale(), 1.0f);
  EXPECT_EQ(op.z_out_block_loop_index(), 4);
}

// A scalar identity with its immediate stands for a source: it slices the
// region buffer's rows and waits on loop 3, as INPUT does.
TEST(ActivationSlicingTest, ScalarIdentityWithItsImmediateSlicesTheRegion) {
  using Op = model::ScalarOpLayerParameters;
  model::LayerProto plain_identity =
      korvex::testing::MakeScalarOpLayer("s", {"in"}, Op::IDENTITY, 3);
  plain_identity.mutable_scalar_op()->clear_immediate();
  model::LayerProto input = korvex::testing::MakeInputLayer("in", 2, 2, 40);
  korvex::testing::AddQuantization(input.mutable_output_type(), 1.0, 0);
  const std::unique_ptr<LayerGraph> graph = tiles::testing::BuildGraph(
      {input,
       korvex::testing::MakeScalarOpLayer("identity", {}, Op::IDENTITY, 3),
       korvex::testing::MakeScalarOpLayer("add", {"in"}, Op::ADD, 3),
       plain_identity});
  EmitterOver emitter;
  const MemoryBuffer parameters = Placed(Box({0, 3}), 4, 0, 64);
  const MemoryBuffer source = Placed(Box({0, 39}, {0, 1}, {0, 1}), 4, 0, 0);
  const MemoryBuffer region = Placed(Box({0, 39}, {0, 4}, {0, 2}), 4, 0, 512);
  const SyncFlagAccess access{.counter = 3, .kind = 1};
  struct Case {
    const char* layer;
    bool from_region;
  };
  for (const Case& c :
       {Case{"identity", true}, Case{"add", false}, Case{"s", false}}) {
    isa::InstructionProto instruction;
    ASSERT_TRUE(emitter
                    ->ActivationSlicing(graph->LayerByName(c.layer), parameters,
                                        source, region, Walk(2048),
                                        {&access, 1}, false, instruction)
                    .ok())
        << c.layer;
    const isa::TensorOperationProto& op = instruction.tensor_operation();
    const isa::TtuConfigProto& main = op.main_operation();
    EXPECT_EQ(main.loops(2).limit(), c.from_region ? 4 : 1) << c.layer;
    EXPECT_EQ(main.loops(3).limit(), c.from_region ? 2 : 1) << c.layer;
    // A source's rows are counted through the double buffer; other rows
    // are addressed one x plane apart.
    EXPECT_EQ(op.read().loops(2).step(), c.from_region ? 1 : 80) << c.layer;
    ASSERT_EQ(op.sync_flags_size(), 1) << c.layer;
    EXPECT_EQ(op.sync_flags(0).loop_index(), c.from_region ? 3u : 4u)
        << c.layer;
  }

  // A slice from z 8, x 1 and y 1 of a 48 x 4 x 3 source at 1024: the read
  // starts at its first byte (one row of J = 192 bytes, then 8, then the
  // offset N = max(J, 256) when asked), steps x by the allocated z of 48
  // bytes and y by J, or, for a source, by the double buffer of N.
  const MemoryBuffer inner =
      Sliced(Placed(Box({0, 47}, {0, 3}, {0, 2}), 4, 0, 1024),
             Box({8, 47}, {1, 2}, {1, 2}));
  struct Offset {
    const char* layer;
    bool add_offset;
  };
  for (const Offset& c :
       {Offset{"add", false}, Offset{"add", true}, Offset{"identity", false}}) {
    SCOPED_TRACE(::testing::Message() << c.layer << " " << c.add_offset);
    isa::InstructionProto instruction;
    ASSERT_TRUE(emitter
                    ->ActivationSlicing(graph->LayerByName(c.layer), parameters,
                                        inner, region, Walk(2048), {},
                                        c.add_offset, instruction)
                    .ok());
    const isa::TtuConfigProto& read = instruction.tensor_operation().read();
    const bool from_region = std::string(c.layer) == "identity";
    const int32_t xs = from_region ? 5 : 2;
    EXPECT_EQ(
        read.base_address(),
        static_cast<uint32_t>(1024 + 192 + 8 + (c.add_offset ? 256 : 0) + 48));
    EXPECT_EQ(read.loops(1).name(), "x");
    EXPECT_EQ(read.loops(1).limit(), 48 * (xs - 1));
    EXPECT_EQ(read.loops(1).step(), 48);
    EXPECT_EQ(read.loops(2).name(), "y");
    if (from_region) {
      EXPECT_EQ(read.offset_loop_index(), 2u);
      EXPECT_EQ(read.offset_magnitude(), 256u);
    } else {
      EXPECT_EQ(read.loops(2).limit(), 192);
      EXPECT_EQ(read.loops(2).step(), 192);
    }
  }
}

}  // namespace
}  // namespace korvex::emit
