#include "codegen/layers/elementwise/vector_layer_code.h"

#include <memory>
#include <vector>

#include "codegen/core/testing/context_fixture.h"
#include "codegen/layers/elementwise/elementwise_add_code.h"
#include "gtest/gtest.h"
#include "model/builders/compute_layer_builders.h"
#include "model/graph/movement_queries.h"
#include "model/shapes/index_range.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"

namespace korvex::codegen {
namespace {

using korvex::testing::AddQuantization;
using korvex::testing::GraphOf;
using korvex::testing::MakeInputLayer;
using korvex::testing::MakeLayer;

model::MemoryBuffer ItemOutput(bool empty) {
  model::TensorLayout box;
  box.box = model::TensorBox{{0, 7}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
  if (empty) box.box.x = model::kEmptyInterval;
  model::MemoryBuffer buffer(4, 0, box);
  buffer.SetSlice(box);
  return buffer;
}

TEST(TileSyncWaitsTest, WorkItemsKeepTheirPositions) {
  // A chip switching per work item, three threads per tile.
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_tensor_op_option_112(true);
  chip.mutable_tile_config()->set_threads_per_tile(3);
  testing::ContextFixture fixture(chip);
  LayerTileInfo tiles;
  TileInfo& tile = tiles.rows.emplace_back().emplace_back();
  tile.input_regions.emplace();
  for (bool empty : {false, true, false}) {
    tile.input_regions->push_back({{}, ItemOutput(empty), {}});
  }
  // The third item's counter stands at the mask: its wait wraps to 0.
  tiles::SyncFlags& flags = fixture->sync_flags();
  flags.mutable_tile_counters().At(0, 0, 0, 2) =
      static_cast<int32_t>(flags.tile_mask());
  std::vector<tiles::SyncFlagAccess> waits;
  TileSyncWaits(fixture.context(), tiles)({0, 0}, waits);
  ASSERT_EQ(waits.size(), 2u);
  EXPECT_EQ(waits[0].bank, 0);
  EXPECT_EQ(waits[0].first_value, 1);
  EXPECT_EQ(waits[1].bank, 2);
  EXPECT_EQ(waits[1].first_value, 0);
  for (const tiles::SyncFlagAccess& wait : waits) EXPECT_EQ(wait.counter, 0);
}

// The embedded chip, switching per work item (tile field 112) with
// `switching`, and with `floats` whose tensor operations take every float
// kind (field 118 and the kinds' operand formats and output kinds).
ChipConfig TestChip(bool switching, bool floats) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  TileArrayConfig& tiles = *chip.mutable_tile_config();
  tiles.set_tensor_op_option_112(switching);
  if (floats) {
    tiles.set_compiled_info_mode(true);
    tiles.add_supported_mode_list_a(TENSOR_OP_MODE_A_2);
    tiles.add_supported_mode_list_a(TENSOR_OP_MODE_A_3);
    for (int mode = 2; mode <= 5; ++mode) {
      tiles.add_supported_mode_list_b(static_cast<TensorOpModeB>(mode));
    }
  }
  return chip;
}

TEST(GenerateVectorCodeTest, OperationsWithoutAGeneratorAreRefusedUntouched) {
  enum Chip { kShipped, kSwitching, kFloats, kSwitchingFloats };
  struct Case {
    model::VectorLayerParameters::VectorOperation op;
    int data_type;
    Chip chip = kShipped;
    bool covered = false;
  };
  using Op = model::VectorLayerParameters;
  // MULTIPLY has products of 8- and 16-bit integers only: 32-bit integers,
  // half floats and floats stay off the tiles. ADD and SUBTRACT scale
  // their operands by constants of 8- and 16-bit integers, and of two-byte
  // floats on a chip that switches per work item and whose operations take
  // them; never of 32-bit floats.
  for (const Case& c :
       {Case{Op::MAXIMUM, 0}, Case{Op::EQUAL, 0},
        // No chip here offers the difference sums.
        Case{Op::SUM_OF_SQUARED_DIFFERENCE, 0},
        Case{Op::SUM_OF_ABSOLUTE_DIFFERENCE, 0}, Case{Op::MULTIPLY, 2},
        Case{Op::MULTIPLY, 4}, Case{Op::MULTIPLY, 5}, Case{Op::ADD, 5},
        Case{Op::SUBTRACT, 5, kSwitchingFloats}, Case{Op::ADD, 3},
        Case{Op::SUBTRACT, 4, kSwitching}, Case{Op::ADD, 4, kFloats},
        Case{Op::ADD, 3, kSwitchingFloats, true},
        Case{Op::SUBTRACT, 4, kSwitchingFloats, true},
        Case{Op::SUBTRACT, 1, kShipped, true}}) {
    SCOPED_TRACE(::testing::Message()
                 << c.op << " " << c.data_type << " chip " << c.chip);
    // Floats (3 to 5) carry no quantization.
    const bool quantized = c.data_type < 3;
    model::LayerProto a = MakeInputLayer("a", 1, 1, 16, c.data_type);
    model::LayerProto b = MakeInputLayer("b", 1, 1, 16, c.data_type);
    model::LayerProto vector = MakeLayer("v", layer_kind::kVector, {"a", "b"},
                                         quantized ? 0 : c.data_type);
    vector.mutable_vector()->set_op(c.op);
    if (quantized) {
      AddQuantization(a.mutable_output_type(), 0.5, 3);
      AddQuantization(b.mutable_output_type(), 0.5, 3);
      AddQuantization(vector.mutable_output_type(), 0.25, 7);
    }
    auto graph = GraphOf({a, b, vector});
    testing::ContextFixture fixture(
        TestChip(c.chip == kSwitching || c.chip == kSwitchingFloats,
                 c.chip == kFloats || c.chip == kSwitchingFloats));
    fixture->programs().emplace_back();
    const Layer& layer = graph->LayerByName("v");
    EXPECT_EQ(VectorCodeCovers(fixture.context(), layer), c.covered);
    if (c.covered) continue;
    const absl::Status status =
        GenerateVectorCode(fixture.context(), layer, LayerTileInfo());
    EXPECT_EQ(status.code(), absl::StatusCode::kUnimplemented) << status;
    EXPECT_TRUE(fixture->current_program().empty());
  }
}

// SUBTRACT of input "a" and a BROADCAST along z of the single channel of
// input "c", both of `batch` batches and `data_type` (quantized when it is
// an integer type).
std::unique_ptr<LayerGraph> BatchBroadcastGraph(int batch, int data_type) {
  const bool quantized = data_type < 3;
  model::LayerProto a = MakeInputLayer("a", 1, 1, 16, data_type);
  korvex::testing::FillRegion(a.mutable_input()->mutable_shape(), batch, 1, 1,
                              16);
  korvex::testing::FillRegion(a.mutable_input()->mutable_padded_shape(), batch,
                              1, 1, 16);
  model::LayerProto c = MakeInputLayer("c", 1, 1, 1, data_type);
  korvex::testing::FillRegion(c.mutable_input()->mutable_shape(), batch, 1, 1,
                              1);
  korvex::testing::FillRegion(c.mutable_input()->mutable_padded_shape(), batch,
                              1, 1, 1);
  const model::LayerProto m = model::MakeBroadcastLayer(
      "m", {model::kBroadcastZ}, batch, 1, 1, 16, "c");
  model::LayerProto vector = MakeLayer("v", layer_kind::kVector, {"a", "m"},
                                       quantized ? 0 : data_type);
  vector.mutable_vector()->set_op(model::VectorLayerParameters::SUBTRACT);
  if (quantized) {
    AddQuantization(a.mutable_output_type(), 0.5, 3);
    AddQuantization(c.mutable_output_type(), 0.5, 3);
    AddQuantization(vector.mutable_output_type(), 0.25, 7);
  }
  return GraphOf({a, c, m, vector});
}

// Computed per tile, an operand broadcast along the batch needs an output
// of one batch: two are refused before anything is emitted, and admission
// keeps such a layer on the CPU unless the chip switches per work item.
TEST(GenerateVectorCodeTest, BatchBroadcastOfTwoBatchesIsAnInternalError) {
  auto graph = BatchBroadcastGraph(2, 0);
  testing::ContextFixture fixture;
  fixture->programs().emplace_back();
  const Layer& layer = graph->LayerByName("v");
  ASSERT_EQ(model::RangeSize(layer.output_region().batch), 2);
  EXPECT_FALSE(VectorCodeCovers(fixture.context(), layer));
  ChipConfig switching = isa::testing::FirstGenerationChip();
  switching.mutable_tile_config()->set_tensor_op_option_112(true);
  EXPECT_TRUE(
      VectorCodeCovers(testing::ContextFixture(switching).context(), layer));
  const absl::StatusOr<std::optional<uint32_t>> result =
      EmitElementWiseAddCode(fixture.context(), layer, LayerTileInfo());
  EXPECT_EQ(result.status(), absl::InternalError("Compiler internal error."));
  EXPECT_TRUE(fixture->current_program().empty());
}

// The broadcast road scales 8- and 16-bit integers, per tile or per work
// item; the others stay on the CPU, refused untouched.
TEST(GenerateVectorCodeTest, BatchBroadcastOutsideItsRoadIsRefusedUntouched) {
  ChipConfig switching = isa::testing::FirstGenerationChip();
  switching.mutable_tile_config()->set_tensor_op_option_112(true);
  const struct {
    int data_type;
    bool per_work_item;
    bool covered;
  } cases[] = {{0, false, true}, {4, false, false}, {0, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.data_type << " " << c.per_work_item);
    auto graph = BatchBroadcastGraph(1, c.data_type);
    testing::ContextFixture fixture(
        c.per_work_item ? switching : isa::testing::FirstGenerationChip());
    fixture->programs().emplace_back();
    const Layer& layer = graph->LayerByName("v");
    EXPECT_EQ(VectorCodeCovers(fixture.context(), layer), c.covered);
    if (c.covered) continue;
    const absl::Status status =
        GenerateVectorCode(fixture.context(), layer, LayerTileInfo());
    EXPECT_EQ(status.code(), absl::StatusCode::kUnimplemented) << status;
    EXPECT_TRUE(fixture->current_program().empty());
  }
}

// SUBTRACT of input "a" and the single column of input "c" broadcast along
// x, both of `batch` batches.
std::unique_ptr<LayerGraph> ColumnBroadcastGraph(int batch) {
  model::LayerProto a = MakeInputLayer("a", 1, 4, 16, 0);
  korvex::testing::FillRegion(a.mutable_input()->mutable_shape(), batch, 1, 4,
                              16);
  korvex::testing::FillRegion(a.mutable_input()->mutable_padded_shape(), batch,
                              1, 4, 16);
  model::LayerProto c = MakeInputLayer("c", 1, 1, 16, 0);
  korvex::testing::FillRegion(c.mutable_input()->mutable_shape(), batch, 1, 1,
                              16);
  korvex::testing::FillRegion(c.mutable_input()->mutable_padded_shape(), batch,
                              1, 1, 16);
  const model::LayerProto m = model::MakeBroadcastLayer(
      "m", {model::kBroadcastX}, batch, 1, 4, 16, "c");
  model::LayerProto vector = MakeLayer("v", layer_kind::kVector, {"a", "m"});
  vector.mutable_vector()->set_op(model::VectorLayerParameters::SUBTRACT);
  AddQuantization(a.mutable_output_type(), 0.5, 3);
  AddQuantization(c.mutable_output_type(), 0.5, 3);
  AddQuantization(vector.mutable_output_type(), 0.25, 7);
  return GraphOf({a, c, m, vector});
}

// Through wide memory the other operand is copied into the scratch's two
// x columns, each over all of the broadcast operand's batches: one batch
// only. The narrow-to-narrow copy takes more.
TEST(VectorCodeCoversTest, OperandsReshapedThroughWideMemoryOfOneBatch) {
  ChipConfig narrow = isa::testing::FirstGenerationChip();
  narrow.mutable_tile_config()->set_narrow_to_narrow_variant(true);
  for (const int batch : {1, 2}) {
    SCOPED_TRACE(batch);
    auto graph = ColumnBroadcastGraph(batch);
    const Layer& layer = graph->LayerByName("v");
    ASSERT_TRUE(MovementInputIndex(layer).has_value());
    EXPECT_EQ(VectorCodeCovers(testing::ContextFixture().context(), layer),
              batch == 1);
    EXPECT_TRUE(
        VectorCodeCovers(testing::ContextFixture(narrow).context(), layer));
  }
}

}  // namespace
}  // namespace korvex::codegen
