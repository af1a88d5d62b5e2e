#include "codegen/layers/movement/broadcast_layers.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "codegen/core/programs.h"
#include "codegen/core/testing/context_fixture.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/instruction_text.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/testing/model_maker.h"
#include "tiles/wide_memory/wide_memory_planner.h"

namespace korvex::codegen {
namespace {

using model::VectorLayerParameters;
using testing::ContextFixture;

struct Refusal {
  std::string name;
  // The input's batch and y, the broadcast's dimensions and output batch.
  int32_t input_batch;
  int32_t input_y;
  std::vector<model::DimensionKind> dimensions;
  int32_t output_batch;
  // The consumer: a VECTOR of `op`, or an IDENTITY when unset.
  std::optional<VectorLayerParameters::VectorOperation> op;
  absl::StatusCode code;
  std::string message;
};

std::unique_ptr<LayerGraph> BroadcastInto(const Refusal& c) {
  const model::TensorTypeProto tensor =
      model::MakeQuantizedTensorType(0, 128, 256, 0.05);
  ::korvex::testing::ModelMaker maker;
  maker.Input("in", c.input_y, 1, 1, c.input_batch)
      .Input("other", c.input_y, 1, 4, c.output_batch)
      .Add(model::MakeBroadcastLayer("b", c.dimensions, c.output_batch,
                                     c.input_y, 1, 4, "in"));
  if (c.op.has_value()) {
    const std::vector<std::string> inputs = {"b", "other"};
    maker.Add(model::MakeVectorLayerForActivationKind("v", tensor, *c.op,
                                                      model::NONE, inputs));
  } else {
    maker.Add(model::MakeIdentityLayer("v", "b"));
  }
  return maker.Build();
}

TEST(BroadcastLayersTest, RefusalsComeBeforeAnyMovement) {
  const std::vector<Refusal> cases = {
      {"batch",
       1,
       1,
       {model::kBroadcastBatch, model::kBroadcastZ},
       2,
       VectorLayerParameters::ADD,
       absl::StatusCode::kUnimplemented,
       "Batch broadcast is not supported yet."},
      {"consumer",
       1,
       1,
       {model::kBroadcastZ},
       1,
       std::nullopt,
       absl::StatusCode::kFailedPrecondition,
       "Broadcast layer can only have vector layer as consuming layers."},
      {"z of 3D into a minimum",
       1,
       2,
       {model::kBroadcastZ},
       1,
       VectorLayerParameters::MINIMUM,
       absl::StatusCode::kUnimplemented,
       "Z-broadcast of 3D tensors is supported only when the consuming layer "
       "is vector add, subtract, or multiply"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<LayerGraph> graph = BroadcastInto(c);
    ContextFixture f(isa::testing::FirstGenerationChip(), CompilerOptions(),
                     graph->layers());
    AppendEmptyProgram(f.context());
    const absl::Status status = GenerateBroadcastCode(
        f.context(), *graph->FindLayer("b"), LayerTileInfo());
    EXPECT_EQ(status.code(), c.code);
    EXPECT_EQ(status.message(), c.message);
    EXPECT_TRUE(f->current_program().empty());
  }
}

model::TensorLayout Box(int32_t z_last, int32_t y_last) {
  model::TensorLayout layout;
  layout.box = {{0, z_last}, {0, 0}, {0, y_last}, {0, 0}, {0, 0}};
  return layout;
}

// The first `holding` tiles (row-major) hold the broadcast's input (z
// `in_z`, 2 rows) at byte 64 x (their index) and its output (z 4, 2 rows)
// at byte 1024; every tile keeps the wide tables the compute-based copies
// read.
LayerTileInfo BroadcastTiles(int32_t in_z, int32_t in_y_last = 1,
                             int32_t holding = 1) {
  return testing::TileGrid(4, 4, [in_z, in_y_last, holding](TileInfo& tile) {
    const bool holds = 4 * tile.y + tile.x < holding;
    model::MemoryBuffer input(4, 0, Box(in_z - 1, in_y_last));
    input.byte_address = 64 * (4 * tile.y + tile.x);
    input.mutable_slice() =
        holds ? Box(in_z - 1, in_y_last) : model::TensorLayout();
    tile.input_buffers.push_back(input);
    // Outputs of a y broadcast keep a column before their own.
    model::TensorLayout allocated = Box(3, 1);
    model::TensorLayout slice = allocated;
    if (in_y_last == 0) {
      allocated.box.x = {0, 1};
      slice.box.x = {1, 1};
    }
    model::MemoryBuffer output(4, 0, allocated);
    output.byte_address = 1024;
    output.mutable_slice() = holds ? slice : model::TensorLayout();
    tile.output_buffer = output;
    for (const auto& [kind, row] :
         {std::pair{WideMemoryBufferKind::kOneHot, 8},
          std::pair{WideMemoryBufferKind::kZBroadcast, 12}}) {
      model::TensorMemoryBuffer vectors(
          256, 0, 4, tiles::WideLayout(4, 4, 1, 4, 1, 1, 4, 1, 1));
      vectors.byte_address = row * 4;
      tile.wide_buffers[kind] = {vectors};
    }
  });
}

// A z broadcast copies its input into the tile's output; a y broadcast
// copies it across the rows and, for an addition, fences before the copy
// of the column pair the addition reads. Each after the fence that closes
// the data pipelines.
TEST(BroadcastLayersTest, BroadcastsCopyIntoTheirOutput) {
  const model::TensorTypeProto tensor =
      model::MakeQuantizedTensorType(0, 128, 256, 0.05);
  for (const bool z : {true, false}) {
    SCOPED_TRACE(z ? "z" : "y");
    std::unique_ptr<LayerGraph> graph =
        ::korvex::testing::ModelMaker()
            .Input("in", z ? 2 : 1, 1, z ? 1 : 4)
            .Input("other", 2, 1, 4)
            .Add(model::MakeBroadcastLayer(
                "b", {z ? model::kBroadcastZ : model::kBroadcastY}, 1, 2, 1, 4,
                "in"))
            .Add(model::MakeVectorLayerForActivationKind(
                "v", tensor, VectorLayerParameters::ADD, model::NONE,
                {"b", "other"}))
            .Build();
    CompilerOptions options;
    options.set_use_flexible_partitioner(true);
    ContextFixture f(isa::testing::FirstGenerationChip(), options,
                     graph->layers());
    AppendEmptyProgram(f.context());
    ASSERT_TRUE(GenerateBroadcastCode(f.context(), *graph->FindLayer("b"),
                                      BroadcastTiles(z ? 1 : 4, z ? 1 : 0))
                    .ok());
    const Program& program = f->current_program();
    ASSERT_EQ(program.size(), z ? 2u : 3u);
    EXPECT_TRUE(program[0].has_sync_flag_operation());
    ASSERT_TRUE(program[1].has_tensor_operation());
    EXPECT_EQ(program[1].tensor_operation().memory_write().base_address(),
              1024u);
    if (!z) {
      ASSERT_TRUE(program[2].has_sync_flag_operation());
      EXPECT_THAT(program[2].sync_flag_operation().flag_mask(),
                  ::testing::Each(false));
    }
  }
}

// A pixel of 4 channels broadcast along y to 2 rows, multiplied by a
// second input.
std::unique_ptr<LayerGraph> YBroadcastOfAPixelMultiplied() {
  const model::TensorTypeProto tensor =
      model::MakeQuantizedTensorType(0, 128, 256, 0.05);
  return ::korvex::testing::ModelMaker()
      .Input("in", 1, 1, 4)
      .Input("other", 2, 1, 4)
      .Add(model::MakeBroadcastLayer("b", {model::kBroadcastY}, 1, 2, 1, 4,
                                     "in"))
      .Add(model::MakeVectorLayerForActivationKind(
          "v", tensor, VectorLayerParameters::MULTIPLY, model::NONE,
          {"b", "other"}))
      .Build();
}

// A y broadcast whose input column lies at x 1, row 1 of its tiles'
// output allocation (x and y 0 to 1), on two tiles: tile (0, 1) keeps
// its input at byte 64 in a wider allocation (x 0 to 1).
TEST(BroadcastLayersTest, YBroadcastsReadEachTilesInputAsTheBaseLiesInIt) {
  std::unique_ptr<LayerGraph> graph = YBroadcastOfAPixelMultiplied();
  CompilerOptions options;
  options.set_use_flexible_partitioner(true);
  ContextFixture f(isa::testing::FirstGenerationChip(), options,
                   graph->layers());
  AppendEmptyProgram(f.context());
  LayerTileInfo tiles = BroadcastTiles(4, 0, 2);
  for (std::vector<TileInfo>& row : tiles.rows) {
    for (TileInfo& tile : row) {
      model::MemoryBuffer& input = tile.input_buffers[0];
      model::TensorLayout slice = input.slice();
      model::TensorLayout allocated = input.allocated();
      allocated.box.x = {tile.y == 0 && tile.x == 1 ? 0 : 1, 1};
      allocated.box.y = {1, 1};
      if (!slice.box.empty()) {
        slice.box.x = {1, 1};
        slice.box.y = {1, 1};
      }
      const std::optional<int32_t> address = input.byte_address;
      input = model::MemoryBuffer(4, 0, allocated);
      input.byte_address = address;
      input.mutable_slice() = slice;
    }
  }
  ASSERT_TRUE(
      GenerateBroadcastCode(f.context(), *graph->FindLayer("b"), tiles).ok());
  // Every tile copies (those without input the base's), into the output
  // allocation from its first column and row.
  std::map<int32_t, std::pair<uint32_t, uint32_t>> copies;
  for (const isa::InstructionProto& instruction : f->current_program()) {
    if (!instruction.has_tensor_operation()) continue;
    const isa::TensorOperationProto& copy = instruction.tensor_operation();
    for (int t = 0; t < instruction.tile_enables_size(); ++t) {
      if (!instruction.tile_enables(t)) continue;
      copies[t] = {copy.read().base_address(),
                   copy.memory_write().base_address()};
    }
  }
  ASSERT_EQ(copies.size(), 16u);
  for (const auto& [t, addresses] : copies) {
    EXPECT_EQ(addresses.first, t == 1 ? 64u : 0u) << t;
    EXPECT_EQ(addresses.second, 1024u) << t;
  }
}

// A y broadcast of an input split along z over tiles (0, 0) and (0, 1),
// gathered onto tile (0, 0) and sent from there whole to every tile: each
// tile copies the whole input from where the base lies, also tile (0, 1),
// whose own allocation holds only its half.
TEST(BroadcastLayersTest, AGatheredInputIsCopiedWholeOnEveryTile) {
  std::unique_ptr<LayerGraph> graph = YBroadcastOfAPixelMultiplied();
  CompilerOptions options;
  options.set_use_flexible_partitioner(true);
  ContextFixture f(isa::testing::FirstGenerationChip(), options,
                   graph->layers());
  AppendEmptyProgram(f.context());
  LayerTileInfo tiles = BroadcastTiles(4, 0, 2);
  for (std::vector<TileInfo>& row : tiles.rows) {
    for (TileInfo& tile : row) tile.input_buffers[0].byte_address = 0;
  }
  TileInfo& first = tiles.rows[0][0];
  first.input_buffers[0].mutable_slice().box.z = {0, 1};
  first.slices[NarrowMemorySliceKind::kIntermediateInputZConcat] =
      Box(3, 0).box;
  model::TensorLayout half = Box(3, 0);
  half.box.z = {2, 3};
  model::MemoryBuffer second(4, 0, half);
  second.byte_address = 0;
  second.mutable_slice() = half;
  tiles.rows[0][1].input_buffers[0] = second;
  ASSERT_TRUE(
      GenerateBroadcastCode(f.context(), *graph->FindLayer("b"), tiles).ok());
  std::map<int32_t, std::string> reads;
  for (const isa::InstructionProto& instruction : f->current_program()) {
    if (!instruction.has_tensor_operation()) continue;
    for (int t = 0; t < instruction.tile_enables_size(); ++t) {
      if (!instruction.tile_enables(t)) continue;
      reads[t] = isa::TraversalText(instruction.tensor_operation().read());
    }
  }
  ASSERT_EQ(reads.size(), 16u);
  for (const auto& [t, read] : reads) EXPECT_EQ(read, reads.at(2)) << t;
}

// A z broadcast over three tiles of one column of output rows: tiles
// (0, 0) and (0, 1) hold their own input rows (y 0-1 at byte 0, y 2-3 at
// byte 64), tile (1, 0) holds output rows y 4-5 but no input.
LayerTileInfo ZPieceTiles() {
  auto rows = [](int32_t first, int32_t z_last) {
    model::TensorLayout layout;
    layout.box = {{0, z_last}, {0, 0}, {first, first + 1}, {0, 0}, {0, 0}};
    return layout;
  };
  return testing::TileGrid(4, 4, [&](TileInfo& tile) {
    const int32_t flat = 4 * tile.y + tile.x;
    const bool input = flat == 0 || flat == 1;
    const bool output = input || flat == 4;
    const int32_t first = flat == 4 ? 4 : 2 * flat;
    model::MemoryBuffer in(4, 0, rows(first, 0));
    in.byte_address = 64 * flat;
    in.mutable_slice() = input ? rows(first, 0) : model::TensorLayout();
    tile.input_buffers.push_back(in);
    model::MemoryBuffer out(4, 0, rows(first, 3));
    out.byte_address = 1024;
    out.mutable_slice() = output ? rows(first, 3) : model::TensorLayout();
    tile.output_buffer = out;
    model::TensorMemoryBuffer ones(
        256, 0, 4, tiles::WideLayout(4, 4, 1, 4, 1, 1, 4, 1, 1));
    ones.byte_address = 32;
    tile.wide_buffers[WideMemoryBufferKind::kOneHot] = {ones};
  });
}

// Each tile holding input copies its own rows; a tile holding output
// without input copies the rows of tile (0, 0)'s input where its own data
// lies.
TEST(BroadcastLayersTest, ZBroadcastsReadEachTilesOwnInputPiece) {
  const model::TensorTypeProto tensor =
      model::MakeQuantizedTensorType(0, 128, 256, 0.05);
  std::unique_ptr<LayerGraph> graph =
      ::korvex::testing::ModelMaker()
          .Input("in", 6, 1, 1)
          .Input("other", 6, 1, 4)
          .Add(model::MakeBroadcastLayer("b", {model::kBroadcastZ}, 1, 6, 1, 4,
                                         "in"))
          .Add(model::MakeVectorLayerForActivationKind(
              "v", tensor, VectorLayerParameters::ADD, model::NONE,
              {"b", "other"}))
          .Build();
  // Tile (0, 0)'s input may be one of the pieces of a z concatenation:
  // then the base is that piece (its second row).
  for (const bool concatenated : {false, true}) {
    SCOPED_TRACE(concatenated);
    LayerTileInfo tiles = ZPieceTiles();
    if (concatenated) {
      tiles.rows[0][0]
          .slices[NarrowMemorySliceKind::kIntermediateInputZConcat] = {
          {0, 0}, {0, 0}, {1, 1}, {0, 0}, {0, 0}};
    }
    ContextFixture f(isa::testing::FirstGenerationChip(), CompilerOptions(),
                     graph->layers());
    AppendEmptyProgram(f.context());
    ASSERT_TRUE(
        GenerateBroadcastCode(f.context(), *graph->FindLayer("b"), tiles).ok());
    std::map<int32_t, std::string> reads;
    for (const isa::InstructionProto& instruction : f->current_program()) {
      if (!instruction.has_tensor_operation()) continue;
      EXPECT_EQ(instruction.tensor_operation().memory_write().base_address(),
                1024u);
      for (int t = 0; t < instruction.tile_enables_size(); ++t) {
        if (!instruction.tile_enables(t)) continue;
        reads[t] = isa::TraversalText(instruction.tensor_operation().read());
      }
    }
    // A walk over `last` + 1 rows.
    auto rows = [](int last) {
      return absl::StrCat(
          " loops: [{limit: 0 step: 4 address}, {limit: 0 step: 1}, {limit: 0 "
          "step: 1 address}, {limit: 0 step: 1}, {limit: ",
          last,
          " step: 1 address}, {limit: 0 step: 1}, {limit: 0 step: 2 address}, "
          "{limit: 0 step: 1}]");
    };
    EXPECT_THAT(reads, ::testing::ElementsAre(
                           ::testing::Pair(0, "base_address: 0" + rows(1)),
                           ::testing::Pair(1, "base_address: 64" + rows(1)),
                           ::testing::Pair(4, "base_address: 0" +
                                                  rows(concatenated ? 0 : 1))));
  }
}

// Two broadcasts of one single-element input: each sends the input to the
// same addresses of every tile, where the first one's copy reads it. The
// second waits for those reads with a full fence before it sends; a
// broadcast with none of its input before it sends at once.
TEST(BroadcastLayersTest, SecondBroadcastOfAnInputFencesBeforeItsTransfers) {
  const model::TensorTypeProto tensor =
      model::MakeQuantizedTensorType(0, 128, 256, 0.05);
  std::unique_ptr<LayerGraph> graph =
      ::korvex::testing::ModelMaker()
          .Input("in", 1, 1, 4)
          .Input("other", 2, 1, 4)
          .Add(model::MakeBroadcastLayer("b1", {model::kBroadcastY}, 1, 2, 1, 4,
                                         "in"))
          .Add(model::MakeBroadcastLayer("b2", {model::kBroadcastY}, 1, 2, 1, 4,
                                         "in"))
          .Add(model::MakeVectorLayerForActivationKind(
              "v1", tensor, VectorLayerParameters::MULTIPLY, model::NONE,
              {"b1", "other"}))
          .Add(model::MakeVectorLayerForActivationKind(
              "v2", tensor, VectorLayerParameters::MULTIPLY, model::NONE,
              {"b2", "other"}))
          .Build();
  CompilerOptions options;
  options.set_use_flexible_partitioner(true);
  std::vector<Program> programs;
  for (const bool after_first : {false, true}) {
    ContextFixture f(isa::testing::FirstGenerationChip(), options,
                     graph->layers());
    AppendEmptyProgram(f.context());
    if (after_first) f->layer_index_by_name()["b1"] = 0;
    ASSERT_TRUE(GenerateBroadcastCode(f.context(), *graph->FindLayer("b2"),
                                      BroadcastTiles(4, 0, 16))
                    .ok());
    programs.push_back(f->current_program());
  }
  ASSERT_EQ(programs[1].size(), programs[0].size() + 1);
  // The transfers come first, then the data fence.
  ASSERT_TRUE(programs[0][0].has_dma());
  EXPECT_TRUE(programs[0][0].dma().has_mesh());
  ASSERT_TRUE(programs[1][0].has_sync_flag_operation());
  EXPECT_TRUE(programs[1][0].sync_flag_operation().flag_mask(16));
}

}  // namespace
}  // namespace korvex::codegen
