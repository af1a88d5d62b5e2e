#include "program/move_lowering.h"

#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"
#include "isa/instruction_text.h"
#include "program/testing/tensor_graphs.h"

namespace korvex::program {
namespace {

using testing::MoveBetween;
using testing::ObjectIn;
using testing::SchedulingServices;

const TileBaseGrid kNoBases;

TEST(MoveLoweringTest, OneInstructionPerMemoryPair) {
  struct Case {
    int32_t source, destination;
    int kind;            // instruction kind
    int32_t dma_opcode;  // -1 for other kinds
  };
  const std::vector<Case> cases = {
      {10, 8, isa::InstructionProto::kDma, 4},
      {8, 10, isa::InstructionProto::kDma, 5},
      {12, 10, isa::InstructionProto::kDma, 0},
      {10, 13, isa::InstructionProto::kDma, 0},
      {7, 8, isa::InstructionProto::kDma, 2},
      {10, 10, isa::InstructionProto::kTensorOperation, -1},
      {2, 5, isa::InstructionProto::kSyncWatcher, -1},
      {6, 7, isa::InstructionProto::kInfeed, -1},
      {7, 4, isa::InstructionProto::kOutfeed, -1},
  };
  for (const Case& c : cases) {
    SchedulingServices services;
    tiles::TensorGraph graph("layer");
    const bool tile_source = c.source >= 7 && c.source != 7;
    const bool tile_destination = c.destination >= 8;
    tiles::TensorGraphMove* move = MoveBetween(
        services.chip, graph,
        ObjectIn(graph, c.source, 1, 2, 0, tile_source || c.source == 10),
        ObjectIn(graph, c.destination, 1, 2, 0, tile_destination));
    TileBaseGrid bases(model::DenseRegion2D({0, 3}, {0, 3}), 8);
    const std::vector<isa::InstructionProto> lowered =
        LowerMove(graph, bases, services.sync_flags, services.channels, *move);
    const std::string pair = absl::StrCat(c.source, " to ", c.destination);
    ASSERT_EQ(lowered.size(), 1u) << pair;
    const isa::InstructionProto& instruction = lowered[0];
    EXPECT_EQ(instruction.kind_case(), c.kind) << pair;
    if (c.dma_opcode >= 0) {
      EXPECT_EQ(instruction.dma().dma_opcode(), c.dma_opcode) << pair;
    }
    EXPECT_EQ(instruction.name(),
              absl::StrCat(graph.name(), "::", move->Name(), "::MT", c.source,
                           "toMT", c.destination))
        << pair;
  }
}

TEST(MoveLoweringTest, RingSidesConstantsAndDiscards) {
  SchedulingServices services;
  tiles::TensorGraph graph("layer");
  // A constant of one byte, 0x1ff, filling narrow memory from ring 13.
  tiles::TensorGraphObject* constant =
      graph.AddImmediateObject(0x1ff, 1, tiles::testing::Boxed(1, 1, 1, 64));
  constant->location.memory_type = 13;
  tiles::TensorGraphMove* fill =
      MoveBetween(services.chip, graph, constant, ObjectIn(graph, 10, 0, 1), 4);
  // Ring 13 to ring 14: only the write side, unaddressed.
  tiles::TensorGraphMove* ring =
      MoveBetween(services.chip, graph, ObjectIn(graph, 13, 0, 1),
                  ObjectIn(graph, 14, 0, 1), 4);
  // Narrow to wide memory whose destination drops 512 bytes at the end.
  tiles::TensorGraphMove* dropping =
      MoveBetween(services.chip, graph, ObjectIn(graph, 10, 0, 1),
                  ObjectIn(graph, 8, 0, 1), 4);
  dropping->outputs[0].loops.discard = 512;

  const MoveLowering lowering(graph, kNoBases, services.sync_flags,
                              services.channels);
  const isa::DmaInstructionProto filled = lowering.Lower(*fill)[0].dma();
  EXPECT_TRUE(filled.mesh().has_byte_list());
  EXPECT_EQ(static_cast<uint32_t>(filled.mesh().byte_list_value()),
            0xffffffffu);
  EXPECT_TRUE(filled.has_write());
  EXPECT_FALSE(filled.has_read());

  const isa::DmaInstructionProto between = lowering.Lower(*ring)[0].dma();
  EXPECT_TRUE(between.mesh().forward());
  EXPECT_FALSE(between.has_read());
  ASSERT_TRUE(between.has_write());
  for (const isa::TtuLoopProto& loop : between.write().loops()) {
    EXPECT_FALSE(loop.computes_address());
  }

  // Four 256-byte rows written, two rows dropped after them.
  const isa::TtuConfigPart12Proto window =
      lowering.Lower(*dropping)[0].dma().write().outer_rows();
  EXPECT_EQ(window.outer_loop_index(), 0u);
  EXPECT_EQ(window.outer_start_row(), 4u);
  EXPECT_EQ(window.outer_row_count_minus_one(), 1u);
  EXPECT_EQ(window.outer_limit_row_address(), 5u);
}

TEST(MoveLoweringTest, NarrowCopyFollowsTheChip) {
  for (bool by_dma : {false, true}) {
    ChipConfig chip = isa::testing::FirstGenerationChip();
    chip.mutable_tile_config()->set_narrow_to_narrow_variant(by_dma);
    SchedulingServices services(chip);
    tiles::TensorGraph graph("layer");
    tiles::TensorGraphMove* copy =
        MoveBetween(services.chip, graph, ObjectIn(graph, 10, 1, 1),
                    ObjectIn(graph, 10, 1, 1, 256), 8);
    TileBaseGrid bases(model::DenseRegion2D({0, 3}, {0, 3}), 12);
    const isa::InstructionProto instruction = LowerMove(
        graph, bases, services.sync_flags, services.channels, *copy)[0];
    if (by_dma) {
      EXPECT_EQ(instruction.dma().dma_opcode(), 6);
    } else {
      const isa::TensorOperationProto& operation =
          instruction.tensor_operation();
      EXPECT_EQ(operation.last_z_out_block_valid_count(), 4);
      EXPECT_EQ(operation.default_z_out_block_valid_count(), 4);
      EXPECT_EQ(operation.wide_memory_read_for_parameters().base_address(),
                12u);
      // The operation counts the eight words one step at a time; the read
      // stream walks their addresses.
      ASSERT_GT(operation.main_operation().loops_size(), 0);
      EXPECT_EQ(operation.main_operation().loops(0).step(), 1);
      EXPECT_EQ(operation.main_operation().loops(0).limit(), 7);
      EXPECT_EQ(operation.read().loops(0).step(), 4);
      // Tile (1, 1) of a 4-column grid.
      EXPECT_TRUE(instruction.tile_enables(5));
    }
  }
}

// A narrow-to-wide redistribution gathering 4-byte rows byte by byte,
// 6 rows to one 24-byte wide row: its read counts the rows in units of 4
// bytes and leaves the bytes of each row to the unit.
TEST(MoveLoweringTest, AUnitCountsTheAccessesNotTheBytesInsideThem) {
  SchedulingServices services;
  tiles::TensorGraph graph("layer");
  tiles::TensorGraphMove* move =
      MoveBetween(services.chip, graph, ObjectIn(graph, 10, 0, 1),
                  ObjectIn(graph, 8, 0, 1), 1);
  tiles::TensorTraversalLoops& read = move->inputs[0].loops;
  read = tiles::TensorTraversalLoops();
  read.AddLoop("z.x.y.b", 0, 4, 1, true);
  read.AddLoop("z.x.y.b.row", 0, 24, 4, true);
  read.AddLoop("wide_row", 0, 24, 24, true);
  read.At(0).SetIntAttribute(tiles::kSyncSlot);
  read.At(1).SetIntAttribute(tiles::kInnermostTtuSlot);

  const MoveLowering lowering(graph, kNoBases, services.sync_flags,
                              services.channels);
  const isa::DmaInstructionProto dma = lowering.Lower(*move)[0].dma();
  EXPECT_EQ(dma.dma_opcode(), 4);
  ASSERT_GE(dma.read().loops_size(), 2);
  EXPECT_EQ(dma.read().loops(0).name(), "z.x.y.b.row");
  EXPECT_EQ(dma.read().loops(0).step(), 1);
  EXPECT_EQ(dma.read().loops(0).limit(), 5);
  EXPECT_EQ(dma.read().loops(1).step(), 6);
  EXPECT_EQ(dma.read().loops(1).limit(), 0);
}

}  // namespace
}  // namespace korvex::program
