#include "codegen/transfers/scale_bias_streams.h"

#include <memory>
#include <string>
#include <vector>

#include "codegen/core/testing/context_fixture.h"
#include "codegen/core/testing/instruction_streams.h"
#include "codegen/movement/testing/v1_generator.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "codegen/transfers/testing/transfer_fixture.h"
#include "executable/parameter_caching_info.h"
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
using testing::EmptyBox;
using testing::EnabledTiles;
using testing::NarrowBuffer;
using testing::RingBuffer;
using testing::TileGrid;

// Four sub-units per tile, so that a tile can run several work items.
ChipConfig FourSubUnits() {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_threads_per_tile(4);
  return chip;
}

std::unique_ptr<LayerGraph> RescaleGraph() {
  model::LayerProto in = ::korvex::testing::MakeInputLayer("in", 4, 4, 4);
  ::korvex::testing::AddQuantization(in.mutable_output_type(), 1.0, 0);
  model::LayerProto scale =
      ::korvex::testing::MakeLayer("scale", layer_kind::kIdentity, {"in"});
  ::korvex::testing::AddQuantization(scale.mutable_output_type(), 1.0, 0);
  return ::korvex::testing::GraphOf({in, scale});
}

// Work items per tile of the first tile row: [full, empty, full] on tile
// 0, none listed on tile 1, all empty on tile 2; the other rows hold no
// output.
LayerTileInfo Tiles() {
  return TileGrid(4, 4, [](TileInfo& tile) {
    const model::TensorLayout output = Box({0, 3}, {0, 3});
    tile.output_buffer =
        NarrowBuffer(output, tile.y == 0 ? output : EmptyBox(), 0);
    tile.wide_buffers[WideMemoryBufferKind::kScaleBiasZeroPoint] = {
        RingBuffer(64, 8)};
    auto item = [](bool full) {
      TileInputRegion region;
      const model::TensorLayout box = Box({0, 3}, {0, 3});
      region.buffer = NarrowBuffer(box, full ? box : EmptyBox(), 0);
      return region;
    };
    if (tile.x == 0) {
      tile.input_regions = {{item(true), item(false), item(true)}};
    } else if (tile.x == 2) {
      tile.input_regions = {{item(false)}};
    } else if (tile.x == 3) {
      tile.input_regions = {{item(true)}};
    }
  });
}

// Each item's stream waits for the item's own sub-unit counter 12, once per
// z-out block of its parameter rows.
std::vector<tiles::SyncFlagRef> OwnCounter(const WorkItem& item) {
  tiles::SyncFlagRef reference;
  reference.flag = 12;
  reference.bank = item.bank;
  reference.delta = 1;
  reference.loop_attribute = tiles::kPosition2Kind;
  return {reference};
}

std::vector<tiles::SyncFlagRef> None(const WorkItem&) { return {}; }

TEST(ScaleBiasStreamsTest, WorkItemsKeepTheirListPositions) {
  const auto graph = RescaleGraph();
  ContextFixture f(FourSubUnits(), CompilerOptions(), graph->layers());
  f->programs().resize(1);
  const absl::StatusOr<tiles::SyncFlagDelta> delta = EmitScaleBiasToNlu(
      f.context(), *graph->FindLayer("scale"),
      WideMemoryBufferKind::kScaleBiasZeroPoint, {true, false, true}, 4,
      OwnCounter, None, Tiles(), [](const TileInfo&) { return 2; });
  ASSERT_TRUE(delta.ok()) << delta.status();
  // Tile 0's items 0 and 2 (one instruction run by sub-units 0 and 2) and
  // tile 3's item 0; the empty item 1 is skipped without renumbering
  // item 2.
  const Program& program = f->current_program();
  ASSERT_EQ(program.size(), 2u);
  for (const isa::InstructionProto& stream : program) {
    EXPECT_EQ(stream.name(), "::WideToNLU");
    // The wait names the item's sub-unit, and the stream runs on it.
    ASSERT_EQ(stream.dma().read_sync_flags_size(), 1);
    EXPECT_TRUE(stream.dma().read_sync_flags(0).banked());
    const auto& banks = stream.dma().narrow_wide().bank_mask();
    const std::vector<bool> mask(banks.begin(), banks.end());
    if (EnabledTiles(stream) == std::vector<int>{0}) {
      EXPECT_EQ(mask, (std::vector<bool>{true, false, true, false}));
    } else {
      EXPECT_EQ(EnabledTiles(stream), (std::vector<int>{3}));
      EXPECT_EQ(mask, (std::vector<bool>{true, false, false, false}));
    }
  }
  const tiles::TileCounterTable& counters = delta->tile_counters();
  EXPECT_GT(counters.At(12, 0, 0, 0), 0);
  EXPECT_EQ(counters.At(12, 0, 0, 1), 0);
  EXPECT_EQ(counters.At(12, 0, 0, 2), counters.At(12, 0, 0, 0));
  EXPECT_EQ(counters.At(12, 0, 3, 0), counters.At(12, 0, 0, 0));
  EXPECT_EQ(counters.At(12, 0, 2, 0), 0);
  EXPECT_TRUE(f.Encode().ok()) << f.Encode();
}

