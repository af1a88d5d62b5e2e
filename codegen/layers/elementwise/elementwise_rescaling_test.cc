#include "codegen/layers/elementwise/elementwise_rescaling.h"

#include <memory>
#include <string>
#include <vector>

#include "codegen/core/testing/context_fixture.h"
#include "gtest/gtest.h"
#include "model/layers/vector_layer.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"

namespace korvex::codegen {
namespace {

using korvex::testing::AddQuantization;
using korvex::testing::GraphOf;
using korvex::testing::MakeInputLayer;
using korvex::testing::MakeLayer;
using ::testing::ExitedWithCode;

constexpr int32_t kRescalingAddress = 256;

// An element-wise `op` of two inputs of `data_type`.
std::unique_ptr<LayerGraph> VectorGraph(
    int data_type, model::VectorLayerParameters::VectorOperation op) {
  std::vector<model::LayerProto> layers;
  for (const char* name : {"a", "b"}) {
    model::LayerProto input = MakeInputLayer(name, 1, 1, 16, data_type);
    if (data_type < 2) AddQuantization(input.mutable_output_type(), 0.5, 3);
    layers.push_back(input);
  }
  model::LayerProto vector =
      MakeLayer("vector", layer_kind::kVector, {"a", "b"}, data_type);
  vector.mutable_vector()->set_op(op);
  if (data_type < 2) AddQuantization(vector.mutable_output_type(), 0.25, 7);
  layers.push_back(vector);
  return GraphOf(layers);
}

// Every tile of the chip with 32 narrow rows of 4 bytes for the constants.
LayerTileInfo RescalingTiles(const ChipConfig& chip) {
  model::TensorLayout box;
  box.box = model::TensorBox{{0, 127}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
  model::MemoryBuffer rows(4, 0, box);
  rows.SetSlice(box);
  rows.byte_address = kRescalingAddress;
  LayerTileInfo tiles;
  tiles.rows.resize(chip.tile_config().tile_rows());
  for (int32_t y = 0; y < chip.tile_config().tile_rows(); ++y) {
    for (int32_t x = 0; x < chip.tile_config().tile_columns(); ++x) {
      TileInfo& tile = tiles.rows[y].emplace_back();
      tile.y = y;
      tile.x = x;
      tile.narrow_buffers.emplace(NarrowMemoryBufferKind::kVectorRescaling,
                                  rows);
    }
  }
  return tiles;
}

// The row each transfer writes, its mesh direction, its word and the
// limit and step of each loop of its write, "limit/step" innermost first.
struct Transfer {
  int32_t row;
  int32_t direction;
  uint32_t payload;
  std::vector<std::string> write_loops;
};

std::vector<Transfer> TransfersOf(const Program& program) {
  std::vector<Transfer> transfers;
  for (const isa::InstructionProto& instruction : program) {
    if (!instruction.has_dma() || !instruction.dma().has_mesh()) continue;
    std::vector<std::string> loops;
    for (const isa::TtuLoopProto& loop : instruction.dma().write().loops()) {
      loops.push_back(std::to_string(loop.limit()) + "/" +
                      std::to_string(loop.step()));
    }
    transfers.push_back(
        {static_cast<int32_t>(instruction.dma().write().base_address()) -
             kRescalingAddress / 4,
         static_cast<int32_t>(instruction.dma().mesh().channel()),
         static_cast<uint32_t>(instruction.dma().mesh().byte_list_value()),
         loops});
  }
  return transfers;
}

TEST(ElementWiseRescalingTest, FloatConstantsAreOneAndMinusOne) {
  struct Case {
    int data_type;
    model::VectorLayerParameters::VectorOperation op;
    uint16_t second;
  };
  const Case cases[] = {
      {3, model::VectorLayerParameters::ADD, 0x3F80},
      {3, model::VectorLayerParameters::SUBTRACT, 0xBF80},
      {4, model::VectorLayerParameters::ADD, 0x3C00},
      {4, model::VectorLayerParameters::SUBTRACT, 0xBC00},
  };
  for (const Case& c : cases) {
    auto graph = VectorGraph(c.data_type, c.op);
    const ElementWiseConstants constants =
        ElementWiseRescalingConstants(graph->LayerByName("vector"));
    EXPECT_EQ(constants.scales[0], c.data_type == 3 ? 0x3F80 : 0x3C00);
    EXPECT_EQ(constants.scales[1], c.second);
    EXPECT_EQ(constants.constant, 0);
  }
  // Integer data takes the layer's own multipliers.
  auto integer = VectorGraph(0, model::VectorLayerParameters::ADD);
  const auto& vector =
      dynamic_cast<const VectorLayer&>(integer->LayerByName("vector"));
  const ElementWiseConstants constants = ElementWiseRescalingConstants(vector);
  EXPECT_EQ(constants.scales[0], vector.rescale().rescale0);
  EXPECT_EQ(constants.scales[1], vector.rescale().rescale1);
  EXPECT_NE(constants.scales[0], 0);
  // 32-bit floats have no such constants.
  auto wide = VectorGraph(5, model::VectorLayerParameters::ADD);
  EXPECT_EXIT(ElementWiseRescalingConstants(wide->LayerByName("vector")),
              ExitedWithCode(1), "");
}

TEST(ElementWiseRescalingTest, HighBandwidthLayouts) {
  const ElementWiseConstants constants{{0x1234, 0x5678}, 0x9A};
  const uint32_t scales = 0x56781234;
  const uint32_t filled = 0x009A009A;
  {
    // 16-bit data: the scales on the diagonal rows, the directions in turn,
    // then the filled view from byte N on.
    testing::ContextFixture fixture;
    fixture->programs().emplace_back();
    auto graph = VectorGraph(1, model::VectorLayerParameters::ADD);
    const absl::StatusOr<tiles::SyncFlagDelta> delta =
        EmitRescalingConstantTransfers(
            fixture.context(), graph->LayerByName("vector"), 2, 0x9A,
            RescalingTiles(fixture.chip()), constants);
    ASSERT_TRUE(delta.ok()) << delta.status();
    const std::vector<Transfer> transfers =
        TransfersOf(fixture->current_program());
    ASSERT_EQ(transfers.size(), 5u);
    for (int32_t k = 0; k < 4; ++k) {
      EXPECT_EQ(transfers[k].row, 5 * k);
      EXPECT_EQ(transfers[k].direction, k);
      EXPECT_EQ(transfers[k].payload, scales);
    }
    EXPECT_EQ(transfers[4].payload, filled);
    EXPECT_EQ(transfers[4].direction, 0);
    // The view (N = 4): N words a row (last index 3), over N - 1 rows
    // N + 1 words apart (last offset 10, step 5).
    EXPECT_THAT(transfers[4].write_loops,
                ::testing::ElementsAre("3/1", "10/5", "0/1", "0/1"));
    // Each direction counts on its own flag.
    for (int32_t kind : {3, 4, 5, 6}) {
      EXPECT_TRUE(delta->AnyTilePositive(kind, 0)) << kind;
    }
  }
  {
    // 8-bit data: per constant two single rows, N filled rows, two single
    // rows; the second single row shifts the scale by 8 x N / 2 bits.
    testing::ContextFixture fixture;
    fixture->programs().emplace_back();
    auto graph = VectorGraph(0, model::VectorLayerParameters::ADD);
    ASSERT_TRUE(EmitRescalingConstantTransfers(
                    fixture.context(), graph->LayerByName("vector"), 2, 0x9A,
                    RescalingTiles(fixture.chip()), constants)
                    .ok());
    const std::vector<Transfer> transfers =
        TransfersOf(fixture->current_program());
    ASSERT_EQ(transfers.size(), 10u);
    const int32_t rows[] = {0, 1, 2, 6, 7};
    for (int32_t i = 0; i < 2; ++i) {
      const uint32_t s = constants.scales[i];
      const uint32_t payloads[] = {0x9A0000 | s, 0x9A | s << 16, filled,
                                   0x9A0000 | s, 0x9A | s << 16};
      for (int32_t t = 0; t < 5; ++t) {
        const Transfer& transfer = transfers[5 * i + t];
        EXPECT_EQ(transfer.row, 8 * i + rows[t]) << i << " " << t;
        EXPECT_EQ(transfer.payload, payloads[t]) << i << " " << t;
      }
    }
  }
}

TEST(ElementWiseRescalingTest, EightBitLayoutNeedsTwoLanes) {
  // One lane: the second single row's shift and the pair step would be 0.
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_narrow_memory_row_bytes(1);
  testing::ContextFixture fixture(chip);
  fixture->programs().emplace_back();
  ASSERT_EQ(fixture->lane_count(), 1);
  auto graph = VectorGraph(0, model::VectorLayerParameters::ADD);
  const LayerTileInfo tiles = RescalingTiles(chip);
  EXPECT_EXIT(EmitRescalingConstantTransfers(fixture.context(),
                                             graph->LayerByName("vector"), 2, 0,
                                             tiles, {{1, 2}, 0})
                  .IgnoreError(),
              ExitedWithCode(1), "n >= 2");
}

TEST(ElementWiseRescalingTest, PerWorkItemChipsTakeOneWordPerTile) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_tensor_op_option_112(true);
  for (int data_type : {0, 3}) {
    testing::ContextFixture fixture(chip);
    fixture->programs().emplace_back();
    auto graph = VectorGraph(data_type, model::VectorLayerParameters::ADD);
    ASSERT_TRUE(EmitRescalingConstantTransfers(
                    fixture.context(), graph->LayerByName("vector"), 2, 0,
                    RescalingTiles(chip), {{1, 2}, 0})
                    .ok());
    const std::vector<Transfer> transfers =
        TransfersOf(fixture->current_program());
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0].row, 0);
    EXPECT_EQ(transfers[0].payload, 0x00020001u);
  }
}

TEST(ElementWiseRescalingTest, HighBandwidthLayoutRefusesFloatData) {
  testing::ContextFixture fixture;
  fixture->programs().emplace_back();
  auto graph = VectorGraph(3, model::VectorLayerParameters::ADD);
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      EmitRescalingConstantTransfers(fixture.context(),
                                     graph->LayerByName("vector"), 2, 0,
                                     RescalingTiles(fixture.chip()), {});
  EXPECT_EQ(delta.status(), absl::InternalError("High BW mode supports "));
}

}  // namespace
}  // namespace korvex::codegen
