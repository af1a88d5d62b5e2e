#include "codegen/core/instruction_group_flush.h"

#include <vector>

#include "codegen/core/testing/context_fixture.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "loops/builders/split_builders.h"

namespace korvex::codegen {
namespace {

using testing::ContextFixture;

// A mesh send of one narrow row, the kind of instruction transfers collect.
isa::InstructionProto MeshSend(const ModelCodeGenerator& context) {
  model::TensorLayout box;
  box.box = {{0, 3}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
  model::MemoryBuffer buffer(4, 0, box);
  buffer.SetSlice(box);
  buffer.byte_address = 0;
  tiles::LoopNest nest;
  tiles::InitFromBuffer(nest, buffer, 1);
  isa::InstructionProto instruction;
  EXPECT_TRUE(
      context.instruction_emitter().MeshDma("", 0, nest, instruction, {}).ok());
  return instruction;
}

std::vector<int> EnabledTiles(const isa::InstructionProto& instruction) {
  std::vector<int> tiles;
  for (int t = 0; t < instruction.tile_enables_size(); ++t) {
    if (instruction.tile_enables(t)) tiles.push_back(t);
  }
  return tiles;
}

TEST(InstructionGroupFlushTest, CollectedInstructionsEndTheCurrentProgram) {
  ContextFixture f;
  f->programs().resize(2);
  f->current_program().emplace_back().set_name("before");
  const isa::InstructionProto send = MeshSend(f.context());
  f->instruction_groups().Add(0, {{0, 0}, 0}, send);
  f->instruction_groups().Add(0, {{1, 2}, 0}, send);
  FlushInstructionGroups(f.context());
  EXPECT_TRUE(f->programs()[0].empty());
  ASSERT_EQ(f->current_program().size(), 2u);
  EXPECT_EQ(f->current_program()[1].name(), "::MeshDMA::0");
  // One instruction shared by the two tiles it was collected for.
  EXPECT_EQ(EnabledTiles(f->current_program()[1]), (std::vector<int>{0, 6}));
  EXPECT_TRUE(f->instruction_groups().groups().empty());

  // A second flush has nothing left to append.
  FlushInstructionGroups(f.context());
  EXPECT_EQ(f->current_program().size(), 2u);
}

TEST(InstructionGroupFlushTest, ReplicationCopiesToEveryThreadOnce) {
  CompilerOptions two_threads;
  two_threads.mutable_parallelism()->set_column_groups(2);
  ContextFixture f(isa::testing::FirstGenerationChip(), two_threads);
  f->programs().resize(1);
  const isa::InstructionProto send = MeshSend(f.context());

  f->instruction_groups().Add(0, {{0, 1}, 0}, send);
  f->instruction_groups().replicate = true;
  FlushInstructionGroups(f.context());
  ASSERT_EQ(f->current_program().size(), 1u);
  EXPECT_EQ(EnabledTiles(f->current_program()[0]), (std::vector<int>{1, 3}));
  EXPECT_FALSE(f->instruction_groups().replicate);

  // The request was used up: the next flush keeps the tile it was given.
  f->instruction_groups().Add(0, {{0, 1}, 0}, send);
  FlushInstructionGroups(f.context());
  ASSERT_EQ(f->current_program().size(), 2u);
  EXPECT_EQ(EnabledTiles(f->current_program()[1]), (std::vector<int>{1}));

  // Flushing nothing still clears a request.
  f->instruction_groups().replicate = true;
  FlushInstructionGroups(f.context());
  EXPECT_EQ(f->current_program().size(), 2u);
  EXPECT_FALSE(f->instruction_groups().replicate);
}

}  // namespace
}  // namespace korvex::codegen
