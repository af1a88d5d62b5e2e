/*
 * Checks which tiles send and receive in the programs built for tile-to-tile movement, and where
 * fences close the transfers. Tile records give each tile a source slice, a destination slice and
 * a relay buffer; a piece has to travel when its holder and its needer are different tiles. The
 * movement tests emit into one program, read senders and receivers from the enabled tiles, and
 * encode the result. The last test covers the errors returned before a row stream emits anything.
 */
#include "codegen/transfers/mesh_routes.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "codegen/core/testing/context_fixture.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "codegen/transfers/testing/transfer_fixture.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/layers/layer_kinds.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"

namespace korvex::codegen {
namespace {

using testing::Box;
using testing::ContextFixture;
using testing::EmptyBox;
using testing::EnabledTiles;
using testing::NarrowBuffer;
using testing::TileGrid;

// Tile (0, 0) holds a 4 x 4 piece that tile (2, 0) needs; every tile has
// its relay buffer.
LayerTileInfo Tiles() {
  // All tiles share the same layouts and differ only in their slices, so an empty slice is what
  // marks a tile that holds or needs nothing.
  return TileGrid(4, 4, [](TileInfo& tile) {
    const model::TensorLayout piece = Box({0, 3}, {0, 3});
    const bool source = tile.y == 0 && tile.x == 0;
    const bool destination = tile.y == 2 && tile.x == 0;
    tile.input_buffers = {NarrowBuffer(piece, source ? piece : EmptyBox(), 0)};
    tile.output_buffer =
        NarrowBuffer(piece, destination ? piece : EmptyBox(), 256);
    const model::TensorLayout relay = Box({0, 3}, {0, 3});
    // The relay slice is empty because the buffer holds no part of the tensor beforehand. Its
    // address lies apart from the input at 0 and the output at 256, so a piece passing through
    // disturbs neither.
    tile.narrow_buffers.emplace(NarrowMemoryBufferKind::kRelayTemporary,
                                NarrowBuffer(relay, EmptyBox(), 1024));
  });
}

TEST(MeshRoutesTest, AFenceThenTheRoutesBetweenTiles) {
  ContextFixture f;
  f->programs().resize(1);
  ASSERT_TRUE(PlanMeshRoutes(
                  f.context(), "slice", Tiles(),
                  [](const TileInfo& tile) { return tile.input_buffers[0]; },
                  [](const TileInfo& tile) { return tile.output_buffer; })
                  .ok());
  const Program& program = f->current_program();
  // The four are the leading fence, one send, one receive and the closing fence. No tile both
  // holds and needs the piece, so no local copy appears.
  ASSERT_EQ(program.size(), 4u);
  EXPECT_EQ(program.front().name(), "::fence");
  EXPECT_EQ(program.back().name(), "::fence");
  // The leading fence also clears the fence modes.
  ASSERT_TRUE(program.front().has_sync_flag_operation());
  EXPECT_EQ(program.front().sync_flag_operation().fence_mode_a(),
            isa::RANGE2_0);
  EXPECT_EQ(program.front().sync_flag_operation().fence_mode_b(),
            isa::RANGE2_0);
  // Tile 0 sends down two rows, tile 8 receives; a fence closes the wave.
  bool sent = false, received = false;
  for (const isa::InstructionProto& instruction : program) {
    if (!instruction.has_dma()) continue;
    // With four columns, tile (2, 0) is number 2 x 4 + 0 = 8 and tile (0, 0) is number 0. The send
    // and the receive are separate instructions, each enabled on its one tile.
    const std::vector<int> tiles = EnabledTiles(instruction);
    sent =
        sent || (tiles == std::vector<int>{0} && instruction.dma().has_read());
    received = received ||
               (tiles == std::vector<int>{8} && instruction.dma().has_write());
  }
  EXPECT_TRUE(sent && received);
  EXPECT_TRUE(f.Encode().ok()) << f.Encode();
}

// Pieces change tiles along a column (rows last -> 0), along a row
// (columns last -> 0) and diagonally: the first two travel, row pairs
// first, each pair's transfers closed by a wait; the diagonal one stays.
TEST(MeshRoutesTest, TransfersAlongRowsThenColumnsLeaveDiagonalPieces) {
  ContextFixture f;
  f->programs().resize(1);
  // Transfers stay within the first tile group, so the corner tiles are taken from the group's
  // size and not from the chip's.
  const Parallelism& group = f.context().parallelism();
  const int32_t last_row = group.group_tile_rows() - 1;
  const int32_t last_column = group.group_tile_columns() - 1;
  // With only two rows, row 1 would also be the last row, and tile (1, last column) would hold two
  // pieces although the setup below keeps one slice per tile.
  ASSERT_GE(last_row, 2);
  // With a single column, piece 1 would already be on the tile that needs it and nothing would
  // travel along the row.
  ASSERT_GE(last_column, 1);
  // Piece p is row p of the y axis; (holder, needer) per piece.
  const std::vector<std::pair<TileCoord, TileCoord>> pieces = {
      {{last_row, 0}, {0, 0}},
      {{1, last_column}, {1, 0}},
      {{last_row, last_column}, {0, 1}}};
  const model::TensorLayout all = Box({0, 2}, {0, 3});
  // The grid covers the whole chip, so every tile has a record, including tiles outside the group,
  // whose slices stay empty.
  const LayerTileInfo tiles = TileGrid(
      f.chip().tile_config().tile_rows(), f.chip().tile_config().tile_columns(),
      [&](TileInfo& tile) {
        model::TensorLayout held = EmptyBox(), needed = EmptyBox();
        for (int32_t p = 0; p < 3; ++p) {
          const TileCoord at{tile.y, tile.x};
          // Ranges include both ends, so {p, p} is the single y row that identifies piece p.
          // Slices of different pieces therefore never intersect, and no tile can send the wrong
          // one.
          if (pieces[p].first == at) held = Box({p, p}, {0, 3});
          if (pieces[p].second == at) needed = Box({p, p}, {0, 3});
        }
        tile.input_buffers = {NarrowBuffer(all, held, 0)};
        tile.output_buffer = NarrowBuffer(all, needed, 256);
        tile.narrow_buffers.emplace(NarrowMemoryBufferKind::kRelayTemporary,
                                    NarrowBuffer(all, EmptyBox(), 1024));
      });
  const auto source = [](const TileInfo& tile) {
    return tile.input_buffers[0];
  };
  const auto destination = [](const TileInfo& tile) {
    return tile.output_buffer;
  };
  ASSERT_TRUE(
      EmitMeshTransfersAlongY(f.context(), "join", tiles, source, destination)
          .ok());
  // The size after the first call is kept to show later that the column call added instructions of
  // its own.
  const size_t after_rows = f->current_program().size();
  ASSERT_TRUE(
      EmitMeshTransfersAlongX(f.context(), "join", tiles, source, destination)
          .ok());
  const int32_t columns = f.chip().tile_config().tile_columns();
  // Numbers tiles along rows using the chip's column count, not the group's, to match the enabled
  // tile numbers.
  auto id = [columns](const TileCoord& tile) {
    return tile.first * columns + tile.second;
  };
  // The sending tile of every read, in order, and the fences.
  std::vector<int> senders;
  int fences = 0;
  for (const isa::InstructionProto& instruction : f->current_program()) {
    if (instruction.name() == "::fence") ++fences;
    // Only instructions that read memory and use the mesh count as sends; receives, fences and
    // other work are passed over.
    if (!instruction.has_dma() || !instruction.dma().has_read() ||
        !instruction.dma().has_mesh()) {
      continue;
    }
    const std::vector<int> enabled = EnabledTiles(instruction);
    ASSERT_EQ(enabled.size(), 1u);
    senders.push_back(enabled[0]);
  }
  ASSERT_FALSE(senders.empty());
  // Relaying tiles may read the piece again later, so only the first sender is certain to be the
  // original holder. Piece 0 comes first because the row call ran first and no other row pair
  // sends before it.
  EXPECT_EQ(senders.front(), id(pieces[0].first));
  // The holder itself reads the piece once; further hops towards column 0 would be reads by other
  // tiles.
  EXPECT_EQ(std::count(senders.begin(), senders.end(), id(pieces[1].first)), 1);
  EXPECT_EQ(std::count(senders.begin(), senders.end(), id(pieces[2].first)), 0);
  // One wait for the row pair that moved piece 0 and one for the column pair that moved piece 1.
  // The other pairs moved nothing and add no fence.
  EXPECT_EQ(fences, 2);
  EXPECT_GT(f->current_program().size(), after_rows);
  EXPECT_TRUE(f.Encode().ok()) << f.Encode();
}

TEST(MeshRoutesTest, RowStreamsOnlyForDynamicSlicesAlongY) {
  model::LayerProto in = ::korvex::testing::MakeInputLayer("in", 8, 4, 4);
  ::korvex::testing::AddQuantization(in.mutable_output_type(), 1.0, 0);
  model::LayerProto index = ::korvex::testing::MakeInputLayer("index", 1, 1, 1);
  ::korvex::testing::AddQuantization(index.mutable_output_type(), 1.0, 0);
  std::vector<model::LayerProto> layers = {in, index};
  // Two slices that differ only in their mode, so the different errors below can come only from
  // the direction. Both take the data first and a single-value index second.
  for (const auto& [name, mode] :
       {std::pair{"along_x", model::DIMENSION_MODE_X},
        std::pair{"along_y", model::DIMENSION_MODE_Y}}) {
    model::LayerProto slice = ::korvex::testing::MakeLayer(
        name, layer_kind::kDynamicSlice, {"in", "index"});
    ::korvex::testing::AddQuantization(slice.mutable_output_type(), 1.0, 0);
    slice.mutable_dynamic_slice()->set_mode(mode);
    slice.mutable_dynamic_slice()->set_slice_size(2);
    layers.push_back(slice);
  }
  const std::unique_ptr<LayerGraph> graph = ::korvex::testing::GraphOf(layers);
  ContextFixture f;
  f->programs().resize(1);
  // The contents do not matter here, since each call returns before it reads a tile record.
  const LayerTileInfo tiles = Tiles();
  // "along_x" has the right kind but the wrong mode, while "in" is not a slice at all; both end in
  // the same error.
  for (const char* name : {"along_x", "in"}) {
    EXPECT_EQ(EmitDynamicSliceRowMovement(f.context(), *graph->FindLayer(name),
                                          tiles, 0),
              absl::InternalError("Expecting layer is dynamic slice y."))
        << name;
  }
  // The y slice passes the layer check and so reaches the chip check, which fails because the
  // fixture's chip has no narrow-to-narrow variant.
  EXPECT_EQ(EmitDynamicSliceRowMovement(f.context(),
                                        *graph->FindLayer("along_y"), tiles, 0),
            absl::InternalError("Narrow-to-narrow is not available."));
  EXPECT_TRUE(f->current_program().empty());
}

}  // namespace
}  // namespace korvex::codegen
