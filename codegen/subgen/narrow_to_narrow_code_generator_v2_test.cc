/*
 * Runs the generator on a grid of four by four tiles and checks the instructions it appends to a
 * program. Callbacks hand out small buffers made by Piece and Staging, with an empty slice
 * standing for a tile that takes no part. The tests then look at how many instructions came out,
 * how many tiles share each, and what their loops, fills and registers hold; staged copies are
 * also checked by the flag delta they return. Most programs are finally encoded, which shows that
 * the chip's encoding accepts them. Derived fixtures change the chip or the compiler options.
 */
#include "codegen/subgen/narrow_to_narrow_code_generator_v2.h"

#include <string>
#include <vector>

#include "codegen/subgen/testing/tile_grid.h"
#include "emit/testing/generator_services.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "loops/buffers/testing/buffer_boxes.h"
#include "program/sync_effects.h"

namespace korvex::codegen {
namespace {

using isa::InstructionProto;
using model::MemoryBuffer;
using tiles::testing::Box;
using tiles::testing::Placed;
using tiles::testing::Sliced;

// The embedded chip with the narrow-to-narrow DMA and the per-tile flags
// 19 and 20 that pace staged copies.
ChipConfig DmaChip() {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_narrow_to_narrow_variant(true);
  // With 21 flags a tile, the highest flag number is 20, the last one staged copies use.
  chip.mutable_sync_flags()->set_sync_flags_per_tile(21);
  return chip;
}

// z [first, last] of an allocation of z [0, allocated - 1] at `address`;
// data type 0 has one-byte elements, 2 four-byte ones.
MemoryBuffer Piece(int32_t first, int32_t last, int32_t allocated,
                   int32_t address, int32_t data_type = 0) {
  // The whole allocation is placed first and the slice cut from it, so the z rows outside the
  // slice still exist for the fill tests. A `first` above `last`, as in Piece(0, -1, ...), gives
  // an empty slice.
  const MemoryBuffer buffer =
      Placed(Box({0, allocated - 1}), 4, data_type, address);
  return Sliced(buffer, Box(first <= last ? model::Interval{first, last}
                                          : model::kEmptyInterval));
}

// A staging area of two halves: `lines` z lines of 8 bytes.
MemoryBuffer Staging(int32_t address, int32_t lines = 8) {
  // The default of 8 lines is 64 bytes, so each half has 32. With 4 lines the area has 32 bytes
  // and serves as one buffer of a pair.
  return Sliced(Placed(Box({0, 7}, {0, lines - 1}), 4, 0, address),
                Box({0, 7}, {0, lines - 1}));
}

// Counts the tiles that run an instruction. As equal instructions of several tiles are merged into
// one, this and not the program's length tells how many tiles were served.
int32_t EnabledTiles(const InstructionProto& instruction) {
  int32_t count = 0;
  for (bool enabled : instruction.tile_enables()) count += enabled ? 1 : 0;
  return count;
}

// The copies made with this wait for no flag.
TileSyncCallback NoConditions() {
  return [](const TileInfo&) { return std::vector<emit::SyncFlagAccess>(); };
}
TileSkipCallback SkipNone() {
  return [](const TileInfo&) { return false; };
}

// Holds one generator and one program per test. The constructor's arguments let derived fixtures
// choose the chip and options, which must be known before the services are built.
class NarrowToNarrowV2Test : public ::testing::Test {
 protected:
  explicit NarrowToNarrowV2Test(const ChipConfig& chip = DmaChip(),
                                const CompilerOptions& options = {})
      : services_(chip, options),
        generator_(services_.Make<NarrowToNarrowCodeGeneratorV2>()),
        tiles_(testing::TileGrid(4, 4, [](TileInfo&) {})) {}

  // The flag of every tile (bank 0) in a delta, row by row.
  static std::vector<int32_t> Flags(const tiles::SyncFlagDelta& delta,
                                    int32_t flag) {
    std::vector<int32_t> values;
    for (int32_t row = 0; row < 4; ++row) {
      for (int32_t column = 0; column < 4; ++column) {
        // Tile (row, column) lands at index row * 4 + column, which the expected vectors below
        // rely on.
        values.push_back(delta.tile_counters().At(flag, row, column, 0));
      }
    }
    return values;
  }

