#include "codegen/core/layer_prologue.h"

#include <memory>
#include <utility>
#include <vector>

#include "codegen/core/programs.h"
#include "codegen/core/testing/context_fixture.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/instruction_text.h"
#include "isa/testing/first_generation.h"
#include "loops/buffers/testing/buffer_boxes.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"

namespace korvex::codegen {
namespace {

namespace k = layer_kind;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;
using testing::ContextFixture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using tiles::testing::Box;
using tiles::testing::Placed;

TEST(LayerPrologueTest, AllPairsOrder) {
  EXPECT_THAT(AllPairsOrder(3),
              ElementsAre(Pair(1, 0), Pair(2, 0), Pair(2, 1), Pair(1, 2),
                          Pair(0, 2), Pair(0, 1)));
  EXPECT_THAT(AllPairsOrder(2), ElementsAre(Pair(1, 0), Pair(0, 1)));
  EXPECT_THAT(AllPairsOrder(1), IsEmpty());
}

// in (z 8) -> `kind` layer -> out, compiled as threads of `rows` x
// `columns` tiles. The input's distribution puts z 0-3 on column 0 and z
// 4-7 on column 1 of each thread (or all of z on every tile); every tile
// reads it from a buffer of z 0-7 at byte 512.
class PrologueTest : public ::testing::Test {
 protected:
  // With `sibling`, a segmented fully connected layer "first" reads "in"
  // before the layer does, which is then segmented too.
  void Build(LayerType kind, int32_t rows, int32_t columns, bool z_split,
             bool intermediate_slice,
             const ChipConfig& chip = isa::testing::FirstGenerationChip(),
             bool sibling = false) {
    model::LayerProto layer = MakeLayer("layer", kind, {"in"});
    if (kind == k::kConcatenation) {
      layer.mutable_concatenation()->set_mode(
          model::ConcatenationLayerParameters::BATCH);
    }
    if (kind == k::kFullyConnected) {
      layer.mutable_fully_connected()->set_z_out_dim(8);
    }
    std::vector<model::LayerProto> layers = {MakeInputLayer("in", 1, 1, 8)};
    if (sibling) {
      layer.mutable_fully_connected()->add_sub_parameters();
      model::LayerProto first = layer;
      first.set_name("first");
      layers.push_back(first);
      model::LayerProto first_out =
          MakeLayer("first_out", k::kOutput, {"first"});
      korvex::testing::FillRegion(
          first_out.mutable_output()->mutable_output_region(), 1, 1, 1, 8);
      layers.push_back(first_out);
    }
    model::LayerProto out = MakeLayer("out", k::kOutput, {"layer"});
    korvex::testing::FillRegion(out.mutable_output()->mutable_output_region(),
                                1, 1, 1, 8);
    layers.push_back(layer);
    layers.push_back(out);
    model_ = korvex::testing::GraphOf(layers);
    CompilerOptions options;
    options.mutable_parallelism()->set_row_groups(4 / rows);
    options.mutable_parallelism()->set_column_groups(4 / columns);
    f_ = std::make_unique<ContextFixture>(chip, options, model_->layers());
    model::TensorDistribution distribution(
        model::DenseRegion2D({0, 3}, {0, 3}));
    for (int32_t r = 0; r < 4; ++r) {
      for (int32_t c = 0; c < 4; ++c) {
        const bool second = z_split && c % columns == 1;
        distribution.pieces.At(r, c).push_back(
            model::DenseRegion(1, 1, 1, second ? 4 : 8));
      }
    }
    f_->state().Record(model_->LayerByName("in")).output_distribution =
        distribution;
    tiles_ = testing::TileGrid(4, 4, [&](TileInfo& tile) {
      const bool second = z_split && tile.x % columns == 1;
      model::MemoryBuffer input = Placed(Box({0, 7}), 4, 0, 512);
      input.SetSlice(second ? Box({4, 7}) : Box({0, 3}));
      tile.input_buffers.push_back(input);
      model::MemoryBuffer relay = Placed(Box({0, 31}), 4, 0, 1024);
      relay.SetSlice(relay.allocated());
      tile.narrow_buffers.emplace(NarrowMemoryBufferKind::kRelayTemporary,
                                  relay);
      if (intermediate_slice && tile.y == 0 && tile.x == 0) {
        tile.slices[NarrowMemorySliceKind::kIntermediateInputZConcat] =
            Box({0, 7}).box;
      }
    });
    AppendEmptyProgram(f_->context());
  }

  absl::Status Prepare() {
    return PrepareLayerCode(f_->context(), model_->LayerByName("layer"),
                            tiles_);
  }
  const Program& program() { return (*f_)->current_program(); }

