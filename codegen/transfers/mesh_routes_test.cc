#include "codegen/transfers/mesh_routes.h"

#include <memory>
#include <string>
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
  return TileGrid(4, 4, [](TileInfo& tile) {
    const model::TensorLayout piece = Box({0, 3}, {0, 3});
    const bool source = tile.y == 0 && tile.x == 0;
    const bool destination = tile.y == 2 && tile.x == 0;
    tile.input_buffers = {NarrowBuffer(piece, source ? piece : EmptyBox(), 0)};
    tile.output_buffer =
        NarrowBuffer(piece, destination ? piece : EmptyBox(), 256);
    const model::TensorLayout relay = Box({0, 3}, {0, 3});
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
  ASSERT_EQ(program.size(), 4u);
  EXPECT_EQ(program.front().name(), "::fence");
  EXPECT_EQ(program.back().name(), "::fence");
  // Tile 0 sends down two rows, tile 8 receives; a fence closes the wave.
  bool sent = false, received = false;
  for (const isa::InstructionProto& instruction : program) {
    if (!instruction.has_dma()) continue;
    const std::vector<int> tiles = EnabledTiles(instruction);
    sent =
        sent || (tiles == std::vector<int>{0} && instruction.dma().has_read());
    received = received ||
               (tiles == std::vector<int>{8} && instruction.dma().has_write());
  }
  EXPECT_TRUE(sent && received);
  EXPECT_TRUE(f.Encode().ok()) << f.Encode();
}

TEST(MeshRoutesTest, RowStreamsOnlyForDynamicSlicesAlongY) {
  model::LayerProto in = ::korvex::testing::MakeInputLayer("in", 8, 4, 4);
  ::korvex::testing::AddQuantization(in.mutable_output_type(), 1.0, 0);
  model::LayerProto index = ::korvex::testing::MakeInputLayer("index", 1, 1, 1);
  ::korvex::testing::AddQuantization(index.mutable_output_type(), 1.0, 0);
  std::vector<model::LayerProto> layers = {in, index};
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
  const LayerTileInfo tiles = Tiles();
  for (const char* name : {"along_x", "in"}) {
    EXPECT_EQ(EmitDynamicSliceRowMovement(f.context(), *graph->FindLayer(name),
                                          tiles, 0),
              absl::InternalError("Expecting layer is dynamic slice y."))
        << name;
  }
  EXPECT_EQ(EmitDynamicSliceRowMovement(f.context(),
                                        *graph->FindLayer("along_y"), tiles, 0),
            absl::InternalError("Narrow-to-narrow is not available."));
  EXPECT_TRUE(f->current_program().empty());
}

}  // namespace
}  // namespace korvex::codegen
