#include "codegen/core/tensor_operation_program.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "codegen/core/testing/context_fixture.h"
#include "gtest/gtest.h"
#include "model/testing/layer_net.h"
#include "model/testing/layer_protos.h"
#include "program/testing/ordering_expectations.h"
#include "program/testing/tensor_graphs.h"
#include "program/wait_checker.h"

namespace korvex::codegen {
namespace {

using program::testing::MoveBetween;
using program::testing::ObjectIn;

const program::TileBaseGrid kNoBases;

CompilerOptions Threads(int32_t rows, int32_t columns) {
  CompilerOptions options;
  options.mutable_parallelism()->set_row_groups(rows);
  options.mutable_parallelism()->set_column_groups(columns);
  return options;
}

std::vector<int32_t> Enabled(const isa::InstructionProto& instruction) {
  std::vector<int32_t> tiles;
  for (int32_t i = 0; i < instruction.tile_enables_size(); ++i) {
    if (instruction.tile_enables(i)) tiles.push_back(i);
  }
  return tiles;
}

TEST(TensorOperationProgramTest, EnablesCopiedToEveryThreadBlock) {
  const ChipConfig chip = isa::testing::FirstGenerationChip();  // 4 x 4
  struct Case {
    int32_t rows, columns;
    std::vector<int32_t> expected;
  };
  // Tile (0, 1) enabled, and tile (2, 2), which is outside the first
  // thread when there are two thread rows.
  const Case cases[] = {
      {1, 1, {1, 10}},
      {2, 2, {1, 3, 9, 10, 11}},
      {2, 1, {1, 9, 10}},
  };
  for (const Case& c : cases) {
    const Parallelism parallelism(chip,
                                  Threads(c.rows, c.columns).parallelism());
    isa::InstructionProto instruction;
    for (int32_t i = 0; i < 17; ++i) {
      instruction.add_tile_enables(i == 1 || i == 10);
    }
    ReplicateTileEnables(parallelism, 4, instruction);
    EXPECT_EQ(Enabled(instruction), c.expected) << c.rows << "x" << c.columns;
  }
  // An instruction without enables stays without.
  isa::InstructionProto scalar;
  ReplicateTileEnables(Parallelism(chip, Threads(2, 2).parallelism()), 4,
                       scalar);
  EXPECT_EQ(scalar.tile_enables_size(), 0);
}

struct MoveLayer {
  MoveLayer() {
    net.Add(korvex::testing::MakeInputLayer("in", 1, 1, 64));
    net.Add(korvex::testing::MakeLayer("move", layer_kind::kTensorMovement,
                                       {"in"}));
    net.Link();
  }
  korvex::testing::LayerNet net;
};

TEST(TensorOperationProgramTest, ScheduledMovesEncodeOnEveryThread) {
  testing::ContextFixture f(isa::testing::FirstGenerationChip(), Threads(2, 2));
  f->programs().emplace_back();
  MoveLayer layer;
  tiles::TensorGraph graph("move");
  MoveBetween(f.chip(), graph, ObjectIn(graph, 10, 0, 1),
              ObjectIn(graph, 8, 0, 1));
  ASSERT_TRUE(EmitTensorOperationProgram(f.context(), layer.net["move"], graph,
                                         /*moves_only=*/false, {}, kNoBases)
                  .ok());
  ASSERT_EQ(f->current_program().size(), 1u);
  // Tile (0, 1) in each of the four 2 x 2 thread blocks.
  EXPECT_EQ(Enabled(f->current_program()[0]),
            (std::vector<int32_t>{1, 3, 9, 11}));
  const absl::Status encoded = f.Encode();
  EXPECT_TRUE(encoded.ok()) << encoded;
}

TEST(TensorOperationProgramTest, RingMemoryGraphsGoToTheMovementGenerator) {
  testing::ContextFixture f;
  f->programs().emplace_back();
  MoveLayer layer;
  tiles::TensorGraph graph("move");
  MoveBetween(f.chip(), graph, ObjectIn(graph, 11, 0, 0),
              ObjectIn(graph, 8, 0, 0));
  const absl::Status no_channels = EmitTensorOperationProgram(
      f.context(), layer.net["move"], graph, false, {}, kNoBases);
  EXPECT_EQ(no_channels.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(no_channels.message(), "Compiler internal error.");
  const int32_t channels[] = {0};
  EXPECT_EQ(EmitTensorOperationProgram(f.context(), layer.net["move"], graph,
                                       false, channels, kNoBases)
                .code(),
            absl::StatusCode::kUnimplemented);
  EXPECT_TRUE(f->current_program().empty());
}

// The embedded chip with ring channels and the staged narrow copies
// (flags 19 and 20) the mesh movement generator paces.
ChipConfig MeshChip() {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_interconnect()->set_mesh_enabled(true);
  chip.mutable_tile_config()->set_narrow_to_narrow_variant(true);
  chip.mutable_tile_config()->set_sync_wait_units(11);
  chip.mutable_sync_flags()->set_sync_flags_per_tile(21);
  return chip;
}

// Four rows of 16 bytes: z, then the rows, each row signalled.
tiles::TensorTraversalLoops FourRows() {
  tiles::TensorTraversalLoops loops;
  loops.loops.push_back(tiles::Loop("z", 0, 16, 4, true));
  loops.loops.push_back(tiles::Loop("y", 0, 64, 16, true));
  loops.loops[1].SetIntAttribute(tiles::kProduceSlot);
  return loops;
}

tiles::TensorGraphObject* FourRowsIn(tiles::TensorGraph& graph,
                                     int32_t memory_type,
                                     std::optional<tiles::TileCoord> tile,
                                     int32_t address) {
  return graph.AddObject(
      1, tiles::testing::Boxed(1, 4, 1, 16),
      tiles::MemoryLocation{tile, {}, memory_type, address, 0});
}

void MoveFourRows(tiles::TensorGraph& graph, tiles::TensorGraphObject* from,
                  tiles::TensorGraphObject* to) {
  tiles::TensorGraphMove* move =
      graph.AddMove(tiles::TensorTransform(), from, to);
  move->inputs[0].loops = FourRows();
  move->outputs[0].loops = FourRows();
}

// On a chip with ring channels, tile (0, 0)'s rows go into the ring and
// out of it into the narrow memory of tiles (0, 1) and (0, 2): the graph
// goes whole to the movement generator, which sends once and receives on
// both tiles on the channel given (first channel: flag 14, second: flag
// 15), and what its movement signals is in the model's counters after it:
// a row each for the send (flag 16) and for each receive. The program
// encodes, leaves no wait unmet and orders its accesses.
TEST(TensorOperationProgramTest, RingGraphsMoveOnTheChannelGiven) {
  for (const auto [channel, arrivals] : {std::pair{0, 14}, {1, 15}}) {
    SCOPED_TRACE(channel);
    testing::ContextFixture f(MeshChip());
    f->programs().emplace_back();
    MoveLayer layer;
    tiles::TensorGraph graph("ring");
    tiles::TensorGraphObject* ring = FourRowsIn(graph, 11, std::nullopt, 0);
    MoveFourRows(graph, FourRowsIn(graph, 10, tiles::TileCoord{0, 0}, 0), ring);
    for (const int32_t column : {1, 2}) {
      MoveFourRows(graph, ring,
                   FourRowsIn(graph, 10, tiles::TileCoord{0, column}, 256));
    }
    const tiles::SyncFlags before = f->sync_flags();
    const int32_t channels[] = {channel};
    const absl::Status moved = EmitTensorOperationProgram(
        f.context(), layer.net["move"], graph, false, channels, kNoBases);
    ASSERT_TRUE(moved.ok()) << moved;
    const Program& program = f->current_program();
    int sends = 0;
    int receives = 0;
    for (const isa::InstructionProto& instruction : program) {
      sends += instruction.name() == "::NarrowToRing";
      receives += instruction.name() == "::RingToNarrow";
    }
    EXPECT_EQ(sends, 1);
    EXPECT_EQ(receives, 1);
    const auto grew = [&](int32_t flag, int32_t column) {
      return f->sync_flags().tile_counters().At(flag, 0, column, 0) -
             before.tile_counters().At(flag, 0, column, 0);
    };
    EXPECT_EQ(grew(16, 0), 4);
    EXPECT_EQ(grew(arrivals, 0), 0);
    EXPECT_EQ(grew(arrivals, 1), 4);
    EXPECT_EQ(grew(arrivals, 2), 4);
    EXPECT_EQ(grew(29 - arrivals, 1), 0);
    const absl::Status encoded = f.Encode();
    EXPECT_TRUE(encoded.ok()) << encoded;
    for (const program::UnsatisfiedWait& wait :
         program::FindUnsatisfiedWaits({program}, f->id_manager(), before)) {
      ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
    }
    program::testing::ExpectAccessesOrdered({program}, f->config(), &before);
  }
}

}  // namespace
}  // namespace korvex::codegen
