#include "codegen/layers/io/direct_input_code.h"

#include "codegen/core/testing/context_fixture.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "gtest/gtest.h"
#include "isa/testing/scalar_core_interpreter.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"

namespace korvex::codegen {
namespace {

model::TensorLayout Layout(model::Interval z, model::Interval x) {
  model::TensorLayout layout;
  layout.box = {z, x, {0, 0}, {0, 0}, {0, 0}};
  return layout;
}

TileInfo TileWithSlice(model::Interval x) {
  TileInfo tile;
  tile.output_buffer = model::MemoryBuffer(64, 0, Layout({0, 63}, {0, 7}));
  tile.output_buffer.byte_address = 256;
  tile.output_buffer.SetSlice(Layout({0, 63}, x));
  return tile;
}

// The pieces of a row split along z contiguously are moved as batches of
// z runs: the x extent of the slice becomes the batch, at the same
// address, allocation and slice alike.
TEST(FoldedOutputBufferTest, XExtentBecomesTheBatch) {
  const struct {
    model::Interval x;
    model::Interval batch;
  } cases[] = {
      {{3, 7}, {0, 4}},
      {{0, 0}, {0, 0}},
      {{5, 4}, {0, -1}},  // an empty slice stays empty
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x.first);
    const model::MemoryBuffer folded = FoldedOutputBuffer(TileWithSlice(c.x));
    EXPECT_EQ(folded.address(), 256);
    for (const model::TensorBox& box :
         {folded.allocated().box, folded.slice().box}) {
      EXPECT_EQ(box.batch.first, c.batch.first);
      EXPECT_EQ(box.batch.last, c.batch.last);
      EXPECT_EQ(box.x.first, 0);
      EXPECT_EQ(box.x.last, 0);
      EXPECT_EQ(box.z.last, 63);
    }
  }
}

// A shard of 2 columns that starts at x 1 of a 4-wide input: its box runs
// from -1 (the offset) over the shard's own width, one batch for one
// thread.
TEST(DirectInputBoxTest, AShardsColumnsStartAtItsOffset) {
  model::LayerProto shard =
      korvex::testing::MakeLayer("shard", layer_kind::kInputShard);
  model::InputShardLayerParameters& p = *shard.mutable_input_shard();
  p.set_input_layer_name("whole");
  p.set_sharded_x_in_begin(1);
  p.set_sharded_x_in_dim(2);
  p.set_sharded_y_in_dim(3);
  p.set_batch_in_dim(1);
  p.set_y_in_dim(3);
  p.set_x_in_dim(4);
  p.set_z_in_dim(8);
  p.set_z_out_dim(8);
  const std::unique_ptr<LayerGraph> graph = korvex::testing::GraphOf({shard});
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_interconnect()->set_mesh_enabled(true);
  chip.mutable_tile_config()->set_narrow_to_narrow_variant(true);
  chip.mutable_sync_flags()->set_sync_flags_per_tile(21);
  testing::ContextFixture fixture(chip);
  const absl::StatusOr<model::TensorBox> box =
      DirectInputBox(fixture.context(), *graph->FindLayer("shard"));
  ASSERT_TRUE(box.ok()) << box.status();
  EXPECT_EQ(box->x, (model::Interval{-1, 0}));
  EXPECT_EQ(box->z, (model::Interval{0, 7}));
  EXPECT_EQ(box->batch, (model::Interval{0, 0}));

  // One thread reads every batch of an input.
  model::LayerProto input = korvex::testing::MakeInputLayer("in", 3, 4, 8);
  korvex::testing::FillRegion(input.mutable_input()->mutable_shape(), 2, 3, 4,
                              8);
  korvex::testing::FillRegion(input.mutable_input()->mutable_padded_shape(), 2,
                              3, 4, 8);
  const std::unique_ptr<LayerGraph> batched = korvex::testing::GraphOf({input});
  const absl::StatusOr<model::TensorBox> both =
      DirectInputBox(fixture.context(), *batched->FindLayer("in"));
  ASSERT_TRUE(both.ok()) << both.status();
  EXPECT_EQ(both->batch, (model::Interval{0, 1}));
  EXPECT_EQ(both->x, (model::Interval{0, 3}));
  EXPECT_EQ(both->y, (model::Interval{0, 2}));
}

model::MemoryBuffer Piece(const model::TensorBox& box, int32_t address) {
  model::TensorLayout layout;
  layout.box = box;
  model::MemoryBuffer buffer(4, 0, layout);
  buffer.byte_address = address;
  buffer.SetSlice(layout);
  return buffer;
}

// Two threads of two tile rows each on a chip with direct host
// transfers: each thread gets a program of its own, whose host DMA reads
// from that thread's input address.
TEST(EmitThreadTileDmaTest, EveryThreadFromItsOwnHostAddress) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_interconnect()->set_mesh_enabled(true);
  chip.mutable_tile_config()->set_narrow_to_narrow_variant(true);
  chip.mutable_sync_flags()->set_sync_flags_per_tile(21);
  CompilerOptions options;
  options.mutable_parallelism()->set_row_groups(2);
  testing::ContextFixture fixture(chip, options);
  ModelCodeGenerator& context = fixture.context();
  ASSERT_EQ(context.parallelism().group_count(), 2);
  const model::TensorBox row = {{0, 255}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
  const model::TensorBox none = {{0, -1}, {0, -1}, {0, -1}, {0, -1}, {0, -1}};
  // The first tile of each thread holds the row; every tile has a
  // host-input buffer to receive it in.
  const LayerTileInfo tiles = testing::TileGrid(4, 4, [&](TileInfo& tile) {
    tile.output_buffer =
        Piece(tile.y % 2 == 0 && tile.x == 0 ? row : none, 4096);
    tile.narrow_buffers.emplace(NarrowMemoryBufferKind::kHostInputSingleBuffer,
                                Piece(row, 0));
  });
  std::vector<emit::RegisterPair>& hosts = context.input_registers()["in"];
  for (int t = 0; t < 2; ++t) {
    hosts.push_back({context.register_allocator().AllocateScalar(),
                     context.register_allocator().AllocateScalar()});
  }
  context.programs().emplace_back();
  const absl::Status status = EmitThreadTileDma(
      context, "in", row, "in", 1, 0, 0, 1, tiles, /*z_contiguous=*/false);
  ASSERT_TRUE(status.ok()) << status;
  ASSERT_EQ(context.programs().size(), 3u);
  for (int t = 0; t < 2; ++t) {
    SCOPED_TRACE(t);
    isa::testing::ScalarCoreInterpreter core;
    core.scalar(hosts[t][0]) = 0;
    core.scalar(hosts[t][1]) = 0x10000u * (t + 1);
    ASSERT_TRUE(core.Run(context.programs()[1 + t]).ok());
    ASSERT_EQ(core.issued_descriptors().size(), 1u);
    EXPECT_EQ(core.issued_descriptors()[0].address_low, 0x10000u * (t + 1));
    EXPECT_EQ(core.issued_descriptors()[0].length, 256u);
  }
  EXPECT_TRUE(fixture.Encode().ok()) << fixture.Encode();
}

}  // namespace
}  // namespace korvex::codegen
