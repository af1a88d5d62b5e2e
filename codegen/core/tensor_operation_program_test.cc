#include "codegen/core/tensor_operation_program.h"

#include <memory>
#include <vector>

#include "codegen/core/testing/context_fixture.h"
#include "gtest/gtest.h"
#include "model/testing/layer_net.h"
#include "model/testing/layer_protos.h"
#include "program/testing/tensor_graphs.h"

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

}  // namespace
}  // namespace korvex::codegen
