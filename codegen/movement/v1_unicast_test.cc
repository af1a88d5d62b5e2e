#include <map>
#include <string>
#include <vector>

#include "codegen/movement/testing/sync_replay.h"
#include "codegen/movement/testing/v1_generator.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex::codegen {
namespace {

using isa::InstructionProto;
using ::testing::ElementsAre;
using testing::NarrowPiece;

constexpr int32_t kNone = -1;

// A view holding z [first, last] on the listed tiles (at `address`).
struct Piece {
  int32_t first;
  int32_t last;
  int32_t address = 4096;
};
TileView View(std::map<TileCoord, Piece> pieces) {
  return [pieces](const TileCoord& tile) {
    const auto found = pieces.find(tile);
    if (found == pieces.end()) return NarrowPiece(0, kNone);
    return NarrowPiece(found->second.first, found->second.last, 1024,
                       found->second.address);
  };
}

absl::Status NoHook(const model::MemoryBuffer&, const TileInfo&,
                    InstructionProto&, std::vector<InstructionProto>&) {
  return absl::OkStatus();
}

// Name, opcode (-1 for other kinds) and enabled tiles of each instruction.
struct Step {
  std::string name;
  int32_t opcode;
  std::vector<int32_t> tiles;
  bool operator==(const Step& other) const {
    return name == other.name && opcode == other.opcode && tiles == other.tiles;
  }
};
std::ostream& operator<<(std::ostream& os, const Step& s) {
  os << s.name << "/" << s.opcode << "/";
  for (int32_t t : s.tiles) os << t << ",";
  return os;
}
std::vector<Step> Steps(const std::vector<InstructionProto>& program) {
  std::vector<Step> steps;
  for (const InstructionProto& instruction : program) {
    Step step{instruction.name(),
              instruction.has_dma() ? instruction.dma().dma_opcode() : -1,
              {}};
    for (int32_t t = 0; t < instruction.tile_enables_size(); ++t) {
      if (instruction.tile_enables(t)) step.tiles.push_back(t);
    }
    steps.push_back(step);
  }
  return steps;
}

// The four instructions of one piece from tile `from` to tile `to`.
std::vector<Step> Transfer(int32_t from, int32_t to) {
  return {{"", 5, {to}},
          {"::RingToWide", 2, {to}},
          {"::WideToRing", 1, {from}},
          {"", 4, {from}}};
}

std::vector<int32_t> RingTargets(const InstructionProto& send) {
  std::vector<int32_t> targets;
  const auto& enables = send.dma().to_ring().infeed_part6().tile_enables();
  for (int32_t t = 0; t < enables.size(); ++t) {
    if (enables[t]) targets.push_back(t);
  }
  return targets;
}

class V1UnicastTest : public ::testing::Test {
 protected:
  explicit V1UnicastTest(const CompilerOptions& options = CompilerOptions())
      : v1_(isa::testing::FirstGenerationChip(), options),
        tiles_(testing::RingTiles()),
        before_(v1_.services.sync_flags) {}

  absl::Status Unicast(const TileView& source, const TileView& destination) {
    return v1_.movement.EmitUnicast("layer", tiles_, source, destination,
                                    NoHook, program_);
  }

  void ExpectSound() { EXPECT_TRUE(testing::Sound(v1_, before_, program_)); }

