/*
 * Exercises the first-generation movement generator on the sub-generators it demands, the loops it
 * builds, the operations it refuses and the instructions it emits. Most tests build a V1Generator,
 * call its movement member with a program vector to append to, and inspect the result. Where sync
 * matters, a test copies the service flags first; ModelMatchesReplay then replays the program from
 * that copy and compares the outcome with the modelled flags. The copy must therefore precede the
 * emission, and a returned delta must be applied before comparing. Fatal paths run inside
 * EXPECT_EXIT, in a child process, so the parent's state survives them.
 */
#include "codegen/movement/tensor_movement_code_generator_v1.h"

#include <cstdio>
#include <string>
#include <vector>

#include "codegen/movement/ring_to_wide_for_all_channels.h"
#include "codegen/movement/staging_buffers.h"
#include "codegen/movement/testing/sync_replay.h"
#include "codegen/movement/testing/v1_generator.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/check.h"

namespace korvex::codegen {
namespace {

using isa::InstructionProto;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;

// Prints the message of the fatal check that ends a death test, on the line
// after the one the check itself prints.
void PrintFatalMessages() {
  // The format adds no newline after the message, which lets a death test anchor its pattern to
  // the end of the output with $.
  SetFatalObserver(
      [](const char* message) { std::fprintf(stderr, "fatal: %s", message); });
}

TEST(TensorMovementV1DeathTest, SubGeneratorsAreRequiredInOrder) {
  PrintFatalMessages();
  testing::V1Generator v1;
  // A false argument becomes a null pointer. The other dependencies are borrowed from v1, which
  // has to be fully built first and outlive the temporary generator.
  auto make = [&](bool hib, bool scalar, bool add, bool narrow_wide,
                  bool geometry) {
    TensorMovementCodeGeneratorV1 movement(
        &v1.services.chip, &v1.services.options, &v1.services.parallelism,
        &v1.services.emitter, &v1.services.sync_flags, &v1.services.id_manager,
        v1.spill, &v1.streams, hib ? &v1.hib : nullptr,
        scalar ? &v1.scalar : nullptr, add ? &v1.unsigned_code : nullptr,
        narrow_wide ? &v1.narrow_wide : nullptr,
        geometry ? &v1.geometry : nullptr);
  };
  // All five are null here, yet only the first is named. Each later case supplies one more, so the
  // message moves on to the next missing one and pins the order of the checks.
  EXPECT_EXIT(make(false, false, false, false, false), ExitedWithCode(1),
              "\nfatal: 'hib_code_generator' Must be non-null$");
  EXPECT_EXIT(make(true, false, false, false, false), ExitedWithCode(1),
              "'scalar_core_code_generator' Must be non-null");
  EXPECT_EXIT(make(true, true, false, false, false), ExitedWithCode(1),
              "'unsigned_code_generator' Must be non-null");
  EXPECT_EXIT(make(true, true, true, false, false), ExitedWithCode(1),
              "'narrow_wide_code_generator' Must be non-null");
  EXPECT_EXIT(make(true, true, true, true, false), ExitedWithCode(1),
              "'memory_buffer_converter' Must be non-null");
  // The exits happened in child processes, so the observer is still installed in this one and has
  // to be removed for the tests that follow.
  SetFatalObserver(nullptr);
}

// Six rows split into rows 0-2 and 3-5, the nest walking the first half;
// five rows make halves of two and three, which cannot alternate.
TEST(TensorMovementV1DeathTest, DoubleBufferedCopyLoopsSplitEvenRows) {
  const tiles::LoopNest nest =
      TensorMovementCodeGeneratorV1::MakeDoubleBufferedCopyLoops(
          testing::RingBuffer(100, 3), 6 * 256);
  ASSERT_EQ(nest.size(), 2);
  EXPECT_EQ(nest.At(0).name, "row");
  // A row is 64 lines of 4 bytes, 256 in all, so 6 * 256 bytes are six rows: 3 passes of this loop
  // times 2 of the double_buffer loop.
  EXPECT_EQ(nest.At(0).end, 3);
  EXPECT_EQ(nest.At(1).name, "double_buffer");
  EXPECT_EQ(nest.At(1).end, 2);
  EXPECT_EQ(nest.FindLoopWithAttribute(2), 1);
  EXPECT_EQ(nest.base, 100);  // the first half's first row
  // Counted in rows: 100 + 3 = 103 is where the second half starts.
  EXPECT_EQ(nest.double_buffer_offset, 3);

  model::TensorMemoryBuffer odd(256, 0, 4,
                                tiles::WideLayout(1, 64, 1, 5, 1, 1, 64, 1, 1));
  odd.byte_address = 0;
  EXPECT_EXIT(
      TensorMovementCodeGeneratorV1::MakeDoubleBufferedCopyLoops(odd, 256),
      ExitedWithCode(1), "");
}

// What the generation cannot do answers at once, naming the layer, and
// leaves program, list and flags alone.
TEST(TensorMovementV1Test, RefusedOperationsNameTheLayer) {
  testing::V1Generator v1;
  TensorMovementCodeGeneratorV1& m = v1.movement;
  // The tile records carry their ring buffers and the view below gives a non-empty piece for any
  // tile, so the refusals do not come from empty input.
  const LayerTileInfo tiles = testing::RingTiles();
  const RecordView view = [](const TileInfo&) {
    return testing::NarrowPiece(0, 7);
  };
  const tiles::TensorGraph graph("g");
  std::vector<InstructionProto> program;
  const tiles::SyncFlags before = v1.services.sync_flags;
  struct Case {
    absl::Status status;
    absl::StatusCode code;
    std::string text;
  };
  // The calls all run while this list is built, before the first expectation. They share one
  // program, so a single emptiness check afterwards covers them all.
  const std::vector<Case> cases = {
      {m.EmitHostToTilesReplicated("conv", tiles, {}, view, {}, program),
       absl::StatusCode::kUnimplemented, "conv: Unimplemented"},
      {m.EmitGroupNarrowToHost("conv", tiles, 0, view, {0, 1}, true, program)
           .status(),
       absl::StatusCode::kUnimplemented,
       "conv: Merge by sync is not supported in 1.0."},
      {m.EmitNarrowToVirtualNetwork("conv", tiles, view, 3, program),
       absl::StatusCode::kUnimplemented,
       "conv: No real system supports this combination."},
      {m.EmitVirtualNetworkToNarrow("conv", tiles, 3, view, program),
       absl::StatusCode::kUnimplemented,
       "conv: No real system supports this combination."},
      // Even with no tile to receive.
      {m.EmitRingToNarrow("conv", 0, testing::NarrowPiece(0, 7),
                          TileSet(17, false), 0, {}, program),
       absl::StatusCode::kUnimplemented, "conv: Not implemented"},
      {m.EmitGraphBroadcast("conv", graph, {1}, program).status(),
       absl::StatusCode::kUnimplemented, "conv: Not implemented"},
      {m.EmitGraphBroadcastBySync("conv", graph, {1}, program).status(),
       absl::StatusCode::kUnimplemented, "conv: Not implemented"},
      {m.EmitGraphScatter("conv", graph, {1}, program).status(),
       absl::StatusCode::kUnimplemented, "conv: Not implemented"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.status.code(), c.code) << c.text;
    EXPECT_EQ(c.status.message(), c.text);
  }
  EXPECT_TRUE(program.empty());
  EXPECT_TRUE(m.instruction_list().empty());
  // Replaying an empty program gives back the starting flags, so this compares the per-tile
  // counters with their values before the calls.
  EXPECT_TRUE(testing::ModelMatchesReplay(v1, before, program));
  EXPECT_EQ(v1.services.sync_flags.ToString(), before.ToString());
  // The answer is false even though source and destination are the same piece at the same address
  // on every tile.
  EXPECT_FALSE(m.CanBroadcastContiguously(
      [](const TileCoord&) { return testing::NarrowPiece(0, 7); },
      [](const TileCoord&) { return testing::NarrowPiece(0, 7); }));
}

TEST(TensorMovementV1DeathTest, HostSlicesEndTheProcess) {
  testing::V1Generator v1;
  std::vector<InstructionProto> program;
  // Unlike the refusals above, this call does not come back with a status, so the result is
  // discarded and only the exit code and message are checked.
  EXPECT_EXIT((void)v1.movement.EmitHostToNarrowSlices(
                  "in", testing::RingTiles(), 0, {},
                  [](const TileInfo&) { return testing::NarrowPiece(0, 7); },
                  {}, program),
              ExitedWithCode(1), "^Internal error");
}

TEST(TensorMovementV1Test, OneInfeedPipelineNeedsNoSync) {
  for (const int32_t pipelines : {0, 1, 2, 3}) {
    ChipConfig chip = isa::testing::FirstGenerationChip();
    // Zero stands for leaving the chip's own setting alone; it must behave like an explicit count
    // of one.
    if (pipelines > 0) {
      chip.mutable_scalar_core()->set_infeed_pipeline_count(pipelines);
    }
    testing::V1Generator v1(chip);
    std::vector<InstructionProto> program;
    const absl::Status all = v1.movement.EmitMultiInfeedSync("in", program);
    const absl::Status some =
        v1.movement.EmitMultiInfeedSyncForTiles("in", 4, program);
    if (pipelines < 2) {
      EXPECT_TRUE(all.ok() && some.ok()) << pipelines;
    } else {
      EXPECT_EQ(all, absl::InternalError("in: Expect single infeed pipeline."));
      EXPECT_EQ(some, all);
    }
    // Holds on success as well as on failure: a single pipeline gets an OK status and no
    // instruction.
    EXPECT_TRUE(program.empty());
  }
}

// The three infeeds differ only in their source member; each is appended
// with id 1 and named by its primitive alone.
TEST(TensorMovementV1Test, InfeedsSetTheirSourceMember) {
  testing::V1Generator v1;
  model::RowMemoryBuffer rows(8, 64);
  rows.byte_address = 0;
  tiles::LoopNest loops;
  loops.AddGeometryLoopsWithAttribute16(rows, 256);
  TileSet tiles(17, false);
  // Entries run row by row over the 4 x 4 grid, with the scalar core's as the 17th, so 3 is tile
  // (0, 3).
  tiles[3] = true;
  std::vector<InstructionProto> program;
  TensorMovementCodeGeneratorV1& m = v1.movement;
  ASSERT_TRUE(
      m.EmitActivationInfeed("layer", loops, tiles, 0, 1, {}, program).ok());
  ASSERT_TRUE(
      m.EmitParameterInfeed("layer", loops, tiles, 0, 1, {}, program).ok());
  ASSERT_TRUE(
      m.EmitScalarMemoryInfeed("layer", loops, tiles, 0, 1, {}, program).ok());
  ASSERT_EQ(program.size(), 3u);
  std::vector<int> members;
  for (const InstructionProto& infeed : program) {
    EXPECT_EQ(infeed.name(), "::ScalarCoreToRing");
    EXPECT_EQ(infeed.id().kind(), 1);
    members.push_back(infeed.infeed().infeed_type().type_case());
  }
  // The order is that of the calls: activations go to narrow memory, parameters to wide memory,
  // and the last to scalar memory.
  EXPECT_THAT(members, ElementsAre(isa::InfeedTypeProto::kNarrowMemory,
                                   isa::InfeedTypeProto::kWideMemory,
                                   isa::InfeedTypeProto::kScalarMemory));
  EXPECT_TRUE(v1.Encode(program).ok()) << v1.Encode(program);
}

// Receives on the tiles of the mask, waiting by each tile's references;
// the delta counts consumer 0 on flag 14 and consumer 1 on flag 15.
TEST(TensorMovementV1Test, RingToWideCountsItsConsumersFlag) {
  testing::V1Generator v1;
  // Flag 11 of tile (1, 2) starts at 70 so that the relative wait of -64 below resolves to a
  // visible value, 70 - 64 = 6.
  v1.services.Flag(11, 1, 2) = 70;
  const tiles::LoopNest loops = [&] {
    tiles::LoopNest nest =
        TensorMovementCodeGeneratorV1::MakeDoubleBufferedCopyLoops(
            testing::RingBuffer(100), 512);
    // The 512 bytes are two rows, one per half, so the marked loop makes two passes and the tile's
    // consumer flag is counted twice.
    nest.MarkPosition(1, tiles::kSyncProduceKind);
    return nest;
  }();
  TileSet mask(17, false);
  mask[6] = true;  // Tile (1, 2)
  std::vector<InstructionProto> program;
  for (const int32_t consumer : {0, 1}) {
    // Taken afresh for each consumer, because the first pass moves the modelled flags; the program
    // is cleared to match, or its earlier effects would be replayed twice.
    const tiles::SyncFlags before = v1.services.sync_flags;
    program.clear();
    std::vector<TileCoord> asked;
    const absl::StatusOr<tiles::SyncFlagDelta> delta =
        v1.movement.EmitRingToWide(
            "ignored", consumer, loops, mask,
            [&](const TileCoord& tile) {
              asked.push_back(tile);
              return std::vector<tiles::SyncFlagRef>{
                  RelativeWait(11, -64, 64, tiles::kPosition2Kind)};
            },
            {0, 1}, program);
    ASSERT_TRUE(delta.ok()) << delta.status();
    // The callback is asked once, for the one tile in the mask.
    EXPECT_THAT(asked, ElementsAre(TileCoord(1, 2)));
    ASSERT_EQ(program.size(), 1u);
    EXPECT_EQ(program[0].name(), "::RingToWide");
    EXPECT_EQ(program[0].dma().dma_opcode(), consumer == 0 ? 2 : 3);
    EXPECT_EQ(program[0].dma().write_sync_flags(0).initial_value(), 6);
    EXPECT_EQ(delta->tile_counters().At(consumer == 0 ? 14 : 15, 1, 2, 0), 2);
    // The delta holds this call's counts alone: on the second pass flag 14 reads 0 here although
    // the first pass already raised it in the model.
    EXPECT_EQ(delta->tile_counters().At(consumer == 0 ? 15 : 14, 1, 2, 0), 0);
    // The emitter hands its counts back rather than adding them to the model, so without this step
    // the model would trail the replay by two.
    v1.services.sync_flags.Apply(*delta);
    EXPECT_TRUE(testing::ModelMatchesReplay(v1, before, program));
    EXPECT_TRUE(v1.Encode(program).ok()) << v1.Encode(program);
  }

  // No tile: nothing but an empty delta.
  program.clear();
  // An empty mask is a success, not an error, so callers need no special case for it.
  const absl::StatusOr<tiles::SyncFlagDelta> none = RingToWideForAllChannels(
      v1.movement, "x", 0, loops, TileSet(17, false), {}, program);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(program.empty());
  EXPECT_FALSE(none->AnyTilePositive(14, std::nullopt));
}

}  // namespace
}  // namespace korvex::codegen