// The streams of each form, two z-out blocks of two rows on tile 0 and
// tile 3: the scale and the bias of a block from its rows in the tile's
// buffer into the unit's two streams (64 bytes apart), or the scale alone.
TEST(ScaleBiasStreamsTest, StreamsOfEachForm) {
  const auto graph = RescaleGraph();
  struct Case {
    ScaleBiasStreams streams;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{true, true, true},
       " | base_address: 64 loops: [{limit: 1 step: 1 address}, {limit: 1 "
       "step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}] | base_address: 0 "
       "loops: [{limit: 1 step: 1 address}, {limit: 64 step: 64 address}, "
       "{limit: 1 step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}, {limit: 0 "
       "step: 1}] signals 2"},
      {{true, false, false},
       " | base_address: 64 loops: [{limit: 0 step: 1 address}, {limit: 1 "
       "step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}] | base_address: 0 "
       "loops: [{limit: 1 step: 1 address}, {limit: 0 step: 64 address}, "
       "{limit: 1 step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}, {limit: 0 "
       "step: 1}] signals 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.streams.bias);
    ContextFixture f(FourSubUnits(), CompilerOptions(), graph->layers());
    f->programs().resize(1);
    const absl::StatusOr<tiles::SyncFlagDelta> delta = EmitScaleBiasToNlu(
        f.context(), *graph->FindLayer("scale"),
        WideMemoryBufferKind::kScaleBiasZeroPoint, c.streams, 4, OwnCounter,
        None, Tiles(), [](const TileInfo&) { return 2; });
    ASSERT_TRUE(delta.ok()) << delta.status();
    std::vector<std::string> streams;
    for (const isa::InstructionProto& stream : f->current_program()) {
      streams.push_back(testing::DmaText(stream));
    }
    EXPECT_THAT(streams, ElementsAre("::WideToNLU on 0" + c.text,
                                     "::WideToNLU on 3" + c.text));
  }
}

TEST(ScaleBiasStreamsTest, CachedParametersMustLieInPlace) {
  const auto graph = RescaleGraph();
  ContextFixture f(FourSubUnits(), CompilerOptions(), graph->layers());
  f->programs().resize(1);
  const Layer& layer = *graph->FindLayer("scale");
  executable::ParameterCachingInfo caching(f->id_manager(), true);
  executable::LayerCachingEntry entry;
  entry.tile_regions = {{{0, 0}, {10, 17}, true, 0},
                        {{0, 3}, {10, 17}, false, 0}};
  entry.rows_per_z_out_block.assign(16, 1);
  ASSERT_TRUE(caching.AddLayer(layer, entry).ok());
  f->set_parameter_caching_info(&caching);
  const absl::StatusOr<tiles::SyncFlagDelta> delta = EmitScaleBiasToNlu(
      f.context(), layer, WideMemoryBufferKind::kScaleBiasZeroPoint,
      {true, false, true}, 4, None, None, Tiles(),
      [](const TileInfo&) { return 2; });
  EXPECT_EQ(delta.status(),
            absl::InternalError("Memory region must be in-place-use."));
}

// Parameters cached in place stream from their region: a tile holding
// them needs no buffer of its own for the stream.
TEST(ScaleBiasStreamsTest, CachedParametersNeedNoStreamBuffer) {
  const auto graph = RescaleGraph();
  ContextFixture f(FourSubUnits(), CompilerOptions(), graph->layers());
  f->programs().resize(1);
  const Layer& layer = *graph->FindLayer("scale");
  executable::ParameterCachingInfo caching(f->id_manager(), true);
  executable::LayerCachingEntry entry;
  entry.tile_regions = {{{0, 0}, {10, 17}, true, 0},
                        {{0, 3}, {10, 17}, true, 0}};
  entry.rows_per_z_out_block.assign(16, 1);
  ASSERT_TRUE(caching.AddLayer(layer, entry).ok());
  f->set_parameter_caching_info(&caching);
  LayerTileInfo tiles = Tiles();
  for (std::vector<TileInfo>& row : tiles.rows) {
    for (TileInfo& tile : row) tile.wide_buffers.clear();
  }
  const absl::StatusOr<tiles::SyncFlagDelta> delta = EmitScaleBiasToNlu(
      f.context(), layer, WideMemoryBufferKind::kScaleBiasZeroPoint,
      {true, false, true}, 4, None, None, tiles,
      [](const TileInfo&) { return 2; });
  EXPECT_TRUE(delta.ok()) << delta.status();
  EXPECT_FALSE(f->current_program().empty());
}

}  // namespace
}  // namespace korvex::codegen
