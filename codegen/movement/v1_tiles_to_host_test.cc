#include <functional>
#include <map>
#include <string>
#include <vector>

#include "codegen/movement/testing/sync_replay.h"
#include "codegen/movement/testing/v1_generator.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/scalar_core_interpreter.h"

namespace korvex::codegen {
namespace {

using isa::InstructionProto;
using testing::Bytes;
using ::testing::ElementsAre;
using testing::ScalarRows;

class V1TilesToHostTest : public ::testing::Test {
 protected:
  explicit V1TilesToHostTest(const CompilerOptions& options = CompilerOptions())
      : v1_(isa::testing::FirstGenerationChip(), options),
        tiles_(testing::RingTiles()),
        before_(v1_.services.sync_flags) {
    address_ = {v1_.registers.AllocateScalar(), v1_.registers.AllocateScalar()};
  }

  // The lengths and kinds of the DMAs the scalar core issues.
  std::vector<std::pair<uint32_t, uint32_t>> Dmas() {
    isa::testing::ScalarCoreInterpreter core;
    EXPECT_TRUE(core.Run(program_).ok());
    std::vector<std::pair<uint32_t, uint32_t>> dmas;
    for (const auto& d : core.issued_descriptors()) {
      dmas.push_back({d.length, d.kind});
    }
    return dmas;
  }

  // The row loops of the outfeeds.
  std::vector<int32_t> OutfeedRows() const {
    std::vector<int32_t> rows;
    for (const InstructionProto& instruction : program_) {
      if (!instruction.has_outfeed()) continue;
      const auto& loops = instruction.outfeed().traversal().loops();
      rows.push_back(loops.empty() ? 0
                                   : loops[0].limit() / loops[0].step() + 1);
    }
    return rows;
  }

  // Fills of staging buffers (narrow to wide).
  int32_t Fills() const {
    int32_t n = 0;
    for (const InstructionProto& instruction : program_) {
      n += instruction.has_dma() && instruction.dma().dma_opcode() == 4 ? 1 : 0;
    }
    return n;
  }

  int32_t Count(absl::string_view name) const {
    int32_t n = 0;
    for (const InstructionProto& instruction : program_) {
      n += instruction.name() == name ? 1 : 0;
    }
    return n;
  }

  void ExpectSound(const tiles::SyncFlagDelta& delta) {
    v1_.services.sync_flags.Apply(delta);
    EXPECT_TRUE(testing::Sound(v1_, before_, program_));
  }

