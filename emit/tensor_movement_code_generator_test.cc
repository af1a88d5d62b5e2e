#include "emit/tensor_movement_code_generator.h"

#include <string>
#include <vector>

#include "emit/testing/generator_services.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "loops/buffers/testing/buffer_boxes.h"

namespace korvex::emit {
namespace {

using isa::InstructionProto;
using ::testing::ElementsAre;
using tiles::testing::Box;
using tiles::testing::Placed;
using tiles::testing::Sliced;

// Records which movement was chosen, and with which program.
class RecordingMovement : public TensorMovementCodeGenerator {
 public:
  using TensorMovementCodeGenerator::TensorMovementCodeGenerator;

  absl::StatusOr<tiles::SyncFlagDelta> EmitHostToTiles(
      absl::string_view, const LayerTileInfo&, const HostTensorRecord&,
      const RecordView&, std::vector<InstructionProto>& program) override {
    return Record("EmitHostToTiles", program);
  }
  absl::StatusOr<tiles::SyncFlagDelta> EmitHostToTilesStream(
      absl::string_view, const LayerTileInfo&, const HostTensorRecord&,
      const RecordView&, std::vector<InstructionProto>& program) override {
    return Record("EmitHostToTilesStream", program);
  }
  absl::StatusOr<tiles::SyncFlagDelta> EmitTilesToHost(
      absl::string_view, const LayerTileInfo&, const RecordView&,
      const RegisterPair&, std::vector<InstructionProto>& program) override {
    return Record("EmitTilesToHost", program);
  }
  absl::StatusOr<tiles::SyncFlagDelta> EmitTilesToHostStream(
      absl::string_view, const LayerTileInfo&, const RecordView&,
      const RegisterPair&, std::vector<InstructionProto>& program) override {
    return Record("EmitTilesToHostStream", program);
  }
  absl::Status EmitUnicast(absl::string_view, const LayerTileInfo&,
                           const TileView&, const TileView&, SendHook,
                           std::vector<InstructionProto>& program) override {
    return Record("EmitUnicast", program).status();
  }
  absl::Status EmitBroadcast(absl::string_view, const LayerTileInfo&,
                             const TileView&, const TileView&,
                             std::vector<InstructionProto>& program) override {
    return Record("EmitBroadcast", program).status();
  }
  absl::Status EmitBroadcastBySync(
      absl::string_view, const LayerTileInfo&, const TileView&, const TileView&,
      std::vector<InstructionProto>& program) override {
    return Record("EmitBroadcastBySync", program).status();
  }
  absl::StatusOr<tiles::SyncFlagDelta> EmitGraphBroadcast(
      absl::string_view, const tiles::TensorGraph&, absl::Span<const int32_t>,
      std::vector<InstructionProto>& program) override {
    return Record("EmitGraphBroadcast", program);
  }
  absl::StatusOr<tiles::SyncFlagDelta> EmitGraphBroadcastBySync(
      absl::string_view, const tiles::TensorGraph&, absl::Span<const int32_t>,
      std::vector<InstructionProto>& program) override {
    return Record("EmitGraphBroadcastBySync", program);
  }

