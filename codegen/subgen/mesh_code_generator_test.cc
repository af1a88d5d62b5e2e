#include "codegen/subgen/mesh_code_generator.h"

#include <vector>

#include "codegen/subgen/testing/tile_grid.h"
#include "emit/mesh_route.h"
#include "emit/testing/generator_services.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "loops/buffers/testing/buffer_boxes.h"

namespace korvex::codegen {
namespace {

using isa::InstructionProto;
using ::testing::ElementsAre;
using testing::OnlyEnabledTile;
using testing::TileGrid;
using tiles::testing::Box;
using tiles::testing::Placed;
using tiles::testing::Sliced;

// Each tile holds the same piece: z 0-4, x 0-1, y 0-2 of bytes, 48 bytes
// in 4-byte rows. Relay buffers are 8 rows, at an address of their row's
// own so that relays on different rows stay apart.
void Fill(TileInfo& tile) {
  tile.output_buffer = Placed(Box({0, 4}, {0, 1}, {0, 2}), 4, 0, 256);
  tile.output_buffer.SetSlice(tile.output_buffer.allocated());
  model::MemoryBuffer relay = Placed(Box({0, 31}), 4, 0, 1024 + 64 * tile.y);
  relay.SetSlice(relay.allocated());
  tile.narrow_buffers.emplace(NarrowMemoryBufferKind::kRelayTemporary, relay);
}

model::MemoryBuffer Own(const TileInfo& tile) { return tile.output_buffer; }

// Only column 1 (or row 1) takes part.
model::MemoryBuffer OnlyIndexOne(const TileInfo& tile) {
  model::MemoryBuffer buffer = tile.output_buffer;
  if (tile.x != 1 && tile.y != 1) {
    buffer.SetSlice(Box(model::kEmptyInterval));
  }
  return buffer;
}

std::vector<std::string> Names(const std::vector<InstructionProto>& program) {
  std::vector<std::string> names;
  for (const InstructionProto& instruction : program) {
    names.push_back(instruction.name());
  }
  return names;
}

template <typename Generator>
class MeshFixture {
 public:
  explicit MeshFixture(const ChipConfig& chip)
      : services(chip),
        generator(services.Make<Generator>()),
        tiles(TileGrid(4, 4, Fill)) {}

