#include "codegen/layers/elementwise/elementwise_add_code.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "codegen/core/programs.h"
#include "codegen/core/testing/context_fixture.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/layers/layer_kinds.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"
#include "tiles/wide_memory/wide_memory_planner.h"

namespace korvex::codegen {
namespace {

using testing::ContextFixture;

// An ADD of two 8-bit 1 x 1 x 16 inputs.
std::unique_ptr<LayerGraph> AddGraph() {
  return ::korvex::testing::GraphOf(::korvex::testing::TwoInputVectorLayers(
      "sum", model::VectorLayerParameters::ADD));
}

// Every tile but (0, 1) holds 128 output elements; its operands lie at
// bytes 1024 and 2048, as the tile's inputs and as each of `items` work
// items (one per thread; of two, the first is empty), of `data_type`.
LayerTileInfo AddTiles(const ChipConfig& chip, int32_t items,
                       int32_t data_type) {
  return testing::TileGrid(
      chip.tile_config().tile_rows(), chip.tile_config().tile_columns(),
      [items, data_type](TileInfo& tile) {
        const bool holds = !(tile.y == 0 && tile.x == 1);
        model::TensorLayout box;
        box.box = {{0, 127}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
        model::MemoryBuffer rows(4, 0, box);
        rows.SetSlice(box);
        rows.byte_address = 256;
        tile.narrow_buffers.emplace(NarrowMemoryBufferKind::kVectorRescaling,
                                    rows);
        rows.byte_address = 512;
        if (!holds) rows.mutable_slice() = model::TensorLayout();
        tile.output_buffer = rows;
        model::TensorMemoryBuffer vectors(
            256, 0, 4, tiles::WideLayout(4, 4, 1, 4, 1, 1, 4, 1, 1));
        vectors.byte_address = 48;
        tile.wide_buffers[WideMemoryBufferKind::kVector] = {vectors};
        for (int32_t address : {1024, 2048}) {
          model::MemoryBuffer operand(4, data_type, box);
          operand.SetSlice(box);
          operand.byte_address = address;
          tile.input_buffers.push_back(operand);
        }
        if (items == 0) return;
        tile.input_regions.emplace(items);
        for (int32_t j = 0; j < items; ++j) {
          TileInputRegion& item = (*tile.input_regions)[j];
          item.buffer = rows;
          if (j == 0 && items > 1) {
            item.buffer.mutable_slice() = model::TensorLayout();
          }
          item.buffers = tile.input_buffers;
        }
      });
}

// The flat indices of the tiles an instruction runs on.
std::vector<int32_t> Enabled(const isa::InstructionProto& instruction) {
  std::vector<int32_t> tiles;
  for (int32_t t = 0; t < instruction.tile_enables_size(); ++t) {
    if (instruction.tile_enables(t)) tiles.push_back(t);
  }
  return tiles;
}

// One operation per tile holding output (kind 1), or per work item holding
// output on chips that switch per work item (kind 8, on the item's bank),
// each waiting for the constants' copy into wide memory; an empty tile or
// work item emits nothing and the others keep their places; the step handed
// back is the lane count per tile, the transfer width in operand elements
// per work item with one thread a tile (two 16-bit elements in four bytes),
// and none with two.
TEST(ElementWiseAddCodeTest, OperationsPerTileOrWorkItemAndTheirStep) {
  struct Case {
    const char* name;
    bool per_item;
    int32_t threads;
    int32_t data_type;
    int32_t kind;
    std::vector<bool> banks;
    std::optional<uint32_t> step;
  };
  const Case cases[] = {
      {"per tile", false, 1, 0, 1, {}, 4},
      {"per item, one thread", true, 1, 0, 8, {}, 4},
      {"per item, one thread, 16-bit", true, 1, 1, 8, {}, 2},
      {"per item, two threads", true, 2, 0, 8, {false, true}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChipConfig chip = isa::testing::FirstGenerationChip();
    chip.mutable_tile_config()->set_tensor_op_option_112(c.per_item);
    chip.mutable_tile_config()->set_threads_per_tile(c.threads);
    auto graph = AddGraph();
    ContextFixture f(chip, CompilerOptions(), graph->layers());
    ASSERT_EQ(f->lane_count(), 4);
    ASSERT_EQ(chip.tile_config().narrow_transfer_bytes(), 4);
    AppendEmptyProgram(f.context());
    const absl::StatusOr<std::optional<uint32_t>> step = EmitElementWiseAddCode(
        f.context(), graph->LayerByName("sum"),
        AddTiles(chip, c.per_item ? c.threads : 0, c.data_type));
    ASSERT_TRUE(step.ok()) << step.status();
    EXPECT_EQ(*step, c.step);
    std::vector<const isa::InstructionProto*> operations;
    for (const isa::InstructionProto& instruction : f->current_program()) {
      if (instruction.has_tensor_operation())
        operations.push_back(&instruction);
    }
    ASSERT_EQ(operations.size(), 1u);
    const isa::InstructionProto& instruction = *operations.front();
    const isa::TensorOperationProto& operation = instruction.tensor_operation();
    EXPECT_EQ(operation.operation().type(), c.kind);
    EXPECT_THAT(Enabled(instruction),
                ::testing::ElementsAre(0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                       13, 14, 15));
    EXPECT_THAT(operation.bank_enables(), ::testing::ElementsAreArray(c.banks));
    std::vector<std::string> waits;
    for (const isa::SyncFlagConfigProto& flag : operation.sync_flags()) {
      if (!flag.enabled()) continue;
      waits.push_back(absl::StrCat(
          "flag ", flag.flag().tile_flag(),
          flag.banked() ? " own bank"
                        : absl::StrCat(" bank ", flag.flag().bank()),
          " value ", flag.initial_value()));
    }
    // Bank 0's copy, which every bank's operation reads.
    EXPECT_THAT(waits, ::testing::ElementsAre("flag 13 bank 0 value 1"));
  }
}

}  // namespace
}  // namespace korvex::codegen
