#include "codegen/layers/elementwise/rescaling_code.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "codegen/core/testing/context_fixture.h"
#include "codegen/core/testing/instruction_streams.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "codegen/transfers/testing/transfer_fixture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/build/model_builder.h"
#include "model/testing/layer_protos.h"
#include "tiles/wide_memory/wide_memory_planner.h"

namespace korvex::codegen {
namespace {

using testing::Box;
using testing::ContextFixture;
using testing::EmptyBox;
using testing::EnabledTiles;
using testing::NarrowBuffer;
using testing::TileGrid;

TEST(RescalingCodeTest, PreprocessingMapsCrosswiseOntoCellOperations) {
  const std::vector<std::optional<int32_t>> expected = {
      std::nullopt, 1, 3, 2, 5, 4};
  for (int32_t preprocessing = 0; preprocessing <= 5; ++preprocessing) {
    EXPECT_EQ(RescalingCellOperation(preprocessing), expected[preprocessing])
        << preprocessing;
  }
}

// Tile (0, 0) holds an output of depth 8 computed as work items of depths
// `first` and 8 - `first`; the other tiles hold nothing.
LayerTileInfo ItemTiles(int32_t first) {
  return TileGrid(4, 4, [&](TileInfo& tile) {
    const bool holds = tile.y == 0 && tile.x == 0;
    const model::TensorLayout output = Box({0, 1}, {0, 1}, 8);
    tile.output_buffer = NarrowBuffer(output, holds ? output : EmptyBox());
    if (!holds) return;
    std::vector<TileInputRegion> items(2);
    model::TensorLayout lower = Box({0, 1}, {0, 1}, first);
    model::TensorLayout upper = Box({0, 1}, {0, 1}, 8);
    upper.box.z = {first, 7};
    items[0].buffer = NarrowBuffer(output, lower);
    items[1].buffer = NarrowBuffer(output, upper);
    tile.input_regions = items;
  });
}

TEST(RescalingCodeTest, RaggedOnlyWithSeveralThreadsAndAShorterFirstItem) {
  ChipConfig one_thread = isa::testing::FirstGenerationChip();
  ChipConfig two_threads = one_thread;
  two_threads.mutable_tile_config()->set_threads_per_tile(2);
  struct Case {
    const ChipConfig* chip;
    int32_t first_depth;
    bool ragged;
  };
  for (const Case& c : std::vector<Case>{
           {&two_threads, 4, true},
           {&two_threads, 8, false},
           {&one_thread, 4, false},
       }) {
    ContextFixture f(*c.chip, CompilerOptions());
    EXPECT_EQ(HasRaggedWorkItems(f.context(), ItemTiles(c.first_depth)),
              c.ragged)
        << c.first_depth;
  }
}

// A per-channel rescaling of a 2 x 2 x 8 integer input, with the given
// preprocessing function.
std::unique_ptr<LayerGraph> RescalingGraph(int32_t preprocessing = 0) {
  model::LayerProto input = korvex::testing::MakeInputLayer("in", 2, 2, 8);
  korvex::testing::AddQuantization(input.mutable_output_type(), 0.5, 0);
  model::LayerProto rescale =
      korvex::testing::MakeLayer("rescale", layer_kind::kRescaling, {"in"});
  rescale.mutable_rescaling()->mutable_activation_function()->mutable_none();
  if (preprocessing != 0) {
    rescale.mutable_rescaling()->set_preprocessing_function(
        static_cast<model::RescalingLayerParameters::PreprocessingFunction>(
            preprocessing));
  }
  korvex::testing::AddQuantization(rescale.mutable_output_type(), 0.25, 0);
  ModelBuilder builder;
  builder.AddLayer(input);
  builder.AddLayer(rescale);
  return BuildLayerGraph(builder);
}

// ItemTiles(4), each item reading its own input and tile (0, 0) holding
// its scale and bias and the one-hot rows in wide memory.
LayerTileInfo ScaledItemTiles() {
  LayerTileInfo tiles = ItemTiles(4);
  TileInfo& tile = tiles.rows[0][0];
  for (TileInputRegion& item : *tile.input_regions) {
    item.buffers = {item.buffer};
  }
  auto wide = [](int32_t row) {
    model::TensorMemoryBuffer buffer(
        256, 0, 4, tiles::WideLayout(1, 1, 1, 1, 1, 1, 1, 1, 1));
    buffer.byte_address = row * 4;
    return buffer;
  };
  tile.wide_buffers[WideMemoryBufferKind::kScaleBiasZeroPoint] = {wide(8)};
  tile.wide_buffers[WideMemoryBufferKind::kOneHot] = {wide(16)};
  return tiles;
}

// Each work item is one operation on its own bank that waits, before its
// first output, for its scale and bias to have arrived once more (counter
// 12) and, once before everything, for the constant rows already written
// by the copy of every bank (counter 13 of each bank: each bank copies
// them into the one row); the progress counter advances by each item's
// windows.
TEST(RescalingCodeTest, EachItemWaitsForItsScaleBiasAndTheConstantRows) {
  auto graph = RescalingGraph();
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_threads_per_tile(2);
  ContextFixture f(chip, CompilerOptions(), graph->layers());
  f->programs().resize(1);
  absl::StatusOr<tiles::SyncFlagDelta> delta = EmitRescalingOperations(
      f.context(), graph->LayerByName("rescale"), ScaledItemTiles());
  ASSERT_TRUE(delta.ok()) << delta.status();
  std::vector<std::string> waits;
  std::vector<std::string> writes;
  for (const isa::InstructionProto& instruction : f->current_program()) {
    if (!instruction.has_tensor_operation()) continue;
    EXPECT_EQ(EnabledTiles(instruction), std::vector<int>{0});
    const auto& operation = instruction.tensor_operation();
    std::string text = absl::StrCat("banks");
    for (int b = 0; b < operation.bank_enables_size(); ++b) {
      if (operation.bank_enables(b)) absl::StrAppend(&text, " ", b);
    }
    for (const isa::SyncFlagConfigProto& c : operation.sync_flags()) {
      if (!c.enabled()) continue;
      absl::StrAppend(&text, " | flag ", c.flag().tile_flag(),
                      c.banked() ? " own bank" : " bank ",
                      c.banked() ? "" : absl::StrCat(c.flag().bank()),
                      " value ", c.initial_value(), " loop ", c.loop_index());
    }
    waits.push_back(text);
    writes.push_back(testing::StreamText(operation.memory_write()));
  }
  EXPECT_THAT(
      waits,
      ::testing::ElementsAre(
          "banks 0 | flag 12 own bank value 1 loop 1 | flag 13 own bank "
          "value 0 loop 2 | flag 13 bank 1 value 0 loop 2",
          "banks 1 | flag 12 own bank value 1 loop 1 | flag 13 bank 0 value "
          "0 loop 2 | flag 13 own bank value 0 loop 2"));
  EXPECT_EQ(delta->tile_counters().At(0, 0, 0, 0), 1);
  EXPECT_EQ(delta->tile_counters().At(0, 0, 0, 1), 1);
  // Each item writes its own half of the depth and signals once a window.
  const std::string loops =
      " loops: [{limit: 0 step: 4 address}, {limit: 24 step: 8 address}, "
      "{limit: 0 step: 4 address}, {limit: 0 step: 1}, {limit: 0 step: 1}, "
      "{limit: 0 step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}] signals 2";
  EXPECT_THAT(writes, ::testing::ElementsAre("base_address: 0" + loops,
                                             "base_address: 4" + loops));
}

// An empty first work item emits nothing but keeps the second item on
// bank 1 (its waits and its progress counter); on a chip whose operations
// carry a cell operator, the preprocessing function's (extract exponent:
// 1) reaches the operation.
TEST(RescalingCodeTest, AnEmptyItemKeepsTheNextOnItsBankWithItsCellOperator) {
  auto graph = RescalingGraph(/*preprocessing=*/1);
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_threads_per_tile(2);
  chip.mutable_tile_config()->set_tensor_op_option_144(true);
  ContextFixture f(chip, CompilerOptions(), graph->layers());
  f->programs().resize(1);
  LayerTileInfo tiles = ScaledItemTiles();
  (*tiles.rows[0][0].input_regions)[0].buffer.mutable_slice() = EmptyBox();
  absl::StatusOr<tiles::SyncFlagDelta> delta = EmitRescalingOperations(
      f.context(), graph->LayerByName("rescale"), tiles);
  ASSERT_TRUE(delta.ok()) << delta.status();
  std::vector<const isa::TensorOperationProto*> operations;
  for (const isa::InstructionProto& instruction : f->current_program()) {
    if (instruction.has_tensor_operation()) {
      operations.push_back(&instruction.tensor_operation());
    }
  }
  ASSERT_EQ(operations.size(), 1u);
  const isa::TensorOperationProto& operation = *operations.front();
  EXPECT_THAT(operation.bank_enables(), ::testing::ElementsAre(false, true));
  std::vector<std::string> waits;
  for (const isa::SyncFlagConfigProto& c : operation.sync_flags()) {
    if (!c.enabled()) continue;
    waits.push_back(absl::StrCat(
        "flag ", c.flag().tile_flag(), c.banked() ? " own bank" : " bank ",
        c.banked() ? "" : absl::StrCat(c.flag().bank()), " value ",
        c.initial_value()));
  }
  EXPECT_THAT(waits, ::testing::ElementsAre("flag 12 own bank value 1",
                                            "flag 13 bank 0 value 0",
                                            "flag 13 own bank value 0"));
  EXPECT_EQ(delta->tile_counters().At(0, 0, 0, 0), 0);
  EXPECT_EQ(delta->tile_counters().At(0, 0, 0, 1), 1);
  EXPECT_EQ(operation.operation().cell_operator_a(), isa::Range3(1));
}

// A layer without parameter operands: its operations, then the closing
// fence; on a tile whose first work item is shorter than its output
// (ragged), one more full fence comes before the close.
TEST(RescalingCodeTest, RaggedItemsGetAFenceBeforeTheClose) {
  auto graph = RescalingGraph();
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_threads_per_tile(2);
  for (const bool ragged : {true, false}) {
    SCOPED_TRACE(ragged);
    ContextFixture f(chip, CompilerOptions(), graph->layers());
    f->programs().resize(1);
    LayerTileInfo tiles = ScaledItemTiles();
    TileInfo& holding = tiles.rows[0][0];
    holding.wide_buffers.erase(WideMemoryBufferKind::kScaleBiasZeroPoint);
    if (!ragged) {
      // One item of the tile's whole depth.
      holding.input_regions->resize(1);
      TileInputRegion& whole = holding.input_regions->front();
      whole.buffer.mutable_slice() = holding.output_buffer.slice();
      whole.buffers = {whole.buffer};
    }
    for (std::vector<TileInfo>& row : tiles.rows) {
      for (TileInfo& tile : row) {
        tile.slices[NarrowMemorySliceKind::kUnionOutputSlice] =
            tile.output_buffer.slice().box;
      }
    }
    ASSERT_TRUE(
        GenerateRescalingCode(f.context(), graph->LayerByName("rescale"), tiles)
            .ok());
    std::vector<std::string> steps;
    for (const isa::InstructionProto& instruction : f->current_program()) {
      steps.push_back(instruction.has_sync_flag_operation() ? "fence"
                      : instruction.has_tensor_operation()  ? "op"
                                                            : "other");
    }
    const std::vector<std::string> expected =
        ragged ? std::vector<std::string>{"fence", "op", "op", "fence", "fence"}
               : std::vector<std::string>{"fence", "op", "fence"};
    EXPECT_EQ(steps, expected);
  }
}

}  // namespace
}  // namespace korvex::codegen