  // The movements no dispatcher chooses.
  absl::StatusOr<tiles::SyncFlagDelta> EmitHostToNarrowSlices(
      absl::string_view, const LayerTileInfo&, int32_t, const HostTensorRecord&,
      const RecordView&, absl::Span<const uint8_t>,
      std::vector<InstructionProto>&) override {
    return Unused();
  }
  absl::Status EmitHostToTilesReplicated(
      absl::string_view, const LayerTileInfo&, const HostTensorRecord&,
      const RecordView&, absl::Span<const uint8_t>,
      std::vector<InstructionProto>&) override {
    return Unused();
  }
  absl::Status EmitParameterBufferToScalar(
      absl::string_view, const HostTensorRecord&,
      const model::ScalarMemoryBuffer&,
      std::vector<InstructionProto>&) override {
    return Unused();
  }
  absl::StatusOr<tiles::SyncFlagDelta> EmitGroupNarrowToHost(
      absl::string_view, const LayerTileInfo&, int32_t, const RecordView&,
      const RegisterPair&, bool, std::vector<InstructionProto>&) override {
    return Unused();
  }
  absl::StatusOr<tiles::SyncFlagDelta> EmitGroupWideToHost(
      absl::string_view, const LayerTileInfo&, int32_t, const RecordView&,
      const RegisterPair&, std::vector<InstructionProto>&) override {
    return Unused();
  }
  absl::StatusOr<tiles::SyncFlagDelta> EmitShardNarrowToHost(
      absl::string_view, const LayerTileInfo&, int32_t, const ShardDescription&,
      std::vector<InstructionProto>&) override {
    return Unused();
  }
  absl::StatusOr<tiles::SyncFlagDelta> EmitShardWideToHost(
      absl::string_view, const LayerTileInfo&, int32_t, const ShardDescription&,
      std::vector<InstructionProto>&) override {
    return Unused();
  }
  absl::StatusOr<tiles::SyncFlagDelta> EmitNarrowToScalar(
      absl::string_view, const LayerTileInfo&, int32_t, const RecordView&,
      const model::ScalarMemoryBuffer&,
      std::vector<InstructionProto>&) override {
    return Unused();
  }
  absl::Status EmitWideToScalar(absl::string_view, const LayerTileInfo&,
                                int32_t, const RecordView&,
                                const model::ScalarMemoryBuffer&,
                                std::vector<InstructionProto>&) override {
    return Unused();
  }
  absl::Status EmitScalarToTiles(absl::string_view, const LayerTileInfo&,
                                 int32_t, const model::ScalarMemoryBuffer&,
                                 const RecordView&,
                                 std::vector<InstructionProto>&) override {
    return Unused();
  }
  absl::Status EmitNarrowToVirtualNetwork(
      absl::string_view, const LayerTileInfo&, const RecordView&, int32_t,
      std::vector<InstructionProto>&) override {
    return Unused();
  }
  absl::Status EmitVirtualNetworkToNarrow(
      absl::string_view, const LayerTileInfo&, int32_t, const RecordView&,
      std::vector<InstructionProto>&) override {
    return Unused();
  }
  absl::Status EmitMultiInfeedSync(absl::string_view,
                                   std::vector<InstructionProto>&) override {
    return Unused();
  }
  absl::Status EmitMultiInfeedSyncForTiles(
      absl::string_view, int32_t, std::vector<InstructionProto>&) override {
    return Unused();
  }
  absl::Status EmitActivationInfeed(absl::string_view, const LoopNest&,
                                    const TileSet&, int32_t, int32_t,
                                    absl::Span<const SyncFlagAccess>,
                                    std::vector<InstructionProto>&) override {
    return Unused();
  }
  absl::Status EmitParameterInfeed(absl::string_view, const LoopNest&,
                                   const TileSet&, int32_t, int32_t,
                                   absl::Span<const SyncFlagAccess>,
                                   std::vector<InstructionProto>&) override {
    return Unused();
  }
  absl::Status EmitScalarMemoryInfeed(absl::string_view, const LoopNest&,
                                      const TileSet&, int32_t, int32_t,
                                      absl::Span<const SyncFlagAccess>,
                                      std::vector<InstructionProto>&) override {
    return Unused();
  }
  absl::StatusOr<tiles::SyncFlagDelta> EmitRingToWide(
      absl::string_view, int32_t, const LoopNest&, const TileSet&,
      WaitListCallback, absl::Span<const int32_t>,
      std::vector<InstructionProto>&) override {
    return Unused();
  }
  absl::Status EmitRingToNarrow(absl::string_view, int32_t,
                                const model::MemoryBuffer&, const TileSet&,
                                int32_t, absl::Span<const SyncFlagAccess>,
                                std::vector<InstructionProto>&) override {
    return Unused();
  }
  absl::StatusOr<tiles::SyncFlagDelta> EmitGraphScatter(
      absl::string_view, const tiles::TensorGraph&, absl::Span<const int32_t>,
      std::vector<InstructionProto>&) override {
    return Unused();
  }

  std::vector<std::string> calls;
  const std::vector<InstructionProto>* last_program = nullptr;

 private:
  static absl::Status Unused() { return absl::UnimplementedError("unused"); }
  absl::StatusOr<tiles::SyncFlagDelta> Record(
      const std::string& call, std::vector<InstructionProto>& program) {
    calls.push_back(call);
    last_program = &program;
    return tiles::SyncFlagDelta(config());
  }
};

class TensorMovementTest : public ::testing::Test {
 protected:
  explicit TensorMovementTest(const CompilerOptions& options = {})
      : services_(isa::testing::FirstGenerationChip(), options),
        spill_(&services_.chip, &services_.options),
        movement_(&services_.chip, &services_.options, &services_.parallelism,
                  &services_.emitter, &services_.sync_flags,
                  &services_.id_manager, spill_, &streams_) {}

