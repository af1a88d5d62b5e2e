#include <cstdint>
#include <string>

#include "absl/status/status.h"
#include "emit/instruction_emitter.h"
#include "emit/testing/emitter_fixture.h"
#include "gtest/gtest.h"
#include "loops/buffers/testing/buffer_boxes.h"
#include "loops/builders/split_builders.h"
#include "model/layers/layer_kinds.h"
#include "model/testing/layer_net.h"
#include "model/testing/layer_protos.h"

namespace korvex::emit {
namespace {

namespace k = layer_kind;
using ::korvex::testing::AddQuantization;
using ::korvex::testing::LayerNet;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;
using testing::EmitterOver;
using tiles::testing::Box;
using tiles::testing::Placed;
using tiles::testing::Sliced;

model::LayerProto Quantized(model::LayerProto layer, int zero_point) {
  AddQuantization(layer.mutable_output_type(), 0.5, zero_point);
  return layer;
}

model::LayerProto Broadcast(const std::string& name, const std::string& input,
                            model::DimensionKind dimension) {
  model::LayerProto layer =
      Quantized(MakeLayer(name, k::kBroadcast, {input}), 3);
  layer.mutable_broadcast()->add_dimensions(dimension);
  return layer;
}

model::LayerProto Multiply(const std::string& name, const std::string& first,
                           const std::string& second, int data_type = 0) {
  model::LayerProto layer =
      MakeLayer(name, k::kVector, {first, second}, data_type);
  if (data_type == 0) AddQuantization(layer.mutable_output_type(), 0.5, 0);
  layer.mutable_vector()->set_op(model::VectorLayerParameters::MULTIPLY);
  return layer;
}

// Multiplications of a 2 x 4 x 4 x 8 int8 tensor `b`: by `a` (1 x 4 x 1 x 8)
// broadcast over batch and x, by a batch broadcast of `a`, and of two
// float tensors.
struct Multiplications {
  Multiplications() {
    net.Add(Quantized(MakeInputLayer("a", 4, 4, 8), 3));
    net.Add(Quantized(MakeInputLayer("b", 4, 4, 8), 5));
    net.Add(Broadcast("over_x", "a", model::DIMENSION_X));
    net.Add(Broadcast("over_batch", "a", model::DIMENSION_BATCH));
    net.Add(MakeInputLayer("fa", 4, 4, 8, 5));
    net.Add(MakeInputLayer("fb", 4, 4, 8, 5));
    net.Add(Multiply("by_vector", "over_x", "b"));
    net.Add(Multiply("by_batch", "over_batch", "b"));
    net.Add(Multiply("floats", "fa", "fb", 5));
    net.Link();
    net.SetShapeOfAll(2, 4, 4, 8);
    net.SetShape("a", 1, 4, 1, 8);
    for (const char* name : {"by_vector", "by_batch", "floats"}) {
      net[name].ComputeInputQuantization();
    }
  }
  LayerNet net;
};

MemoryBuffer Tensor(int32_t kind, int32_t address, int32_t batch = 2,
                    int32_t x = 4) {
  return Placed(Box({0, 7}, {0, x - 1}, {0, 3}, {0, batch - 1}), 4, kind,
                address);
}

TEST(VectorMultiplyTest, SixteenBitInputByABroadcastVector) {
  EmitterOver emitter;
  const Multiplications model;
  // `a` alone in its buffer; `b` gives the shape.
  const MemoryBuffer input = Tensor(3, 0, 1, 1);
  const MemoryBuffer second = Tensor(3, 1024);
  const MemoryBuffer output = Tensor(0, 4096);
  const tiles::RowMemoryBuffer vector = [] {
    tiles::RowMemoryBuffer rows(256, 64);
    rows.byte_address = 8192;
    return rows;
  }();
  const SyncFlagAccess access{.counter = 13, .kind = 1};
  isa::InstructionProto instruction;
  ASSERT_TRUE(emitter
                  ->VectorMultiply(
                      model.net["by_vector"], input, second, vector,
                      {&output, absl::MakeConstSpan(&access, 1), &instruction})
                  .ok());
  EXPECT_EQ(instruction.name(), "by_vector::VectorMultiply");
  const isa::TensorOperationProto& op = instruction.tensor_operation();
  EXPECT_EQ(op.operation().type(), 1);
  EXPECT_EQ(op.operation().activation_data_type(), 2);
  EXPECT_EQ(op.operation().parameter_data_type(), 2);
  EXPECT_EQ(op.operation().arithmetic_mode(), 4);
  EXPECT_EQ(op.operation().value_16bit(), 3u);
  EXPECT_EQ(op.operation().window_16bit(), 5u);
  EXPECT_EQ(op.nlu().output_data_type(), 0);
  // 16 bytes of vector per position, blocks of 4 words x 2 bytes: two
  // blocks of 8 bytes, alternating 8 bytes apart.
  const isa::TtuConfigProto& vector_read = op.wide_memory_read_for_parameters();
  EXPECT_EQ(vector_read.base_address(), 8192u);
  EXPECT_EQ(vector_read.loops(0).name(), "vector_1_z");
  EXPECT_EQ(vector_read.loops(0).limit(), 6);
  EXPECT_EQ(vector_read.loops(1).limit(), 1);
  EXPECT_EQ(vector_read.offset_loop_index(), 1u);
  EXPECT_EQ(vector_read.offset_magnitude(), 8u);
  EXPECT_EQ(op.main_operation().loops(0).limit(), 3);
  EXPECT_EQ(op.z_out_block_loop_index(), 4);
  EXPECT_EQ(op.sync_flags(0).loop_index(), 1u);
  // `a` repeats over the batch and x of `b`: those read loops stay in
  // place, z and y walk.
  const isa::TtuConfigProto& read = op.read();
  EXPECT_EQ(read.base_address(), 0u);
  EXPECT_TRUE(read.loops(0).computes_address());
  EXPECT_FALSE(read.loops(1).computes_address());
  EXPECT_TRUE(read.loops(2).computes_address());
  EXPECT_FALSE(read.loops(3).computes_address());
  EXPECT_EQ(read.loops(3).limit(), 1);
  // The products are formed over the shape of `b`, every x and batch `a`
  // repeats over.
  for (const isa::TtuConfigProto* walk :
       {&op.main_operation(), &op.wide_memory_read_for_sums(),
        &op.wide_memory_read_for_parameters()}) {
    EXPECT_EQ(walk->loops(2).limit(), 3);  // x
    EXPECT_EQ(walk->loops(3).limit(), 3);  // y
    EXPECT_EQ(walk->loops(4).limit(), 1);  // batch
  }
  // The partial sums step their words a wide word apart; the write starts
  // at the output's address.
  EXPECT_EQ(op.wide_memory_read_for_sums().offset_magnitude(), 4u);
  EXPECT_EQ(op.memory_write().base_address(), 4096u);
}

// A vector of 6 elements (12 bytes) in blocks of 8: the last block is 4
// bytes, 2 elements, in the vector read and in the main operation; an
// output slice from z 4 is written from its fourth byte.
TEST(VectorMultiplyTest, PartialLastBlockAndAnOutputSlice) {
  EmitterOver emitter;
  const Multiplications model;
  const MemoryBuffer input = Tensor(3, 0, 1, 1);
  const MemoryBuffer second =
      Placed(Box({0, 5}, {0, 3}, {0, 3}, {0, 1}), 4, 3, 1024);
  const MemoryBuffer output =
      Sliced(Tensor(0, 4096), Box({4, 7}, {0, 3}, {0, 3}, {0, 1}));
  const tiles::RowMemoryBuffer vector = [] {
    tiles::RowMemoryBuffer rows(256, 64);
    rows.byte_address = 8192;
    return rows;
  }();
  isa::InstructionProto instruction;
  ASSERT_TRUE(emitter
                  ->VectorMultiply(model.net["by_vector"], input, second,
                                   vector, {&output, {}, &instruction})
                  .ok());
  const isa::TensorOperationProto& op = instruction.tensor_operation();
  const isa::TtuConfigProto& vector_read = op.wide_memory_read_for_parameters();
  EXPECT_EQ(vector_read.loops(0).limit(), 6);  // 8 bytes a block
  EXPECT_EQ(vector_read.loops(1).limit(), 1);  // two blocks
  EXPECT_EQ(vector_read.last_iteration_loop_index(), 1);
  EXPECT_EQ(vector_read.last_iteration_inner_limit(), 4 - 2);
  EXPECT_EQ(op.main_operation().last_iteration_inner_limit(), 2 - 1);
  EXPECT_EQ(op.memory_write().base_address(), 4096u + 4);
}

TEST(VectorMultiplyTest, HighBandwidthOperandOrder) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_tensor_op_option_112(true);
  chip.mutable_tile_config()->set_tensor_op_narrow_operand(true);
  EmitterOver emitter(chip);
  const Multiplications model;
  const MemoryBuffer output = Tensor(0, 8192);
  LoopNest write;
  tiles::InitFromBuffer(write, output, 4);

