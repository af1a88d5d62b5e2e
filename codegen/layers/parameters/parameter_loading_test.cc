#include "codegen/layers/parameters/parameter_loading.h"

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "codegen/core/programs.h"
#include "codegen/core/testing/context_fixture.h"
#include "codegen/layers/parameters/cached_parameter_transfers.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "gtest/gtest.h"
#include "model/graph/layer_size_queries.h"
#include "model/shapes/typed_array.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"
#include "model/testing/model_maker.h"
#include "program/memory_buffer_initializers.h"
#include "program/testing/ordering_expectations.h"
#include "program/wait_checker.h"
#include "support/status_macros.h"
#include "tiles/wide_memory/wide_memory_planner.h"

namespace korvex::codegen {
namespace {

using executable::TileCachingRegion;
using model::Interval;
using testing::ContextFixture;

model::TensorLayout ZBox(Interval z) {
  model::TensorLayout layout;
  layout.box = {z, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
  return layout;
}

model::MemoryBuffer ZBuffer(Interval z) {
  model::MemoryBuffer buffer(32, 0, ZBox(z.empty() ? Interval{0, 0} : z));
  buffer.mutable_slice() = z.empty() ? model::TensorLayout() : ZBox(z);
  buffer.byte_address = 0;
  return buffer;
}

TileCachingRegion Piece(int32_t first, int32_t last, int32_t column = 0) {
  TileCachingRegion piece;
  piece.tile = {0, column};
  piece.rows = {first, last};
  return piece;
}

// Four sub-units per tile: a tile's work items run on the sub-unit of their
// position.
ChipConfig FourSubUnits() {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_threads_per_tile(4);
  return chip;
}

class ParameterLoadingTest : public ::testing::Test {
 protected:
  ParameterLoadingTest()
      : graph_(::korvex::testing::ModelMaker()
                   .Input("in", 1, 1, 16)
                   .FullyConnected("fc", "in", 32)
                   .Build()),
        f_(std::make_unique<ContextFixture>(FourSubUnits(), CompilerOptions(),
                                            graph_->layers())),
        cache_(std::make_unique<executable::ParameterCachingInfo>(
            (*f_)->id_manager(), false)) {
    AppendEmptyProgram(f_->context());
    // 8 output channels per z-out block; 2 rows per block on every tile.
    tiles::PackedParameterLayout layout;
    layout.z_out_block.z_out_elements = 8;
    layout.z_out_block.parameter_rows = 1;
    model::IndexRange one;
    one.segments.push_back(model::IndexSegment{false, 0, 0});
    layout.z_out_block.row_region.y = one;
    layout.z_out_block.row_region.x = one;
    layout.shape = model::DenseRegion(1, 1, 1, 1);
    f_->state().Record(fc()).parameter_layout = layout;
  }

  const Layer& fc() { return *graph_->FindLayer("fc"); }
  void Cache(std::vector<TileCachingRegion> pieces, int32_t rows_per_block,
             bool wide = false) {
    executable::LayerCachingEntry entry;
    entry.tile_regions = std::move(pieces);
    entry.rows_per_z_out_block.assign((*f_)->grid_tile_count(), rows_per_block);
    cache_ = std::make_unique<executable::ParameterCachingInfo>(
        (*f_)->id_manager(), wide);
    ASSERT_TRUE(cache_->AddLayer(fc(), entry).ok());
    (*f_)->set_parameter_caching_info(cache_.get());
  }
  // A ring double noting (rows taken, group) of each transfer.
  CachedRowsToRing Noting() {
    CachedRowsToRing ring;
    ring.transfer =
        [this](ModelCodeGenerator& context, int32_t,
               const TileCachingRegion& rows, const TileBitmap&,
               isa::InstructionProto& instruction) -> absl::StatusOr<int32_t> {
      // Any tile instruction stands in for the transfer.
      KORVEX_RETURN_IF_ERROR(context.instruction_emitter().Fence(
          "", emit::FenceSettings(), instruction));
      taken_.push_back(static_cast<int32_t>(model::Extent(rows.rows)));
      return 0;
    };
    ring.advance = [this](ModelCodeGenerator&, int32_t,
                          const TileCachingRegion&, const TileBitmap&, int32_t,
                          int32_t group) {
      groups_.push_back(group);
      return absl::OkStatus();
    };
    return ring;
  }

  std::unique_ptr<LayerGraph> graph_;
  std::unique_ptr<ContextFixture> f_;
  std::unique_ptr<executable::ParameterCachingInfo> cache_;
  std::vector<int32_t> taken_;
  std::vector<int32_t> groups_;
};

TEST_F(ParameterLoadingTest, CachedRowsAreTakenPieceByPiece) {
  // P x ceil(n / Z) = 7 rows (P = 7, one block of 8 channels); the piece
  // in hand has 4 rows left, the next 10.
  Cache({Piece(0, 9), Piece(20, 29)}, 7);
  TileInfo tile;
  CachedRegionCursor cursor = StartCachedRegion({Piece(6, 9), Piece(20, 29)});
  ASSERT_TRUE(StreamCachedParameterRows(f_->context(), fc(), tile, 0, 8, cursor,
                                        Noting())
                  .ok());
  EXPECT_EQ(taken_, (std::vector<int32_t>{4, 3}));
  EXPECT_EQ(groups_, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(cursor.taken, 2);
  EXPECT_EQ(model::Extent(cursor.current.rows), 7);
  // Both transfers are in the program, in group order.
  ASSERT_EQ((*f_)->current_program().size(), 2u);
}

// Tile (0, 0) computes 8 channels, two blocks of 3 rows cached on tile
// (0, 1): the rows go over the ring from there, paced by the channel's
// tokens, and the scalar core's bookkeeping follows.
TEST_F(ParameterLoadingTest, CachedRowsGoOverTheRingFromTheirTile) {
  const LayerTileInfo tiles = testing::TileGrid(4, 4, [](TileInfo& tile) {
    tile.output_buffer = ZBuffer(
        tile.y == 0 && tile.x == 0 ? Interval{0, 7} : model::kEmptyInterval);
  });
  for (int32_t channel : {0, 1}) {
    SCOPED_TRACE(channel);
    Cache({Piece(4, 6, 1)}, 3, /*wide=*/true);
    const size_t before = (*f_)->current_program().size();
    const tiles::SyncFlags flags = (*f_)->sync_flags();
    const absl::Status status = StreamCachedParametersOverRing(
        f_->context(), fc(), tiles, channel, CachedRowsOverTheRing());
    ASSERT_TRUE(status.ok()) << status;
    int sends = 0;
    for (size_t i = before; i < (*f_)->current_program().size(); ++i) {
      const isa::InstructionProto& instruction = (*f_)->current_program()[i];
      if (instruction.name() != "::WideToRing") continue;
      ++sends;
      EXPECT_TRUE(instruction.tile_enables(1));
    }
    EXPECT_EQ(sends, 1);
    EXPECT_TRUE(f_->Encode().ok()) << f_->Encode();
    const std::vector<Program> own = {(*f_)->current_program()};
    for (const program::UnsatisfiedWait& wait :
         program::FindUnsatisfiedWaits(own, (*f_)->id_manager(), flags)) {
      ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
    }
    program::testing::ExpectAccessesOrdered(own, (*f_)->config(), &flags);
  }
  // The cache in narrow memory has no ring send yet.
  Cache({Piece(4, 6, 1)}, 3, /*wide=*/false);
  EXPECT_EQ(StreamCachedParametersOverRing(f_->context(), fc(), tiles, 0,
                                           CachedRowsOverTheRing()),
            absl::InternalError("Compiler internal error."));
}

TEST_F(ParameterLoadingTest, NoChannelsNeedNoRows) {
  Cache({Piece(0, 3)}, 2);
  CachedRegionCursor cursor = StartCachedRegion({Piece(0, 3)});
  ASSERT_TRUE(StreamCachedParameterRows(f_->context(), fc(), TileInfo(), 0, 0,
                                        cursor, Noting())
                  .ok());
  EXPECT_TRUE(taken_.empty());
  EXPECT_TRUE((*f_)->current_program().empty());
}

TEST_F(ParameterLoadingTest, PiecesMustAddUpToTheRowsTaken) {
  // Tile (0, 0) computes 8 channels: one block of 2 rows.
  const LayerTileInfo tiles = testing::TileGrid(4, 4, [](TileInfo& tile) {
    tile.output_buffer = ZBuffer(
        tile.y == 0 && tile.x == 0 ? Interval{0, 7} : model::kEmptyInterval);
  });
  struct Case {
    std::string name;
    std::vector<TileCachingRegion> pieces;
    bool ok;
  };
  for (const Case& c :
       {Case{"exact", {Piece(0, 1)}, true},
        Case{"rows left over", {Piece(0, 2)}, false},
        Case{"a piece left over", {Piece(0, 1), Piece(4, 4)}, false},
        Case{"too few", {Piece(0, 0)}, false}}) {
    SCOPED_TRACE(c.name);
    Cache(c.pieces, 2);
    const absl::Status status =
        StreamCachedParametersOverRing(f_->context(), fc(), tiles, 1, Noting());
    if (c.ok) {
      EXPECT_TRUE(status.ok()) << status;
    } else {
      EXPECT_EQ(status,
                absl::InternalError("Parameters are not cached properly."));
    }
  }
  EXPECT_EQ(
      StreamCachedParametersOverRing(f_->context(), fc(), tiles, 2, Noting()),
      absl::InternalError("Invalid channel for consumer id."));
}

TEST_F(ParameterLoadingTest, ParametersOfWeightedKindsOnly) {
  // Without its array a weighted layer is a broken model.
  EXPECT_EXIT(HasMultiDimensionalParameters(fc()), ::testing::ExitedWithCode(1),
              "");
  fc().parameter_store()->InsertArray(fc().parameter_key(),
                                      TypedArray(0, {32, 16}));
  EXPECT_TRUE(HasMultiDimensionalParameters(fc()));
  EXPECT_FALSE(HasMultiDimensionalParameters(*graph_->FindLayer("in")));
  // Channels are the mesh chips' only.
  EXPECT_EXIT(AllocateParameterChannels(f_->context(), fc(), LayerTileInfo())
                  .IgnoreError(),
              ::testing::ExitedWithCode(1), "");
}

TEST_F(ParameterLoadingTest, StreamedRowsAdvanceTheParameterCounters) {
  const LayerTileInfo tiles = testing::TileGrid(4, 4, [](TileInfo& tile) {
    tile.output_buffer = ZBuffer(
        tile.y == 0 && tile.x == 0 ? Interval{0, 7} : model::kEmptyInterval);
  });
  emit::RegisterAllocator& registers = (*f_)->register_allocator();
  (*f_)->parameter_registers()[1] = registers.AllocateScalar();
  (*f_)->parameter_registers()[0] = registers.AllocateScalar();
  ASSERT_TRUE(LoadStreamedParameters(f_->context(), fc(), tiles, 0).ok());
  const std::vector<uint32_t>& counters = (*f_)->sync_flags().global_counters();
  // One tile's one row: both counters moved together.
  EXPECT_GT(counters.at(1), 0u);
  EXPECT_EQ(counters.at(1), counters.at(3));
  int32_t infeeds = 0;
  int32_t waiting = 0;
  for (const isa::InstructionProto& instruction : (*f_)->current_program()) {
    if (!instruction.has_infeed()) continue;
    ++infeeds;
    waiting += instruction.infeed().sync_flag_configs_size();
    // One packed row a line, the 1-byte row in a whole 64-byte row of
    // parameter memory: 16 cells of 4 bytes, not the ring's full width.
    EXPECT_EQ(instruction.infeed().valid_line_size(), 16u);
  }
  EXPECT_EQ(infeeds, 1);
  EXPECT_EQ(waiting, 1);
  EXPECT_TRUE(f_->Encode().ok()) << f_->Encode();

  // Once every parameter is preloaded, nothing is streamed or waited for
  // and the preload's row counter moves with the others.
  (*f_)->current_program().clear();
  (*f_)->counting_enabled() = true;
  // The preload's rows start where its own counter is, not at the rows
  // streamed so far (the infeed addresses whole rows).
  (*f_)->counted_increments() = counters.at(1) + 3;
  const int64_t counted = (*f_)->counted_increments();
  const absl::StatusOr<int32_t> passes =
      StreamTileParameters(f_->context(), fc(), tiles.rows[0][0], 0);
  ASSERT_TRUE(passes.ok()) << passes.status();
  EXPECT_EQ((*f_)->counted_increments(), counted + *passes);
  model::RowMemoryBuffer preloaded(0, 0);
  program::InitRowsMemoryBufferB((*f_)->memory_geometry(),
                                 static_cast<int32_t>(counted), preloaded);
  int32_t preloaded_infeeds = 0;
  for (const isa::InstructionProto& instruction : (*f_)->current_program()) {
    if (instruction.has_infeed()) {
      ++preloaded_infeeds;
      EXPECT_EQ(instruction.infeed().sync_flag_configs_size(), 0);
      EXPECT_EQ(instruction.infeed().traversal().base_address(),
                static_cast<uint32_t>(preloaded.byte_address.value() /
                                      preloaded.row_width));
    }
  }
  EXPECT_EQ(preloaded_infeeds, 1);
}

// A layer's stream starts with its parameter DMA; the rows go on to the
// scalar core unless an earlier transfer already brought them there.
TEST_F(ParameterLoadingTest, AStreamAlreadyTransferredSendsNoRows) {
  const auto host_transfers = [this] {
    int32_t transfers = 0;
    for (const isa::InstructionProto& instruction : (*f_)->current_program()) {
      transfers += absl::EndsWith(instruction.name(), "::HostToScalarCore");
    }
    return transfers;
  };
  ASSERT_TRUE(StartParameterStream(f_->context(), fc()).ok());
  const size_t streamed = (*f_)->current_program().size();
  EXPECT_EQ(host_transfers(), 1);
  (*f_)->current_program().clear();
  (*f_)->parameter_stream_names().transfer_done().insert("fc");
  ASSERT_TRUE(StartParameterStream(f_->context(), fc()).ok());
  EXPECT_EQ(host_transfers(), 0);
  EXPECT_FALSE((*f_)->current_program().empty());
  EXPECT_LT((*f_)->current_program().size(), streamed);
}

TEST_F(ParameterLoadingTest, RowsForZAreWholeParameterRows) {
  // ceil(z / 8) blocks of one 1-byte row, over 64-byte parameter rows.
  EXPECT_EQ(ParameterRowsForZ(f_->context(), fc(), 8), 1);
  EXPECT_EQ(ParameterRowsForZ(f_->context(), fc(), 8 * 64), 1);
  EXPECT_EQ(ParameterRowsForZ(f_->context(), fc(), 8 * 64 + 1), 2);
}

TEST_F(ParameterLoadingTest, OutputBitmapHasOneBitMoreThanTiles) {
  const LayerTileInfo tiles = testing::TileGrid(4, 4, [](TileInfo& tile) {
    tile.output_buffer = ZBuffer(
        tile.y == 1 && tile.x == 2 ? Interval{0, 7} : model::kEmptyInterval);
  });
  const std::vector<bool> bitmap = TileOutputBitmap(f_->context(), tiles);
  ASSERT_EQ(bitmap.size(), 17u);
  for (size_t bit = 0; bit < bitmap.size(); ++bit) {
    EXPECT_EQ(bitmap[bit], bit == 6) << bit;
  }
}

// z_in 16 in memory z_in 16, z_out 32 at 4 z_in per cell, in 32-byte rows.
model::TensorMemoryBuffer WideParameters() {
  model::ParameterTensorLayout layout;
  layout.tensor = ZBox({0, 15});
  layout.tensor.box.batch = {0, 31};
  layout.tensor.row = model::ParameterRowLayout{{0, 3}, {0, 7}, 1};
  layout.memory = model::ParameterMemoryLayout{{0, 15}, {0, 0}, {0, 0},
                                               {0, 31}, {0, 0}, {0, 0}};
  model::TensorMemoryBuffer buffer(32, 0, 4, layout);
  buffer.byte_address = 256;
  return buffer;
}

TEST_F(ParameterLoadingTest, CachedLoadsKeepTheWorkItemsPositions) {
  Cache({Piece(0, 63)}, 2);
  // Tile (0, 0) computes z [0, 31] in work items [full, empty, full].
  const LayerTileInfo tiles = testing::TileGrid(4, 4, [](TileInfo& tile) {
    const bool holds = tile.y == 0 && tile.x == 0;
    tile.output_buffer =
        ZBuffer(holds ? Interval{0, 31} : model::kEmptyInterval);
    tile.input_buffers.push_back(ZBuffer({0, 15}));
    if (!holds) return;
    tile.input_regions.emplace();
    for (const Interval& z :
         {Interval{0, 15}, model::kEmptyInterval, Interval{16, 31}}) {
      TileInputRegion item;
      item.buffer = ZBuffer(z);
      tile.input_regions->push_back(item);
    }
  });
  std::vector<int32_t> asked;
  const auto narrow = [&asked](const TileInfo&, int32_t item) {
    asked.push_back(item);
    // Two narrow rows: one block of the cache's two rows.
    return ZBuffer({0, 63});
  };
  const auto wide = [](const TileInfo&, int32_t) { return WideParameters(); };
  const auto no_waits = [](const TileInfo&, int32_t) {
    return std::vector<tiles::SyncFlagAccess>();
  };
  const absl::StatusOr<tiles::SyncFlagDelta> delta = LoadCachedParameters(
      f_->context(), fc(), tiles, narrow,
      model::MemoryBuffer(32, 0, model::TensorLayout()), wide, no_waits, false);
  ASSERT_TRUE(delta.ok()) << delta.status();
  EXPECT_EQ(asked, (std::vector<int32_t>{0, 2}));
  const tiles::TileCounterTable& arrivals = delta->tile_counters();
  EXPECT_EQ(arrivals.At(13, 0, 0, 0), 1);
  EXPECT_EQ(arrivals.At(13, 0, 0, 1), 0);
  EXPECT_EQ(arrivals.At(13, 0, 0, 2), 1);
  ASSERT_EQ((*f_)->current_program().size(), 1u);
  EXPECT_EQ((*f_)->current_program()[0].id().kind(), 1);
  EXPECT_TRUE(f_->Encode().ok()) << f_->Encode();
}

TEST_F(ParameterLoadingTest, CachedLoadsRefuseWideCachingAndReplicas) {
  executable::ParameterCachingInfo wide((*f_)->id_manager(), true);
  (*f_)->set_parameter_caching_info(&wide);
  const auto none = [](const TileInfo&, int32_t) { return ZBuffer({0, 0}); };
  const auto no_wide = [](const TileInfo&, int32_t) {
    return model::TensorMemoryBuffer(32, 0, 4, model::ParameterTensorLayout());
  };
  const auto no_waits = [](const TileInfo&, int32_t) {
    return std::vector<tiles::SyncFlagAccess>();
  };
  EXPECT_EQ(LoadCachedParameters(f_->context(), fc(), LayerTileInfo(), none,
                                 ZBuffer({0, 0}), no_wide, no_waits, false)
                .status(),
            absl::InternalError("Parameters must be cached in narrow memory"));
  Cache({Piece(0, 1)}, 2);
  f_->state().Record(fc()).replication.copies = 2;
  EXPECT_EQ(LoadCachedParameters(f_->context(), fc(), LayerTileInfo(), none,
                                 ZBuffer({0, 0}), no_wide, no_waits, false)
                .status(),
            absl::UnimplementedError("Not implemented yet"));
  EXPECT_TRUE((*f_)->current_program().empty());
}

// A buffer of `rows` parameter rows per half, in one or two halves.
model::TensorMemoryBuffer OperandRows(int32_t rows, int32_t halves) {
  model::TensorMemoryBuffer buffer(
      256, 0, 4, tiles::WideLayout(4, 4, 1, 4 * rows, 1, 1, 1, 1, halves));
  buffer.SetStartRow(10);
  return buffer;
}

TEST(ParameterOperandTest, TheOperandRowOfEachBlock) {
  // One input: the operation reads its input, no walk of its own.
  auto graph = ::korvex::testing::ModelMaker().Input("in", 1, 1, 16).Build();
  EXPECT_FALSE(MakeParameterOperandLoopNest(*graph->FindLayer("in"),
                                            OperandRows(2, 1), 1)
                   .has_value());
  for (int32_t n : {1, 3}) {
    SCOPED_TRACE(n);
    // A buffer of exactly the operand rows: the last one, once.
    const tiles::RowAccessLoopNest one =
        ParameterOperandWalk(OperandRows(n, 1), n, 3);
    EXPECT_EQ(one.base, 10 + n - 1);
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one.TripCount(0), 1);
    // Four blocks: every n-th row from the operand row of the first.
    const tiles::RowAccessLoopNest blocks =
        ParameterOperandWalk(OperandRows(4 * n, 1), n, 3);
    EXPECT_EQ(blocks.base, 10 + n - 1);
    ASSERT_EQ(blocks.size(), 1);
    EXPECT_EQ(blocks.At(0).step, n);
    EXPECT_EQ(blocks.TripCount(0), 4);
    // Two halves of n rows: a copy between the operand rows of both.
    const tiles::RowAccessLoopNest halves =
        ParameterOperandWalk(OperandRows(n, 2), n, 2);
    EXPECT_EQ(halves.base, 10 + n - 1);
    EXPECT_GT(halves.size(), 0);
  }
  // No operand row to walk is a broken contract.
  EXPECT_EXIT(ParameterOperandWalk(OperandRows(2, 1), 0, 1),
              ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::codegen