  // A piece on the listed flat tiles, each `region` of a 64-byte tensor.
  static TileView Pieces(std::vector<int32_t> tiles,
                         bool differ_per_tile = false) {
    return [tiles, differ_per_tile](const TileCoord& tile) {
      const int32_t flat = tile.first * 4 + tile.second;
      const bool present =
          std::find(tiles.begin(), tiles.end(), flat) != tiles.end();
      const int32_t first = differ_per_tile ? flat : 0;
      return Sliced(Placed(Box({0, 63})), present ? Box({first, first + 3})
                                                  : Box(model::kEmptyInterval));
    };
  }

  std::string Chosen(const TileView& target, const TileView& source) {
    movement_.calls.clear();
    EXPECT_TRUE(movement_
                    .MoveByDistribution(
                        "m", tiles_, target, source,
                        [](const model::MemoryBuffer&, const TileInfo&,
                           InstructionProto&, std::vector<InstructionProto>&) {
                          return absl::OkStatus();
                        },
                        program_)
                    .ok());
    return movement_.calls.empty() ? "" : movement_.calls.back();
  }

  testing::GeneratorServices services_;
  SpillMemoryLayout spill_;
  ParameterStreamInfo streams_;
  RecordingMovement movement_;
  LayerTileInfo tiles_;
  std::vector<InstructionProto> program_;
};

TEST_F(TensorMovementTest, SharedStateFromTheChip) {
  EXPECT_EQ(movement_.infeed_row_bytes(), 256);
  EXPECT_EQ(movement_.group_transfer_alignment(), 8);
  EXPECT_EQ(movement_.tile_transfer_alignment(), 8);
  EXPECT_EQ(movement_.memory_a_row_bytes(), 8);
  EXPECT_EQ(movement_.memory_b_row_bytes(), 64);
  EXPECT_EQ(movement_.scalar_row_bytes(), 4);
  EXPECT_EQ(movement_.tile_geometry_field5(), 1);
  EXPECT_EQ(movement_.group_tiles().size(), 1u);
  const std::vector<TileCoord>& ring = movement_.ring_order_tiles();
  ASSERT_EQ(ring.size(), 16u);
  EXPECT_EQ(ring.front(), TileCoord(3, 0));
  EXPECT_EQ(ring[4], TileCoord(2, 3));
  EXPECT_EQ(ring.back(), TileCoord(0, 0));
}

TEST(TensorMovementRingTest, RingOrderOfATwoByThreeGridReversed) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_tile_rows(2);
  chip.mutable_tile_config()->set_tile_columns(3);
  testing::GeneratorServices services(chip);
  SpillMemoryLayout spill(&services.chip, &services.options);
  ParameterStreamInfo streams;
  RecordingMovement movement(&services.chip, &services.options,
                             &services.parallelism, &services.emitter,
                             &services.sync_flags, &services.id_manager, spill,
                             &streams);
  EXPECT_THAT(movement.ring_order_tiles(),
              ElementsAre(TileCoord(1, 0), TileCoord(1, 1), TileCoord(1, 2),
                          TileCoord(0, 2), TileCoord(0, 1), TileCoord(0, 0)));
  const TileView whole = [](const TileCoord&) { return Placed(Box({0, 3})); };
  EXPECT_FALSE(movement.CanBroadcastContiguously(whole, whole));
}

TEST_F(TensorMovementTest, SpillBlocksDispatchOnTheirUniformFlag) {
  const RecordView view = [](const TileInfo&) { return Placed(Box({0, 7})); };
  ASSERT_TRUE(movement_.EmitRead("s", tiles_, view, {0, 1}, 1, program_).ok());
  ASSERT_TRUE(movement_.EmitRead("s", tiles_, view, {0, 1}, 0, program_).ok());
  const HostTensorRecord host{"t", {}, 1, {0, 1}, 0};
  ASSERT_TRUE(movement_.EmitWrite("f", tiles_, host, view, 1, program_).ok());
  ASSERT_TRUE(movement_.EmitWrite("f", tiles_, host, view, 0, program_).ok());
  EXPECT_THAT(movement_.calls,
              ElementsAre("EmitTilesToHostStream", "EmitTilesToHost",
                          "EmitHostToTilesStream", "EmitHostToTiles"));
  EXPECT_EQ(movement_.last_program, &program_);
}

TEST_F(TensorMovementTest, DistributionsChooseTheMovement) {
  std::vector<int32_t> all;
  for (int t = 0; t < 16; ++t) all.push_back(t);
  EXPECT_EQ(Chosen(Pieces({0, 5}), Pieces(all)), "EmitBroadcast");
  // Targets outside the sources need the synchronised form.
  EXPECT_EQ(Chosen(Pieces({0, 5}), Pieces({1, 2})), "EmitBroadcastBySync");
  EXPECT_EQ(Chosen(Pieces({0, 5}), Pieces({0})), "EmitUnicast");
  EXPECT_EQ(Chosen(Pieces({0, 5}), Pieces({0, 1}, /*differ_per_tile=*/true)),
            "EmitUnicast");
  EXPECT_EQ(movement_.last_program, &program_);
}

class TwoGroupTensorMovementTest : public TensorMovementTest {
 protected:
  static CompilerOptions TwoGroups() {
    CompilerOptions options;
    options.mutable_parallelism()->set_column_groups(2);
    return options;
  }
  TwoGroupTensorMovementTest() : TensorMovementTest(TwoGroups()) {}
};

TEST_F(TwoGroupTensorMovementTest, ReplicasAcrossGroupsSyncTheirBroadcast) {
  EXPECT_EQ(movement_.group_tiles().size(), 2u);
  // The ring order holds partition 0's tiles, columns 0 and 1, last first.
  EXPECT_THAT(movement_.ring_order_tiles(),
              ElementsAre(TileCoord(3, 0), TileCoord(3, 1), TileCoord(2, 1),
                          TileCoord(2, 0), TileCoord(1, 0), TileCoord(1, 1),
                          TileCoord(0, 1), TileCoord(0, 0)));
  std::vector<int32_t> all;
  for (int t = 0; t < 16; ++t) all.push_back(t);
  EXPECT_EQ(Chosen(Pieces({0, 5}), Pieces(all)), "EmitBroadcastBySync");
}

TEST_F(TensorMovementTest, GraphsChooseByTheirSharedMemoryMoves) {
  const model::Region region = model::DenseRegion(1, 1, 1, 4);
  auto object = [&](tiles::TensorGraph& graph, TileCoord tile,
                    int32_t memory_type) {
    tiles::MemoryLocation location;
    location.tile = tile;
    location.memory_type = memory_type;
    return graph.AddObject(1, region, location);
  };
  tiles::TensorGraph plain("plain");
  plain.AddMove(tiles::TensorTransform(),
                object(plain, {0, 0}, tiles::kNarrowMemoryType),
                object(plain, {0, 1}, tiles::kNarrowMemoryType));
  ASSERT_TRUE(movement_.MoveByGraph("g", plain, {}, program_).ok());
  EXPECT_EQ(movement_.calls.back(), "EmitGraphBroadcast");

  // Tile (0, 0) sends through memory type 11 but receives nothing from it.
  tiles::TensorGraph shared("shared");
  tiles::TensorGraphObject* staged = object(shared, {1, 1}, 11);
  shared.AddMove(tiles::TensorTransform(),
                 object(shared, {0, 0}, tiles::kNarrowMemoryType), staged);
  shared.AddMove(tiles::TensorTransform(), staged,
                 object(shared, {1, 1}, tiles::kNarrowMemoryType));
  ASSERT_TRUE(movement_.MoveByGraph("g", shared, {}, program_).ok());
  EXPECT_EQ(movement_.calls.back(), "EmitGraphBroadcastBySync");

  // Tile (1, 1) sends and receives, (0, 0) only receives: every sender
  // also receives, so the broadcast stays local.
  tiles::TensorGraph wider("wider");
  tiles::TensorGraphObject* both = object(wider, {1, 1}, 11);
  wider.AddMove(tiles::TensorTransform(),
                object(wider, {1, 1}, tiles::kNarrowMemoryType), both);
  wider.AddMove(tiles::TensorTransform(), both,
                object(wider, {1, 1}, tiles::kNarrowMemoryType));
  wider.AddMove(tiles::TensorTransform(), both,
                object(wider, {0, 0}, tiles::kNarrowMemoryType));
  ASSERT_TRUE(movement_.MoveByGraph("g", wider, {}, program_).ok());
  EXPECT_EQ(movement_.calls.back(), "EmitGraphBroadcast");
}

}  // namespace
}  // namespace korvex::emit
