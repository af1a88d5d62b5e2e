#include "program/forward_transfers.h"

#include <vector>

#include "gtest/gtest.h"
#include "program/testing/tensor_graphs.h"

namespace korvex::program {
namespace {

using testing::SchedulingServices;

// Four narrow rows at byte 72912 of tile (0, 0), nothing elsewhere.
model::MemoryBuffer BufferOf(const tiles::TileCoord& tile) {
  model::TensorLayout box;
  box.box.z = {0, 15};
  box.box.x = box.box.y = box.box.batch = box.box.thread = {0, 0};
  if (tile != tiles::TileCoord{0, 0}) box.box.z = model::kEmptyInterval;
  model::MemoryBuffer buffer(4, 0, box);
  buffer.SetSlice(box);
  buffer.byte_address = 72912;
  return buffer;
}

TEST(ForwardTransfersTest, OneTransferPerTileWithData) {
  SchedulingServices services;
  auto generator = services.Make<emit::CodeGenerator>();
  std::vector<isa::InstructionProto> program;
  const uint8_t bytes[4] = {1, 1, 1, 1};
  absl::StatusOr<tiles::SyncFlagDelta> delta = EmitForwardTransfers(
      generator, 1, bytes, BufferOf, tiles::kInnermostLoopPosition, program);
  ASSERT_TRUE(delta.ok()) << delta.status();
  ASSERT_EQ(program.size(), 1u);
  EXPECT_TRUE(program[0].tile_enables(0));
  // The transfer writes the buffer where it lies, in narrow rows (a mesh
  // stream's unit): from row 18228, four rows.
  EXPECT_EQ(program[0].dma().write().base_address(), 18228u);
  EXPECT_EQ(program[0].dma().write().loops(0).limit(), 3);
  // Direction 1 counts on flag 6 of the sending tile only, once per row.
  EXPECT_EQ(delta->tile_counters().At(6, 0, 0, 0), 4);
  EXPECT_EQ(delta->tile_counters().At(6, 0, 1, 0), 0);

  program.clear();
  absl::StatusOr<tiles::SyncFlagDelta> silent = EmitForwardTransfers(
      generator, 1, bytes, BufferOf, tiles::kInvalidLoopPosition, program);
  ASSERT_TRUE(silent.ok());
  EXPECT_EQ(silent->tile_counters().At(6, 0, 0, 0), 0);

  // With two row groups the transfer runs on the replica of its tile too.
  CompilerOptions halves;
  halves.mutable_parallelism()->set_row_groups(2);
  emit::testing::GeneratorServices grouped(isa::testing::FirstGenerationChip(),
                                           halves);
  auto replicated = grouped.Make<emit::CodeGenerator>();
  program.clear();
  ASSERT_TRUE(EmitForwardTransfers(replicated, 1, bytes, BufferOf,
                                   tiles::kInnermostLoopPosition, program)
                  .ok());
  ASSERT_EQ(program.size(), 1u);
  EXPECT_TRUE(program[0].tile_enables(0));
  EXPECT_TRUE(program[0].tile_enables(2 * 4));
}

}  // namespace
}  // namespace korvex::program
