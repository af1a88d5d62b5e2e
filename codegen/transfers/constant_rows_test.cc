#include "codegen/transfers/constant_rows.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "codegen/core/testing/context_fixture.h"
#include "codegen/movement/testing/v1_generator.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "codegen/transfers/testing/transfer_fixture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/layers/layer_kinds.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"

namespace korvex::codegen {
namespace {

using testing::Box;
using testing::ContextFixture;
using ::testing::ElementsAre;
using testing::NarrowBuffer;
using testing::RingBuffer;
using testing::TileGrid;

// Every tile of the 4 x 4 chip holds narrow and wide buffers of `narrow`
// and `wide`: four narrow rows at byte 256, wide rows from row 300.
LayerTileInfo Tiles(NarrowMemoryBufferKind narrow, WideMemoryBufferKind wide) {
  return TileGrid(4, 4, [&](TileInfo& tile) {
    const model::TensorLayout rows = Box({0, 0}, {0, 0}, 16);
    tile.narrow_buffers.emplace(narrow, NarrowBuffer(rows, rows, 256));
    tile.wide_buffers[wide] = {RingBuffer(300)};
  });
}

// The 16-bit words of a row, low byte first.
std::vector<int> HalfWords(const ConstantRow& row) {
  std::vector<int> words;
  for (size_t i = 0; i + 1 < row.size(); i += 2) {
    words.push_back(row[i] | row[i + 1] << 8);
  }
  return words;
}

TEST(ConstantRowsTest, RowsOfOnesAndIdentityRowsByDataType) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_compiled_info_mode(true);
  ContextFixture f(chip);
  EXPECT_EQ(f->lane_count(), 4);
  EXPECT_THAT(PoolingOnesRow(f.context(), 0), ElementsAre(1, 1, 1, 1));
  EXPECT_THAT(PoolingOnesRow(f.context(), 1), ElementsAre(1, 1, 1, 1));
  EXPECT_THAT(HalfWords(PoolingOnesRow(f.context(), 3)),
              ElementsAre(0x3F80, 0x3F80));
  EXPECT_THAT(HalfWords(PoolingOnesRow(f.context(), 4)),
              ElementsAre(0x3C00, 0x3C00));

  EXPECT_THAT(IdentityRow(f.context(), 2), ElementsAre(1, 0, 0, 0));
  EXPECT_THAT(HalfWords(IdentityRow(f.context(), 5)), ElementsAre(0x3C00, 0));
  EXPECT_THAT(HalfWords(IdentityRow(f.context(), 4)), ElementsAre(0x3C00, 0));
  EXPECT_THAT(HalfWords(IdentityRow(f.context(), 3)), ElementsAre(0x3F80, 0));

