#include "codegen/layers/movement/concatenation_layers.h"

#include <memory>
#include <string>
#include <vector>

#include "codegen/core/programs.h"
#include "codegen/core/testing/context_fixture.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/traversal_streams.h"
#include "model/layers/layer_kinds.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"

namespace korvex::codegen {
namespace {

namespace k = layer_kind;
using Mode = model::ConcatenationLayerParameters;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;
using testing::ContextFixture;

model::LayerProto Quantized(model::LayerProto layer) {
  ::korvex::testing::AddQuantization(layer.mutable_output_type(), 1.0, 0);
  return layer;
}

// Two inputs of 1 x 4 x 4 (y, x, z), "a" and "b", joined along `mode`;
// with `moved`, each reaches the concatenation through a tensor movement.
std::unique_ptr<LayerGraph> Joined(Mode::ConcatenationMode mode,
                                   bool moved = false) {
  std::vector<model::LayerProto> layers;
  std::vector<std::string> inputs;
  for (const char* name : {"a", "b"}) {
    layers.push_back(Quantized(MakeInputLayer(name, 1, 4, 4)));
    if (moved) {
      layers.push_back(Quantized(
          MakeLayer(std::string(name) + "_m", k::kTensorMovement, {name})));
      inputs.push_back(std::string(name) + "_m");
    } else {
      inputs.push_back(name);
    }
  }
  model::LayerProto join = Quantized(MakeLayer("c", k::kConcatenation, inputs));
  join.mutable_concatenation()->set_mode(mode);
  layers.push_back(join);
  return ::korvex::testing::GraphOf(layers);
}

class ConcatenationLayersTest : public ::testing::Test {
 protected:
  void Build(Mode::ConcatenationMode mode, bool moved = false) {
    graph_ = Joined(mode, moved);
    CompilerOptions options;
    options.set_use_flexible_partitioner(true);
    f_ = std::make_unique<ContextFixture>(isa::testing::FirstGenerationChip(),
                                          options, graph_->layers());
    AppendEmptyProgram(f_->context());
  }
  const Layer& c() { return *graph_->FindLayer("c"); }
  const Program& program() { return (*f_)->current_program(); }
  // Transfers that note each call and add nothing.
  ConcatenationTransfers Noting() {
    auto note = [this](const char* axis) {
      return [this, axis](ModelCodeGenerator&, const std::string&,
                          const LayerTileInfo&, const TileBufferCallback&,
                          const TileBufferCallback&) {
        steps_.push_back(axis);
        return absl::OkStatus();
      };
    };
    return {note("y"), note("x")};
  }

