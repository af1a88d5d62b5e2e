/*
 * Runs the broadcast on a grid of 4 x 4 tiles and reads back the instructions it leaves in the
 * context's current program. For each pair of source tile and set of tiles holding output, it
 * checks which tiles the movements are enabled on, what the source's copy waits for, and that the
 * waits can be met from the counters as they stood before the call. Two further tests cover a
 * broadcast without receivers and sources that end the process.
 */
#include "codegen/layers/fully_connected/fully_connected_input_broadcast.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "codegen/core/programs.h"
#include "codegen/core/testing/context_fixture.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "loops/buffers/testing/buffer_boxes.h"
#include "model/testing/model_maker.h"
#include "program/testing/ordering_expectations.h"
#include "program/wait_checker.h"

namespace korvex::codegen {
namespace {

using testing::ContextFixture;
using testing::TileGrid;
using TileSet = std::set<std::pair<int32_t, int32_t>>;

// The input's elements: two and a half rows of the ring double buffer,
// so that the ring refills each half once its copy out has emptied it.
constexpr int32_t kInputZ = 640;

// Box bounds are inclusive: a size of 8 gives z 0 to 7, and the other four dimensions hold the
// single index 0.
model::TensorLayout ZBox(int32_t z) {
  model::TensorLayout layout;
  layout.box = {{0, z - 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
  return layout;
}

class FullyConnectedInputBroadcastTest : public ::testing::Test {
 protected:
  FullyConnectedInputBroadcastTest()
      : graph_(::korvex::testing::ModelMaker()
                   .Input("in", 1, 1, kInputZ)
                   .FullyConnected("fc", "in", 32)
                   .Build()),
        f_(isa::testing::FirstGenerationChip(), CompilerOptions(),
           graph_->layers()) {
    // The broadcast appends to the context's current program and the tests read it there, so one
    // must exist before a test body runs.
    AppendEmptyProgram(f_.context());
  }

  const Layer& fc() { return *graph_->FindLayer("fc"); }

  // Every tile has the input and a ring double buffer of two wide rows;
  // the listed tiles hold 8 output channels.
  LayerTileInfo Tiles(const TileSet& holding, int32_t ring_rows = 2) {
    // Any tile can serve as the source, because the input and the ring buffer go to the whole
    // grid. The output buffer alone decides which tiles receive.
    return TileGrid(4, 4, [&](TileInfo& tile) {
      model::MemoryBuffer input(f_->lane_count(), 0, ZBox(kInputZ));
      input.SetSlice(input.allocated());
      input.byte_address = 0;
      tile.input_buffers.push_back(input);
      const int32_t cells = f_->wide_row_units() / f_->unit_width();
      // The broadcast splits this buffer at half its rows, so the default of two rows gives each
      // half one.
      model::TensorMemoryBuffer ring =
          tiles::testing::Parameters(f_->wide_row_units(), f_->unit_width(), 1,
                                     cells, 1, cells, 1, ring_rows);
      ring.byte_address = 0;
      tile.wide_buffers[WideMemoryBufferKind::kRingDoubleBuffered] = {ring};
      if (holding.count({tile.y, tile.x}) > 0) {
        tile.output_buffer = model::MemoryBuffer(f_->lane_count(), 0, ZBox(8));
        tile.output_buffer.SetSlice(tile.output_buffer.allocated());
      }
    });
  }

  // Turns per-tile flags into the ids of the set ones, in ascending order, so the expected lists
  // must be sorted too.
  static std::vector<int32_t> Enabled(
      const google::protobuf::RepeatedField<bool>& bits) {
    std::vector<int32_t> enabled;
    for (int32_t t = 0; t < bits.size(); ++t) {
      if (bits[t]) enabled.push_back(t);
    }
    return enabled;
  }

  // Declared before f_, whose constructor reads graph_->layers(): members are initialized in
  // declaration order.
  std::unique_ptr<LayerGraph> graph_;
  ContextFixture f_;
};

TEST_F(FullyConnectedInputBroadcastTest, ReceiversAreTheOtherTilesWithOutput) {
  struct Case {
    std::string name;
    emit::TileCoord source;
    TileSet holding;
    std::vector<int32_t> receivers;
  };
  // Ids are row * 4 + column, so {2, 3} is 2 * 4 + 3 = 11 and {3, 3} is 15. Receivers this far
  // from the source show that the default options make the whole grid one tile group.
  const std::vector<Case> cases = {
      // The source holds output too but never receives its own input.
      {"from the corner", {0, 0}, {{0, 0}, {0, 1}, {2, 3}}, {1, 11}},
      {"from inside", {1, 1}, {{0, 0}, {1, 1}, {3, 3}}, {0, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the instructions are dropped between cases. The sync counters keep what the previous
    // case added to them.
    f_->current_program().clear();
    // A copy taken before the call, since the broadcast advances the context's counters while it
    // emits. The wait checks below must start from the values that held before the first
    // instruction.
    const tiles::SyncFlags start = f_->sync_flags();
    ASSERT_TRUE(BroadcastFullyConnectedInput(f_.context(), fc(),
                                             Tiles(c.holding), c.source)
                    .ok());
    // The source's copy into its ring buffer and its send, the ring
    // receive, the receivers' copies (merged into one instruction), then
    // the closing fences.
    const std::vector<isa::InstructionProto>& program = f_->current_program();
    // Stops the case on a mismatch, because the checks below index up to program[5].
    ASSERT_EQ(program.size(), 6u);
    const int32_t source = c.source.first * 4 + c.source.second;
    EXPECT_TRUE(program[0].dma().has_narrow_wide());
    EXPECT_EQ(Enabled(program[0].tile_enables()), std::vector<int32_t>{source});
    // It waits on flag 16 for the send before it to free the half.
    std::vector<int32_t> freed;
    // The wait may sit on either side of the copy, so both lists are searched; comparing with a
    // one-element list also proves that there is just one such wait.
    for (const auto* waits : {&program[0].dma().read_sync_flags(),
                              &program[0].dma().write_sync_flags()}) {
      for (const isa::SyncFlagConfigProto& wait : *waits) {
        if (wait.flag().tile_flag() == 16)
          freed.push_back(wait.initial_value());
      }
    }
    // One less than the counter's current value, wrapped to the counter's width: a counter at 0
    // gives -1, which the mask turns into the mask value itself. The unsigned cast keeps sign bits
    // out of the comparison.
    EXPECT_EQ(
        freed,
        std::vector<int32_t>{static_cast<int32_t>(
            static_cast<uint32_t>(start.tile_counters().At(16, c.source.first,
                                                           c.source.second, 0) -
                                  1) &
            start.tile_mask())});
    EXPECT_EQ(program[1].name(), "::WideToRing");
    EXPECT_EQ(Enabled(program[1].tile_enables()), std::vector<int32_t>{source});
    // The send lists its receivers itself, and the list must match the tiles enabled for the
    // receive and for the copies out.
    EXPECT_EQ(Enabled(program[1].dma().to_ring().infeed_part6().tile_enables()),
              c.receivers);
    EXPECT_EQ(program[2].name(), "::RingToWide");
    EXPECT_EQ(Enabled(program[2].tile_enables()), c.receivers);
    EXPECT_TRUE(program[3].dma().has_narrow_wide());
    EXPECT_EQ(Enabled(program[3].tile_enables()), c.receivers);
    // The last fence holds what follows until the wait units are through:
    // no pipeline of its own, flag 8 set, its modes cleared.
    const isa::SyncFlagOperationProto& last = program[5].sync_flag_operation();
    EXPECT_THAT(last.flag_mask(), ::testing::Each(false));
    EXPECT_THAT(last.pipeline_mask(), ::testing::Each(true));
    EXPECT_TRUE(last.fence_bit_a());
    EXPECT_FALSE(last.fence_bit_b());
    EXPECT_EQ(last.fence_mode_a(), isa::RANGE2_0);
    EXPECT_TRUE(f_.Encode().ok());
    // Starts from the counters saved above and reports each wait that no earlier signal in the
    // program would release.
    for (const program::UnsatisfiedWait& wait : program::FindUnsatisfiedWaits(
             {f_->current_program()}, f_->id_manager(), start)) {
      ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
    }
    program::testing::ExpectAccessesOrdered({f_->current_program()},
                                            f_->config(), &start);
  }
}

TEST_F(FullyConnectedInputBroadcastTest, NothingMovesWhenOnlyTheSourceHolds) {
  ASSERT_TRUE(
      BroadcastFullyConnectedInput(f_.context(), fc(), Tiles({{0, 0}}), {0, 0})
          .ok());
  // The closing fences are still emitted, so the program need not be empty; it just may not hold a
  // movement.
  for (const isa::InstructionProto& instruction : f_->current_program()) {
    EXPECT_FALSE(instruction.has_dma()) << instruction.name();
  }
}

TEST_F(FullyConnectedInputBroadcastTest, BrokenSourcesAreFatal) {
  // A second tile with output is needed: without a receiver the group returns early, before the
  // ring double buffer is looked up.
  const LayerTileInfo tiles = Tiles({{0, 0}, {0, 1}});
  // The column check comes first in the broadcast, before any tile is read. The fatal exit happens
  // in a child process, so the fixture stays usable for the next expectation.
  EXPECT_EXIT(BroadcastFullyConnectedInput(f_.context(), fc(), tiles, {0, -1})
                  .IgnoreError(),
              ::testing::ExitedWithCode(1), "");
  LayerTileInfo without_ring = tiles;
  without_ring.rows[0][0].wide_buffers.clear();
  EXPECT_EXIT(
      BroadcastFullyConnectedInput(f_.context(), fc(), without_ring, {0, 0})
          .IgnoreError(),
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::codegen