  // Two float tensors: the one at 1024 is read first.
  isa::InstructionProto floats;
  ASSERT_TRUE(emitter
                  ->HighBandwidthVectorMultiply(
                      model.net["floats"], Tensor(5, 4096), Tensor(5, 1024),
                      output, write, {}, 2, floats)
                  .ok());
  EXPECT_EQ(floats.name(), "floats::HighBandwidthVectorMultiply2");
  const isa::TensorOperationProto& op = floats.tensor_operation();
  EXPECT_EQ(op.operation().type(), 9);
  EXPECT_EQ(op.read().base_address(), 1024u);
  EXPECT_TRUE(op.nlu().per_channel_scale());
  EXPECT_FALSE(op.has_wide_memory_read_for_parameters());
  // 8 floats a position in transfers of one: blocks of 1.
  EXPECT_EQ(op.default_z_out_block_valid_count(), 1);
  EXPECT_EQ(op.main_operation().loops(1).limit(), 7);
  EXPECT_EQ(op.z_out_block_loop_index(), 1);

  // A batch broadcast first input: the other operand is read first.
  isa::InstructionProto bytes;
  ASSERT_TRUE(emitter
                  ->HighBandwidthVectorMultiply(model.net["by_batch"],
                                                Tensor(0, 0), Tensor(0, 2048),
                                                output, write, {}, 0, bytes)
                  .ok());
  const isa::TensorOperationProto& swapped = bytes.tensor_operation();
  EXPECT_EQ(swapped.operation().type(), 4);
  EXPECT_EQ(swapped.operation().arithmetic_mode(), 14);
  EXPECT_TRUE(swapped.operation().flag_37());
  EXPECT_EQ(swapped.read().base_address(), 2048u);
  EXPECT_EQ(swapped.wide_memory_read_for_parameters().base_address(), 0u);
  EXPECT_EQ(swapped.operation().value_16bit(), 5u);
  EXPECT_EQ(swapped.operation().window_16bit(), 3u);