  std::unique_ptr<LayerGraph> graph_;
  std::unique_ptr<ContextFixture> f_;
  std::vector<std::string> steps_;
};

TEST_F(ConcatenationLayersTest, BatchConcatenationsOfMovementsNeedNoCode) {
  Build(Mode::BATCH, /*moved=*/true);
  EXPECT_TRUE(GenerateConcatenationCode(f_->context(), c(), {}, Noting()).ok());
  EXPECT_TRUE(program().empty());
  Build(Mode::BATCH, /*moved=*/false);
  const absl::Status refused =
      GenerateConcatenationCode(f_->context(), c(), {}, Noting());
  EXPECT_EQ(refused.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(refused.message(), "Compiler internal error.");
  EXPECT_TRUE(program().empty());
}

TEST_F(ConcatenationLayersTest, XConcatenationsFenceBeforeEachInput) {
  Build(Mode::X);
  // No tile holds any of the output.
  const LayerTileInfo tiles = testing::TileGrid(4, 4, [](TileInfo& tile) {
    tile.input_buffers.resize(2, tile.output_buffer);
  });
  const absl::Status status =
      GenerateConcatenationCode(f_->context(), c(), tiles, Noting());
  ASSERT_TRUE(status.ok()) << status;
  EXPECT_EQ(steps_, (std::vector<std::string>{"y", "x", "y", "x"}));
  // One full fence before each input, one after the last (copies of
  // nothing add nothing).
  ASSERT_EQ(program().size(), 3u);
  for (const isa::InstructionProto& instruction : program()) {
    EXPECT_TRUE(instruction.has_sync_flag_operation());
  }
}

TEST_F(ConcatenationLayersTest, DestinationsClampToTheInputsPart) {
  Build(Mode::X);
  // The output's tile holds x [2, 5] of the joined 8; "b" starts at x 4.
  TileInfo tile;
  model::TensorLayout allocation;
  allocation.box = {{0, 3}, {0, 7}, {0, 0}, {0, 0}, {0, 0}};
  tile.output_buffer = model::MemoryBuffer(4, 0, allocation);
  model::TensorLayout slice = allocation;
  slice.box.x = {2, 5};
  tile.output_buffer.SetSlice(slice);
  const model::MemoryBuffer a = ConcatenationDestination(c(), 0)(tile);
  EXPECT_EQ(a.slice().box.x.first, 2);
  EXPECT_EQ(a.slice().box.x.last, 3);
  const model::MemoryBuffer b = ConcatenationDestination(c(), 1)(tile);
  // Shifted to b's own x: [4, 5] - 4.
  EXPECT_EQ(b.slice().box.x.first, 0);
  EXPECT_EQ(b.slice().box.x.last, 1);
  EXPECT_EQ(b.allocated().box.x.first, -4);
  // A tile wholly before "b"'s part: an empty interval.
  slice.box.x = {0, 1};
  tile.output_buffer.SetSlice(slice);
  const model::MemoryBuffer none = ConcatenationDestination(c(), 1)(tile);
  EXPECT_LT(none.slice().box.x.last, none.slice().box.x.first);
}

// A z concatenation moves each input by the routes of the mesh: a fence,
// then the tile's own copy into its part of the output, with no full
// fence between the inputs and none of the x and y transfers.
TEST_F(ConcatenationLayersTest, ZConcatenationsCopyEachInputIntoItsChannels) {
  Build(Mode::Z);
  // Tile (0, 0) holds the whole output of 4 x 8 channels at byte 0 and
  // both inputs of 4 x 4 channels, "a" at byte 512 and "b" at 768.
  const LayerTileInfo tiles = testing::TileGrid(4, 4, [](TileInfo& tile) {
    const bool first = tile.y == 0 && tile.x == 0;
    model::TensorLayout whole;
    whole.box = {{0, 7}, {0, 3}, {0, 0}, {0, 0}, {0, 0}};
    model::MemoryBuffer output(4, 0, whole);
    output.byte_address = 0;
    if (!first) output.mutable_slice() = {};
    tile.output_buffer = output;
    // The vectors the copies on the tile read.
    for (const auto& [kind, row] :
         {std::pair{WideMemoryBufferKind::kOneHot, 8},
          std::pair{WideMemoryBufferKind::kZBroadcast, 12}}) {
      model::TensorMemoryBuffer vectors(
          256, 0, 4, tiles::WideLayout(4, 4, 1, 4, 1, 1, 4, 1, 1));
      vectors.byte_address = row * 4;
      tile.wide_buffers[kind] = {vectors};
    }
    for (const int32_t address : {512, 768}) {
      model::TensorLayout half;
      half.box = {{0, 3}, {0, 3}, {0, 0}, {0, 0}, {0, 0}};
      model::MemoryBuffer input(4, 0, half);
      input.byte_address = address;
      if (!first) input.mutable_slice() = {};
      tile.input_buffers.push_back(input);
    }
  });
  const absl::Status status =
      GenerateConcatenationCode(f_->context(), c(), tiles, Noting());
  ASSERT_TRUE(status.ok()) << status;
  EXPECT_TRUE(steps_.empty());
  // Per input: a fence of no pipelines, the copy of its four channels into
  // its own (b's one row of 4 bytes further); then the full fence.
  ASSERT_EQ(program().size(), 5u);
  for (const int i : {0, 2}) {
    EXPECT_THAT(program()[i].sync_flag_operation().flag_mask(),
                ::testing::Each(false));
  }
  EXPECT_TRUE(program()[4].sync_flag_operation().flag_mask(16));
  struct Copy {
    int index;
    uint32_t read;
    uint32_t write;
  };
  for (const Copy& copy : {Copy{1, 512, 0}, Copy{3, 768, 4}}) {
    SCOPED_TRACE(copy.index);
    const isa::InstructionProto& instruction = program()[copy.index];
    ASSERT_TRUE(instruction.has_tensor_operation());
    EXPECT_EQ(isa::testing::StreamHeader(instruction, "read").base_address,
              copy.read);
    EXPECT_EQ(
        isa::testing::StreamHeader(instruction, "memory_write").base_address,
        copy.write);
    EXPECT_EQ(testing::OnlyEnabledTile(instruction), 0);
  }
}

// Tile (0, 0) holds the whole 1 x 8 x 4 output; input "a" lies on
// `holder`, "b" nowhere.
LayerTileInfo OutputOnFirstTile(const TileCoord& holder) {
  return testing::TileGrid(4, 4, [holder](TileInfo& tile) {
    model::TensorLayout whole;
    whole.box = {{0, 3}, {0, 7}, {0, 0}, {0, 0}, {0, 0}};
    model::MemoryBuffer output(4, 0, whole);
    output.byte_address = 0;
    if (tile.y != 0 || tile.x != 0) output.mutable_slice() = {};
    tile.output_buffer = output;
    model::TensorLayout half;
    half.box = {{0, 3}, {0, 3}, {0, 0}, {0, 0}, {0, 0}};
    model::MemoryBuffer input(4, 0, half);
    input.byte_address = 512;
    if (TileCoord{tile.y, tile.x} != holder) input.mutable_slice() = {};
    model::MemoryBuffer nothing = input;
    nothing.mutable_slice() = {};
    tile.input_buffers = {input, nothing};
  });
}

TEST_F(ConcatenationLayersTest, XAndYConcatenationsNeedPiecesInLine) {
  Build(Mode::X);
  struct Case {
    TileCoord holder;
    bool covered;
  };
  // Same tile, same column, same row: reached; another row and column: not.
  for (const Case& c : {Case{{0, 0}, true}, Case{{2, 0}, true},
                        Case{{0, 3}, true}, Case{{1, 1}, false}}) {
    f_->state().set_layer_tile_infos(
        {{&this->c(), OutputOnFirstTile(c.holder)}});
    EXPECT_EQ(MeshTransfersReachEveryPiece(f_->context(), this->c()), c.covered)
        << c.holder.first << "," << c.holder.second;
  }
  // z concatenations are planned as routes and always covered.
  Build(Mode::Z);
  f_->state().set_layer_tile_infos({{&c(), OutputOnFirstTile({1, 1})}});
  EXPECT_TRUE(MeshTransfersReachEveryPiece(f_->context(), c()));
}

// An input split along z between tiles is gathered whole onto the first
// tile before a concatenation of images: the first tile sends all of it,
// and the tiles it came from send nothing, lest a piece reach its
// destination twice, from its tile and from the first. An input held whole
// on every tile keeps each tile's own piece.
TEST_F(ConcatenationLayersTest,
       InputGatheredOnTheFirstTileIsSentFromThereOnly) {
  Build(Mode::Z);
  // "a" holds z 0-1 on column 0 and z 2-3 on column 1; "b" all of z on
  // every tile.
  for (const char* name : {"a", "b"}) {
    model::TensorDistribution distribution(
        model::DenseRegion2D({0, 3}, {0, 3}));
    for (int32_t r = 0; r < 4; ++r) {
      for (int32_t col = 0; col < 4; ++col) {
        const bool second = std::string(name) == "a" && col == 1;
        distribution.pieces.At(r, col).push_back(
            model::DenseRegion(1, 1, 4, second ? 2 : 4));
      }
    }
    f_->state().Record(*graph_->FindLayer(name)).output_distribution =
        distribution;
  }
  const LayerTileInfo tiles = testing::TileGrid(4, 4, [](TileInfo& tile) {
    model::TensorLayout whole;
    whole.box = {{0, 3}, {0, 3}, {0, 0}, {0, 0}, {0, 0}};
    model::MemoryBuffer input(4, 0, whole);
    model::TensorLayout own = whole;
    own.box.z = tile.x == 1 ? model::Interval{2, 3} : model::Interval{0, 1};
    input.SetSlice(own);
    tile.input_buffers = {input, input};
  });
  const TileBufferCallback a = ConcatenationSource(f_->context(), c(), 0);
  EXPECT_EQ(model::TensorBoxToString(a(tiles.rows[0][0]).slice().box),
            model::TensorBoxToString({{0, 3}, {0, 3}, {0, 0}, {0, 0}, {0, 0}}));
  for (const TileCoord& tile : std::vector<TileCoord>{{0, 1}, {1, 0}, {3, 3}}) {
    EXPECT_TRUE(a(tiles.rows[tile.first][tile.second]).slice().box.empty())
        << tile.first << "," << tile.second;
  }
  const TileBufferCallback b = ConcatenationSource(f_->context(), c(), 1);
  EXPECT_EQ(b(tiles.rows[0][1]).slice().box.z, (model::Interval{2, 3}));
  EXPECT_EQ(b(tiles.rows[0][0]).slice().box.z, (model::Interval{0, 1}));
}

}  // namespace
}  // namespace korvex::codegen
