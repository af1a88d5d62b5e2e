// The movements between scalar memory and the tiles: parameter buffers
// from the host, gathers of tile pieces, and a scalar buffer into pieces.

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

class V1ScalarMemoryTest : public ::testing::Test {
 protected:
  explicit V1ScalarMemoryTest(
      const CompilerOptions& options = CompilerOptions())
      : v1_(isa::testing::FirstGenerationChip(), options),
        tiles_(testing::RingTiles()),
        before_(v1_.services.sync_flags) {}

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const InstructionProto& instruction : program_) {
      if (!instruction.has_scalar_bundle()) names.push_back(instruction.name());
    }
    return names;
  }

  void ExpectSound() { EXPECT_TRUE(testing::Sound(v1_, before_, program_)); }

  testing::V1Generator v1_;
  LayerTileInfo tiles_;
  tiles::SyncFlags before_;
  std::vector<InstructionProto> program_;
};

// Ten bytes staged in memory b take one row of 64 bytes: the DMA moves 64,
// the scalar core is told the end offset 10. The infeed feeds 256-byte
// lines to the scalar core alone; counters 1 and 3 count its rows.
TEST_F(V1ScalarMemoryTest, ParameterBufferThroughTheRing) {
  HostTensorRecord bias;
  bias.name = "bias";
  bias.box = {{0, 9}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
  bias.address = {v1_.registers.AllocateScalar(),
                  v1_.registers.AllocateScalar()};
  v1_.services.sync_flags.AdvanceGlobal(1, 5);
  ASSERT_TRUE(v1_.movement
                  .EmitParameterBufferToScalar("classifier", bias,
                                               ScalarRows(100, 3), program_)
                  .ok());
  EXPECT_THAT(Names(), ElementsAre("classifier::HostToScalarCore",
                                   "::ScalarCoreToRing", "::RingToScalarCore"));
  isa::testing::ScalarCoreInterpreter core;
  ASSERT_TRUE(core.Run(program_).ok());
  ASSERT_EQ(core.issued_descriptors().size(), 1u);
  EXPECT_EQ(core.issued_descriptors()[0].length, 64u);
  EXPECT_EQ(core.issued_descriptors()[0].kind, 2u);
  const InstructionProto& infeed = program_[program_.size() - 2];
  EXPECT_EQ(infeed.infeed().infeed_type().type_case(),
            isa::InfeedTypeProto::kWideMemory);
  EXPECT_THAT(infeed.infeed().ring_targets().tile_enables(),
              ::testing::ElementsAreArray(testing::ScalarCoreOnly()));
  // The staging area starts at row 5 of memory b.
  EXPECT_EQ(infeed.infeed().traversal().base_address(), 5u);
  EXPECT_EQ(infeed.infeed().sync_flag_configs(0).initial_value(), 6);
  EXPECT_EQ(v1_.services.sync_flags.global_counters()[1], 6u);
  EXPECT_EQ(v1_.services.sync_flags.global_counters()[3], 1u);
  ExpectSound();

  // A cached parameter needs neither the transfer nor the DMA.
  program_.clear();
  v1_.streams.transfer_done().insert("bias");
  v1_.streams.dma_done().insert("bias");
  ASSERT_TRUE(v1_.movement
                  .EmitParameterBufferToScalar("classifier", bias,
                                               ScalarRows(100, 3), program_)
                  .ok());
  EXPECT_THAT(Names(), ElementsAre("::ScalarCoreToRing", "::RingToScalarCore"));
  EXPECT_EQ(program_.size(), 2u);
}

// 200 bytes take four rows of memory b: the infeed waits for each row to
// be filled before it feeds it, and counters 1 and 3 count all four.
TEST_F(V1ScalarMemoryTest, ParameterInfeedWaitsForEachRow) {
  HostTensorRecord weights;
  weights.name = "weights";
  weights.box = {{0, 199}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
  weights.address = {v1_.registers.AllocateScalar(),
                     v1_.registers.AllocateScalar()};
  v1_.services.sync_flags.AdvanceGlobal(1, 5);
  ASSERT_TRUE(v1_.movement
                  .EmitParameterBufferToScalar("classifier", weights,
                                               ScalarRows(100, 4), program_)
                  .ok());
  const InstructionProto& infeed = program_[program_.size() - 2];
  ASSERT_TRUE(infeed.has_infeed());
  const isa::SyncFlagConfigProto& filled = infeed.infeed().sync_flag_configs(0);
  EXPECT_EQ(filled.flag().global_counter(), 1);
  EXPECT_EQ(filled.initial_value(), 6);
  EXPECT_EQ(filled.increment(), 1u);
  EXPECT_EQ(testing::SyncPasses(filled, infeed.infeed().traversal()), 4);
  EXPECT_EQ(v1_.services.sync_flags.global_counters()[1], 9u);
  EXPECT_EQ(v1_.services.sync_flags.global_counters()[3], 4u);
  ExpectSound();
}

// Pieces of 6 and 5 bytes take whole rows of 4 bytes: rows 0-1 and 2-3 of
// the destination.
TEST_F(V1ScalarMemoryTest, GatheredPiecesTakeWholeRows) {
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      v1_.movement.EmitNarrowToScalar("copy", tiles_, 0,
                                      Bytes({{{0, 1}, 6}, {{2, 0}, 5}}),
                                      ScalarRows(40, 8), program_);
  ASSERT_TRUE(delta.ok()) << delta.status();
  std::vector<std::pair<uint32_t, int32_t>> receives;
  for (const InstructionProto& instruction : program_) {
    if (!instruction.has_outfeed()) continue;
    const auto& loop = instruction.outfeed().traversal().loops(0);
    receives.push_back({instruction.outfeed().traversal().base_address(),
                        loop.limit() / loop.step() + 1});
  }
  EXPECT_THAT(receives, ElementsAre(std::pair<uint32_t, int32_t>{40, 2},
                                    std::pair<uint32_t, int32_t>{42, 2}));
  EXPECT_EQ(delta->tile_counters().At(16, 2, 0, 0), 1);
  v1_.services.sync_flags.Apply(*delta);
  ExpectSound();
}

// A gathered piece of 400 bytes leaves its staging halves in two passes
// but as one ring transfer: the send waits once for the tile's ring token
// and twice for its halves' fills.
TEST_F(V1ScalarMemoryTest, GatheredPieceIsOneRingTransfer) {
  v1_.services.Flag(17, 0, 1) = 4;
  before_ = v1_.services.sync_flags;
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      v1_.movement.EmitNarrowToScalar("copy", tiles_, 0, Bytes({{{0, 1}, 400}}),
                                      ScalarRows(40, 100), program_);
  ASSERT_TRUE(delta.ok()) << delta.status();
  const auto send = std::find_if(
      program_.begin(), program_.end(),
      [](const InstructionProto& i) { return i.name() == "::WideToRing"; });
  ASSERT_NE(send, program_.end());
  EXPECT_TRUE(testing::WaitsOn(*send, true, 17, 4, 1));
  EXPECT_TRUE(testing::WaitsOn(*send, true, 13, 1, 2));
  EXPECT_EQ(v1_.services.Flag(17, 0, 1), 5);
  v1_.services.sync_flags.Apply(*delta);
  ExpectSound();
}

// Pieces in wide memory go as they are, and only from tiles with data.
TEST_F(V1ScalarMemoryTest, WidePiecesOfTilesWithData) {
  tiles_.rows[1][1].output_buffer = testing::NarrowPiece(0, 7);
  ASSERT_TRUE(v1_.movement
                  .EmitWideToScalar(
                      "copy", tiles_, 0,
                      [](const TileInfo&) {
                        return testing::NarrowPiece(0, 7, 8, 256);
                      },
                      ScalarRows(40, 8), program_)
                  .ok());
  EXPECT_THAT(Names(), ElementsAre("::WideToRing", "::RingToScalarCore"));
  EXPECT_EQ(program_[0].tile_enables(5), true);
  ExpectSound();
}

// Every piece must take the scalar buffer's bytes, checked before anything
// is emitted.
TEST_F(V1ScalarMemoryTest, ScalarBufferAndPiecesMatchInSize) {
  const absl::Status status = v1_.movement.EmitScalarToTiles(
      "topk", tiles_, 0, ScalarRows(40, 4), Bytes({{{0, 0}, 16}, {{0, 1}, 20}}),
      program_);
  EXPECT_EQ(status,
            absl::InvalidArgumentError(
                "ScalarMemory buffer = 16 bytes and NarrowMemory buffer = 20 "
                "bytes. They should be the same size for topk."));
  EXPECT_TRUE(program_.empty());
}

// The receives share one nest, sized from the first tile that holds a
// piece: tile (0, 0) holds none here and has no staging buffer at all.
TEST_F(V1ScalarMemoryTest, ScalarBufferIntoPiecesWithoutTileZero) {
  tiles_.rows[0][0].wide_buffers.clear();
  ASSERT_TRUE(v1_.movement
                  .EmitScalarToTiles("topk", tiles_, 0, ScalarRows(40, 100),
                                     Bytes({{{0, 1}, 400}, {{1, 2}, 400}}),
                                     program_)
                  .ok());
  EXPECT_THAT(Names(), ElementsAre("", "::RingToWide", "::ScalarCoreToRing"));
  // 400 bytes through halves of 256: two passes on each receiving tile.
  EXPECT_EQ(v1_.services.Flag(14, 0, 1), 2);
  EXPECT_EQ(v1_.services.Flag(14, 1, 2), 2);
  EXPECT_EQ(v1_.services.Flag(14, 0, 0), 0);
  // Each pass copies a half out once the ring has filled it (flag 14), and
  // each pass refills a half once the copy two passes before has drained
  // its 64 narrow rows (flag 11: from -64, so the first two never wait).
  ASSERT_EQ(program_[0].dma().read_sync_flags_size(), 1);
  const isa::SyncFlagConfigProto& filled = program_[0].dma().read_sync_flags(0);
  EXPECT_EQ(filled.flag().tile_flag(), 14);
  EXPECT_EQ(filled.initial_value(), 1u);
  EXPECT_EQ(filled.increment(), 1u);
  EXPECT_EQ(testing::SyncPasses(filled, program_[0].dma().read()), 2);
  ASSERT_EQ(program_[1].dma().write_sync_flags_size(), 1);
  const isa::SyncFlagConfigProto& drained =
      program_[1].dma().write_sync_flags(0);
  EXPECT_EQ(drained.flag().tile_flag(), 11);
  EXPECT_EQ(drained.initial_value(), 65536u - 64);
  EXPECT_EQ(drained.increment(), 64u);
  EXPECT_EQ(testing::SyncPasses(drained, program_[1].dma().write()), 2);
  ExpectSound();
}

// Receive buffers of two wide rows a half: 1000 bytes take two passes of
// 128 narrow rows, counted as passes; each refill waits for the drain of
// the pass two before.
TEST_F(V1ScalarMemoryTest, ScalarBufferThroughHalvesOfSeveralRows) {
  tiles_ = testing::RingTiles(4, 4, /*rows_per_half=*/2);
  ASSERT_TRUE(v1_.movement
                  .EmitScalarToTiles("topk", tiles_, 0, ScalarRows(40, 250),
                                     Bytes({{{0, 1}, 1000}}), program_)
                  .ok());
  EXPECT_THAT(Names(), ElementsAre("", "::RingToWide", "::ScalarCoreToRing"));
  EXPECT_EQ(v1_.services.Flag(14, 0, 1), 2);
  EXPECT_TRUE(testing::WaitsOn(program_[0], true, 14, 1, 2));
  const isa::SyncFlagConfigProto& drained =
      program_[1].dma().write_sync_flags(0);
  EXPECT_EQ(drained.flag().tile_flag(), 11);
  EXPECT_EQ(drained.initial_value(), 65536u - 128);
  EXPECT_EQ(drained.increment(), 128u);
  ExpectSound();
}

class TwoGroupScalarMemoryTest : public V1ScalarMemoryTest {
 protected:
  static CompilerOptions TwoGroups() {
    CompilerOptions options;
    options.mutable_parallelism()->set_column_groups(2);
    return options;
  }
  TwoGroupScalarMemoryTest() : V1ScalarMemoryTest(TwoGroups()) {}
};

// The first group's call emits the tile side for every group; each later
// group sends only its infeed. Gathers of later groups copy nothing.
TEST_F(TwoGroupScalarMemoryTest, LaterGroupsSendOnlyTheirInfeed) {
  const RecordView pieces = Bytes({{{0, 1}, 16}, {{0, 3}, 16}});
  ASSERT_TRUE(v1_.movement
                  .EmitScalarToTiles("topk", tiles_, 0, ScalarRows(40, 4),
                                     pieces, program_)
                  .ok());
  EXPECT_THAT(Names(), ElementsAre("", "::RingToWide", "::ScalarCoreToRing"));
  // The copies and receives run on both groups' tiles, and count there.
  EXPECT_EQ(program_[0].tile_enables(1) && program_[0].tile_enables(3), true);
  EXPECT_EQ(v1_.services.Flag(14, 0, 3), 1);
  ExpectSound();

  program_.clear();
  ASSERT_TRUE(v1_.movement
                  .EmitScalarToTiles("topk", tiles_, 1, ScalarRows(40, 4),
                                     pieces, program_)
                  .ok());
  ASSERT_EQ(program_.size(), 1u);
  EXPECT_EQ(program_[0].name(), "::ScalarCoreToRing");
  EXPECT_TRUE(program_[0].infeed().ring_targets().tile_enables(3));
  EXPECT_FALSE(program_[0].infeed().ring_targets().tile_enables(1));

  program_.clear();
  ASSERT_TRUE(v1_.movement
                  .EmitNarrowToScalar("copy", tiles_, 1, pieces,
                                      ScalarRows(40, 8), program_)
                  .status()
                  .ok());
  EXPECT_THAT(Names(), ElementsAre("::WideToRing", "::RingToScalarCore"));
}

}  // namespace
}  // namespace korvex::codegen
