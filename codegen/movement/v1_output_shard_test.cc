#include <map>
#include <string>
#include <utility>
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
using ::testing::Pair;
using testing::ScalarRows;

constexpr int32_t kStagingRow = 1000;
constexpr uint32_t kHost = 0x10000;

class V1OutputShardTest : public ::testing::Test {
 protected:
  V1OutputShardTest()
      : tiles_(testing::RingTiles()), before_(v1_.services.sync_flags) {
    address_ = {v1_.registers.AllocateScalar(), v1_.registers.AllocateScalar()};
  }

  // Runs the scalar core's side with the host address at kHost, staging
  // row r holding the word 1000 + r.
  isa::testing::ScalarCoreInterpreter Run() {
    isa::testing::ScalarCoreInterpreter core;
    core.scalar(address_[0]) = 0;
    core.scalar(address_[1]) = kHost;
    for (int32_t r = 0; r < 200; ++r) {
      core.memory(kStagingRow + r) = 1000 + r;
    }
    const absl::Status ran = core.Run(program_);
    EXPECT_TRUE(ran.ok()) << ran;
    return core;
  }

  // (host address, bytes) of each DMA.
  static std::vector<std::pair<uint32_t, uint32_t>> Writes(
      const isa::testing::ScalarCoreInterpreter& core) {
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    for (const auto& d : core.issued_descriptors()) {
      writes.push_back({d.address_low, d.length});
    }
    return writes;
  }