  // 16-bit floats need a chip that has them; 32-bit types have no row.
  ContextFixture plain;
  EXPECT_EXIT(PoolingOnesRow(plain.context(), 4), ::testing::ExitedWithCode(1),
              "");
  EXPECT_EXIT(PoolingOnesRow(f.context(), 5), ::testing::ExitedWithCode(1), "");
}

TEST(ConstantRowsTest, EachRowIntoItsOwnNarrowRowThenAllIntoWideMemory) {
  ContextFixture f;
  f->programs().resize(1);
  const LayerTileInfo tiles =
      Tiles(NarrowMemoryBufferKind::kOneHot, WideMemoryBufferKind::kOneHot);
  const std::vector<ConstantRow> rows = {
      {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  ASSERT_TRUE(EmitConstantRows(f.context(), "rows", tiles, rows,
                               NarrowMemoryBufferKind::kOneHot,
                               WideMemoryBufferKind::kOneHot)
                  .ok());
  const Program& program = f->current_program();
  ASSERT_EQ(program.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    const isa::InstructionProto& write = program[i];
    EXPECT_EQ(write.name(), "::Mesh::0");
    EXPECT_EQ(testing::EnabledTiles(write).size(), 16u);
    EXPECT_EQ(write.dma().mesh().byte_list_value(), 1 << (8 * i));
    // Row i of the buffer at byte 256 (row 64).
    EXPECT_EQ(write.dma().write().base_address(), 64u + i);
    // Only the last write signals.
    bool signals = false;
    for (const auto& producer : write.dma().write().sync_producers()) {
      signals = signals || producer.enabled();
    }
    EXPECT_EQ(signals, i == 2) << i;
  }
  EXPECT_TRUE(program[3].dma().has_narrow_wide());
  EXPECT_TRUE(f.Encode().ok()) << f.Encode();
}

// The move into wide memory reads the rows only once the mesh writes have
// arrived: one wait on the narrow side, on counter 5 at the value the
// writes leave it at, outside the loops of the narrow walk.
TEST(ConstantRowsTest, TheMoveToWideWaitsForTheWrittenRows) {
  struct Case {
    std::string name;
    NarrowMemoryBufferKind narrow;
    WideMemoryBufferKind wide;
    std::function<absl::Status(ModelCodeGenerator&, const LayerTileInfo&)> emit;
  };
  const std::vector<Case> cases = {
      {"constant rows", NarrowMemoryBufferKind::kOneHot,
       WideMemoryBufferKind::kOneHot,
       [](ModelCodeGenerator& context, const LayerTileInfo& tiles) {
         return EmitConstantRows(
             context, "rows", tiles, {{1, 0, 0, 0}, {0, 1, 0, 0}},
             NarrowMemoryBufferKind::kOneHot, WideMemoryBufferKind::kOneHot);
       }},
      {"identity row", NarrowMemoryBufferKind::kHighBwIdentity,
       WideMemoryBufferKind::kHighBwIdentity,
       [](ModelCodeGenerator& context, const LayerTileInfo& tiles) {
         return EmitIdentityRow(context, "identity", 0, tiles);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContextFixture f;
    f->programs().resize(1);
    const LayerTileInfo tiles = Tiles(c.narrow, c.wide);
    ASSERT_TRUE(c.emit(f.context(), tiles).ok());
    const Program& program = f->current_program();
    ASSERT_FALSE(program.empty());
    const isa::InstructionProto& move = program.back();
    ASSERT_TRUE(move.dma().has_narrow_wide());
    // The writes' arrivals are in the mirror; the move's own signal goes
    // to the wide side's counter.
    const int32_t written = f->sync_flags().tile_counters().At(5, 0, 0, 0);
    EXPECT_GT(written, 0);
    EXPECT_THAT(testing::ReadConditions(move),
                ElementsAre(std::make_pair(5, written)));
    const isa::TtuConfigProto& read = move.dma().read();
    // Above every loop the walk runs: once, before any row is read.
    int32_t walked = 0;
    while (walked < read.loops_size() && !read.loops(walked).name().empty()) {
      ++walked;
    }
    EXPECT_GT(walked, 0);
    EXPECT_EQ(static_cast<int32_t>(move.dma().read_sync_flags(0).loop_index()),
              walked);
    EXPECT_TRUE(f.Encode().ok()) << f.Encode();
  }
}

TEST(ConstantRowsTest, PoolingOnesWaitBetweenTheirTwoMoves) {
  model::LayerProto in = ::korvex::testing::MakeInputLayer("in", 2, 2, 4);
  ::korvex::testing::AddQuantization(in.mutable_output_type(), 1.0, 0);
  model::LayerProto pool =
      ::korvex::testing::MakeLayer("pool", layer_kind::kPooling, {"in"});
  ::korvex::testing::AddQuantization(pool.mutable_output_type(), 1.0, 0);
  const std::unique_ptr<LayerGraph> graph =
      ::korvex::testing::GraphOf({in, pool});
  ContextFixture f;
  f->programs().resize(1);
  const LayerTileInfo tiles = Tiles(NarrowMemoryBufferKind::kPoolingScratch,
                                    WideMemoryBufferKind::kPoolingScratch);
  ASSERT_TRUE(
      EmitPoolingOnesRow(f.context(), *graph->FindLayer("pool"), tiles).ok());
  std::vector<std::string> names;
  for (const isa::InstructionProto& instruction : f->current_program()) {
    names.push_back(instruction.has_dma() && instruction.dma().has_mesh()
                        ? "mesh"
                    : instruction.has_dma() ? "narrow to wide"
                                            : instruction.name());
  }
  EXPECT_THAT(names,
              ElementsAre("mesh", "::fence", "narrow to wide", "::fence"));
  EXPECT_EQ(f->current_program()[0].dma().mesh().byte_list_value(), 0x01010101);
  // The first fence waits for the mesh writes' pipeline (8), the second
  // for the move into wide memory (5).
  for (const auto& [index, pipeline] : {std::pair{1, 8}, std::pair{3, 5}}) {
    const isa::SyncFlagOperationProto& fence =
        f->current_program()[index].sync_flag_operation();
    for (int32_t p = 0; p < fence.pipeline_mask_size(); ++p) {
      EXPECT_EQ(fence.pipeline_mask(p), p == pipeline) << index << " " << p;
    }
  }
  EXPECT_TRUE(f.Encode().ok()) << f.Encode();
}

}  // namespace
}  // namespace korvex::codegen