  testing::V1Generator v1_;
  LayerTileInfo tiles_;
  tiles::SyncFlags before_;
  std::vector<InstructionProto> program_;
};

TEST_F(V1UnicastTest, PiecesInPlaceStay) {
  const TileView same = View({{{0, 0}, {0, 99}}, {{2, 3}, {100, 107}}});
  ASSERT_TRUE(Unicast(same, same).ok());
  EXPECT_TRUE(program_.empty());
  ExpectSound();
}

// The same piece in another place of the same tile travels through the
// ring to its own tile. The narrow sides address 4-byte narrow rows: the
// piece at byte 131072 is filled from row 32768, drained into row 2048.
TEST_F(V1UnicastTest, AMovedPieceOnItsOwnTileGoesRoundTheRing) {
  ASSERT_TRUE(Unicast(View({{{1, 1}, {0, 99, 131072}}}),
                      View({{{1, 1}, {0, 99, 8192}}}))
                  .ok());
  EXPECT_EQ(Steps(program_), Transfer(5, 5));
  EXPECT_THAT(RingTargets(program_[2]), ElementsAre(5));
  EXPECT_EQ(program_[3].dma().read().base_address(), 32768u);
  EXPECT_EQ(program_[3].dma().read().loops(0).limit(), 24);
  EXPECT_EQ(program_[0].dma().write().base_address(), 2048u);
  // Only the copy out of the receive buffer carries the instruction id.
  EXPECT_TRUE(program_[0].has_id());
  EXPECT_FALSE(program_[1].has_id() || program_[2].has_id() ||
               program_[3].has_id());
  ExpectSound();
}

// The staging buffer's two halves pace fill and send: a send waits for
// the fill of its half, a fill for the send of the half before (so one
// fill runs ahead by one half, never by two), and the first fill for every
// send of the piece before, which may have ended in the same half.
TEST_F(V1UnicastTest, FillAndSendAlternateTheStagingHalves) {
  v1_.services.Flag(16, 1, 1) = 5;
  v1_.services.Flag(13, 1, 1) = 8;
  before_ = v1_.services.sync_flags;
  ASSERT_TRUE(Unicast(View({{{1, 1}, {0, 99, 131072}}}),
                      View({{{1, 1}, {0, 99, 8192}}}))
                  .ok());
  ASSERT_EQ(Steps(program_), Transfer(5, 5));
  const InstructionProto& send = program_[2];
  const InstructionProto& fill = program_[3];
  ASSERT_EQ(fill.dma().write_sync_flags_size(), 2);
  EXPECT_EQ(fill.dma().write_sync_flags(0).flag().tile_flag(), 16);
  EXPECT_EQ(fill.dma().write_sync_flags(0).initial_value(), 5 - 1);
  EXPECT_EQ(fill.dma().write_sync_flags(1).flag().tile_flag(), 16);
  EXPECT_EQ(fill.dma().write_sync_flags(1).initial_value(), 5);
  EXPECT_EQ(fill.dma().write_sync_flags(1).increment(), 0u);
  bool waits_for_fill = false;
  for (const isa::SyncFlagConfigProto& wait : send.dma().read_sync_flags()) {
    if (wait.flag().tile_flag() != 13) continue;
    waits_for_fill = true;
    EXPECT_EQ(wait.initial_value(), 8 + 1);
  }
  EXPECT_TRUE(waits_for_fill);
  ExpectSound();
}

// With halves of two wide rows, 1000 bytes take two passes of four rows:
// fill, send, receive and copy count passes, not rows, and each waits
// once a pass for the one before it.
TEST_F(V1UnicastTest, StagingHalvesOfSeveralRowsCountPasses) {
  tiles_ = testing::RingTiles(4, 4, /*rows_per_half=*/2);
  v1_.services.Flag(14, 1, 1) = 9;
  before_ = v1_.services.sync_flags;
  ASSERT_TRUE(Unicast(View({{{1, 1}, {0, 999, 131072}}}),
                      View({{{1, 1}, {0, 999, 8192}}}))
                  .ok());
  ASSERT_EQ(Steps(program_), Transfer(5, 5));
  for (const int32_t flag : {13, 14, 16}) {
    EXPECT_EQ(v1_.services.Flag(flag, 1, 1) -
                  before_.tile_counters().At(flag, 1, 1, 0),
              2)
        << flag;
  }
  EXPECT_TRUE(testing::WaitsOn(program_[0], true, 14, 10, 2));
  EXPECT_TRUE(testing::WaitsOn(program_[2], true, 13, 1, 2));
  EXPECT_TRUE(testing::WaitsOn(program_[3], false, 16, 65535, 2));
  // The receive runs ahead of the drain by the 128 narrow rows of a half.
  const isa::SyncFlagConfigProto& drained =
      program_[1].dma().write_sync_flags(0);
  EXPECT_EQ(drained.flag().tile_flag(), 11);
  EXPECT_EQ(drained.initial_value(), 65536u - 128);
  EXPECT_EQ(drained.increment(), 128u);
  ExpectSound();
}

// A destination covered by two sources takes two whole transfers, each
// of its own overlap; the waits follow the flags each transfer advanced.
TEST_F(V1UnicastTest, EachOverlapTravelsOnItsOwn) {
  v1_.services.Flag(14, 0, 0) = 9;
  before_ = v1_.services.sync_flags;
  ASSERT_TRUE(Unicast(View({{{0, 1}, {0, 59}}, {{1, 0}, {60, 199}}}),
                      View({{{0, 0}, {0, 99}}}))
                  .ok());
  std::vector<Step> expected = Transfer(1, 0);
  for (const Step& step : Transfer(4, 0)) expected.push_back(step);
  EXPECT_EQ(Steps(program_), expected);
  // The drains wait for the receive before them: 9 + 1, then one more.
  EXPECT_EQ(program_[0].dma().read_sync_flags(0).initial_value(), 10);
  EXPECT_EQ(program_[4].dma().read_sync_flags(0).initial_value(), 11);
  // 60 and then 40 bytes drained one 4-byte narrow row at a time (15 and
  // 10 rows): each receive runs one half ahead of its drains, a half
  // counting the rows it drains, and its first half waits for every drain
  // of the receive before.
  const int32_t mask = v1_.services.sync_flags.tile_mask();
  EXPECT_EQ(program_[1].dma().write_sync_flags(0).initial_value(),
            (0 - 15) & mask);
  EXPECT_EQ(program_[1].dma().write_sync_flags(0).increment(), 15u);
  EXPECT_EQ(program_[5].dma().write_sync_flags(0).initial_value(),
            (15 - 10) & mask);
  EXPECT_EQ(program_[5].dma().write_sync_flags(1).initial_value(), 15);
  EXPECT_EQ(program_[5].dma().write_sync_flags(1).increment(), 0u);
  EXPECT_EQ(v1_.services.Flag(11, 0, 0), 25);
  EXPECT_EQ(v1_.services.sync_flags.global_counters()[5], 2u);
  EXPECT_EQ(v1_.services.Flag(17, 3, 3), 2);
  ExpectSound();
}

TEST_F(V1UnicastTest, TheHookSeesEverySendAndCanStopTheMove) {
  std::vector<std::string> seen;
  auto hook = [&](const model::MemoryBuffer& piece, const TileInfo& producer,
                  InstructionProto& send,
                  std::vector<InstructionProto>&) -> absl::Status {
    seen.push_back(absl::StrCat(producer.y, producer.x, " ", send.name(), " ",
                                model::Volume(piece.slice().box)));
    return seen.size() == 2 ? absl::CancelledError("stop") : absl::OkStatus();
  };
  const absl::Status status = v1_.movement.EmitUnicast(
      "layer", tiles_, View({{{0, 1}, {0, 59}}, {{1, 0}, {60, 99}}}),
      View({{{0, 0}, {0, 99}}}), hook, program_);
  EXPECT_EQ(status, absl::CancelledError("stop"));
  EXPECT_THAT(seen, ElementsAre("01 ::WideToRing 60", "10 ::WideToRing 40"));
}

class TwoGroupV1UnicastTest : public V1UnicastTest {
 protected:
  static CompilerOptions TwoGroups() {
    CompilerOptions options;
    options.mutable_parallelism()->set_column_groups(2);
    return options;
  }
  TwoGroupV1UnicastTest() : V1UnicastTest(TwoGroups()) {}
};

// Views speak of positions inside a group; each moved pair runs once per
// group on that group's tiles.
TEST_F(TwoGroupV1UnicastTest, EveryGroupMovesItsOwnCopy) {
  ASSERT_TRUE(
      Unicast(View({{{0, 0}, {0, 31}}}), View({{{1, 1}, {0, 31}}})).ok());
  // Stage by stage: both groups' drains, both receives, both sends, both
  // fills; tile (0, 0) -> (1, 1) and (0, 2) -> (1, 3).
  std::vector<std::vector<int32_t>> tiles;
  for (const Step& step : Steps(program_)) tiles.push_back(step.tiles);
  EXPECT_THAT(tiles,
              ElementsAre(ElementsAre(5, 7), ElementsAre(5, 7), ElementsAre(0),
                          ElementsAre(2), ElementsAre(0, 2)));
  ExpectSound();
}

// A broadcast visits the positions of one group only: the view's answer
// for column 3, in the second group, is never asked for.
TEST_F(TwoGroupV1UnicastTest, BroadcastUsesTheFirstGroupOnly) {
  ASSERT_TRUE(v1_.movement
                  .EmitBroadcast("b", tiles_, View({{{0, 0}, {0, 31}}}),
                                 View({{{1, 1}, {0, 31}}, {{1, 3}, {0, 31}}}),
                                 program_)
                  .ok());
  EXPECT_EQ(Steps(program_), Transfer(0, 5));
  EXPECT_THAT(RingTargets(program_[2]), ElementsAre(5));
}

class V1BroadcastTest : public V1UnicastTest {};

// Each source piece is sent once to every destination tile (even one it
// does not reach); each destination takes its own overlap.
TEST_F(V1BroadcastTest, OneSendReachesEveryDestination) {
  const TileView source = View({{{0, 0}, {0, 99}}});
  const TileView destination = View({{{0, 1}, {0, 47}},
                                     {{1, 0}, {24, 75}},
                                     {{1, 1}, {48, 99}},
                                     {{2, 2}, {200, 211}}});
  ASSERT_TRUE(
      v1_.movement.EmitBroadcast("b", tiles_, source, destination, program_)
          .ok());
  // Three drains of their own overlaps, three receives that share an
  // instruction where they drain as many rows (12, 13 and 13), one send
  // and one fill.
  EXPECT_THAT(
      Steps(program_),
      ElementsAre(Step{"", 5, {1}}, Step{"", 5, {4}}, Step{"", 5, {5}},
                  Step{"::RingToWide", 2, {1}}, Step{"::RingToWide", 2, {4, 5}},
                  Step{"::WideToRing", 1, {0}}, Step{"", 4, {0}}));
  EXPECT_THAT(RingTargets(program_[5]), ElementsAre(1, 4, 5, 10));
  // 48 bytes drained in 12 narrow rows.
  EXPECT_EQ(v1_.services.Flag(11, 0, 1), 12);
  EXPECT_EQ(v1_.services.Flag(11, 2, 2), 0);
  EXPECT_EQ(v1_.services.Flag(16, 0, 0), 1);
  ExpectSound();

  testing::V1Generator other;
  std::vector<InstructionProto> by_sync;
  ASSERT_TRUE(
      other.movement
          .EmitBroadcastBySync("b", tiles_, source, destination, by_sync)
          .ok());
  ASSERT_EQ(by_sync.size(), program_.size());
  for (size_t i = 0; i < by_sync.size(); ++i) {
    EXPECT_EQ(by_sync[i].SerializeAsString(), program_[i].SerializeAsString());
  }
}

// A destination straddling two source pieces takes from each its own part:
// 12 bytes of the first, 8 of the second.
TEST_F(V1BroadcastTest, EachSourceSendsTheOverlapItHolds) {
  const TileView source = View({{{0, 0}, {0, 99}}, {{0, 3}, {100, 199}}});
  const TileView destination = View({{{1, 1}, {88, 107}}});
  ASSERT_TRUE(
      v1_.movement.EmitBroadcast("b", tiles_, source, destination, program_)
          .ok());
  std::vector<Step> expected = Transfer(0, 5);
  for (const Step& step : Transfer(3, 5)) expected.push_back(step);
  EXPECT_EQ(Steps(program_), expected);
  // Three narrow rows drained from the first, two from the second.
  EXPECT_EQ(v1_.services.Flag(11, 1, 1), 3 + 2);
  ExpectSound();
}

}  // namespace
}  // namespace korvex::codegen
