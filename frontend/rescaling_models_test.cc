// A RESCALING with per-channel scales (a MUL by a constant of one value
// per channel) through the real compile and model code generation on
// copies of the embedded chip no shipped configuration describes: two
// threads per tile, and the chip that switches per work item (tile field
// 112) with one and two threads. Every layer has its generator, what is
// emitted encodes and leaves no wait open.

#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "codegen/core/model_code_generator.h"
#include "codegen/model/layer_generator_table.h"
#include "codegen/model/testing/generated_model.h"
#include "config/default_compiler_options.h"
#include "frontend/compiled_partitions.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "memory/buffer_kinds.h"
#include "model/layers/layer_kinds.h"
#include "tflite/model_builder.h"
#include "tflite/testing/quantized_net.h"

namespace korvex::frontend {
namespace {

// An 8 x 8 x 16 input times 16 per-channel constants.
std::string ChannelScaleModel() {
  tflite::testing::QuantizedNet net;
  const int in = net.Input({1, 8, 8, 16});
  tflite::ModelBuilder& b = net.builder();
  std::vector<uint8_t> values(16);
  for (size_t i = 0; i < values.size(); ++i) values[i] = 3 + i;
  const int scales =
      b.AddConstant(tflite::schema::TensorType::INT8, {16}, values, "scales",
                    tflite::Quantization::PerTensor(0.02f, 0));
  const int product =
      b.AddTensor(tflite::schema::TensorType::INT8, {1, 8, 8, 16}, "product",
                  tflite::Quantization::PerTensor(0.05f, -3));
  tflite::schema::BuiltinOptionsUnion options;
  options.Set(tflite::schema::MulOptionsT());
  b.AddOperator(tflite::schema::BuiltinOperator::MUL, {in, scales}, {product},
                std::move(options), 2);
  net.Output(product);
  return net.Build();
}

TEST(RescalingModelsTest, ChannelScalesGenerateOnThreadAndSwitchingChips) {
  const struct {
    const char* name;
    int threads;
    bool switching;
  } cases[] = {
      {"two threads", 2, false},
      {"switching, one thread", 1, true},
      {"switching, two threads", 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChipConfig chip = isa::testing::FirstGenerationChip();
    chip.mutable_tile_config()->set_threads_per_tile(c.threads);
    chip.mutable_tile_config()->set_tensor_op_option_112(c.switching);
    std::vector<test_graphs::CompiledPartition> partitions =
        test_graphs::CompilePartitions(ChannelScaleModel(), chip,
                                       DefaultCompilerOptionsForChip(chip));
    ASSERT_EQ(partitions.size(), 1u);
    test_graphs::CompiledPartition& one = partitions.front();
    codegen::ModelCodeGenerator& context = *one.compilation->code_generator();
    const Layer& rescaling =
        codegen::testing::FirstLayerOfKind(context, layer_kind::kRescaling);
    const LayerTileInfo& tiles = context.compile_target().TileInfoOf(rescaling);
    if (c.switching) {
      // A row of identity values of the input's one-byte kind for each
      // of the channels a tensor operation takes at once: 4, the chip's
      // narrow transfer bytes.
      for (const std::vector<TileInfo>& row : tiles.rows) {
        for (const TileInfo& tile : row) {
          const auto found =
              tile.narrow_buffers.find(NarrowMemoryBufferKind::kHighBwIdentity);
          ASSERT_NE(found, tile.narrow_buffers.end());
          const model::TensorBox& box = found->second.allocated().box;
          EXPECT_EQ(model::Extent(box.z),
                    chip.tile_config().narrow_memory_row_bytes());
          EXPECT_EQ(model::Extent(box.x),
                    chip.tile_config().narrow_transfer_bytes());
        }
      }
    }
    std::thread([&] {
      codegen::testing::GenerateCheckedModelCode(
          chip, context, *one.graph, codegen::BuiltLayerGenerators(),
          context.parameter_caching_info());
    }).join();
  }
}

}  // namespace
}  // namespace korvex::frontend