  // (first row, rows) of each receive from the ring.
  std::vector<std::pair<uint32_t, int32_t>> Receives() const {
    std::vector<std::pair<uint32_t, int32_t>> receives;
    for (const InstructionProto& instruction : program_) {
      if (!instruction.has_outfeed()) continue;
      const auto& loop = instruction.outfeed().traversal().loops(0);
      receives.push_back({instruction.outfeed().traversal().base_address(),
                          loop.limit() / loop.step() + 1});
    }
    return receives;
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

// 800 bytes (200 rows) arriving at row 10 of a 100-row staging buffer:
// 64 rows are received at rows 10-73; the 72 rows up to an alignment unit
// (8 rows) go to the host, which moves on by 288 bytes, and rows 72-73
// move to rows 0-1. Then 64 rows at row 2, 64 rows out, and the last 72
// rows at row 2.
TEST_F(V1OutputShardTest, APieceLongerThanTheStagingBufferIsFlushedOnTheWay) {
  const absl::StatusOr<int32_t> row =
      v1_.movement.ReceiveIntoStaging("out", 800, ScalarRows(kStagingRow, 100),
                                      10, address_, std::nullopt, program_);
  ASSERT_TRUE(row.ok()) << row.status();
  EXPECT_EQ(*row, 74);
  EXPECT_THAT(Receives(),
              ElementsAre(Pair(kStagingRow + 10, 64), Pair(kStagingRow + 2, 64),
                          Pair(kStagingRow + 2, 72)));
  isa::testing::ScalarCoreInterpreter core = Run();
  EXPECT_THAT(Writes(core),
              ElementsAre(Pair(kHost, 288), Pair(kHost + 288, 256)));
  // Row 0 took row 64 + 2 of the second pass's flush.
  EXPECT_EQ(core.memory(kStagingRow), 1000u + 64);
  EXPECT_TRUE(v1_.Encode(program_).ok()) << v1_.Encode(program_);
}

// A staging buffer shorter than a transfer unit beside an alignment unit
// can neither take rows nor write any out: the layer's error, not a loop
// without end.
TEST_F(V1OutputShardTest, AStagingBufferTooShortIsAnError) {
  for (const auto& [rows, start] :
       std::vector<std::pair<int32_t, int32_t>>{{8, 0}, {20, 10}}) {
    program_.clear();
    const absl::StatusOr<int32_t> row = v1_.movement.ReceiveIntoStaging(
        "logits", 800, ScalarRows(kStagingRow, rows), start, address_,
        std::nullopt, program_);
    EXPECT_EQ(row.status().code(), absl::StatusCode::kInternal) << rows;
    EXPECT_THAT(row.status().message(), ::testing::StartsWith("logits: "));
  }
}

// Two rows before the pieces, one piece of 12 bytes: 20 bytes round up to
// 24 with one word of padding. The head capture copies the piece's first
// word, after the prefix; the tail capture the last two words.
TEST_F(V1OutputShardTest, PrefixCapturesAndPadding) {
  ShardDescription shard;
  shard.prefix = ScalarRows(500, 2);
  shard.source = Bytes({{{1, 2}, 12}});
  shard.staging = ScalarRows(kStagingRow, 100);
  shard.host_address = address_;
  shard.head_capture = ScalarRows(600, 1);
  shard.tail_capture = ScalarRows(700, 2);
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      v1_.movement.EmitShardNarrowToHost("out", tiles_, 0, shard, program_);
  ASSERT_TRUE(delta.ok()) << delta.status();
  EXPECT_THAT(Receives(), ElementsAre(Pair(kStagingRow + 2, 3)));
  isa::testing::ScalarCoreInterpreter core = Run();
  EXPECT_THAT(Writes(core), ElementsAre(Pair(kHost, 24)));
  EXPECT_EQ(core.memory(600), 1002u);
  EXPECT_EQ(core.memory(700), 1003u);
  EXPECT_EQ(core.memory(701), 1004u);
  ExpectSound(*delta);
}

// 72 rows through a staging buffer of 70: 64 rows are flushed on the way
// and the last 8 land at rows 0-7. The tail capture keeps the last ten
// words: two from the end of the buffer (rows 68-69, the flush's last
// words), then rows 0-7.
TEST_F(V1OutputShardTest, TheTailCaptureWrapsRoundTheStagingBuffer) {
  ShardDescription shard;
  shard.source = Bytes({{{1, 2}, 288}});
  shard.staging = ScalarRows(kStagingRow, 70);
  shard.host_address = address_;
  shard.tail_capture = ScalarRows(700, 10);
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      v1_.movement.EmitShardNarrowToHost("out", tiles_, 0, shard, program_);
  ASSERT_TRUE(delta.ok()) << delta.status();
  EXPECT_THAT(Receives(),
              ElementsAre(Pair(kStagingRow, 64), Pair(kStagingRow, 8)));
  isa::testing::ScalarCoreInterpreter core = Run();
  std::vector<uint32_t> kept;
  for (int32_t r = 0; r < 10; ++r) kept.push_back(core.memory(700 + r));
  EXPECT_THAT(kept, ElementsAre(1068, 1069, 1000, 1001, 1002, 1003, 1004, 1005,
                                1006, 1007));
  ExpectSound(*delta);
}

// A piece longer than its tile's staging half goes in several transfers,
// each one ring token.
TEST_F(V1OutputShardTest, EveryPassOfASendIsATransfer) {
  ShardDescription shard;
  shard.source = Bytes({{{0, 0}, 800}, {{3, 3}, 64}});
  shard.staging = ScalarRows(kStagingRow, 256);
  shard.host_address = address_;
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      v1_.movement.EmitShardNarrowToHost("out", tiles_, 0, shard, program_);
  ASSERT_TRUE(delta.ok()) << delta.status();
  // 800 bytes through halves of 256: four passes.
  EXPECT_EQ(v1_.services.sync_flags.global_counters()[5], 4u + 1u);
  EXPECT_EQ(v1_.services.Flag(17, 2, 1), 5);
  EXPECT_EQ(delta->tile_counters().At(16, 0, 0, 0), 4);
  EXPECT_THAT(Writes(Run()), ElementsAre(Pair(kHost, 864)));
  ExpectSound(*delta);
}

// A group without pieces, prefix or suffix writes nothing at all.
TEST_F(V1OutputShardTest, NothingToWrite) {
  ShardDescription shard;
  shard.source = Bytes({});
  shard.staging = ScalarRows(kStagingRow, 100);
  shard.host_address = address_;
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      v1_.movement.EmitShardWideToHost("out", tiles_, 0, shard, program_);
  ASSERT_TRUE(delta.ok()) << delta.status();
  EXPECT_TRUE(program_.empty());
}

// Pieces in wide memory are sent as they are, the suffix follows them.
TEST_F(V1OutputShardTest, WidePiecesAndASuffix) {
  ShardDescription shard;
  shard.source = [](const TileInfo& tile) {
    return tile.y == 0 && tile.x < 2 ? testing::NarrowPiece(0, 7, 8, 256)
                                     : testing::NarrowPiece(0, -1);
  };
  shard.suffix = ScalarRows(500, 1);
  shard.staging = ScalarRows(kStagingRow, 100);
  shard.host_address = address_;
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      v1_.movement.EmitShardWideToHost("out", tiles_, 0, shard, program_);
  ASSERT_TRUE(delta.ok()) << delta.status();
  EXPECT_THAT(Receives(),
              ElementsAre(Pair(kStagingRow, 2), Pair(kStagingRow + 2, 2)));
  // 8 + 8 + 4 bytes, padded to 24.
  EXPECT_THAT(Writes(Run()), ElementsAre(Pair(kHost, 24)));
  ExpectSound(*delta);
}

}  // namespace
}  // namespace korvex::codegen
