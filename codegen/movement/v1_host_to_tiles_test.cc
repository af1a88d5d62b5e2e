#include <map>
#include <string>
#include <utility>
#include <vector>

#include "codegen/movement/testing/sync_replay.h"
#include "codegen/movement/testing/v1_generator.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex::codegen {
namespace {

using isa::InstructionProto;

class V1HostToTilesTest : public ::testing::Test {
 protected:
  V1HostToTilesTest() : tiles_(testing::RingTiles()) {
    host_.name = "fetched";
    host_.box = {{0, 479}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
    host_.address = {v1_.registers.AllocateScalar(),
                     v1_.registers.AllocateScalar()};
    host_.byte_offset = 16;
  }

  // `rows` narrow rows on the listed tiles.
  static RecordView Rows(std::map<TileCoord, int32_t> rows) {
    return [rows](const TileInfo& tile) {
      const auto found = rows.find({tile.y, tile.x});
      if (found == rows.end()) return testing::NarrowPiece(0, -1);
      return testing::NarrowPiece(0, 4 * found->second - 1, 1024);
    };
  }

  std::vector<const InstructionProto*> Named(absl::string_view name) const {
    std::vector<const InstructionProto*> found;
    for (const InstructionProto& instruction : program_) {
      if (instruction.name() == name) found.push_back(&instruction);
    }
    return found;
  }

  testing::V1Generator v1_;
  LayerTileInfo tiles_;
  HostTensorRecord host_;
  std::vector<InstructionProto> program_;
};

// Tile (0, 1) comes before tile (0, 0) in reverse ring order: its 100 rows
// take 400 bytes of memory a from row 0, the 20 rows of tile (0, 0) 80
// bytes from row 50. Each receive lets the tile's copies out of the
// staging buffer lag by at most 64 narrow rows (256 / 4); only the first
// infeed waits for the global token counter 6.
TEST_F(V1HostToTilesTest, PiecesFollowEachOtherInMemoryA) {
  v1_.services.sync_flags.AdvanceGlobal(0, 7);
  v1_.services.sync_flags.AdvanceGlobal(6, 3);
  v1_.services.Flag(11, 0, 1) = 100;
  const tiles::SyncFlags before = v1_.services.sync_flags;
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      v1_.movement.EmitHostToTiles("fetch", tiles_, host_,
                                   Rows({{{0, 1}, 100}, {{0, 0}, 20}}),
                                   program_);
  ASSERT_TRUE(delta.ok()) << delta.status();

  EXPECT_EQ(program_.front().name(), "fetch::HostToScalarCore");
  const std::vector<const InstructionProto*> receives = Named("::RingToWide");
  const std::vector<const InstructionProto*> infeeds =
      Named("::ScalarCoreToRing");
  ASSERT_EQ(receives.size(), 2u);
  ASSERT_EQ(infeeds.size(), 2u);
  EXPECT_EQ(receives[0]->tile_enables(1), true);
  EXPECT_EQ(receives[1]->tile_enables(0), true);
  const isa::SyncFlagConfigProto& wait = receives[0]->dma().write_sync_flags(0);
  EXPECT_EQ(wait.flag().tile_flag(), 11);
  EXPECT_EQ(wait.initial_value(), 100 - 64);
  EXPECT_EQ(wait.increment(), 64u);

  // The staging starts at row 7 of memory a, where counter 0 stands before
  // the call: the pieces are read from rows 7 and 57, each waiting for its
  // first row to arrive.
  EXPECT_EQ(program_.front().sync_watcher().traversal().base_address(), 7u);
  EXPECT_EQ(infeeds[0]->infeed().traversal().base_address(), 7u);
  EXPECT_EQ(infeeds[1]->infeed().traversal().base_address(), 57u);
  ASSERT_EQ(infeeds[0]->infeed().sync_flag_configs_size(), 2);
  EXPECT_EQ(infeeds[0]->infeed().sync_flag_configs(0).initial_value(), 8);
  EXPECT_EQ(infeeds[0]->infeed().sync_flag_configs(1).flag().global_counter(),
            6);
  EXPECT_EQ(infeeds[0]->infeed().sync_flag_configs(1).initial_value(), 3);
  ASSERT_EQ(infeeds[1]->infeed().sync_flag_configs_size(), 1);
  EXPECT_EQ(infeeds[1]->infeed().sync_flag_configs(0).initial_value(),
            7 + 50 + 1);
  EXPECT_TRUE(infeeds[1]->infeed().ring_targets().tile_enables(0));
  // Each packet read waits for its own row: 50 and 10 rows of 8 bytes.
  for (const auto& [infeed, rows] :
       {std::pair{infeeds[0], 50}, std::pair{infeeds[1], 10}}) {
    const isa::SyncFlagConfigProto& arrived =
        infeed->infeed().sync_flag_configs(0);
    EXPECT_EQ(arrived.flag().global_counter(), 0);
    EXPECT_EQ(arrived.increment(), 1u);
    EXPECT_EQ(testing::SyncPasses(arrived, infeed->infeed().traversal()), rows);
  }

  // Rows of memory a sent on: ceil((16 + 480) / 8).
  EXPECT_EQ(v1_.services.sync_flags.global_counters()[2], 62u);
  v1_.services.sync_flags.Apply(*delta);
  EXPECT_TRUE(testing::ModelMatchesReplay(v1_, before, program_));
  EXPECT_TRUE(v1_.Encode(program_).ok()) << v1_.Encode(program_);
  EXPECT_TRUE(v1_.movement.instruction_list().empty());
}

// Without pieces the host data is still staged, nothing is received.
TEST_F(V1HostToTilesTest, NoPieceStillStagesTheTensor) {
  const tiles::SyncFlags before = v1_.services.sync_flags;
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      v1_.movement.EmitHostToTilesStream("fetch", tiles_, host_, Rows({}),
                                         program_);
  ASSERT_TRUE(delta.ok()) << delta.status();
  EXPECT_EQ(Named("fetch::HostToScalarCore").size(), 1u);
  EXPECT_TRUE(Named("::RingToWide").empty());
  EXPECT_TRUE(Named("::ScalarCoreToRing").empty());
  EXPECT_EQ(v1_.services.sync_flags.global_counters()[2], 62u);
  v1_.services.sync_flags.Apply(*delta);
  EXPECT_TRUE(testing::ModelMatchesReplay(v1_, before, program_));
  EXPECT_TRUE(v1_.Encode(program_).ok()) << v1_.Encode(program_);
}

// The staging into memory a may run ahead of the rows sent on by what
// memory a holds beside one row per tile row of a group (4, or 2 in groups
// of 2 x 4 tiles); a receive through staging halves of two wide rows
// counts its two passes.
TEST(V1HostToTilesGroupsTest, StagingCreditAndReceivePasses) {
  for (const int32_t row_groups : {1, 2}) {
    SCOPED_TRACE(row_groups);
    CompilerOptions options;
    options.mutable_parallelism()->set_row_groups(row_groups);
    testing::V1Generator v1(isa::testing::FirstGenerationChip(), options);
    ASSERT_EQ(v1.services.parallelism.group_tile_rows(), 4 / row_groups);
    v1.services.sync_flags.AdvanceGlobal(2, 30000);
    HostTensorRecord host;
    host.name = "fetched";
    host.box = {{0, 999}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
    host.address = {v1.registers.AllocateScalar(),
                    v1.registers.AllocateScalar()};
    const tiles::SyncFlags before = v1.services.sync_flags;
    std::vector<InstructionProto> program;
    const absl::StatusOr<tiles::SyncFlagDelta> delta =
        v1.movement.EmitHostToTiles(
            "fetch", testing::RingTiles(4, 4, /*rows_per_half=*/2), host,
            [](const TileInfo& tile) {
              return tile.y == 0 && tile.x == 1
                         ? testing::NarrowPiece(0, 999, 1024)
                         : testing::NarrowPiece(0, -1);
            },
            program);
    ASSERT_TRUE(delta.ok()) << delta.status();
    ASSERT_TRUE(program.front().has_sync_watcher());
    const isa::SyncFlagConfigProto& sent =
        program.front().sync_watcher().watch_sync_flags(0);
    EXPECT_EQ(static_cast<int>(sent.flag().global_counter()), 2);
    const int64_t ahead = v1.geometry.memory_a_rows - 4 / row_groups + 1;
    // A 16-bit counter: the value wraps.
    EXPECT_EQ(sent.initial_value(), (30000 + 1 - ahead) & 0xffff);
    EXPECT_EQ(delta->tile_counters().At(14, 0, 1, 0), 2);
    v1.services.sync_flags.Apply(*delta);
    EXPECT_TRUE(testing::Sound(v1, before, program));
  }
}

}  // namespace
}  // namespace korvex::codegen