  // A first input broadcast over x is walked as the parameters too, over
  // the other operand's positions.
  isa::InstructionProto over_x;
  ASSERT_TRUE(emitter
                  ->HighBandwidthVectorMultiply(
                      model.net["by_vector"], Tensor(0, 0, 2, 1),
                      Tensor(0, 2048), output, write, {}, 0, over_x)
                  .ok());
  const isa::TensorOperationProto& vector = over_x.tensor_operation();
  EXPECT_FALSE(vector.operation().flag_37());
  EXPECT_EQ(vector.read().base_address(), 2048u);
  EXPECT_EQ(vector.wide_memory_read_for_parameters().base_address(), 0u);
  EXPECT_EQ(vector.operation().value_16bit(), 5u);
  EXPECT_EQ(vector.operation().window_16bit(), 3u);

  // Six bytes a position in transfers of four: a block of 4, then one of 2,
  // over two transfers.
  auto six = [](int32_t address) {
    return Placed(Box({0, 5}, {0, 3}, {0, 3}, {0, 1}), 4, 0, address);
  };
  isa::InstructionProto partial;
  ASSERT_TRUE(emitter
                  ->HighBandwidthVectorMultiply(model.net["by_batch"], six(0),
                                                six(2048), output, write, {}, 0,
                                                partial)
                  .ok());
  const isa::TensorOperationProto& last = partial.tensor_operation();
  EXPECT_EQ(last.default_z_out_block_valid_count(), 4);
  EXPECT_EQ(last.last_z_out_block_valid_count(), 2);
  EXPECT_EQ(last.main_operation().loops(1).name(), "element_wise");
  EXPECT_EQ(last.main_operation().loops(1).limit(), 1);
}

}  // namespace
}  // namespace korvex::emit
