#include "codegen/layers/io/batched_input_code.h"

#include <memory>
#include <vector>

#include "codegen/core/testing/context_fixture.h"
#include "codegen/layers/io/input_layer_code.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "gtest/gtest.h"
#include "isa/testing/scalar_core_interpreter.h"
#include "model/layers/layer_kinds.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"

namespace korvex::codegen {
namespace {

using korvex::testing::FillRegion;
using korvex::testing::GraphOf;
using korvex::testing::MakeInputLayer;

// Two batches of `y` rows of `z` int8 values, padded to whole narrow
// words; one row of 12 is the tensor of a softmax over 12 classes.
std::unique_ptr<LayerGraph> BatchedInput(int y = 1, int z = 12) {
  model::LayerProto input = MakeInputLayer("in", y, 1, z);
  FillRegion(input.mutable_input()->mutable_shape(), 2, y, 1, z);
  FillRegion(input.mutable_input()->mutable_padded_shape(), 2, y, 1,
             (z + 3) / 4 * 4);
  return GraphOf({input});
}

model::MemoryBuffer Narrow(const model::TensorBox& box, int32_t address) {
  model::TensorLayout layout;
  layout.box = box;
  model::MemoryBuffer buffer(4, 0, layout);
  buffer.byte_address = address;
  buffer.SetSlice(layout);
  return buffer;
}

model::TensorMemoryBuffer Wide(int32_t start_row, int32_t rows) {
  model::ParameterTensorLayout layout;
  layout.tensor.box = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
  layout.tensor.row.cells_per_z_out = 1;
  layout.memory = model::ParameterMemoryLayout{{0, 63}, {0, 0}, {0, 0},
                                               {0, 0},  {0, 0}, {0, rows - 1}};
  model::TensorMemoryBuffer buffer(256, 0, 4, layout);
  buffer.SetStartRow(start_row);
  return buffer;
}

// The buffers memory planning gives such an input on the embedded chip,
// the whole tensor on the first tile of the 4 x 4 grid: the output at narrow
// byte 0, the input buffer its stream lands in at 24, the one-hot table's
// narrow rows at 48; in wide memory the one-hot table at row 2077 and the
// stream's two rows at 2078.
LayerTileInfo FirstTileHoldsAll() {
  const model::TensorBox whole = {{0, 11}, {0, 0}, {0, 0}, {0, 1}, {0, 0}};
  const model::TensorBox none = {{0, -1}, {0, -1}, {0, -1}, {0, -1}, {0, -1}};
  return testing::TileGrid(4, 4, [&](TileInfo& tile) {
    const model::TensorBox& piece = tile.y + tile.x == 0 ? whole : none;
    tile.output_buffer = Narrow(piece, 0);
    // What the consumers read: the piece itself, nothing to relocate.
    tile.slices[NarrowMemorySliceKind::kUnionOutputSlice] = piece;
    tile.slices[NarrowMemorySliceKind::kUnionValidOutputSlice] = piece;
    tile.input_buffers = {
        Narrow({{0, 11}, {0, 1}, {0, 0}, {0, 0}, {0, 0}}, 24)};
    tile.narrow_buffers.emplace(
        NarrowMemoryBufferKind::kOneHot,
        Narrow({{0, 3}, {0, 3}, {0, 0}, {0, 0}, {0, 0}}, 48));
    tile.wide_buffers[WideMemoryBufferKind::kOneHot] = {Wide(2077, 1)};
    tile.wide_buffers[WideMemoryBufferKind::kInputStreamDoubleBuffered] = {
        Wide(2078, 2)};
  });
}

// One program of its own: the host DMA of the whole tensor from the
// input's address, then the graph's instructions grouped by kind: the wait
// for the host's rows, the copy into the output through the compute array,
// the stream's move into the input buffer, the ring's into the stream
// buffer and the infeed onto the ring, which sends whole lines of 64 cells;
// a full fence closes the layer.
TEST(EmitBatchedInputCodeTest, OneDmaOfTheWholeTensorThenTheGraph) {
  const std::unique_ptr<LayerGraph> graph = BatchedInput();
  const Layer& layer = graph->LayerByName("in");
  testing::ContextFixture fixture;
  ModelCodeGenerator& context = fixture.context();
  const emit::RegisterPair host = {
      context.register_allocator().AllocateScalar(),
      context.register_allocator().AllocateScalar()};
  context.input_registers()[layer.InputTensorName()] = {host};
  context.programs().emplace_back();
  const LayerTileInfo tiles = FirstTileHoldsAll();
  ASSERT_TRUE(BatchedInputCodeCovers(context, layer, tiles));
  const absl::Status status = EmitBatchedInputCode(context, layer, tiles);
  ASSERT_TRUE(status.ok()) << status;
  ASSERT_EQ(context.programs().size(), 2u);
  const Program& program = context.programs()[1];

  isa::testing::ScalarCoreInterpreter core;
  core.scalar(host[0]) = 0x2;
  core.scalar(host[1]) = 0x100;
  ASSERT_TRUE(core.Run(program).ok());
  ASSERT_EQ(core.issued_descriptors().size(), 1u);
  EXPECT_EQ(core.issued_descriptors()[0].address_low, 0x100u);
  EXPECT_EQ(core.issued_descriptors()[0].address_high, 0x2u);
  EXPECT_EQ(core.issued_descriptors()[0].length, 24u);

  std::vector<const isa::InstructionProto*> moves;
  for (const isa::InstructionProto& instruction : program) {
    if (!instruction.has_scalar_bundle()) moves.push_back(&instruction);
  }
  ASSERT_EQ(moves.size(), 6u);
  EXPECT_TRUE(moves[0]->has_sync_watcher());
  EXPECT_TRUE(moves[1]->has_tensor_operation());
  ASSERT_TRUE(moves[2]->has_dma());
  EXPECT_EQ(moves[2]->dma().dma_opcode(), 5);
  ASSERT_TRUE(moves[3]->has_dma());
  EXPECT_EQ(moves[3]->dma().dma_opcode(), 2);
  // Into the stream buffer's first wide row.
  EXPECT_EQ(moves[3]->dma().write().base_address(), 2078u);
  ASSERT_TRUE(moves[4]->has_infeed());
  EXPECT_EQ(moves[4]->infeed().valid_line_size(), 64);
  EXPECT_TRUE(moves[5]->has_sync_flag_operation());
  EXPECT_TRUE(fixture.Encode().ok()) << fixture.Encode();
}

// A constant of the same two batches comes from the parameter area, at the
// offset the name table gives its parameter block, in whole parameter rows
// (one of 64 bytes).
TEST(EmitBatchedInputCodeTest, AConstantComesByAParameterDma) {
  model::LayerProto proto =
      korvex::testing::MakeLayer("c", layer_kind::kConstant);
  model::ConstantLayerParameters& constant = *proto.mutable_constant();
  constant.set_batch_dim(2);
  constant.set_y_dim(1);
  constant.set_x_dim(1);
  constant.set_z_dim(12);
  constant.set_inferred_z_dim(12);
  const std::unique_ptr<LayerGraph> graph = GraphOf({proto});
  const Layer& layer = graph->LayerByName("c");
  ASSERT_EQ(model::RangeSize(layer.output_region().batch), 2);
  testing::ContextFixture fixture;
  ModelCodeGenerator& context = fixture.context();
  context.parameter_registers() = {
      context.register_allocator().AllocateScalar(),
      context.register_allocator().AllocateScalar()};
  // Another block before it in the parameter area.
  context.parameter_stream_names().Offset("other", 64);
  context.programs().emplace_back();
  const absl::Status status =
      EmitBatchedInputCode(context, layer, FirstTileHoldsAll());
  ASSERT_TRUE(status.ok()) << status;
  ASSERT_EQ(context.programs().size(), 2u);
  isa::testing::ScalarCoreInterpreter core;
  core.scalar(context.parameter_registers()[0]) = 0;
  core.scalar(context.parameter_registers()[1]) = 0x1000;
  ASSERT_TRUE(core.Run(context.programs()[1]).ok());
  ASSERT_EQ(core.issued_descriptors().size(), 1u);
  EXPECT_EQ(core.issued_descriptors()[0].address_low,
            0x1000u + context.parameter_stream_names().Offset(
                          layer.parameter_key(), 64));
  EXPECT_EQ(core.issued_descriptors()[0].length, 64u);
  EXPECT_TRUE(fixture.Encode().ok()) << fixture.Encode();
}

// The road reads the stream buffer and the input buffer of every tile
// holding data, and the one-hot table its copies use on every tile of the
// grid, whose narrow rows the first tile carries.
TEST(BatchedInputCodeCoversTest, EveryBufferTheGraphReads) {
  const std::unique_ptr<LayerGraph> graph = BatchedInput();
  const Layer& layer = graph->LayerByName("in");
  testing::ContextFixture fixture;
  const struct {
    const char* missing;
    void (*drop)(LayerTileInfo&);
  } cases[] = {
      {"stream buffer of the tile holding data",
       [](LayerTileInfo& tiles) {
         tiles.rows[0][0].wide_buffers.erase(
             WideMemoryBufferKind::kInputStreamDoubleBuffered);
       }},
      {"input buffer of the tile holding data",
       [](LayerTileInfo& tiles) { tiles.rows[0][0].input_buffers.clear(); }},
      {"wide one-hot table of an empty tile",
       [](LayerTileInfo& tiles) {
         tiles.rows[3][2].wide_buffers.erase(WideMemoryBufferKind::kOneHot);
       }},
      {"narrow one-hot rows of the first tile",
       [](LayerTileInfo& tiles) {
         tiles.rows[0][0].narrow_buffers.erase(NarrowMemoryBufferKind::kOneHot);
       }},
      {"output address",
       [](LayerTileInfo& tiles) {
         tiles.rows[0][0].output_buffer.byte_address.reset();
       }},
  };
  EXPECT_TRUE(
      BatchedInputCodeCovers(fixture.context(), layer, FirstTileHoldsAll()));
  for (const auto& c : cases) {
    LayerTileInfo tiles = FirstTileHoldsAll();
    c.drop(tiles);
    EXPECT_FALSE(BatchedInputCodeCovers(fixture.context(), layer, tiles))
        << c.missing;
  }
}

// Pieces in two tile rows, of z or of an image's rows: each tile row takes
// its own piece of every batch from the host.
TEST(BatchedInputCodeCoversTest, SeveralTileRowsHoldPiecesOfZOrOfRows) {
  testing::ContextFixture fixture;
  LayerTileInfo z_pieces = FirstTileHoldsAll();
  z_pieces.rows[0][0].output_buffer =
      Narrow({{0, 5}, {0, 0}, {0, 0}, {0, 1}, {0, 0}}, 0);
  z_pieces.rows[1][0].output_buffer =
      Narrow({{6, 11}, {0, 0}, {0, 0}, {0, 1}, {0, 0}}, 0);
  const std::unique_ptr<LayerGraph> z = BatchedInput();
  EXPECT_TRUE(BatchedInputCodeCovers(fixture.context(), z->LayerByName("in"),
                                     z_pieces));
  LayerTileInfo row_pieces = FirstTileHoldsAll();
  row_pieces.rows[0][0].output_buffer =
      Narrow({{0, 11}, {0, 0}, {0, 0}, {0, 1}, {0, 0}}, 0);
  row_pieces.rows[1][0].output_buffer =
      Narrow({{0, 11}, {0, 0}, {1, 1}, {0, 1}, {0, 0}}, 0);
  const std::unique_ptr<LayerGraph> image = BatchedInput(2);
  EXPECT_TRUE(BatchedInputCodeCovers(fixture.context(),
                                     image->LayerByName("in"), row_pieces));
}

// The grid of FirstTileHoldsAll for a source of `z` bytes per pixel
// packed into the host's words: the output padded to whole narrow words,
// and on every tile the zero-pad block its copies read, in narrow memory
// at `block_address` and in wide row 2076.
LayerTileInfo ZWordTiles(int32_t z, int32_t block_address = 64) {
  LayerTileInfo tiles = FirstTileHoldsAll();
  for (std::vector<TileInfo>& row : tiles.rows) {
    for (TileInfo& tile : row) {
      tile.narrow_buffers.emplace(
          NarrowMemoryBufferKind::kZeroPadParameter,
          Narrow({{0, 3}, {0, 3}, {0, 0}, {0, 0}, {0, 0}}, block_address));
      tile.wide_buffers[WideMemoryBufferKind::kZeroPadParameter] = {
          Wide(2076, 1)};
    }
  }
  const int32_t padded = (z + 3) / 4 * 4;
  tiles.rows[0][0].output_buffer =
      Narrow({{0, padded - 1}, {0, 0}, {0, 0}, {0, 1}, {0, 0}}, 0);
  return tiles;
}

// Pixels of one or two bytes come in one narrow word each: the tile's
// input buffer takes its row a word per pixel, the copy into the output
// writes the padding, and the whole road lowers and encodes.
TEST(EmitBatchedInputCodeTest, PixelsNarrowerThanAWordTakeAWordEach) {
  for (const int32_t z : {1, 2}) {
    SCOPED_TRACE(z);
    const std::unique_ptr<LayerGraph> graph = BatchedInput(1, z);
    const Layer& layer = graph->LayerByName("in");
    testing::ContextFixture fixture;
    ModelCodeGenerator& context = fixture.context();
    ASSERT_TRUE(SourceHoldsZWords(context, layer));
    context.input_registers()[layer.InputTensorName()] = {
        {context.register_allocator().AllocateScalar(),
         context.register_allocator().AllocateScalar()}};
    context.programs().emplace_back();
    const LayerTileInfo tiles = ZWordTiles(z);
    ASSERT_TRUE(BatchedInputCodeCovers(context, layer, tiles));
    const absl::Status status = EmitBatchedInputCode(context, layer, tiles);
    ASSERT_TRUE(status.ok()) << status;
    EXPECT_TRUE(fixture.Encode().ok()) << fixture.Encode();
  }
}

// What the road for pixels packed into words does not take: pixels of
// three bytes, which would straddle the stream's entries; pixels wider
// than a word that end in a partial one; a zero-pad block the mesh
// receives cannot reach or that a tile lacks; and an input buffer too
// small for its row a word per pixel.
TEST(BatchedInputCodeCoversTest, ZBytesPackedIntoWords) {
  testing::ContextFixture fixture;
  const struct {
    const char* what;
    int32_t z;
    void (*change)(LayerTileInfo&);
  } cases[] = {
      {"three bytes a pixel", 3, [](LayerTileInfo&) {}},
      {"six bytes a pixel", 6, [](LayerTileInfo&) {}},
      {"block beyond the receives' reach", 1,
       [](LayerTileInfo& tiles) { tiles = ZWordTiles(1, 1 << 16); }},
      {"an empty tile without the block", 1,
       [](LayerTileInfo& tiles) {
         tiles.rows[2][1].narrow_buffers.erase(
             NarrowMemoryBufferKind::kZeroPadParameter);
       }},
      {"input buffer of one word", 1,
       [](LayerTileInfo& tiles) {
         tiles.rows[0][0].input_buffers = {
             Narrow({{0, 3}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}, 24)};
       }},
  };
  for (const auto& c : cases) {
    const std::unique_ptr<LayerGraph> graph = BatchedInput(1, c.z);
    const Layer& layer = graph->LayerByName("in");
    ASSERT_TRUE(SourceHoldsZWords(fixture.context(), layer)) << c.what;
    LayerTileInfo tiles = ZWordTiles(c.z);
    c.change(tiles);
    EXPECT_FALSE(BatchedInputCodeCovers(fixture.context(), layer, tiles))
        << c.what;
  }
  const std::unique_ptr<LayerGraph> graph = BatchedInput(1, 1);
  EXPECT_TRUE(BatchedInputCodeCovers(fixture.context(),
                                     graph->LayerByName("in"), ZWordTiles(1)));
}

}  // namespace
}  // namespace korvex::codegen