  testing::V1Generator v1_;
  LayerTileInfo tiles_;
  tiles::SyncFlags before_;
  RegisterPair address_;
  std::vector<InstructionProto> program_;
};

// Each piece rounds up to the tile transfer alignment of 8 bytes: 13 bytes
// take 16 in the one DMA and in the piece's outfeed of two 8-byte rows.
// Pieces leave in reverse ring order, (1, 0) before (0, 0).
TEST_F(V1TilesToHostTest, PiecesRoundUpToTheAlignment) {
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      v1_.movement.EmitTilesToHost("spill", tiles_,
                                   Bytes({{{0, 0}, 13}, {{1, 0}, 32}}),
                                   address_, program_);
  ASSERT_TRUE(delta.ok()) << delta.status();
  EXPECT_THAT(Dmas(), ElementsAre(std::pair<uint32_t, uint32_t>{48, 3}));
  EXPECT_THAT(OutfeedRows(), ElementsAre(4, 2));
  // Two fills into the staging buffers, then per tile outfeed and send.
  EXPECT_EQ(Count("::WideToRing"), 2);
  EXPECT_EQ(delta->tile_counters().At(13, 0, 0, 0), 1);
  EXPECT_EQ(delta->tile_counters().At(16, 1, 0, 0), 1);
  EXPECT_EQ(v1_.services.sync_flags.global_counters()[5], 2u);
  EXPECT_EQ(v1_.services.sync_flags.global_counters()[7], 2u);
  ExpectSound(*delta);

  // The stream form emits the same.
  testing::V1Generator other;
  for (int i = 0; i < 2; ++i) other.registers.AllocateScalar();
  std::vector<InstructionProto> stream;
  ASSERT_TRUE(other.movement
                  .EmitTilesToHostStream("spill", tiles_,
                                         Bytes({{{0, 0}, 13}, {{1, 0}, 32}}),
                                         address_, stream)
                  .ok());
  ASSERT_EQ(stream.size(), program_.size());
  for (size_t i = 0; i < stream.size(); ++i) {
    EXPECT_EQ(stream[i].SerializeAsString(), program_[i].SerializeAsString());
  }
}

// A piece of 1000 bytes passes through staging halves of two wide rows
// (512 bytes) in two passes: each fill waits for the send before it to
// have left (flag 16), each send for its half's fill (flag 13), and the
// send's one ring transfer for the tile's ring token (flag 17), from where
// the flags stand; fills and sends count passes.
TEST_F(V1TilesToHostTest, StagingPassesWaitForEachOther) {
  tiles_ = testing::RingTiles(4, 4, /*rows_per_half=*/2);
  v1_.services.Flag(13, 0, 0) = 5;
  v1_.services.Flag(16, 0, 0) = 3;
  v1_.services.Flag(17, 0, 0) = 4;
  before_ = v1_.services.sync_flags;
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      v1_.movement.EmitTilesToHost("spill", tiles_, Bytes({{{0, 0}, 1000}}),
                                   address_, program_);
  ASSERT_TRUE(delta.ok()) << delta.status();
  EXPECT_EQ(delta->tile_counters().At(13, 0, 0, 0), 2);
  EXPECT_EQ(delta->tile_counters().At(16, 0, 0, 0), 2);
  const InstructionProto* fill = nullptr;
  const InstructionProto* send = nullptr;
  for (const InstructionProto& instruction : program_) {
    if (instruction.has_dma() && instruction.dma().dma_opcode() == 4) {
      fill = &instruction;
    }
    if (instruction.name() == "::WideToRing") send = &instruction;
  }
  ASSERT_NE(fill, nullptr);
  ASSERT_NE(send, nullptr);
  EXPECT_TRUE(testing::WaitsOn(*fill, false, 16, 2, 2));
  EXPECT_TRUE(testing::WaitsOn(*send, true, 13, 6, 2));
  EXPECT_TRUE(testing::WaitsOn(*send, true, 17, 4, 1));
  ExpectSound(*delta);
}

// Pieces already in wide memory are sent as they are; a tile whose record
// holds no data is skipped whatever the view says.
TEST_F(V1TilesToHostTest, WidePiecesOfTilesWithData) {
  for (int32_t x : {0, 1}) {
    TileInfo& tile = tiles_.rows[0][x];
    tile.output_buffer = testing::NarrowPiece(0, 11);
  }
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      v1_.movement.EmitGroupWideToHost(
          "out", tiles_, 0,
          [](const TileInfo&) { return testing::NarrowPiece(0, 11, 12, 256); },
          address_, program_);
  ASSERT_TRUE(delta.ok()) << delta.status();
  EXPECT_FALSE(delta->AnyTilePositive(16, std::nullopt));
  EXPECT_EQ(Count("::WideToRing"), 2);
  EXPECT_THAT(Dmas(), ElementsAre(std::pair<uint32_t, uint32_t>{32, 3}));
  EXPECT_THAT(OutfeedRows(), ElementsAre(2, 2));
  EXPECT_EQ(v1_.services.Flag(17, 2, 2), 2);
  ExpectSound(*delta);
}

class TwoGroupTilesToHostTest : public V1TilesToHostTest {
 protected:
  static CompilerOptions TwoGroups() {
    CompilerOptions options;
    options.mutable_parallelism()->set_row_groups(2);
    return options;
  }
  TwoGroupTilesToHostTest() : V1TilesToHostTest(TwoGroups()) {}
};

// The first group copies every group's pieces into the staging buffers;
// later groups only send theirs, in group order.
TEST_F(TwoGroupTilesToHostTest, LaterGroupsOnlySend) {
  const RecordView pieces =
      Bytes({{{0, 0}, 8}, {{1, 1}, 24}, {{2, 0}, 8}, {{3, 1}, 24}});
  const absl::StatusOr<tiles::SyncFlagDelta> second =
      v1_.movement.EmitGroupNarrowToHost("out", tiles_, 1, pieces, address_,
                                         false, program_);
  ASSERT_TRUE(second.ok()) << second.status();
  EXPECT_EQ(Fills(), 0);
  EXPECT_THAT(Dmas(), ElementsAre(std::pair<uint32_t, uint32_t>{32, 3}));
  EXPECT_THAT(OutfeedRows(), ElementsAre(1, 3));
  EXPECT_TRUE(second->AnyTilePositive(16, std::nullopt));
  EXPECT_FALSE(second->AnyTilePositive(13, std::nullopt));
  ExpectSound(*second);

  program_.clear();
  before_ = v1_.services.sync_flags;
  const absl::StatusOr<tiles::SyncFlagDelta> first =
      v1_.movement.EmitGroupNarrowToHost("out", tiles_, 0, pieces, address_,
                                         false, program_);
  ASSERT_TRUE(first.ok()) << first.status();
  // One fill per position, run by both groups.
  EXPECT_EQ(Fills(), 2);
  ExpectSound(*first);
}

// On a chip whose tile transfers align to 32 bytes and group transfers to
// 8, pieces of 13 and 32 bytes take 64 bytes on the per-tile roads (both
// forms) and 48 on the group road.
TEST(V1TilesToHostAlignmentTest, EachRoadRoundsToItsOwnAlignment) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_scalar_core()->set_activation_transfer_bits(256);
  struct Road {
    std::string name;
    std::function<absl::StatusOr<tiles::SyncFlagDelta>(
        testing::V1Generator&, const LayerTileInfo&, const RecordView&,
        const RegisterPair&, std::vector<InstructionProto>&)>
        run;
    uint32_t bytes;
  };
  const std::vector<Road> roads = {
      {"tiles",
       [](testing::V1Generator& v1, const LayerTileInfo& tiles,
          const RecordView& pieces, const RegisterPair& address,
          std::vector<InstructionProto>& program) {
         return v1.movement.EmitTilesToHost("out", tiles, pieces, address,
                                            program);
       },
       64},
      {"tiles stream",
       [](testing::V1Generator& v1, const LayerTileInfo& tiles,
          const RecordView& pieces, const RegisterPair& address,
          std::vector<InstructionProto>& program) {
         return v1.movement.EmitTilesToHostStream("out", tiles, pieces, address,
                                                  program);
       },
       64},
      {"group",
       [](testing::V1Generator& v1, const LayerTileInfo& tiles,
          const RecordView& pieces, const RegisterPair& address,
          std::vector<InstructionProto>& program) {
         return v1.movement.EmitGroupNarrowToHost("out", tiles, 0, pieces,
                                                  address, false, program);
       },
       48},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    testing::V1Generator v1(chip);
    ASSERT_EQ(v1.movement.tile_transfer_alignment(), 32);
    ASSERT_EQ(v1.movement.group_transfer_alignment(), 8);
    const RegisterPair address = {v1.registers.AllocateScalar(),
                                  v1.registers.AllocateScalar()};
    std::vector<InstructionProto> program;
    ASSERT_TRUE(road.run(v1, testing::RingTiles(),
                         Bytes({{{0, 0}, 13}, {{1, 0}, 32}}), address, program)
                    .ok());
    isa::testing::ScalarCoreInterpreter core;
    ASSERT_TRUE(core.Run(program).ok());
    ASSERT_EQ(core.issued_descriptors().size(), 1u);
    EXPECT_EQ(core.issued_descriptors()[0].length, road.bytes);
  }
}

}  // namespace
}  // namespace korvex::codegen
