#include "codegen/transfers/broadcast_transfers.h"

#include <memory>
#include <string>
#include <vector>

#include "codegen/core/testing/context_fixture.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "codegen/transfers/testing/transfer_fixture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/layers/layer_kinds.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"

namespace korvex::codegen {
namespace {

using ::korvex::testing::GraphOf;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;
using testing::Box;
using testing::ContextFixture;
using ::testing::ElementsAre;
using testing::EmptyBox;
using testing::EnabledTiles;
using ::testing::IsEmpty;
using testing::NarrowBuffer;
using ::testing::Pair;
using testing::ReadConditions;
using testing::TileGrid;

const std::vector<int32_t> kNeighbourCounters = {3, 4, 5, 6};

// A context whose threads are `rows` x `columns` tiles, compiling the
// graph's layers.
std::unique_ptr<ContextFixture> ThreadsOf(int32_t rows, int32_t columns,
                                          const LayerGraph& graph) {
  CompilerOptions options;
  options.mutable_parallelism()->set_row_groups(4 / rows);
  options.mutable_parallelism()->set_column_groups(4 / columns);
  auto fixture = std::make_unique<ContextFixture>(
      isa::testing::FirstGenerationChip(), options, graph.layers());
  (*fixture)->programs().resize(1);
  return fixture;
}

// A one-position input of depth 4 broadcast by layer "b".
std::unique_ptr<LayerGraph> BroadcastGraph() {
  model::LayerProto in = MakeInputLayer("in", 1, 1, 4);
  ::korvex::testing::AddQuantization(in.mutable_output_type(), 1.0, 0);
  model::LayerProto b = MakeLayer("b", layer_kind::kIdentity, {"in"});
  ::korvex::testing::AddQuantization(b.mutable_output_type(), 1.0, 0);
  return GraphOf({in, b});
}

// The 4 x 4 chip's table: every tile keeps the input at the same address;
// the tiles up to and including `last` (row-major) hold output.
LayerTileInfo Table(int32_t first, int32_t last) {
  return TileGrid(4, 4, [&](TileInfo& tile) {
    const model::TensorLayout position = Box({0, 0}, {0, 0});
    tile.input_buffers = {NarrowBuffer(position, position, 128)};
    const int32_t index = tile.y * 4 + tile.x;
    const bool holds = index >= first && index <= last;
    tile.output_buffer = NarrowBuffer(position, holds ? position : EmptyBox());
  });
}

// (name, tiles) of each instruction.
std::vector<std::pair<std::string, std::vector<int>>> Listing(
    const Program& program) {
  std::vector<std::pair<std::string, std::vector<int>>> listing;
  for (const isa::InstructionProto& instruction : program) {
    listing.push_back({instruction.name(), EnabledTiles(instruction)});
  }
  return listing;
}

TEST(BroadcastTransfersTest, ColumnThenRowsFromTheSourceToTheLastOutput) {
  const std::unique_ptr<LayerGraph> graph = BroadcastGraph();
  auto f = ThreadsOf(4, 4, *graph);
  const Layer& b = *graph->FindLayer("b");
  // Tiles 0 .. 13 hold output: the last row only in its first two columns.
  const LayerTileInfo tiles = Table(0, 13);
  const tiles::SyncFlags before = (*f)->sync_flags();
  absl::StatusOr<tiles::SyncFlagDelta> column =
      EmitBroadcastTransfers(f->context(), b, tiles, {1, 1});
  ASSERT_TRUE(column.ok()) << column.status();
  const size_t column_instructions = (*f)->current_program().size();
  ASSERT_TRUE(
      EmitBroadcastTransfersSynced(f->context(), b, tiles, {1, 1}, *column)
          .ok());
  const Program& program = (*f)->current_program();

  using Row = std::pair<std::string, std::vector<int>>;
  EXPECT_THAT(Listing(program),
              ElementsAre(
                  // Down column 1 from the source row, then up to row 0.
                  Row{"::MeshDMA::3", {5}}, Row{"::MeshDMA::3", {9}},
                  Row{"::Mesh::3", {13}}, Row{"::Mesh::0", {1}},
                  Row{"::MeshDMA::0", {5}},
                  // Right along every row: the source column sends (rows 0 and
                  // 2 after their column receive), the others receive and relay
                  // (equal instructions are one); the last row ends at tile 13,
                  // which it already holds.
                  Row{"::MeshDMA::1", {1}}, Row{"::MeshDMA::1", {2, 6, 10}},
                  Row{"::Mesh::1", {3, 7, 11}}, Row{"::MeshDMA::1", {5}},
                  Row{"::MeshDMA::1", {9}},
                  // Left: column 0 receives; the source column sends.
                  Row{"::Mesh::2", {0, 4, 8, 12}}, Row{"::MeshDMA::2", {1}},
                  Row{"::MeshDMA::2", {5}}, Row{"::MeshDMA::2", {9, 13}}));
  EXPECT_EQ(column_instructions, 5u);

  // The row step's source-column senders wait for the column step's data
  // from the counters' values before the column step.
  EXPECT_THAT(ReadConditions(program[5]), ElementsAre(Pair(5, 1)));
  EXPECT_THAT(ReadConditions(program[8]), IsEmpty());
  EXPECT_THAT(ReadConditions(program[9]), ElementsAre(Pair(3, 1)));
  EXPECT_THAT(ReadConditions(program[13]), ElementsAre(Pair(3, 1)));
  // The column step's advances are folded in afterwards.
  const tiles::TileCounterTable& counters = (*f)->sync_flags().tile_counters();
  EXPECT_GT(counters.At(3, 3, 1, 0), 0);
  EXPECT_EQ(counters.At(3, 3, 1, 0), counters.At(5, 0, 1, 0));
  EXPECT_TRUE(testing::MirrorMatchesReplay(f->context(), before, program,
                                           kNeighbourCounters));
  EXPECT_TRUE(f->Encode().ok()) << f->Encode();
}

TEST(BroadcastTransfersTest, OneRowOrOneColumnPerThreadSkipsItsStep) {
  const std::unique_ptr<LayerGraph> graph = BroadcastGraph();
  const Layer& b = *graph->FindLayer("b");
  const LayerTileInfo tiles = Table(0, 15);

  auto one_row = ThreadsOf(1, 4, *graph);
  absl::StatusOr<tiles::SyncFlagDelta> none =
      EmitBroadcastTransfers(one_row->context(), b, tiles, {0, 0});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE((*one_row)->current_program().empty());

  auto one_column = ThreadsOf(4, 1, *graph);
  absl::StatusOr<tiles::SyncFlagDelta> column =
      EmitBroadcastTransfers(one_column->context(), b, tiles, {0, 0});
  ASSERT_TRUE(column.ok());
  const size_t emitted = (*one_column)->current_program().size();
  EXPECT_GT(emitted, 0u);
  ASSERT_TRUE(EmitBroadcastTransfersSynced(one_column->context(), b, tiles,
                                           {0, 0}, *column)
                  .ok());
  EXPECT_EQ((*one_column)->current_program().size(), emitted);
  // Still, the column step's advances reach the mirror.
  EXPECT_GT((*one_column)->sync_flags().tile_counters().At(3, 3, 0, 0), 0);
}

// Along a row, a tile between the source column and the row's end
// receives and sends on: its send waits for its own receive, on the
// counter of the side the data comes from. The first tile with output
// sends nothing further left.
TEST(BroadcastTransfersTest, RelaysAlongARowWaitForTheirReceive) {
  const std::unique_ptr<LayerGraph> graph = BroadcastGraph();
  const Layer& b = *graph->FindLayer("b");
  struct Case {
    int32_t source_column;
    int32_t first_output;
    // What tile `column` of the row runs in its walk away from the source.
    int32_t column;
    std::string name;
    testing::Conditions waits;
  };
  const std::vector<Case> cases = {
      {1, 0, 2, "::MeshDMA::1", {{6, 1}}},
      {2, 0, 1, "::MeshDMA::2", {{4, 1}}},
      {2, 1, 1, "::Mesh::2", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source_column * 10 + c.first_output);
    auto f = ThreadsOf(1, 4, *graph);
    const TileCoord source{0, c.source_column};
    const LayerTileInfo tiles = Table(c.first_output, 15);
    absl::StatusOr<tiles::SyncFlagDelta> column =
        EmitBroadcastTransfers(f->context(), b, tiles, source);
    ASSERT_TRUE(column.ok());
    ASSERT_TRUE(
        EmitBroadcastTransfersSynced(f->context(), b, tiles, source, *column)
            .ok());
    const std::string direction = c.column > c.source_column ? "1" : "2";
    int found = 0;
    for (const isa::InstructionProto& instruction : (*f)->current_program()) {
      const std::vector<int> enabled = EnabledTiles(instruction);
      if (enabled.empty() || enabled.front() != c.column ||
          instruction.name().back() != direction.back()) {
        continue;
      }
      ++found;
      EXPECT_EQ(instruction.name(), c.name);
      EXPECT_EQ(ReadConditions(instruction), c.waits);
    }
    EXPECT_EQ(found, 1);
  }
}

TEST(BroadcastTransfersTest, OutputBelowTheSourceNeedsNoUpwardWalk) {
  const std::unique_ptr<LayerGraph> graph = BroadcastGraph();
  auto f = ThreadsOf(4, 4, *graph);
  // Output from row 2 on; the source is in row 1.
  absl::StatusOr<tiles::SyncFlagDelta> column = EmitBroadcastTransfers(
      f->context(), *graph->FindLayer("b"), Table(8, 15), {1, 0});
  ASSERT_TRUE(column.ok());
  for (const isa::InstructionProto& instruction : (*f)->current_program()) {
    EXPECT_EQ(instruction.name().back(), '3') << instruction.name();
  }
  EXPECT_EQ((*f)->current_program().size(), 3u);
}

}  // namespace
}  // namespace korvex::codegen