  emit::testing::GeneratorServices services;
  Generator generator;
  LayerTileInfo tiles;
  std::vector<InstructionProto> program;
};

TEST(MeshCodeGeneratorV1Test, RowMoveRelaysFromTheSourceSide) {
  MeshFixture<MeshCodeGeneratorV1> f(isa::testing::FirstGenerationChip());
  ASSERT_TRUE(
      f.generator.MoveBetweenRows("l", f.tiles, 3, 0, Own, Own, f.program)
          .ok());
  // The sends of row 3, the relays of rows 2 then 1 (each a receive and a
  // send in one instruction), the receives of row 0, then the wait that
  // brings every tile's mesh flags together.
  EXPECT_THAT(Names(f.program),
              ElementsAre("::MeshDMA::0", "::MeshDMA::0", "::MeshDMA::0",
                          "::Mesh::0", "::fence"));
  const InstructionProto& row2 = f.program[1];
  const InstructionProto& row1 = f.program[2];
  for (int t = 0; t < 16; ++t) {
    EXPECT_EQ(f.program[0].tile_enables(t), t / 4 == 3) << t;
    EXPECT_EQ(row2.tile_enables(t), t / 4 == 2) << t;
    EXPECT_EQ(row1.tile_enables(t), t / 4 == 1) << t;
    EXPECT_EQ(f.program[3].tile_enables(t), t / 4 == 0) << t;
  }
  // A relay receives once its send flag (7) is one behind and sends once
  // its receive flag (5) is one ahead.
  EXPECT_TRUE(row2.dma().has_read() && row2.dma().has_write());
  EXPECT_EQ(row2.dma().write_sync_flags(0).flag().tile_flag(), 7);
  EXPECT_EQ(row2.dma().write_sync_flags(0).initial_value(), 0xffff);
  EXPECT_EQ(row2.dma().read_sync_flags(0).flag().tile_flag(), 5);
  EXPECT_EQ(row2.dma().read_sync_flags(0).initial_value(), 1);
  // 48 bytes are 12 rows through halves of 4: three passes, on both flags
  // of the relays; the wait then levels every tile.
  for (int32_t flag : {5, 7}) {
    EXPECT_EQ(f.services.Flag(flag, 2, 0), 3) << flag;
    EXPECT_EQ(f.services.Flag(flag, 0, 3), 3) << flag;
  }
  for (const bool read : {true, false}) {
    const isa::TtuConfigProto& side =
        read ? row2.dma().read() : row2.dma().write();
    const isa::SyncFlagConfigProto& wait =
        read ? row2.dma().read_sync_flags(0) : row2.dma().write_sync_flags(0);
    int64_t passes = 1;
    for (int i = static_cast<int>(wait.loop_index()); i < side.loops_size();
         ++i) {
      passes *= side.loops(i).limit() / side.loops(i).step() + 1;
    }
    EXPECT_EQ(passes, 3) << read;
  }
  EXPECT_EQ(f.program[1].id().kind(), 1);
  EXPECT_TRUE(f.generator.instruction_list().empty());
  EXPECT_TRUE(f.services.Encode(f.program).ok())
      << f.services.Encode(f.program);
}

// Mesh streams address narrow memory by row. A piece at byte 150000 (row
// 37500) leaves and arrives there, and each relay buffers at its own row;
// the piece's z line of 5 bytes is 2 rows.
TEST(MeshCodeGeneratorV1Test, MovesWalkNarrowRows) {
  MeshFixture<MeshCodeGeneratorV1> f(isa::testing::FirstGenerationChip());
  for (auto& row : f.tiles.rows) {
    for (TileInfo& tile : row) {
      tile.output_buffer = Placed(Box({0, 4}, {0, 1}, {0, 2}), 4, 0, 150000);
      tile.output_buffer.SetSlice(tile.output_buffer.allocated());
    }
  }
  ASSERT_TRUE(
      f.generator.MoveBetweenRows("l", f.tiles, 3, 0, Own, Own, f.program)
          .ok());
  ASSERT_EQ(f.program.size(), 5u);
  const isa::DmaInstructionProto& send = f.program[0].dma();
  EXPECT_EQ(send.read().base_address(), 37500u);
  EXPECT_EQ(send.read().loops(0).limit(), 1);
  // Row 2's relay buffer lies at byte 1024 + 64 * 2.
  EXPECT_EQ(f.program[1].dma().read().base_address(), 288u);
  EXPECT_EQ(f.program[1].dma().write().base_address(), 288u);
  EXPECT_EQ(f.program[3].dma().write().base_address(), 37500u);
  EXPECT_TRUE(f.services.Encode(f.program).ok())
      << f.services.Encode(f.program);
}

TEST(MeshCodeGeneratorV1Test, RowMoveUpRelaysInAscendingOrder) {
  MeshFixture<MeshCodeGeneratorV1> f(isa::testing::FirstGenerationChip());
  ASSERT_TRUE(
      f.generator.MoveBetweenRows("l", f.tiles, 0, 3, Own, Own, f.program)
          .ok());
  ASSERT_EQ(f.program.size(), 5u);
  EXPECT_EQ(f.program[0].name(), "::MeshDMA::3");
  EXPECT_TRUE(f.program[1].tile_enables(4));  // row 1 first
  EXPECT_TRUE(f.program[2].tile_enables(8));  // then row 2
}

// Relays of both directions on a tile share its relay buffer and count
// their sends on flags of their own: a relay after one the other way first
// waits for all of that one's sends (three passes on flag 9 going down).
TEST(MeshCodeGeneratorV1Test, RelayAfterARelayTheOtherWayWaitsForItsSends) {
  MeshFixture<MeshCodeGeneratorV1> f(isa::testing::FirstGenerationChip());
  auto relays = [](const std::vector<InstructionProto>& program) {
    std::vector<const InstructionProto*> found;
    for (const InstructionProto& instruction : program) {
      if (instruction.dma().has_read() && instruction.dma().has_write()) {
        found.push_back(&instruction);
      }
    }
    return found;
  };
  auto waits_on = [](const InstructionProto& relay, int32_t flag) {
    std::vector<uint32_t> values;
    for (const isa::SyncFlagConfigProto& wait :
         relay.dma().write_sync_flags()) {
      if (wait.flag().tile_flag() == flag)
        values.push_back(wait.initial_value());
    }
    return values;
  };
  const int32_t down_sent = emit::MeshRoute::OutgoingFlag(3);
  const int32_t up_sent = emit::MeshRoute::OutgoingFlag(0);
  ASSERT_TRUE(
      f.generator.MoveBetweenRows("l", f.tiles, 0, 3, Own, Own, f.program)
          .ok());
  ASSERT_EQ(relays(f.program).size(), 2u);
  for (const InstructionProto* relay : relays(f.program)) {
    EXPECT_EQ(relay->dma().write_sync_flags_size(), 2);
    EXPECT_TRUE(waits_on(*relay, up_sent).empty());
  }
  std::vector<InstructionProto> back;
  ASSERT_TRUE(
      f.generator.MoveBetweenRows("l", f.tiles, 3, 0, Own, Own, back).ok());
  ASSERT_EQ(relays(back).size(), 2u);
  for (const InstructionProto* relay : relays(back)) {
    EXPECT_THAT(waits_on(*relay, down_sent), ElementsAre(3u));
  }
  f.program.insert(f.program.end(), back.begin(), back.end());
  EXPECT_TRUE(f.services.Encode(f.program).ok())
      << f.services.Encode(f.program);

  // A fence on every tile ends every relay before it, and a new program starts
  // with none: the relays down then wait on their own flags only.
  for (const bool fence : {true, false}) {
    SCOPED_TRACE(fence ? "after a fence" : "in a new program");
    if (fence) {
      f.services.sync_flags.NoteAllTilesDrained();
    } else {
      f.generator.Reset();
    }
    back.clear();
    ASSERT_TRUE(
        f.generator.MoveBetweenRows("l", f.tiles, 0, 3, Own, Own, back).ok());
    ASSERT_EQ(relays(back).size(), 2u);
    for (const InstructionProto* relay : relays(back)) {
      EXPECT_EQ(relay->dma().write_sync_flags_size(), 2);
    }
  }
}

TEST(MeshCodeGeneratorV1Test, ColumnMoveCountsSendsAndReceives) {
  MeshFixture<MeshCodeGeneratorV1> f(isa::testing::FirstGenerationChip());
  ASSERT_TRUE(
      f.generator.MoveBetweenColumns("l", f.tiles, 2, 0, Own, Own, f.program)
          .ok());
  // Sends, the relays of column 1 (rows apart: their buffers differ),
  // receives, the wait.
  EXPECT_THAT(
      Names(f.program),
      ElementsAre("::MeshDMA::2", "::MeshDMA::2", "::MeshDMA::2",
                  "::MeshDMA::2", "::MeshDMA::2", "::Mesh::2", "::fence"));
  // The send and receive nests signal once per transfer: flag 10 on the
  // sources and 4 on the destinations grow by 1; the relays of column 1
  // pass three times on both. The wait then levels every tile at 3.
  const InstructionProto& fence = f.program.back();
  int lagging = 0;
  for (int t = 0; t < 16; ++t) lagging += fence.tile_enables(t) ? 1 : 0;
  EXPECT_EQ(lagging, 12);
  EXPECT_FALSE(fence.tile_enables(1));
  for (int32_t flag : {4, 10}) {
    EXPECT_EQ(f.services.Flag(flag, 3, 2), 3) << flag;
    EXPECT_EQ(f.services.Flag(flag, 0, 3), 3) << flag;
  }
  EXPECT_TRUE(f.services.Encode(f.program).ok())
      << f.services.Encode(f.program);
}

TEST(MeshCodeGeneratorV1Test, NeighboursAndEmptyOverlaps) {
  MeshFixture<MeshCodeGeneratorV1> f(isa::testing::FirstGenerationChip());
  // Adjacent rows: no relay, and flags that agree need no wait.
  ASSERT_TRUE(
      f.generator.MoveBetweenRows("l", f.tiles, 1, 2, Own, Own, f.program)
          .ok());
  EXPECT_THAT(Names(f.program), ElementsAre("::MeshDMA::3", "::Mesh::3"));

  // Only column 1 overlaps: one send, one relay, one receive, each on one
  // tile.
  f.program.clear();
  ASSERT_TRUE(f.generator
                  .MoveBetweenRows("l", f.tiles, 0, 2, OnlyIndexOne,
                                   OnlyIndexOne, f.program)
                  .ok());
  ASSERT_EQ(f.program.size(), 4u);
  EXPECT_EQ(OnlyEnabledTile(f.program[0]), 1);
  EXPECT_EQ(OnlyEnabledTile(f.program[1]), 5);
  EXPECT_EQ(OnlyEnabledTile(f.program[2]), 9);
  EXPECT_EQ(f.program[3].name(), "::fence");

  // Nothing overlaps: nothing at all, not even the wait.
  f.program.clear();
  auto nothing = [](const TileInfo& tile) {
    model::MemoryBuffer buffer = tile.output_buffer;
    buffer.SetSlice(Box(model::kEmptyInterval));
    return buffer;
  };
  ASSERT_TRUE(
      f.generator.MoveBetweenRows("l", f.tiles, 0, 3, nothing, Own, f.program)
          .ok());
  EXPECT_TRUE(f.program.empty());
  EXPECT_EXIT((void)f.generator.MoveBetweenRows("l", f.tiles, 1, 1, Own, Own,
                                                f.program),
              ::testing::ExitedWithCode(1), "");
}

TEST(MeshCodeGeneratorV1Test, RelayTilesNeedTheirRelayBuffer) {
  MeshFixture<MeshCodeGeneratorV1> f(isa::testing::FirstGenerationChip());
  f.tiles.rows[1][2].narrow_buffers.clear();
  EXPECT_EXIT((void)f.generator.MoveBetweenRows("l", f.tiles, 0, 2, Own, Own,
                                                f.program),
              ::testing::ExitedWithCode(1), "");
}

ChipConfig ForwardingChip() {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_tile_mesh(true);
  return chip;
}

TEST(MeshCodeGeneratorV2Test, TilesBetweenForward) {
  MeshFixture<MeshCodeGeneratorV2> f(ForwardingChip());
  ASSERT_TRUE(
      f.generator.MoveBetweenColumns("l", f.tiles, 0, 3, Own, Own, f.program)
          .ok());
  // Sends, the forwards of columns 1 and 2 (one instruction: the same
  // forward on both), receives; no wait and no flag moves.
  EXPECT_THAT(Names(f.program),
              ElementsAre("::MeshDMA::1", "::Forward::1", "::Mesh::1"));
  for (int t = 0; t < 16; ++t) {
    EXPECT_EQ(f.program[1].tile_enables(t), t % 4 == 1 || t % 4 == 2) << t;
  }
  EXPECT_TRUE(f.program[1].dma().mesh().forward());
  EXPECT_EQ(f.services.Flag(4, 0, 0), 0);
  EXPECT_TRUE(f.services.Encode(f.program).ok())
      << f.services.Encode(f.program);

  // A chip that cannot forward refuses.
  MeshFixture<MeshCodeGeneratorV2> g(isa::testing::FirstGenerationChip());
  EXPECT_EQ(
      g.generator.MoveBetweenColumns("l", g.tiles, 0, 3, Own, Own, g.program)
          .message(),
      "Forwarding not supported by HW");
}

// In groups of 2 tile rows by 4 tile columns a row move sends from every
// column of its row and a column move from every row of its column; the
// relays of a column move lie in the columns between.
TEST(MeshCodeGeneratorV1Test, MovesCoverTheGroupsRowsAndColumns) {
  CompilerOptions options;
  options.mutable_parallelism()->set_row_groups(2);
  emit::testing::GeneratorServices services(isa::testing::FirstGenerationChip(),
                                            options);
  ASSERT_EQ(services.parallelism.group_tile_rows(), 2);
  ASSERT_EQ(services.parallelism.group_tile_columns(), 4);
  MeshCodeGeneratorV1 generator = services.Make<MeshCodeGeneratorV1>();
  const LayerTileInfo tiles = TileGrid(2, 4, Fill);
  std::vector<InstructionProto> program;
  ASSERT_TRUE(
      generator.MoveBetweenRows("l", tiles, 1, 0, Own, Own, program).ok());
  ASSERT_THAT(Names(program), ElementsAre("::MeshDMA::0", "::Mesh::0"));
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(program[0].tile_enables(t), t / 4 == 1) << t;
    EXPECT_EQ(program[1].tile_enables(t), t / 4 == 0) << t;
  }
  program.clear();
  ASSERT_TRUE(
      generator.MoveBetweenColumns("l", tiles, 3, 0, Own, Own, program).ok());
  // Sends of column 3, the relays of columns 2 and 1, receives of column
  // 0, the wait.
  ASSERT_GE(program.size(), 4u);
  const InstructionProto& receive = program[program.size() - 2];
  ASSERT_EQ(receive.name(), "::Mesh::2");
  std::vector<int> relayed(8, 0);
  for (size_t i = 1; i + 2 < program.size(); ++i) {
    for (int t = 0; t < 8; ++t) relayed[t] += program[i].tile_enables(t);
  }
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(program[0].tile_enables(t), t % 4 == 3) << t;
    EXPECT_EQ(relayed[t], t % 4 == 1 || t % 4 == 2 ? 1 : 0) << t;
    EXPECT_EQ(receive.tile_enables(t), t % 4 == 0) << t;
  }
  EXPECT_TRUE(services.Encode(program).ok()) << services.Encode(program);
}

}  // namespace
}  // namespace korvex::codegen
