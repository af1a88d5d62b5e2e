/*
 * Checks the instruction programs that the INTERLEAVE emitters build for two inputs, both as plain
 * narrow moves and as activation slicing, and the one-hot table that the slicing reads. A small
 * graph supplies the layer, and a 4 x 4 grid of tile records supplies the buffers. The emitting
 * tests give the fixture one program, append to it through the context, inspect instructions and
 * enabled tiles, and finally encode the result. The slicing test emits input 0 before input 1
 * because the second call relies on the table the first one wrote.
 */
#include "codegen/transfers/interleave_moves.h"

#include <memory>
#include <string>
#include <vector>

#include "codegen/core/testing/context_fixture.h"
#include "codegen/movement/testing/v1_generator.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "codegen/transfers/testing/transfer_fixture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "isa/testing/traversal_streams.h"
#include "model/layers/layer_kinds.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"
#include "program/ordering_checker.h"

namespace korvex::codegen {
namespace {

using testing::Box;
using testing::ContextFixture;
using ::testing::ElementsAre;
using testing::EmptyBox;
using testing::EnabledTiles;
using ::testing::IsEmpty;
using testing::NarrowBuffer;
using testing::RingBuffer;
using testing::TileGrid;

// Two 4 x 4 x 4 inputs interleaved along `mode` into "mix".
std::unique_ptr<LayerGraph> InterleaveGraph(
    model::InterleaveLayerParameters::InterleaveMode mode) {
  // The names matter beyond this loop: "mix" names "a" and "b" as its inputs, in that order, and a
  // test looks "a" up as a layer without inputs.
  std::vector<model::LayerProto> layers;
  for (const char* name : {"a", "b"}) {
    model::LayerProto in = ::korvex::testing::MakeInputLayer(name, 4, 4, 4);
    ::korvex::testing::AddQuantization(in.mutable_output_type(), 1.0, 0);
    layers.push_back(in);
  }
  model::LayerProto mix =
      ::korvex::testing::MakeLayer("mix", layer_kind::kInterleave, {"a", "b"});
  ::korvex::testing::AddQuantization(mix.mutable_output_type(), 1.0, 0);
  mix.mutable_interleave()->set_mode(mode);
  layers.push_back(mix);
  return ::korvex::testing::GraphOf(layers);
}

// Tiles of the first tile row hold both inputs and output; the others hold
// the inputs only. With `one_hot` every tile has its one-hot buffers.
LayerTileInfo Tiles(bool one_hot) {
  return TileGrid(4, 4, [&](TileInfo& tile) {
    // The first range is y and the second x. At one byte per value a 4 x 4 x 4 input fills 64
    // bytes, so the inputs start at 0 and 64 and the output follows at 128 without overlap.
    const model::TensorLayout input = Box({0, 3}, {0, 3});
    tile.input_buffers = {NarrowBuffer(input, input, 0),
                          NarrowBuffer(input, input, 64)};
    // Two inputs alternating along x double that extent, from 0..3 to 0..7, while y keeps its
    // range.
    const model::TensorLayout output = Box({0, 3}, {0, 7});
    // Outside row 0 the layout stays the full output and only the tile's own slice is empty, so
    // the emitters have to skip a tile by its slice, not by a missing buffer.
    tile.output_buffer =
        NarrowBuffer(output, tile.y == 0 ? output : EmptyBox(), 128);
    if (one_hot) {
      // One position with 16 channels holds the whole table: 4 lanes x 4 lanes at one byte each.
      const model::TensorLayout table = Box({0, 0}, {0, 0}, 16);
      tile.narrow_buffers.emplace(NarrowMemoryBufferKind::kOneHot,
                                  NarrowBuffer(table, table, 512));
      tile.wide_buffers[WideMemoryBufferKind::kOneHot] = {RingBuffer(20)};
    }
  });
}

TEST(InterleaveMovesTest, OneBlockOfMovesPerInputOnTilesWithOutput) {
  const auto graph = InterleaveGraph(model::InterleaveLayerParameters::X);
  const Layer& mix = *graph->FindLayer("mix");
  EXPECT_EQ(InterleaveDimension(mix), 1);
  ContextFixture f;
  f->programs().resize(1);
  ASSERT_TRUE(EmitInterleaveMoves(f.context(), mix, Tiles(false)).ok());
  const Program& program = f->current_program();
  ASSERT_EQ(program.size(), 2u);
  for (const isa::InstructionProto& move : program) {
    EXPECT_EQ(move.name(), "::NarrowToNarrow");
    // Tile numbers count along rows, so 0 to 3 are the four tiles of row 0, the ones with an
    // output slice.
    EXPECT_EQ(EnabledTiles(move), (std::vector<int>{0, 1, 2, 3}));
  }
  // The second input's elements start one position later. Each move reads
  // and writes a position's four channels at a time.
  EXPECT_NE(program[0].dma().write().base_address(),
            program[1].dma().write().base_address());
  for (const isa::InstructionProto& move : program) {
    EXPECT_EQ(move.dma().narrow_to_narrow().input_bytes_per_iteration(), 4);
    EXPECT_EQ(move.dma().narrow_to_narrow().output_bytes_per_iteration(), 4);
  }
  EXPECT_TRUE(f.Encode().ok()) << f.Encode();

  // A layer without inputs moves nothing.
  f->programs().assign(1, {});
  // The tiles still carry two input buffers here, so an empty program shows that the layer's
  // inputs decide how many moves there are.
  ASSERT_TRUE(
      EmitInterleaveMoves(f.context(), *graph->FindLayer("a"), Tiles(false))
          .ok());
  EXPECT_TRUE(f->current_program().empty());
}

TEST(InterleaveMovesTest, DimensionOfEachMode) {
  EXPECT_EQ(
      InterleaveDimension(*InterleaveGraph(model::InterleaveLayerParameters::Y)
                               ->FindLayer("mix")),
      2);
  // Mode Z has no value of its own: 0 is what every mode other than Y and X gives.
  EXPECT_EQ(
      InterleaveDimension(*InterleaveGraph(model::InterleaveLayerParameters::Z)
                               ->FindLayer("mix")),
      0);
}

TEST(InterleaveMovesTest, OneHotTableOnlyWhereTheTilesKeepOne) {
  ContextFixture f;
  f->programs().resize(1);
  // Missing buffers are not an error: the call succeeds and adds nothing.
  ASSERT_TRUE(EmitOneHotRows(f.context(), "t", Tiles(false)).ok());
  EXPECT_TRUE(f->current_program().empty());

  ASSERT_TRUE(EmitOneHotRows(f.context(), "t", Tiles(true)).ok());
  std::vector<int> rows;
  // Rows are collected in program order and compared in order, so a table with the right rows in
  // the wrong sequence fails too.
  for (const isa::InstructionProto& instruction : f->current_program()) {
    if (instruction.dma().has_mesh()) {
      rows.push_back(instruction.dma().mesh().byte_list_value());
    }
  }
  // Lane count 4: the rows 1 0 0 0, 0 1 0 0, 0 0 1 0, 0 0 0 1.
  EXPECT_THAT(rows, ElementsAre(0x1, 0x100, 0x10000, 0x1000000));
  EXPECT_TRUE(f.Encode().ok()) << f.Encode();
}

TEST(InterleaveMovesTest, SlicingOnTilesWhoseSourceAndDestinationHoldData) {
  const auto graph = InterleaveGraph(model::InterleaveLayerParameters::X);
  const Layer& mix = *graph->FindLayer("mix");
  ContextFixture f;
  f->programs().resize(1);
  const LayerTileInfo tiles = Tiles(true);
  // Copied before anything is emitted, since the ordering check below needs the flag state in
  // which the program begins.
  const tiles::SyncFlags start = f->sync_flags();
  auto slice = [&](int32_t input) {
    return EmitActivationSlicing(
        f.context(), mix, tiles,
        [input](const TileInfo& tile) { return tile.input_buffers[input]; },
        [](const TileInfo& tile) { return tile.output_buffer; },
        InterleaveDimension(mix), input);
  };
  ASSERT_TRUE(slice(0).ok());
  const Program& program = f->current_program();
  // The slicing waits for the one-hot rows' moves into wide memory, on
  // their pipeline alone.
  ASSERT_GE(program.size(), 2u);
  // The wait must stand directly before the slicing, which is the last instruction. The size check
  // above keeps this subtraction from wrapping around.
  const isa::SyncFlagOperationProto& wait =
      program[program.size() - 2].sync_flag_operation();
  for (int32_t p = 0; p < wait.pipeline_mask_size(); ++p) {
    EXPECT_EQ(wait.pipeline_mask(p), p == 5) << p;
  }
  // Taken as a copy because emitting input 1 appends to the same program, which may move the
  // instructions already in it.
  const isa::InstructionProto first = program.back();
  EXPECT_EQ(first.name(), "mix::ActivationSlicing");
  EXPECT_EQ(EnabledTiles(first), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(first.id().kind(), 2);

  // Input 1 slices through the table input 0 wrote: written again, it would
  // land on the wide words input 0's slicing still reads.
  const size_t before = program.size();
  ASSERT_TRUE(slice(1).ok());
  // Exactly one instruction is added, so input 1 brings neither a second table nor a second wait.
  EXPECT_EQ(program.size(), before + 1);
  const isa::InstructionProto& second = program.back();
  EXPECT_EQ(second.name(), "mix::ActivationSlicing");
  // The findings are gathered as text so that a failure prints the accesses left unordered.
  std::vector<std::string> found;
  for (const program::OrderingFinding& finding : program::FindUnorderedAccesses(
           {program}, f.context().config(), &start)) {
    found.push_back(program::OrderingFindingText(finding));
  }
  EXPECT_THAT(found, IsEmpty());
  EXPECT_TRUE(f.Encode().ok()) << f.Encode();

  // Input 1 writes each output position's second half (x offset 1, four
  // bytes on); input 0 the first.
  EXPECT_EQ(isa::testing::StreamHeader(first, "memory_write").base_address,
            128u);
  // The output begins at 128 and one x position takes four one-byte channels, so phase 1 starts at
  // 128 + 1 x 4 = 132.
  EXPECT_EQ(isa::testing::StreamHeader(second, "memory_write").base_address,
            132u);
}

}  // namespace
}  // namespace korvex::codegen