  std::unique_ptr<LayerGraph> model_;
  std::unique_ptr<ContextFixture> f_;
  LayerTileInfo tiles_;
};

TEST_F(PrologueTest, LayersThatNeedNoGatheringEmitNothing) {
  // No intermediate slice.
  Build(k::kIdentity, 1, 2, true, false);
  ASSERT_TRUE(Prepare().ok());
  EXPECT_THAT(program(), IsEmpty());
  // A batch concatenation, slice or not.
  Build(k::kConcatenation, 1, 2, true, true);
  ASSERT_TRUE(Prepare().ok());
  EXPECT_THAT(program(), IsEmpty());
}

TEST_F(PrologueTest, FullyConnectedGathersAsTheCheapestReaderOffTheMesh) {
  Build(k::kFullyConnected, 1, 2, true, true);
  ASSERT_TRUE(Prepare().ok());
  EXPECT_EQ(program().size(), 6u);
  // A later segmented reader of the same input is not the cheapest.
  Build(k::kFullyConnected, 1, 2, true, true,
        isa::testing::FirstGenerationChip(), /*sibling=*/true);
  ASSERT_TRUE(Prepare().ok());
  EXPECT_THAT(program(), IsEmpty());
  // Chips with a mesh feed fully connected layers their own way.
  ChipConfig mesh = isa::testing::FirstGenerationChip();
  mesh.mutable_interconnect()->set_mesh_enabled(true);
  Build(k::kFullyConnected, 1, 2, true, true, mesh);
  ASSERT_TRUE(Prepare().ok());
  EXPECT_THAT(program(), IsEmpty());
}

TEST_F(PrologueTest, InputsNotSplitAlongZGetOnlyTheFence) {
  Build(k::kIdentity, 1, 2, false, true);
  ASSERT_TRUE(Prepare().ok());
  ASSERT_EQ(program().size(), 1u);
  EXPECT_FALSE(program()[0].sync_flag_operation().flag_mask(17));
  EXPECT_TRUE(program()[0].sync_flag_operation().flag_mask(16));
}

TEST_F(PrologueTest, OneTilePerThreadStillFences) {
  Build(k::kIdentity, 1, 1, true, true);
  // One tile per thread: every tile holds the whole input; split it by
  // hand so that the input counts as split.
  f_->state()
      .Record(model_->LayerByName("in"))
      .output_distribution.pieces.At(0, 1)
      .front() = model::DenseRegion(1, 1, 1, 4);
  ASSERT_TRUE(Prepare().ok());
  // Full fence, the fence between the steps, the data fence.
  ASSERT_EQ(program().size(), 3u);
  EXPECT_THAT(program()[1].sync_flag_operation().flag_mask(),
              ::testing::Each(false));
  for (int32_t p = 0; p < 19; ++p) {
    EXPECT_EQ(program()[2].sync_flag_operation().flag_mask(p),
              p >= 3 && p <= 10);
  }
}

TEST_F(PrologueTest, ColumnsGatherIntoTheFirstColumn) {
  Build(k::kIdentity, 1, 2, true, true);
  ASSERT_TRUE(Prepare().ok());
  const Program& code = program();
  ASSERT_GE(code.size(), 4u);
  // Full fence, the mesh move of column 1 into column 0, the fence, the
  // data fence.
  EXPECT_TRUE(code.front().sync_flag_operation().flag_mask(0));
  bool mesh = false;
  for (size_t i = 1; i + 2 < code.size(); ++i) mesh |= code[i].has_dma();
  EXPECT_TRUE(mesh);
  EXPECT_TRUE(code.back().sync_flag_operation().flag_mask(3));
  EXPECT_FALSE(code.back().sync_flag_operation().flag_mask(0));
  EXPECT_TRUE(f_->Encode().ok()) << f_->Encode();
}

TEST_F(PrologueTest, ColumnsThenRowsGatherOntoTheFirstTile) {
  Build(k::kIdentity, 2, 2, true, true);
  ASSERT_TRUE(Prepare().ok());
  // Column 1 sends its z 4-7 (one word past byte 512) left into column 0,
  // whose buffer then spans z 0-7; row 1's first column sends those two
  // words up into tile (0, 0), which receives the whole input. Every
  // thread does the same.
  struct Expected {
    std::string name;
    std::vector<int> tiles;
    std::string read;
    std::string write;
  };
  const std::string none = "base_address: 0 loops: []";
  const std::string one_word =
      "base_address: 129 loops: [{limit: 0 step: 1}, {limit: 0 step: 1}, "
      "{limit: 0 step: 1}, {limit: 0 step: 1}]";
  const std::string two_words =
      "base_address: 128 loops: [{limit: 1 step: 1 address}, {limit: 0 step: "
      "1}, {limit: 0 step: 1}, {limit: 0 step: 1}]";
  const std::vector<Expected> moves = {
      {"::MeshDMA::2", {1, 3, 5, 7, 9, 11, 13, 15}, one_word, none},
      {"::Mesh::2", {0, 2, 4, 6, 8, 10, 12, 14}, none, one_word},
      {"::MeshDMA::0", {4, 6, 12, 14}, two_words, none},
      {"::Mesh::0", {0, 2, 8, 10}, none, two_words},
  };
  std::vector<const isa::InstructionProto*> dmas;
  for (const isa::InstructionProto& instruction : program()) {
    if (instruction.has_dma()) dmas.push_back(&instruction);
  }
  ASSERT_EQ(dmas.size(), moves.size());
  for (size_t i = 0; i < moves.size(); ++i) {
    SCOPED_TRACE(i);
    const isa::InstructionProto& dma = *dmas[i];
    EXPECT_EQ(dma.name(), moves[i].name);
    std::vector<int> tiles;
    for (int t = 0; t < dma.tile_enables_size(); ++t) {
      if (dma.tile_enables(t)) tiles.push_back(t);
    }
    EXPECT_EQ(tiles, moves[i].tiles);
    EXPECT_EQ(isa::TraversalText(dma.dma().read()), moves[i].read);
    EXPECT_EQ(isa::TraversalText(dma.dma().write()), moves[i].write);
  }
  // Full fence, the column moves with the mesh's own closing fence, the
  // fence between the steps, the row moves, the data fence.
  ASSERT_EQ(program().size(), 8u);
  EXPECT_TRUE(program()[4].has_sync_flag_operation());
  EXPECT_THAT(program()[4].sync_flag_operation().flag_mask(),
              ::testing::Each(false));
  EXPECT_TRUE(f_->Encode().ok()) << f_->Encode();
}

}  // namespace
}  // namespace korvex::codegen