  // Members are initialized in the order of declaration, and the generator is made from the
  // services, so these must stay first.
  emit::testing::GeneratorServices services_;
  NarrowToNarrowCodeGeneratorV2 generator_;
  LayerTileInfo tiles_;
  // The generator appends here, so a test with several cases clears it before each call.
  std::vector<InstructionProto> program_;
};

TEST_F(NarrowToNarrowV2Test, CopyMovesWhatIsNotInPlaceWithItsFillPattern) {
  // Tile (1, 1) already holds its data in place and tile (2, 2) shares
  // nothing; the other fourteen get one DMA, which the hook sees.
  const TileBufferCallback source = [](const TileInfo&) {
    return Piece(0, 15, 16, 0);
  };
  const TileBufferCallback destination = [](const TileInfo& tile) {
    // Same address and slice as the source, so the copy finds nothing to move.
    if (tile.y == 1 && tile.x == 1) return Piece(0, 15, 16, 0);
    // An empty slice shares nothing with the source, whatever its address.
    if (tile.y == 2 && tile.x == 2) return Piece(0, -1, 16, 256);
    return Piece(0, 15, 16, 256);
  };
  int32_t hooked = 0;
  const uint8_t fill[] = {0xAB};
  ASSERT_TRUE(generator_
                  .CopyWithHook(
                      "copy", tiles_, source, destination, NoConditions(),
                      SkipNone(),
                      [&](const TileInfo&, InstructionProto& instruction) {
                        // Counts the calls: sixteen tiles less the two above are 14. The name is
                        // already set, which shows that the hook runs on a filled instruction.
                        ++hooked;
                        EXPECT_EQ(instruction.name(), "::NarrowToNarrow");
                        return absl::OkStatus();
                      },
                      fill, program_)
                  .ok());
  EXPECT_EQ(hooked, 14);
  // The fourteen copies are alike, so they become one instruction enabled on fourteen tiles.
  ASSERT_EQ(program_.size(), 1u);
  EXPECT_EQ(EnabledTiles(program_[0]), 14);
  EXPECT_EQ(program_[0].id().kind(), 1);
  const isa::DmaInstructionField14Proto& copy =
      program_[0].dma().narrow_to_narrow();
  EXPECT_TRUE(copy.fill());
  // The one-byte value 0xAB is repeated into both bytes of the 16-bit pattern.
  EXPECT_EQ(copy.fill_pattern(), 0xABABu);
  EXPECT_TRUE(services_.Encode(program_).ok()) << services_.Encode(program_);

  // Without a fill value, and with a hook that refuses.
  program_.clear();
  ASSERT_TRUE(generator_
                  .Copy("copy", tiles_, source, destination, NoConditions(),
                        SkipNone(), program_)
                  .ok());
  ASSERT_EQ(program_.size(), 1u);
  EXPECT_FALSE(program_[0].dma().narrow_to_narrow().fill());
  program_.clear();
  // The refusal comes at the first tile, before its instruction reaches the list. The hook's
  // message comes back unchanged, without the layer name in front.
  const absl::Status refused = generator_.CopyWithHook(
      "copy", tiles_, source, destination, NoConditions(), SkipNone(),
      [](const TileInfo&, InstructionProto&) {
        return absl::InternalError("hook");
      },
      {}, program_);
  EXPECT_EQ(refused.message(), "hook");
}

// Covers the conditions under which AddFillOfTheRest adds its mesh instruction. The source always
// has all 8 z rows, so the destination's slice decides what is moved and what is left to fill.
TEST_F(NarrowToNarrowV2Test, WideFillValuesFillTheRestOfTheAllocation) {
  const uint8_t word[] = {1, 2, 3, 4};
  const uint8_t three[] = {1, 2, 3};
  struct Case {
    std::string what;
    MemoryBuffer destination;
    absl::Span<const uint8_t> fill;
    bool mesh;
  };
  // The first case leaves z rows 4 to 7 to fill. The second leaves none, and the third has a value
  // whose three bytes do not match the one-byte element, so both stay at a single instruction.
  const std::vector<Case> cases = {
      {"a word into part of the z rows", Piece(0, 3, 8, 256, 2), word, true},
      {"a word into all z rows", Piece(0, 7, 8, 256, 2), word, false},
      {"three bytes into bytes", Piece(0, 3, 8, 256, 0), three, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    program_.clear();
    // The source takes the destination's data type, so that both sides have elements of the same
    // width.
    const int32_t data_type = c.destination.data_type;
    ASSERT_TRUE(
        generator_
            .CopyWithFillValue(
                "copy", tiles_,
                [&](const TileInfo&) { return Piece(0, 7, 8, 0, data_type); },
                [&](const TileInfo&) { return c.destination; }, NoConditions(),
                SkipNone(), c.fill, program_)
            .ok());
    ASSERT_EQ(program_.size(), c.mesh ? 2u : 1u);
    // A value longer than two bytes is not handed to the DMA as a pattern, whether or not a mesh
    // instruction follows.
    EXPECT_FALSE(program_[0].dma().narrow_to_narrow().fill());
    if (c.mesh) {
      EXPECT_EQ(program_[1].name(), "::Mesh::0");
      // The copy carries an id, the fill does not.
      EXPECT_FALSE(program_[1].has_id());
      // The bytes 1, 2, 3, 4 are packed with the first one lowest.
      EXPECT_EQ(program_[1].dma().mesh().byte_list_value(), 0x04030201);
    }
    EXPECT_TRUE(services_.Encode(program_).ok()) << services_.Encode(program_);
  }
}

TEST_F(NarrowToNarrowV2Test, BroadcastStepsByZRunsOrBytes) {
  // Equal z extents: whole runs of eight 4-byte elements, repeated over four
  // x positions.
  // Unequal ones: byte by byte, repeated along z.
  const auto wide_x = [](const TileInfo&) {
    // Eight z by four x positions of four-byte elements, all of them in the slice.
    return Sliced(Placed(Box({0, 7}, {0, 3}), 4, 2, 512), Box({0, 7}, {0, 3}));
  };
  ASSERT_TRUE(generator_
                  .BroadcastCopy(
                      "b", false, tiles_,
                      [](const TileInfo&) { return Piece(0, 7, 8, 0, 2); },
                      wide_x, 0, 0, {}, {}, program_)
                  .ok());
  ASSERT_EQ(program_.size(), 1u);
  // One step moves the whole z run, 8 * 4 = 32 bytes, so the first loop is already the repetition
  // over x.
  EXPECT_EQ(program_[0].dma().read().loops(0).name(), "x_broadcast");
  EXPECT_TRUE(services_.Encode(program_).ok()) << services_.Encode(program_);
  program_.clear();
  ASSERT_TRUE(generator_
                  .BroadcastCopy(
                      "b", true, tiles_,
                      [](const TileInfo&) { return Piece(0, 0, 8, 0); },
                      [](const TileInfo&) { return Piece(0, 7, 8, 512); }, 0, 0,
                      {}, {}, program_)
                  .ok());
  ASSERT_EQ(program_.size(), 1u);
  EXPECT_EQ(program_[0].dma().read().loops(0).name(), "z_broadcast");
  // The limit is the last index of the eight repetitions, not their number.
  EXPECT_EQ(program_[0].dma().read().loops(0).limit(), 7);
  EXPECT_TRUE(services_.Encode(program_).ok()) << services_.Encode(program_);

  // The producer attributes mark each side's own sync point: the read side
  // signals from its innermost loop, the write side not at all.
  program_.clear();
  ASSERT_TRUE(generator_
                  .BroadcastCopy(
                      "b", true, tiles_,
                      [](const TileInfo&) { return Piece(0, 0, 8, 0); },
                      [](const TileInfo&) { return Piece(0, 7, 8, 512); },
                      tiles::kInnermostLoopPosition, 0, {}, {}, program_)
                  .ok());
  ASSERT_EQ(program_.size(), 1u);
  // True when at least one sync producer of this side of the DMA is enabled.
  const auto signals = [](const isa::TtuConfigProto& side) {
    for (const isa::TtuConfigPart6Proto& producer : side.sync_producers()) {
      if (producer.enabled()) return true;
    }
    return false;
  };
  // The two attributes differ in this call, so a mix-up of the input and output side would show
  // here.
  EXPECT_TRUE(signals(program_[0].dma().read()));
  EXPECT_FALSE(signals(program_[0].dma().write()));
}

// Indexed loads need a chip that indexes narrow copies.
class GatherTest : public NarrowToNarrowV2Test {
 protected:
  // Static because it runs in the constructor's initializer list, before the base fixture exists.
  static ChipConfig IndexingChip(bool count_past_end = false) {
    ChipConfig chip = DmaChip();
    chip.mutable_tile_config()->set_dma_option_156(true);
    // The feature that Gather reads to add one to the element count.
    if (count_past_end) chip.mutable_features()->set_flag_44(true);
    return chip;
  }
  explicit GatherTest(bool count_past_end = false)
      : NarrowToNarrowV2Test(IndexingChip(count_past_end)) {}
};

// A chip whose indexed loads count one element past the end.
class GatherPastTheEndTest : public GatherTest {
 protected:
  // TEST_F builds its fixture without arguments, so a chip with the feature set needs a class of
  // its own.
  GatherPastTheEndTest() : GatherTest(true) {}
};

TEST_F(GatherPastTheEndTest, CountsOneMoreElement) {
  // Serves as table, indices and output at once. Tile (0, 0) alone has data, so it is the one tile
  // that gathers.
  const PositionBufferCallback piece = [](const TileCoord& tile) {
    return tile == TileCoord{0, 0} ? Piece(0, 5, 8, 1024)
                                   : Piece(0, -1, 8, 1024);
  };
  ASSERT_TRUE(
      generator_.Gather("g", tiles_, piece, piece, piece, 0, 0, 1, 2, program_)
          .ok());
  // Three register loads, the wait and the indexed load.
  ASSERT_EQ(program_.size(), 5u);
  EXPECT_EQ(program_[2].tile_register_access().first_register(), 2u);
  // Six output elements, z 0 to 5, and the one past the end.
  EXPECT_EQ(program_[2].tile_register_access().immediate_value(), 7u);
}

// Indices and output of two x positions: the indices' x loop runs
// backwards, the output's forwards.
TEST_F(GatherTest, IndicesWalkTheirOuterLoopsBackwards) {
  // Two x positions of eight one-byte elements, so neighbouring positions lie 8 bytes apart.
  const auto two_rows = [](int32_t address) {
    return Sliced(Placed(Box({0, 7}, {0, 1}), 4, 0, address),
                  Box({0, 7}, {0, 1}));
  };
  tiles_.rows[0][0].output_buffer = two_rows(4096);
  const PositionBufferCallback table = [](const TileCoord& tile) {
    return tile == TileCoord{0, 0} ? Piece(0, 63, 64, 1024)
                                   : Piece(0, -1, 64, 1024);
  };
  const PositionBufferCallback indices = [&](const TileCoord& tile) {
    return tile == TileCoord{0, 0} ? two_rows(2048) : Piece(0, -1, 8, 2048);
  };
  const PositionBufferCallback output = [&](const TileCoord& tile) {
    return tile == TileCoord{0, 0} ? two_rows(4096) : Piece(0, -1, 8, 4096);
  };
  ASSERT_TRUE(
      generator_
          .Gather("g", tiles_, table, indices, output, 0, 0, 1, 2, program_)
          .ok());
  ASSERT_EQ(program_.size(), 5u);
  // Loop 0 is the z walk, so loop 1 is the first outer one.
  const isa::TtuLoopProto& index_x = program_[4].dma().read().loops(1);
  const isa::TtuLoopProto& output_x = program_[4].dma().write().loops(1);
  EXPECT_EQ(index_x.name(), "x");
  // Same distance as the output's step below, with the opposite sign.
  EXPECT_EQ(index_x.step(), -8);
  EXPECT_EQ(output_x.name(), "x");
  EXPECT_EQ(output_x.step(), 8);
}

TEST_F(GatherTest, OnTheFirstRowAndColumnOnly) {
  // The corner, a tile of the first row and a tile of the first column, which together cover the
  // positions Gather accepts.
  const std::vector<TileCoord> holding = {{0, 0}, {0, 3}, {2, 0}};
  const auto holds = [&](const TileCoord& tile) {
    for (const TileCoord& h : holding) {
      if (h == tile) return true;
    }
    return false;
  };
  // Tiles (0, 1) and (0, 2) get an output buffer in their record too, but the callbacks below give
  // them an empty table and output, so they pass the position check and still gather nothing.
  for (TileInfo& tile : tiles_.rows[0]) tile.output_buffer = Piece(0, 7, 8, 0);
  tiles_.rows[2][0].output_buffer = Piece(0, 7, 8, 0);
  const PositionBufferCallback table = [&](const TileCoord& tile) {
    return holds(tile) ? Piece(0, 63, 64, 1024) : Piece(0, -1, 64, 1024);
  };
  // Every tile has indices, so an empty table or output must be enough to leave a tile out.
  const PositionBufferCallback indices = [](const TileCoord&) {
    return Piece(0, 7, 8, 2048);
  };
  const PositionBufferCallback output = [&](const TileCoord& tile) {
    return holds(tile) ? Piece(0, 5, 8, 4096) : Piece(0, -1, 8, 4096);
  };
  ASSERT_TRUE(
      generator_
          .Gather("g", tiles_, table, indices, output, 0, 0, 1, 2, program_)
          .ok());
  // Three register loads (shared by the three tiles), the wait, then the
  // index load.
  ASSERT_EQ(program_.size(), 5u);
  // The index bytes, the table's first row and the output's element count.
  const std::pair<uint32_t, uint32_t> loads[] = {{0, 8}, {1, 1024 / 4}, {2, 6}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(program_[i].name(), "::load_tile_reg");
    // The three tiles load equal values, so each register takes one shared instruction.
    EXPECT_EQ(EnabledTiles(program_[i]), 3);
    const isa::TileRegisterAccessProto& access =
        program_[i].tile_register_access();
    EXPECT_EQ(access.first_register(), loads[i].first) << i;
    EXPECT_EQ(access.immediate_value(), loads[i].second) << i;
  }
  EXPECT_EQ(program_[3].name(), "::fence");
  EXPECT_EQ(program_[4].name(), "::IndexedLoad");
  // The indices' z walk leaves the address to the index; the output's
  // moves it.
  EXPECT_EQ(program_[4].dma().read().loops(0).name(), "z");
  // The write side below is the contrast: its z loop does compute the address.
  EXPECT_FALSE(program_[4].dma().read().loops(0).computes_address());
  EXPECT_EQ(program_[4].dma().write().loops(0).name(), "z");
  EXPECT_TRUE(program_[4].dma().write().loops(0).computes_address());
  EXPECT_EQ(EnabledTiles(program_[4]), 3);
  EXPECT_TRUE(services_.Encode(program_).ok()) << services_.Encode(program_);

  program_.clear();
  // Row and column are both above zero here, which Gather refuses even though the callbacks give
  // this tile no table.
  tiles_.rows[1][1].output_buffer = Piece(0, 7, 8, 0);
  const absl::Status parallel = generator_.Gather("g", tiles_, table, indices,
                                                  output, 0, 0, 1, 2, program_);
  EXPECT_EQ(parallel.code(), absl::StatusCode::kUnimplemented);
  EXPECT_EQ(parallel.message(),
            "g: Currently, parallel version of gather is not implemented");
  // Tile (1, 1) still breaks the position rule, so this message also shows that the axis is tested
  // first.
  const absl::Status axis = generator_.Gather("g", tiles_, table, indices,
                                              output, 1, 0, 1, 2, program_);
  EXPECT_EQ(axis.message(),
            "g: Currently, gather is implemented only for axis 0.");
  // Both refusals come before anything is finalized into the program.
  EXPECT_TRUE(program_.empty());
}

class GroupedNarrowToNarrowV2Test : public NarrowToNarrowV2Test {
 protected:
  // Two groups over four rows put rows 0 and 1 in the first group, rows 2 and 3 in the lower one.
  static CompilerOptions TwoRowGroups() {
    CompilerOptions options;
    options.mutable_parallelism()->set_row_groups(2);
    return options;
  }
  GroupedNarrowToNarrowV2Test()
      : NarrowToNarrowV2Test(DmaChip(), TwoRowGroups()) {}
};

TEST_F(GroupedNarrowToNarrowV2Test, FromDoubleBufferReplicatesOnlyAlikeTiles) {
  // 48 bytes through halves of 32 bytes in 8-byte steps: two passes.
  const tiles::SyncFlagRef wait[] = {
      {19, std::nullopt, 1, 1, tiles::kPosition2Kind, false, false}};
  // The staging area is the same on all tiles, so the destinations alone decide whether the tiles
  // are alike.
  const PositionBufferCallback staging = [](const TileCoord&) {
    return Staging(1024);
  };
  struct Case {
    std::string what;
    PositionBufferCallback destination;
    size_t instructions;
  };
  // The last field is the expected number of instructions: one when both groups have the same
  // layout, two when their addresses differ.
  const std::vector<Case> cases = {
      {"alike", [](const TileCoord&) { return Piece(0, 47, 64, 0); }, 1},
      // The lower group's buffers lie elsewhere: every tile has its own.
      {"apart",
       [](const TileCoord& tile) {
         return Piece(0, 47, 64, tile.first >= 2 ? 256 : 0);
       },
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    program_.clear();
    const absl::StatusOr<tiles::SyncFlagDelta> delta =
        generator_.CopyFromDoubleBuffer("s", staging, c.destination, 2, wait,
                                        {}, program_);
    ASSERT_TRUE(delta.ok()) << delta.status();
    ASSERT_EQ(program_.size(), c.instructions);
    int32_t enabled = 0;
    for (const InstructionProto& instruction : program_) {
      enabled += EnabledTiles(instruction);
    }
    // Summed over the program, so the split into two instructions must not change how many tiles
    // are served.
    EXPECT_EQ(enabled, 16);
    // 32 bytes fit in a half, so 48 need a full pass and a partial one, and the partial one counts
    // as well.
    EXPECT_EQ(Flags(*delta, 19), std::vector<int32_t>(16, 2));
    // Flag 20 belongs to copies into staging and stays at zero when reading from it.
    EXPECT_EQ(Flags(*delta, 20), std::vector<int32_t>(16, 0));
    EXPECT_TRUE(services_.Encode(program_).ok()) << services_.Encode(program_);
  }
}

TEST_F(NarrowToNarrowV2Test, ToStagingCountsBothSides) {
  const PositionBufferCallback source = [](const TileCoord& tile) {
    // The last column has an empty source, which takes four of the sixteen tiles out.
    return Piece(0, tile.second == 3 ? -1 : 47, 64, 0);
  };
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      generator_.CopyToDoubleBuffer(
          "s", source, [](const TileCoord&) { return Staging(1024); }, 1, {},
          {}, program_);
  ASSERT_TRUE(delta.ok()) << delta.status();
  ASSERT_EQ(program_.size(), 1u);
  EXPECT_EQ(EnabledTiles(program_[0]), 12);
  std::vector<int32_t> once(16, 1);
  std::vector<int32_t> twice(16, 2);
  // Index row * 4 + 3 is the last column, whose tiles copy nothing and so must not advance either
  // flag.
  for (int32_t row = 0; row < 4; ++row)
    once[row * 4 + 3] = twice[row * 4 + 3] = 0;
  // The source is walked once in full, while the staging side passes a half twice.
  EXPECT_EQ(Flags(*delta, 19), once);
  EXPECT_EQ(Flags(*delta, 20), twice);
  // The copy itself counts the staging side as the delta does: once a half
  // (the 48 bytes are 12 rows in two halves of 8).
  tiles::SyncFlags replayed = services_.sync_flags;
  // Applied to a copy of the flags, so that the services' own state remains as the baseline for
  // the comparison.
  program::ApplyInstructionSyncEffects(program_[0], services_.id_manager,
                                       replayed);
  EXPECT_EQ(replayed.tile_counters().At(20, 0, 0, 0),
            services_.sync_flags.tile_counters().At(20, 0, 0, 0) + 2);
  EXPECT_TRUE(services_.Encode(program_).ok()) << services_.Encode(program_);

  // Without a producer on the source side, only the staging side counts;
  // into a pair of equal buffers, the second is walked.
  program_.clear();
  // Each buffer of the pair has 4 lines of 8 bytes, that is 32, so the 48 bytes again take two
  // passes on the staging side.
  const absl::StatusOr<tiles::SyncFlagDelta> pair = generator_.CopyToBufferPair(
      "s", source, [](const TileCoord&) { return Staging(1024, 4); },
      [](const TileCoord&) { return Staging(2048, 4); }, 0, {}, {}, program_);
  ASSERT_TRUE(pair.ok()) << pair.status();
  // The producer attribute is 0 here, so the source side signals nothing and its flag stays put.
  EXPECT_EQ(Flags(*pair, 19), std::vector<int32_t>(16, 0));
  EXPECT_EQ(Flags(*pair, 20), twice);
  ASSERT_EQ(program_.size(), 1u);
  EXPECT_EQ(program_[0].dma().write().base_address(), 2048u);
  EXPECT_TRUE(services_.Encode(program_).ok()) << services_.Encode(program_);
}

TEST_F(NarrowToNarrowV2Test, FromABufferPairCountsTheSourcePasses) {
  // 48 bytes out of two staging buffers of 32 bytes in 8-byte lines: two
  // passes, the second buffer first; a word-wide fill of four-byte
  // elements leaves the DMA without a pattern and fills the rest of the
  // destination's z rows with a mesh instruction.
  const uint8_t word[] = {9, 9, 9, 9};
  // The destination's slice is 12 elements of four bytes, or 48 bytes, in an allocation of 16 z
  // rows; the last four rows are left for the fill.
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      generator_.CopyFromBufferPair(
          "s", [](const TileCoord&) { return Staging(1024, 4); },
          [](const TileCoord&) { return Staging(2048, 4); },
          [](const TileCoord&) { return Piece(0, 11, 16, 0, 2); }, 2,
          [](const TileCoord&) { return std::vector<emit::SyncFlagAccess>(); },
          word, program_);
  ASSERT_TRUE(delta.ok()) << delta.status();
  EXPECT_EQ(Flags(*delta, 19), std::vector<int32_t>(16, 2));
  // The copy, then the fill, in the order of their stages.
  ASSERT_EQ(program_.size(), 2u);
  EXPECT_EQ(program_[0].dma().read().base_address(), 2048u);
  EXPECT_FALSE(program_[0].dma().narrow_to_narrow().fill());
  EXPECT_EQ(program_[1].name(), "::Mesh::0");
  EXPECT_TRUE(services_.Encode(program_).ok()) << services_.Encode(program_);
}

// An empty destination on every tile is a valid request: the call succeeds and returns a delta
// that can be read like any other.
TEST_F(NarrowToNarrowV2Test, NothingToStageLeavesAZeroDelta) {
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      generator_.CopyFromBufferPair(
          "s", [](const TileCoord&) { return Staging(1024); },
          [](const TileCoord&) { return Staging(2048); },
          [](const TileCoord&) { return Piece(0, -1, 64, 0); }, 2,
          [](const TileCoord&) { return std::vector<emit::SyncFlagAccess>(); },
          {}, program_);
  ASSERT_TRUE(delta.ok()) << delta.status();
  EXPECT_TRUE(program_.empty());
  // Nothing may stay behind in the shared list either, since a later call would finalize it into
  // its own program.
  EXPECT_TRUE(generator_.instruction_list().empty());
  EXPECT_EQ(Flags(*delta, 19), std::vector<int32_t>(16, 0));
}

}  // namespace
}  // namespace korvex::codegen
