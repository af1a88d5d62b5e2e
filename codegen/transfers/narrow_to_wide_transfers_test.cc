/*
 * Checks the moves emitted for a max pooling: the counters they wait on, the loops they walk, the
 * windows of mode 1 and the signals they report per tile. The emitting tests build a small graph,
 * a generator context and a 4 by 4 tile grid by hand, run EmitNarrowToWideTransfers and read back
 * either the current program or the returned counts. The movement mode has to be recorded in the
 * context before the emitter runs, because the emitter looks it up there. Only tiles with y 0 have
 * output, so no other tile may move or signal anything.
 */
#include "codegen/transfers/narrow_to_wide_transfers.h"

#include <memory>
#include <string>
#include <vector>

#include "codegen/core/testing/context_fixture.h"
#include "codegen/core/testing/instruction_streams.h"
#include "codegen/movement/testing/v1_generator.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "codegen/transfers/testing/transfer_fixture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/layers/layer_kinds.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"
#include "tiles/wide_memory/wide_memory_planner.h"

namespace korvex::codegen {
namespace {

using testing::Box;
using testing::ContextFixture;
using ::testing::ElementsAre;
using testing::EmptyBox;
using testing::EnabledTiles;
using ::testing::IsEmpty;
using testing::NarrowBuffer;
using ::testing::Pair;
using testing::ReadConditions;
using testing::RingBuffer;
using testing::TileGrid;

// A 3 x 3 max pooling of depth `depth` fed by `source` ("in", an INPUT, or
// "mid", an IDENTITY after it).
std::unique_ptr<LayerGraph> PoolingGraph(int32_t depth,
                                         const std::string& source) {
  model::LayerProto in = ::korvex::testing::MakeInputLayer("in", 8, 8, depth);
  ::korvex::testing::AddQuantization(in.mutable_output_type(), 1.0, 0);
  // This layer is in the graph even when the pooling reads "in" directly, so the two sources
  // differ only in the kind of the pooling's input, which decides whether mode 0 waits.
  model::LayerProto mid =
      ::korvex::testing::MakeLayer("mid", layer_kind::kIdentity, {"in"});
  ::korvex::testing::AddQuantization(mid.mutable_output_type(), 1.0, 0);
  model::LayerProto pool =
      ::korvex::testing::MakeLayer("pool", layer_kind::kPooling, {source});
  ::korvex::testing::AddQuantization(pool.mutable_output_type(), 1.0, 0);
  // MovementModeWindow reports these two as the window's rows and stride, and the mode 1
  // expectations below are worked out from them.
  pool.set_kernel_y_dim(3);
  pool.set_y_stride(1);
  pool.mutable_pooling()->set_mode(model::PoolingLayerParameters::MAX);
  return ::korvex::testing::GraphOf({in, mid, pool});
}

// Tiles of the top row hold output; every tile holds input and a
// "pooling_input" buffer.
// `row_channels` below 64 narrows the wide buffer's rows.
LayerTileInfo Tiles(int32_t depth, int32_t batches = 1,
                    int32_t row_channels = 64) {
  return TileGrid(4, 4, [&](TileInfo& tile) {
    model::TensorLayout input = Box({0, 3}, {0, 3}, depth);
    // Intervals include their last value, so three batches are {0, 2}.
    input.box.batch = {0, batches - 1};
    tile.input_buffers = {NarrowBuffer(input, input, 0)};
    model::TensorMemoryBuffer wide = RingBuffer(40, 8);
    // A row of 16 channels holds a quarter of a 64-channel chunk, so a depth of 128 takes 128 / 16
    // = 8 passes of the signalling loop. That exceeds chunks times batches, 2 * 1, and so it is
    // the pass count that sets the first wait.
    if (row_channels != 64) {
      wide = model::TensorMemoryBuffer(
          4 * row_channels, 0, 4,
          tiles::WideLayout(1, row_channels, 1, 8, 1, 1, row_channels, 1, 2));
      wide.byte_address = 40 * 4;
    }
    tile.wide_buffers[WideMemoryBufferKind::kPoolingInput] = {wide};
    // Two output rows need input rows 0 to 2 and 1 to 3 under a kernel of three rows and stride 1,
    // which is just the four rows the input box holds.
    model::TensorLayout output = Box({0, 1}, {0, 3}, depth);
    output.box.batch = {0, batches - 1};
    // The first box is the allocation and the second the slice. The emitter skips a tile whose
    // output slice is empty, so the lower rows move nothing although they have the same
    // allocation.
    tile.output_buffer =
        NarrowBuffer(output, tile.y == 0 ? output : EmptyBox(), 4096);
  });
}

// What one emission left in the current program: all instruction names in order, but the waits and
// enabled tiles of the first move only. Without a move the last two stay empty.
struct Emitted {
  std::vector<std::string> names;
  testing::Conditions first_waits;
  std::vector<int> first_tiles;
};

// Runs the emitter on a fresh context, so that the counters start at 0 and the expected waits are
// plain offsets. Failures are recorded without stopping, and the caller still gets what was read
// back.
Emitted EmitFor(int32_t depth, const std::string& source, int32_t mode,
                int32_t batches = 1, int32_t row_channels = 64) {
  const std::unique_ptr<LayerGraph> graph = PoolingGraph(depth, source);
  ContextFixture f(isa::testing::FirstGenerationChip(), CompilerOptions(),
                   graph->layers());
  f->programs().resize(1);
  const Layer& pool = *graph->FindLayer("pool");
  // Mode 0 is what the emitter finds when nothing is recorded, so that case also covers a layer
  // without an entry.
  if (mode != 0) {
    model::SetPoolingPartialSumMode(f.pooling_modes(), pool.layer_proto(),
                                    mode);
  }
  const absl::Status status =
      EmitNarrowToWideTransfers(f.context(), pool,
                                Tiles(depth, batches, row_channels))
          .status();
  EXPECT_TRUE(status.ok()) << status;
  EXPECT_TRUE(f.Encode().ok()) << f.Encode();
  Emitted emitted;
  for (const isa::InstructionProto& instruction : f->current_program()) {
    // The emitter gives its moves an empty name, so they are told apart by their DMA part; fences
    // keep their own name.
    emitted.names.push_back(instruction.has_dma() ? "move"
                                                  : instruction.name());
    if (instruction.has_dma() && emitted.first_tiles.empty()) {
      emitted.first_waits = ReadConditions(instruction);
      emitted.first_tiles = EnabledTiles(instruction);
    }
  }
  return emitted;
}

TEST(NarrowToWideTransfersTest, WaitsFollowTheMovementModeAndTheInputDepth) {
  // The chip moves 64 channels per chunk.
  struct Case {
    std::string name;
    int32_t depth;
    std::string source;
    int32_t mode;
    // Pairs of counter and awaited value, in the order in which the emitter names the counters.
    testing::Conditions waits;
    int32_t batches = 1;
    int32_t row_channels = 64;
  };
  // The first mode 0 wait lies at 1 - passes, kept in 16 bits: two passes give -1, or 0xFFFF, and
  // six give -5, or 0xFFFB. A depth of 8 is no whole number of 64-channel chunks, so mode 0 then
  // waits for nothing beyond its fence.
  const std::vector<Case> cases = {
      {"no whole chunks", 8, "mid", 0, {}},
      {"two chunks after a layer",
       128,
       "mid",
       0,
       {{0, -1 & 0xFFFF},
        {4, -1 & 0xFFFF},
        {6, -1 & 0xFFFF},
        {5, -1 & 0xFFFF},
        {3, -1 & 0xFFFF}}},
      {"one chunk after a layer",
       64,
       "mid",
       0,
       {{0, 0}, {4, 0}, {6, 0}, {5, 0}, {3, 0}}},
      {"straight from the input", 128, "in", 0, {}},
      {"after the layer has settled", 8, "mid", 2, {{0, 0}}},
      // The chunk loop walks the batches too: six passes, the last one
      // where the fenced layer left the counter.
      {"two chunks of three batches after a layer",
       128,
       "mid",
       0,
       {{0, -5 & 0xFFFF},
        {4, -5 & 0xFFFF},
        {6, -5 & 0xFFFF},
        {5, -5 & 0xFFFF},
        {3, -5 & 0xFFFF}},
       3},
      // Wide rows of 16 channels: eight passes for the two chunks.
      {"two chunks in rows of a quarter chunk after a layer",
       128,
       "mid",
       0,
       {{0, -7 & 0xFFFF},
        {4, -7 & 0xFFFF},
        {6, -7 & 0xFFFF},
        {5, -7 & 0xFFFF},
        {3, -7 & 0xFFFF}},
       1,
       16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Emitted emitted =
        EmitFor(c.depth, c.source, c.mode, c.batches, c.row_channels);
    // Only the top row holds output.
    EXPECT_EQ(emitted.first_tiles, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(emitted.first_waits, c.waits);
    // Modes 1 and 2 fence a second time when they add their wait on the layer counter.
    const std::vector<std::string> fences(c.mode == 0 ? 1 : 2, "::fence");
    std::vector<std::string> expected = fences;
    // The four tiles of the top row get equal instructions, which come out as a single move
    // enabled on all of them.
    expected.push_back("move");
    EXPECT_EQ(emitted.names, expected);
  }
}

// Each tile's move, stream by stream: mode 0 copies the tile's rows whole
// and signals on its z-chunk loop, mode 1 moves windows of the kernel's
// rows and signals on the window loop, mode 2 copies without the row loops.
TEST(NarrowToWideTransfersTest, StreamsOfEachMovementMode) {
  for (const int32_t mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    const std::unique_ptr<LayerGraph> graph = PoolingGraph(128, "mid");
    ContextFixture f(isa::testing::FirstGenerationChip(), CompilerOptions(),
                     graph->layers());
    f->programs().resize(1);
    const Layer& pool = *graph->FindLayer("pool");
    if (mode != 0) {
      model::SetPoolingPartialSumMode(f.pooling_modes(), pool.layer_proto(),
                                      mode);
    }
    ASSERT_TRUE(EmitNarrowToWideTransfers(f.context(), pool, Tiles(128)).ok());
    std::vector<std::string> moves;
    for (const isa::InstructionProto& instruction : f->current_program()) {
      if (instruction.has_dma()) moves.push_back(testing::DmaText(instruction));
    }
    // Two z chunks of 64: the narrow walk takes a chunk's 16 words a row
    // (the window's three rows in mode 1); the wide side's rows are the
    // addressing zz loop of mode 0, counted only in mode 2.
    const std::string narrow =
        mode == 1 ? "base_address: 0 loops: [{limit: 96 step: 32 address}, "
                    "{limit: 15 step: 1 address}, {limit: 256 step: 128 "
                    "address}, {limit: 128 step: 128 address}, {limit: 16 "
                    "step: 16 address}, {limit: 0 step: 1}]"
                  : "base_address: 0 loops: [{limit: 96 step: 32 address}, "
                    "{limit: 15 step: 1 address}, {limit: 384 step: 128 "
                    "address}, {limit: 16 step: 16 address}, {limit: 0 step: "
                    "1}, {limit: 0 step: 1}]";
    // A limit is the last value a loop reaches, so it makes limit / step + 1 passes. In mode 0
    // {limit: 3 step: 1} is four rows and {limit: 4 step: 4} two chunks that lie four rows apart;
    // in mode 1 {limit: 2 step: 1} is the kernel's three rows. The entries are indexed by mode.
    const std::string wide[] = {
        "base_address: 40 loops: [{limit: 3 step: 1 address}, {limit: 4 step: "
        "4 address}, {limit: 0 step: 1}, {limit: 0 step: 1}] signals 1",
        "base_address: 40 loops: [{limit: 2 step: 1 address}, {limit: 1 step: "
        "1}, {limit: 1 step: 1}, {limit: 0 step: 1}] signals 1",
        "base_address: 40 loops: [{limit: 3 step: 1 address}, {limit: 1 step: "
        "1}, {limit: 0 step: 1}, {limit: 0 step: 1}] signals 1"};
    // A single expected element also checks that the four tiles share one move.
    EXPECT_THAT(moves,
                ElementsAre(" on 0,1,2,3 | " + narrow + " | " + wide[mode]));
  }
}

TEST(NarrowToWideTransfersTest, WindowsOfTheKernelRowsInModeOne) {
  const Emitted emitted = EmitFor(4, "mid", 1);
  // A depth of 4 is no whole chunk, yet the wait on the layer counter is there: outside mode 0 the
  // depth plays no part in it.
  EXPECT_THAT(emitted.first_waits, ElementsAre(Pair(0, 0)));
  const std::unique_ptr<LayerGraph> graph = PoolingGraph(4, "mid");
  // The output box starts at row 2 to show that only its extent counts: rows 2 to 6 give 6 - 2 + 1
  // = 5.
  const MovementWindow window =
      MovementModeWindow(*graph->FindLayer("pool"), Box({2, 6}, {0, 3}));
  EXPECT_EQ(window.kernel_rows, 3);
  EXPECT_EQ(window.stride, 1);
  EXPECT_EQ(window.output_rows, 5);
}

// The moves' signals on the wide-input counter, per tile: one per pass of
// the signalling loop, so per z chunk and per batch (modes 0 and 2) or per
// window (mode 1), and none where a tile moves nothing, whatever the
// layer's z block count says.
TEST(NarrowToWideTransfersTest, CountsEachTilesSignalsOnTheWideInputCounter) {
  struct Case {
    std::string name;
    int32_t depth;
    int32_t batches;
    int32_t mode;
    int32_t signals;
  };
  // Modes 0 and 2 signal chunks times batches, so 128 channels in three batches give 2 * 3 = 6.
  // Mode 1 signals per window, and the two output rows of the grid below give 2 for a single
  // chunk.
  const std::vector<Case> cases = {
      {"one chunk", 64, 1, 0, 1},
      {"two chunks", 128, 1, 0, 2},
      {"two chunks of three batches", 128, 3, 0, 6},
      {"mode 2, two batches", 64, 2, 2, 2},
      {"mode 1, a window per output row", 64, 1, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<LayerGraph> graph = PoolingGraph(c.depth, "mid");
    ContextFixture f(isa::testing::FirstGenerationChip(), CompilerOptions(),
                     graph->layers());
    f->programs().resize(1);
    const Layer& pool = *graph->FindLayer("pool");
    if (c.mode != 0) {
      model::SetPoolingPartialSumMode(f.pooling_modes(), pool.layer_proto(),
                                      c.mode);
    }
    const LayerTileInfo tiles = TileGrid(4, 4, [&](TileInfo& tile) {
      model::TensorLayout input = Box({0, 3}, {0, 3}, c.depth);
      input.box.batch = {0, c.batches - 1};
      tile.input_buffers = {NarrowBuffer(input, input, 0)};
      tile.wide_buffers[WideMemoryBufferKind::kPoolingInput] = {
          RingBuffer(40, 8)};
      model::TensorLayout output = Box({0, 1}, {0, 3}, c.depth);
      output.box.batch = {0, c.batches - 1};
      tile.output_buffer =
          NarrowBuffer(output, tile.y == 0 ? output : EmptyBox(), 4096);
    });
    // The whole result is kept here because the counts under test are in it; the program itself is
    // not read.
    const absl::StatusOr<tiles::SyncFlagDelta> signals =
        EmitNarrowToWideTransfers(f.context(), pool, tiles);
    ASSERT_TRUE(signals.ok()) << signals.status();
    for (int32_t y = 0; y < 4; ++y) {
      for (int32_t x = 0; x < 4; ++x) {
        // All sixteen tiles are read, so a signal counted on a skipped tile would show up. The row
        // comes before the column, as in the emitter's own indexing.
        EXPECT_EQ(signals->tile_counters().At(kWideInputCounter, y, x, 0),
                  y == 0 ? c.signals : 0)
            << "tile " << y << ", " << x;
      }
    }
  }
}

}  // namespace
}  // namespace korvex::codegen
