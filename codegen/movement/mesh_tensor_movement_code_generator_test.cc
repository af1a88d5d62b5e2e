#include "codegen/movement/mesh_tensor_movement_code_generator.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "codegen/movement/staging_buffers.h"
#include "codegen/movement/testing/mesh_generator.h"
#include "codegen/movement/testing/sync_replay.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/scalar_core_interpreter.h"
#include "program/testing/ordering_expectations.h"
#include "program/wait_checker.h"
#include "tiles/tensor_graph/testing/regions.h"

namespace korvex::codegen {
namespace {

using isa::InstructionProto;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

std::vector<std::string> Names(const std::vector<InstructionProto>& program) {
  std::vector<std::string> names;
  for (const InstructionProto& instruction : program) {
    names.push_back(instruction.name());
  }
  return names;
}

// How many instructions of the program carry `name`, and how many are
// outfeeds.
int32_t CountNamed(const std::vector<InstructionProto>& program,
                   const std::string& name) {
  return static_cast<int32_t>(std::count_if(
      program.begin(), program.end(),
      [&](const InstructionProto& i) { return i.name() == name; }));
}

int32_t Outfeeds(const std::vector<InstructionProto>& program) {
  return static_cast<int32_t>(
      std::count_if(program.begin(), program.end(),
                    [](const InstructionProto& i) { return i.has_outfeed(); }));
}

// The bytes the program's host DMAs move when it runs on the scalar core.
int64_t HostDmaBytes(const std::vector<InstructionProto>& program) {
  isa::testing::ScalarCoreInterpreter core;
  EXPECT_TRUE(core.Run(program).ok());
  int64_t bytes = 0;
  for (const auto& descriptor : core.issued_descriptors()) {
    bytes += descriptor.length;
  }
  return bytes;
}

// Whether the flags the generator modelled on `tiles` (bank 0) equal the
// replay of the program from `before`; the first that differs otherwise.
::testing::AssertionResult FlagsReplayed(
    const testing::MeshGenerator& mesh, const tiles::SyncFlags& before,
    const std::vector<InstructionProto>& program,
    std::initializer_list<int32_t> flags, const std::vector<TileCoord>& tiles) {
  const tiles::SyncFlags replayed = mesh.Replay(before, program);
  for (const TileCoord& t : tiles) {
    for (int32_t flag : flags) {
      const int32_t modelled =
          mesh.Model().tile_counters().At(flag, t.first, t.second, 0);
      const int32_t replay =
          replayed.tile_counters().At(flag, t.first, t.second, 0);
      if (modelled != replay) {
        return ::testing::AssertionFailure()
               << "flag " << flag << " of Tile[" << t.first << "][" << t.second
               << "]: model " << modelled << ", replay " << replay;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Whether the global counters the generator modelled equal the replay's.
::testing::AssertionResult GlobalsReplayed(
    const testing::MeshGenerator& mesh, const tiles::SyncFlags& before,
    const std::vector<InstructionProto>& program) {
  if (mesh.Replay(before, program).global_counters() ==
      mesh.Model().global_counters()) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "global counters differ";
}

// Two scalar registers for a host address.
emit::RegisterPair HostAddress(testing::MeshGenerator& mesh) {
  return {mesh.base.registers.AllocateScalar(),
          mesh.base.registers.AllocateScalar()};
}

// A narrow piece that is exactly its allocation, at a 256-byte boundary.
model::MemoryBuffer Piece(const model::TensorBox& box, int32_t address = 4096) {
  model::TensorLayout layout;
  layout.box = box;
  model::MemoryBuffer buffer(4, 0, layout);
  buffer.byte_address = address;
  return buffer;
}

model::TensorBox Box(model::Interval z, model::Interval x = {0, 0},
                     model::Interval y = {0, 0}) {
  return {z, x, y, {0, 0}, {0, 0}};
}

TEST(MeshMovementDeathTest, ConstructionChecksItsCollaboratorsAndRows) {
  testing::MeshGenerator mesh;
  EXPECT_EQ(mesh.movement.bandwidth_mode().normal_rows, 1);
  EXPECT_EQ(mesh.movement.bandwidth_mode().high_bandwidth_rows, 64);
  EXPECT_TRUE(mesh.movement.bandwidth_mode().enabled);
  // Seventeen bits on the 4 x 4 grid, only the scalar core's.
  const emit::EndpointSet mask = mesh.movement.ScalarCoreEndpointMask();
  EXPECT_EQ(mask.size(), 17);
  EXPECT_EQ(mask.SetBits(), std::vector<int32_t>{16});

  const auto build = [](const ChipConfig& chip, bool with_channels) {
    testing::MeshGenerator parts(chip);
    MeshTensorMovementCodeGenerator generator(
        &parts.base.services.chip, &parts.base.services.options,
        &parts.base.services.parallelism, &parts.base.services.emitter,
        &parts.base.services.sync_flags, &parts.base.services.id_manager,
        parts.base.spill, &parts.base.streams,
        with_channels ? &parts.channels : nullptr, &parts.base.hib,
        &parts.base.scalar, &parts.base.unsigned_code, &parts.narrow_to_narrow,
        &parts.base.narrow_wide, &parts.base.geometry);
  };
  EXPECT_EXIT(build(testing::MeshChip(), false), ExitedWithCode(1),
              "'vc_manager' Must be non-null");
  // Narrow rows that are not the scalar core's, and a packet that is not
  // whole rows.
  ChipConfig wide_rows = testing::MeshChip();
  wide_rows.mutable_tile_config()->set_narrow_memory_row_bytes(8);
  wide_rows.mutable_tile_config()->set_narrow_transfer_bytes(8);
  EXPECT_EXIT(build(wide_rows, true), ExitedWithCode(1), "");
  ChipConfig odd_packet = testing::MeshChip();
  odd_packet.mutable_interconnect()->set_data_width_bits(8 * 6);
  EXPECT_EXIT(build(odd_packet, true), ExitedWithCode(1), "");
}

TEST(MeshMovementTest, MultiInfeedTokensOnlyBetweenSeveralPipelines) {
  for (int32_t pipelines : {1, 2}) {
    SCOPED_TRACE(pipelines);
    ChipConfig chip = testing::MeshChip();
    chip.mutable_scalar_core()->set_infeed_pipeline_count(pipelines);
    testing::MeshGenerator mesh(chip);
    const int32_t reach = static_cast<int32_t>(mesh.Model().global_half_mask());
    std::vector<InstructionProto> program;
    ASSERT_TRUE(mesh.movement.EmitMultiInfeedSync("in", program).ok());
    ASSERT_TRUE(
        mesh.movement.EmitMultiInfeedSyncForTiles("in", reach, program).ok());
    ASSERT_TRUE(
        mesh.movement.EmitMultiInfeedSyncForTiles("in", reach + 1, program)
            .ok());
    // Two tokens between two pipelines: every infeed, and the push count
    // beyond a counter's reach.
    EXPECT_EQ(program.size(), pipelines == 1 ? 0u : 2u);
    // Each token settles the infeed pipelines (mode bit 2).
    for (const InstructionProto& token : program) {
      EXPECT_THAT(token.global_sync_token().mode_mask(),
                  ::testing::ElementsAre(false, false, true, false, false));
    }
    EXPECT_TRUE(mesh.Encode(program).ok());
  }
}

// Every infeed over channels gives each listed executor one ring token:
// flag 17 on a listed tile, global counter 5 on the scalar core (the last
// entry), nothing elsewhere. A later wait on either counts it.
TEST(MeshMovementTest, InfeedsCountTheTokensTheyGive) {
  model::RowMemoryBuffer rows(8, 64);
  rows.byte_address = 0;
  tiles::LoopNest loops;
  loops.AddGeometryLoopsWithAttribute16(rows, 256);
  using Form = absl::Status (MeshTensorMovementCodeGenerator::*)(
      absl::string_view, const tiles::LoopNest&, const emit::TileSet&, int32_t,
      int32_t, absl::Span<const emit::SyncFlagAccess>,
      std::vector<InstructionProto>&);
  struct Case {
    const char* name;
    Form form;
    std::vector<int32_t> listed;
  };
  const Case cases[] = {
      {"activations to two tiles",
       &MeshTensorMovementCodeGenerator::EmitActivationInfeed,
       {1, 6}},
      {"parameters to one tile",
       &MeshTensorMovementCodeGenerator::EmitParameterInfeed,
       {3}},
      {"scalar memory to the scalar core",
       &MeshTensorMovementCodeGenerator::EmitScalarMemoryInfeed,
       {16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::MeshGenerator mesh;
    std::vector<InstructionProto> program;
    emit::TileSet endpoints(17, false);
    emit::EndpointSet set = mesh.channels.EmptyEndpointSet();
    for (const int32_t id : c.listed) {
      endpoints[id] = true;
      set.Set(id);
    }
    ASSERT_TRUE(mesh.channels.RouteTransfer(set, 2, false, program).ok());
    const tiles::SyncFlags before = mesh.Model();
    ASSERT_TRUE(
        (mesh.movement.*c.form)("in", loops, endpoints, 0, 0, {}, program)
            .ok());
    const tiles::TileCounterTable& now = mesh.Model().tile_counters();
    const tiles::TileCounterTable& was = before.tile_counters();
    for (int32_t id = 0; id < 16; ++id) {
      const TileCoord t = mesh.base.services.id_manager.SplitId(id);
      EXPECT_EQ(now.At(17, t.first, t.second, 0),
                was.At(17, t.first, t.second, 0) + (endpoints[id] ? 1 : 0))
          << id;
      EXPECT_EQ(now.At(18, t.first, t.second, 0),
                was.At(18, t.first, t.second, 0))
          << id;
    }
    EXPECT_EQ(mesh.Model().global_counters()[5],
              before.global_counters()[5] + (endpoints[16] ? 1 : 0));
    EXPECT_TRUE(testing::Sound(mesh, before, program));
    EXPECT_TRUE(GlobalsReplayed(mesh, before, program));
  }
}

// A parameter infeed to tile (1, 2) before the output road gathers the
// pieces of (0, 0) and (1, 2): the second push waits for the first's
// handshake on flag 17, which the infeed's token must not stand in for.
TEST(MeshMovementTest, OutputPushesAfterAParameterInfeedKeepTheirTurn) {
  testing::MeshGenerator mesh;
  std::vector<InstructionProto> program;
  emit::TileSet endpoints(17, false);
  endpoints[6] = true;
  emit::EndpointSet set = mesh.channels.EmptyEndpointSet();
  set.Set(6);
  ASSERT_TRUE(mesh.channels.RouteTransfer(set, 2, false, program).ok());
  const tiles::SyncFlags before = mesh.Model();
  model::RowMemoryBuffer rows(8, 64);
  rows.byte_address = 0;
  tiles::LoopNest loops;
  loops.AddGeometryLoopsWithAttribute16(rows, 256);
  ASSERT_TRUE(
      mesh.movement
          .EmitParameterInfeed("weights", loops, endpoints, 0, 0, {}, program)
          .ok());
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      mesh.movement.EmitGroupNarrowToHost(
          "out", testing::TileGrid(4, 4, [](TileInfo&) {}), 0,
          testing::Bytes({{{0, 0}, 256}, {{1, 2}, 100}}), HostAddress(mesh),
          false, program);
  ASSERT_TRUE(delta.ok()) << delta.status();
  // After the infeed's token (1, 2) holds one more than before; its push
  // waits for one beyond that, the handshake of (0, 0)'s piece.
  const uint32_t was = before.tile_counters().At(17, 1, 2, 0);
  int32_t pushes = 0;
  for (const InstructionProto& i : program) {
    if (i.name() != "::NarrowToRing" || !i.tile_enables(6)) continue;
    ++pushes;
    for (const isa::SyncFlagConfigProto& wait : i.dma().read_sync_flags()) {
      if (wait.enabled() && wait.flag().tile_flag() == 17) {
        EXPECT_EQ(wait.initial_value(), was + 2);
      }
    }
  }
  EXPECT_EQ(pushes, 1);
  program::testing::ExpectAccessesOrdered({program}, mesh.base.services.chip,
                                          &before);
}

TEST(MeshMovementTest, RingReceivesNeedChannelsBoundToTheTiles) {
  testing::MeshGenerator mesh;
  std::vector<InstructionProto> program;
  emit::TileSet tiles(17, false);
  tiles[1] = tiles[6] = true;
  const model::MemoryBuffer piece = Piece(Box({0, 255}));
  EXPECT_EQ(
      mesh.movement.EmitRingToNarrow("gather", 0, piece, tiles, 0, {}, program),
      absl::FailedPreconditionError(
          "gather: VC must have been allocated for this to work."));
  EXPECT_TRUE(program.empty());

  emit::EndpointSet set = mesh.channels.EmptyEndpointSet();
  set.Set(1);
  set.Set(6);
  ASSERT_TRUE(mesh.channels.AllocateAll(set, program).ok());
  const size_t bindings = program.size();
  ASSERT_TRUE(
      mesh.movement.EmitRingToNarrow("gather", 0, piece, tiles, 0, {}, program)
          .ok());
  // One receive, shared by both tiles; its count is the caller's.
  const std::vector<std::string> names = Names(program);
  EXPECT_EQ(std::count(names.begin() + bindings, names.end(), "::RingToNarrow"),
            1);
  // The 64 rows arrive 16 at a time: a memory-b row per ring iteration.
  const isa::TtuConfigProto& write = program.back().dma().write();
  EXPECT_EQ(write.loops(0).step(), 16);
  EXPECT_EQ(write.loops(0).limit(), 48);
  EXPECT_TRUE(mesh.Encode(program).ok());

  tiles::LoopNest loops;
  loops.AddRepeatLoop(4);
  loops.MarkPosition(0, tiles::kSyncProduceKind);
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      mesh.movement.EmitRingToWide(
          "gather", 1, loops, tiles,
          [](const TileCoord&) { return std::vector<tiles::SyncFlagRef>(); },
          {}, program);
  ASSERT_TRUE(delta.ok()) << delta.status();
  EXPECT_EQ(delta->tile_counters().At(15, 0, 1, 0), 4);
  EXPECT_EQ(delta->tile_counters().At(15, 1, 2, 0), 4);
  EXPECT_EQ(delta->tile_counters().At(14, 0, 1, 0), 0);
}

TEST(MeshMovementTest, WideOutputsRefuseNamingTheLayer) {
  testing::MeshGenerator mesh;
  std::vector<InstructionProto> program;
  const absl::StatusOr<tiles::SyncFlagDelta> status =
      mesh.movement.EmitShardWideToHost("logits", testing::RingTiles(), 0, {},
                                        program);
  EXPECT_EQ(status.status().code(), absl::StatusCode::kUnimplemented);
  EXPECT_THAT(status.status().message(), HasSubstr("logits: "));
  EXPECT_TRUE(program.empty());
}

class MeshHostInputTest : public ::testing::Test {
 protected:
  MeshHostInputTest() : tiles_(testing::TileGrid(4, 4, [](TileInfo&) {})) {
    host_.name = "input";
    host_.box = Box({0, 255}, {0, 0}, {0, 3});
    host_.address = HostAddress(mesh_);
  }

  // Tile (r, 0) holds row y = r of the host tensor: whole packets, back to
  // back.
  static RecordView SplitAlongY() {
    return [](const TileInfo& tile) {
      if (tile.x != 0) return Piece(Box({0, -1}));
      return Piece(Box({0, 255}, {0, 0}, {tile.y, tile.y}));
    };
  }

  // A host-input buffer of two x positions of 256 bytes on every tile.
  void GiveEveryTileAHostInputBuffer() {
    for (auto& row : tiles_.rows) {
      for (TileInfo& tile : row) {
        tile.narrow_buffers.emplace(
            NarrowMemoryBufferKind::kHostInputSingleBuffer,
            Piece(Box({0, 255}, {0, 1}), 0));
      }
    }
  }

  absl::StatusOr<tiles::SyncFlagDelta> Direct(const RecordView& view) {
    return mesh_.movement.DirectHostToNarrow("input", tiles_, host_, view,
                                             program_);
  }

  testing::MeshGenerator mesh_;
  LayerTileInfo tiles_;
  HostTensorRecord host_;
  std::vector<InstructionProto> program_;
};

// Row 0 split along x: one multicast of the row's 256 bytes to its four
// tiles, each of which copies its 64 bytes out of its host-input buffer.
TEST_F(MeshHostInputTest, XSplitInputIsMulticastPerTileRow) {
  GiveEveryTileAHostInputBuffer();
  host_.box = Box({0, 63}, {0, 3});
  const RecordView split = [](const TileInfo& tile) {
    return tile.y == 0 ? Piece(Box({0, 63}, {tile.x, tile.x}))
                       : Piece(Box({0, -1}));
  };
  const tiles::SyncFlags before = mesh_.Model();
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      mesh_.movement.EmitHostToNarrowSlices("input", tiles_, 0, host_, split,
                                            {}, program_);
  ASSERT_TRUE(delta.ok()) << delta.status();
  mesh_.base.services.sync_flags.Apply(*delta);
  EXPECT_EQ(CountNamed(program_, "::ScalarCoreToRing"), 1);
  EXPECT_EQ(CountNamed(program_, "::NarrowToNarrow"), 4);
  // The receives as their instructions count them (the copies' own flag
  // is the copy generator's).
  EXPECT_TRUE(FlagsReplayed(mesh_, before, program_, {14, 17},
                            {{0, 0}, {0, 1}, {0, 2}, {0, 3}}));
  EXPECT_TRUE(GlobalsReplayed(mesh_, before, program_));
  EXPECT_TRUE(mesh_.Encode(program_).ok()) << mesh_.Encode(program_);
}

// Whether a wait of `traversal`'s instruction asks the same value on
// every pass of its loop, or its loop and those outside it run once.
bool WaitsOnce(const isa::SyncFlagConfigProto& wait,
               const isa::TtuConfigProto& traversal) {
  int64_t passes = 1;
  for (int i = static_cast<int>(wait.loop_index()); i < traversal.loops_size();
       ++i) {
    passes *= traversal.loops(i).limit() / traversal.loops(i).step() + 1;
  }
  return wait.increment() == 0 || passes == 1;
}

// Whether every copy out of a host-input buffer in the program waits, on
// each of its tiles, for flag 14 to reach its value after the whole
// receive (`after`): on every pass alike, or once outside its loops.
::testing::AssertionResult CopiesWaitForTheWholeReceive(
    const std::vector<InstructionProto>& program, const tiles::SyncFlags& after,
    const std::vector<TileCoord>& tiles) {
  int32_t checked = 0;
  for (const InstructionProto& instruction : program) {
    if (instruction.name() != "::NarrowToNarrow") continue;
    for (const TileCoord& t : tiles) {
      if (!instruction.tile_enables(t.first * 4 + t.second)) continue;
      const uint32_t arrived = static_cast<uint32_t>(
          after.tile_counters().At(14, t.first, t.second, 0));
      bool waits = false;
      for (const isa::SyncFlagConfigProto& wait :
           instruction.dma().read_sync_flags()) {
        if (static_cast<int>(wait.flag().tile_flag()) != 14) continue;
        waits = true;
        if (static_cast<uint32_t>(wait.initial_value()) != arrived ||
            !WaitsOnce(wait, instruction.dma().read())) {
          return ::testing::AssertionFailure()
                 << "Tile[" << t.first << "][" << t.second << "] waits for "
                 << wait.initial_value() << " (+" << wait.increment()
                 << " at loop " << wait.loop_index() << ") of flag 14, which "
                 << "reaches " << arrived;
        }
      }
      if (!waits) {
        return ::testing::AssertionFailure()
               << "Tile[" << t.first << "][" << t.second << "] does not wait";
      }
      ++checked;
    }
  }
  if (checked != static_cast<int32_t>(tiles.size())) {
    return ::testing::AssertionFailure() << checked << " copies checked";
  }
  return ::testing::AssertionSuccess();
}

// Tile row 0 split along x, each tile's run in a row part of several
// packets: every copy waits for all of its row's packets, whichever holds
// its own bytes, and for no more than arrive.
TEST(MeshSingleHostInputBufferTest, CopiesWaitForTheWholeRow) {
  struct Case {
    std::string name;
    model::TensorBox host;
    model::Interval y;
    bool parameters;
  };
  const std::vector<Case> cases = {
      // 512-byte lines: tiles 2 and 3 take bytes of the second packet.
      {"lines of two packets", Box({0, 127}, {0, 3}), {0, 0}, false},
      // 128-byte lines, 8 of them: each copy makes 8 passes of 32 bytes.
      {"lines shorter than a packet",
       Box({0, 31}, {0, 3}, {0, 7}),
       {0, 7},
       false},
      {"parameters", Box({0, 127}, {0, 3}), {0, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::MeshGenerator mesh;
    const LayerTileInfo tiles = testing::TileGrid(4, 4, [](TileInfo& tile) {
      tile.narrow_buffers.emplace(
          NarrowMemoryBufferKind::kHostInputSingleBuffer,
          Piece(Box({0, 1023}), 0));
    });
    HostTensorRecord host;
    host.name = "input";
    host.box = c.host;
    host.address = HostAddress(mesh);
    const model::Interval z = c.host.z;
    const model::Interval y = c.y;
    const RecordView split = [z, y](const TileInfo& tile) {
      return tile.y == 0 ? Piece(Box(z, {tile.x, tile.x}, y))
                         : Piece(Box({0, -1}));
    };
    const tiles::SyncFlags before = mesh.Model();
    std::vector<InstructionProto> program;
    if (c.parameters) {
      ASSERT_TRUE(mesh.movement
                      .EmitHostToTilesReplicated("input", tiles, host, split,
                                                 {}, program)
                      .ok());
    } else {
      const absl::StatusOr<tiles::SyncFlagDelta> delta =
          mesh.movement.EmitHostToNarrowSlices("input", tiles, 0, host, split,
                                               {}, program);
      ASSERT_TRUE(delta.ok()) << delta.status();
      mesh.base.services.sync_flags.Apply(*delta);
    }
    const std::vector<TileCoord> row = {{0, 0}, {0, 1}, {0, 2}, {0, 3}};
    EXPECT_TRUE(FlagsReplayed(mesh, before, program, {14}, row));
    EXPECT_TRUE(CopiesWaitForTheWholeReceive(program, mesh.Model(), row));
    EXPECT_TRUE(mesh.Encode(program).ok()) << mesh.Encode(program);
  }
}

// Host rows of 128 bytes, tile row r taking row r split along x: tile row
// 1's row starts half-way into the packet that carries both rows, and each
// of its tiles copies its 32 bytes from there in its host-input buffer
// (at 128 + 32 x), as tile row 0's do from the packet's start.
TEST(MeshSingleHostInputBufferTest, RowsInsideAPacketAreCopiedFromTheirPlace) {
  testing::MeshGenerator mesh;
  const LayerTileInfo tiles = testing::TileGrid(4, 4, [](TileInfo& tile) {
    tile.narrow_buffers.emplace(NarrowMemoryBufferKind::kHostInputSingleBuffer,
                                Piece(Box({0, 1023}), 0));
  });
  HostTensorRecord host;
  host.name = "input";
  host.box = Box({0, 31}, {0, 3}, {0, 1});
  host.address = HostAddress(mesh);
  const RecordView split = [](const TileInfo& tile) {
    return tile.y < 2 ? Piece(Box({0, 31}, {tile.x, tile.x}, {tile.y, tile.y}))
                      : Piece(Box({0, -1}));
  };
  std::vector<InstructionProto> program;
  ASSERT_TRUE(
      mesh.movement
          .EmitHostToNarrowSlices("input", tiles, 0, host, split, {}, program)
          .ok());
  std::map<int32_t, uint32_t> read_from;
  for (const InstructionProto& i : program) {
    if (i.name() != "::NarrowToNarrow") continue;
    ASSERT_GE(testing::OnlyEnabledTile(i), 0);
    read_from[testing::OnlyEnabledTile(i)] = i.dma().read().base_address();
  }
  std::map<int32_t, uint32_t> expected;
  for (int32_t t = 0; t < 8; ++t) expected[t] = 32 * t;
  EXPECT_EQ(read_from, expected);
  EXPECT_TRUE(mesh.Encode(program).ok()) << mesh.Encode(program);
}

// Two batch indices through the single buffer: each batch index's copy
// waits for the receives of the batch indices before it too.
TEST(MeshSingleHostInputBufferTest, EachBatchIndexWaitsPastTheOnesBefore) {
  testing::MeshGenerator mesh;
  const LayerTileInfo tiles = testing::TileGrid(4, 4, [](TileInfo& tile) {
    tile.narrow_buffers.emplace(NarrowMemoryBufferKind::kHostInputSingleBuffer,
                                Piece(Box({0, 1023}), 0));
  });
  HostTensorRecord host;
  host.name = "input";
  host.box = Box({0, 127}, {0, 3});
  host.box.batch = {0, 1};
  host.address = HostAddress(mesh);
  const RecordView split = [](const TileInfo& tile) {
    model::TensorBox box =
        tile.y == 0 ? Box({0, 127}, {tile.x, tile.x}) : Box({0, -1});
    if (tile.y == 0) box.batch = {0, 1};
    return Piece(box);
  };
  std::vector<InstructionProto> program;
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      mesh.movement.EmitHostToNarrowSlices("input", tiles, 0, host, split, {},
                                           program);
  ASSERT_TRUE(delta.ok()) << delta.status();
  std::vector<uint32_t> waits;
  for (const InstructionProto& instruction : program) {
    if (instruction.name() != "::NarrowToNarrow" ||
        !instruction.tile_enables(0)) {
      continue;
    }
    for (const isa::SyncFlagConfigProto& wait :
         instruction.dma().read_sync_flags()) {
      if (wait.flag().tile_flag() == 14) waits.push_back(wait.initial_value());
    }
  }
  // One receive a batch index: the second copy waits for both.
  EXPECT_EQ(delta->tile_counters().At(14, 0, 0, 0), 2);
  EXPECT_EQ(waits, (std::vector<uint32_t>{1, 2}));
  EXPECT_TRUE(mesh.Encode(program).ok()) << mesh.Encode(program);
}

// Tile rows 0 and 1 take x 0 and 1 of y [0, 1] and of y [2, 3] of a host
// tensor four x wide: the window stages both rows and the 128 bytes
// between them, which no tile takes; a token counts those rows as pushed
// on, so that every staged row is.
TEST_F(MeshHostInputTest, RowsLeavingAGapCountItAsPushed) {
  GiveEveryTileAHostInputBuffer();
  host_.box = Box({0, 63}, {0, 3}, {0, 3});
  const RecordView rows_apart = [](const TileInfo& tile) {
    if (tile.y > 1 || tile.x > 1) return Piece(Box({0, -1}));
    return Piece(Box({0, 63}, {tile.x, tile.x}, {2 * tile.y, 2 * tile.y + 1}));
  };
  const tiles::SyncFlags before = mesh_.Model();
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      mesh_.movement.StagedHostToNarrow("input", tiles_, 0, host_, rows_apart,
                                        {}, program_);
  ASSERT_TRUE(delta.ok()) << delta.status();
  mesh_.base.services.sync_flags.Apply(*delta);
  EXPECT_EQ(CountNamed(program_, "::ScalarCoreToRing"), 2);
  const auto advance = [&](int32_t counter) {
    return mesh_.Model().global_counters()[counter] -
           before.global_counters()[counter];
  };
  // 112 rows of 8 bytes staged, 16 of them the gap.
  EXPECT_EQ(advance(0), 112);
  EXPECT_EQ(advance(2), advance(0));
  EXPECT_TRUE(GlobalsReplayed(mesh_, before, program_));
  EXPECT_TRUE(mesh_.Encode(program_).ok()) << mesh_.Encode(program_);
}

TEST(MeshHostInputGroupsTest, DataParallelInputsNeverTakeTheDirectRoad) {
  CompilerOptions options;
  options.mutable_parallelism()->set_row_groups(2);
  testing::MeshGenerator mesh(testing::MeshChip(), options);
  HostTensorRecord host;
  host.box = Box({0, 255});
  std::vector<InstructionProto> program;
  EXPECT_EQ(
      mesh.movement
          .DirectHostToNarrow(
              "input", testing::TileGrid(4, 4, [](TileInfo&) {}), host,
              [](const TileInfo&) {
                return Piece(Box({0, 255}));
              },
              program)
          .status(),
      absl::UnimplementedError("input: data parallelism is not supported yet"));
  EXPECT_TRUE(program.empty());
}

TEST_F(MeshHostInputTest, StagingWaitsForRoomAndOrdersItsSteps) {
  model::RowMemoryBuffer staging(8, 128);
  staging.byte_address = 0;
  const HostRange range{host_.address, 64, 1001};
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      mesh_.movement.StageHostRange("input", host_, range, staging, program_);
  ASSERT_TRUE(delta.ok()) << delta.status();
  // The address add, then the receive, then the DMA's descriptors.
  const std::vector<std::string> names = Names(program_);
  const auto receive =
      std::find(names.begin(), names.end(), "input::HostToScalarCore");
  ASSERT_NE(receive, names.end());
  EXPECT_NE(receive, names.begin());
  EXPECT_NE(receive + 1, names.end());
  EXPECT_EQ(CountNamed(program_, "input::HostToScalarCore"), 1);
  // 1001 bytes in rows of 8, the last one partly filled.
  EXPECT_EQ(delta->global_counters()[0], 126);
  // The one host DMA starts at the window (the pair's address plus the
  // range's offset) and moves the bytes rounded up to whole granules.
  isa::testing::ScalarCoreInterpreter core;
  core.scalar(host_.address[0]) = 3;
  core.scalar(host_.address[1]) = 0x1000;
  ASSERT_TRUE(core.Run(program_).ok());
  ASSERT_EQ(core.issued_descriptors().size(), 1u);
  const auto& dma = core.issued_descriptors()[0];
  EXPECT_EQ(dma.address_high, 3u);
  EXPECT_EQ(dma.address_low, 0x1000u + 64);
  EXPECT_EQ(dma.length, 1008u);
  EXPECT_EQ(dma.kind, 1u);
  EXPECT_TRUE(mesh_.Encode(program_).ok());
}

// The receive into memory a waits on counter 2 (rows pushed on) until at
// most credit - 1 received rows are still there: credit is the staging
// rows less one row per tile row of a group (4, or 2 in groups of 2 x 4
// tiles) and batch index, plus one, kept within 1 and the largest step of a
// 16-bit counter.
TEST_F(MeshHostInputTest, StagingReceiveWaitsForPushedRows) {
  struct Case {
    std::string name;
    int32_t staging_rows;
    model::Interval batch;
    int32_t pushed;
    uint32_t waited;
    int32_t row_groups = 1;
  };
  const std::vector<Case> cases = {
      {"credit 125", 128, {0, 0}, 200, 76},
      {"two batch indices", 128, {0, 1}, 200, 80},
      {"no batch index", 128, {0, -1}, 200, 72},
      {"credit raised to 1", 4, {0, 1}, 200, 200},
      {"credit lowered to the largest step", 40000, {0, 0}, 200, 32970},
      {"below zero wraps", 128, {0, 0}, 0, 65412},
      {"groups of two tile rows", 128, {0, 1}, 200, 76, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompilerOptions options;
    options.mutable_parallelism()->set_row_groups(c.row_groups);
    testing::MeshGenerator mesh(testing::MeshChip(), options);
    ASSERT_EQ(mesh.base.services.parallelism.group_tile_rows(),
              4 / c.row_groups);
    mesh.base.services.sync_flags.AdvanceGlobal(2, c.pushed);
    HostTensorRecord host = host_;
    host.box.batch = c.batch;
    model::RowMemoryBuffer staging(8, c.staging_rows);
    staging.byte_address = 0;
    std::vector<InstructionProto> program;
    ASSERT_TRUE(mesh.movement
                    .StageHostRange("input", host, {host.address, 0, 64},
                                    staging, program)
                    .ok());
    const auto receive = std::find_if(
        program.begin(), program.end(),
        [](const InstructionProto& i) { return i.has_sync_watcher(); });
    ASSERT_NE(receive, program.end());
    ASSERT_EQ(receive->sync_watcher().watch_sync_flags_size(), 1);
    const isa::SyncFlagConfigProto& wait =
        receive->sync_watcher().watch_sync_flags(0);
    EXPECT_EQ(static_cast<int>(wait.flag().global_counter()), 2);
    EXPECT_EQ(wait.initial_value(), c.waited);
    EXPECT_EQ(wait.increment(), 1u);
  }
}

TEST_F(MeshHostInputTest, DirectRoadPushesEachPieceToItsTile) {
  const tiles::SyncFlags before = mesh_.Model();
  const absl::StatusOr<tiles::SyncFlagDelta> delta = Direct(SplitAlongY());
  ASSERT_TRUE(delta.ok()) << delta.status();
  // One push per piece; the four tiles' receives are alike (one
  // instruction for all).
  EXPECT_EQ(CountNamed(program_, "::ScalarCoreToRing"), 4);
  EXPECT_EQ(CountNamed(program_, "::RingToNarrow"), 1);
  // A fence on every tile's pipelines parts the staging from the ring.
  const std::vector<std::string> names = Names(program_);
  const auto at = [&](const std::string& name) {
    return std::find(names.begin(), names.end(), name) - names.begin();
  };
  ASSERT_EQ(CountNamed(program_, "::fence"), 1);
  const InstructionProto& fence = program_[at("::fence")];
  EXPECT_GT(at("::fence"), at("input::HostToScalarCore"));
  EXPECT_LT(at("::fence"), at("::RingToNarrow"));
  EXPECT_EQ(fence.tile_enables_size(), 16);
  EXPECT_TRUE(fence.sync_flag_operation().fence_bit_a());
  // 1024 bytes staged in rows of memory a, every row pushed on.
  const int32_t rows = 1024 / mesh_.movement.memory_a_row_bytes();
  EXPECT_EQ(mesh_.Model().global_counters()[0],
            before.global_counters()[0] + rows);
  EXPECT_EQ(mesh_.Model().global_counters()[2],
            before.global_counters()[2] + rows);
  const tiles::SyncFlags replayed = mesh_.Replay(before, program_);
  for (int32_t counter : {0, 2}) {
    EXPECT_EQ(replayed.global_counters()[counter],
              mesh_.Model().global_counters()[counter])
        << counter;
  }
  EXPECT_TRUE(testing::Sound(mesh_, before, program_));
}

// Pieces of two packets: each tile's receive counts both packets it
// stores.
TEST_F(MeshHostInputTest, DirectRoadReceivesCountEveryPacket) {
  const int32_t packet = mesh_.movement.infeed_row_bytes();
  host_.box = Box({0, 2 * packet - 1}, {0, 0}, {0, 3});
  const tiles::SyncFlags before = mesh_.Model();
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      Direct([packet](const TileInfo& tile) {
        if (tile.x != 0) return Piece(Box({0, -1}));
        return Piece(Box({0, 2 * packet - 1}, {0, 0}, {tile.y, tile.y}));
      });
  ASSERT_TRUE(delta.ok()) << delta.status();
  for (int32_t r = 0; r < 4; ++r) {
    EXPECT_EQ(mesh_.Model().tile_counters().At(14, r, 0, 0) -
                  before.tile_counters().At(14, r, 0, 0),
              2)
        << r;
  }
  EXPECT_TRUE(testing::Sound(mesh_, before, program_));
}

TEST_F(MeshHostInputTest, DirectRoadRefusesBeforeEmitting) {
  struct Case {
    std::string name;
    RecordView view;
    absl::StatusCode code;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"beyond the host tensor",
       [](const TileInfo& tile) {
         return tile.y == 0 && tile.x == 0 ? Piece(Box({0, 511}))
                                           : Piece(Box({0, -1}));
       },
       absl::StatusCode::kInvalidArgument, "Z padding is not supported"},
      {"unaligned in narrow memory",
       [](const TileInfo& tile) {
         return tile.y == 0 && tile.x == 0 ? Piece(Box({0, 255}), 4100)
                                           : Piece(Box({0, -1}));
       },
       absl::StatusCode::kInvalidArgument,
       "Cannot use high bandwidth mode on output buffer"},
      {"split along x",
       [](const TileInfo& tile) {
         return tile.y == 0 ? Piece(Box({0, 63}, {tile.x, tile.x}))
                            : Piece(Box({0, -1}));
       },
       absl::StatusCode::kInvalidArgument,
       "Cannot split packet into multiple dimensions"},
      {"split along x, both columns of a row",
       [](const TileInfo& tile) {
         if (tile.x != 0 || tile.y != 0) return Piece(Box({0, -1}));
         return Piece(Box({0, 255}, {0, 0}, {0, 1}));
       },
       absl::StatusCode::kUnimplemented,
       "Output slice must be contiguous in host buffer; packet discarding "
       "is not supported yet"},
      {"visited against host order",
       [](const TileInfo& tile) {
         if (tile.x != 0) return Piece(Box({0, -1}));
         return Piece(Box({0, 255}, {0, 0}, {3 - tile.y, 3 - tile.y}));
       },
       absl::StatusCode::kUnimplemented,
       "Output slices cannot overlap or have holes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    program_.clear();
    // Two x positions make y rows non-adjacent in the host tensor.
    host_.box = c.name == "split along x, both columns of a row"
                    ? Box({0, 255}, {0, 1}, {0, 3})
                    : Box({0, 255}, {0, 0}, {0, 3});
    const absl::StatusOr<tiles::SyncFlagDelta> refused = Direct(c.view);
    EXPECT_EQ(refused.status(), absl::Status(c.code, "input: " + c.text));
    EXPECT_TRUE(program_.empty());
  }
  host_.box = Box({0, 255}, {0, 0}, {0, 3});
  // A base offset off the packet boundary.
  host_.byte_offset = 4;
  EXPECT_EQ(
      Direct(SplitAlongY()).status(),
      absl::InvalidArgumentError(
          "input: Output slice is not aligned with ring packet boundary"));
  host_.byte_offset = 0;
  // Without host-input buffers the x split has no staged road either.
  const absl::StatusOr<tiles::SyncFlagDelta> staged =
      mesh_.movement.EmitHostToNarrowSlices("input", tiles_, 0, host_,
                                            cases[2].view, {}, program_);
  EXPECT_EQ(staged.status().code(), absl::StatusCode::kUnimplemented);
  // The y split takes the direct road.
  EXPECT_TRUE(mesh_.movement
                  .EmitHostToNarrowSlices("input", tiles_, 0, host_,
                                          SplitAlongY(), {}, program_)
                  .ok());
}

// Asked before anything is emitted, the host-to-narrow road says whether it
// takes an input exactly when one of its two roads would: the direct one's
// rules, or the staged one's host-input buffers and window.
TEST_F(MeshHostInputTest, SaysBeforehandWhetherItTakesTheInput) {
  const RecordView x_split = [](const TileInfo& tile) {
    return tile.y == 0 ? Piece(Box({0, 63}, {tile.x, tile.x}))
                       : Piece(Box({0, -1}));
  };
  // Tiles (0, 0) and (1, 0) hold host rows 0 and 2: a hole between them.
  const RecordView apart = [](const TileInfo& tile) {
    if (tile.x != 0 || tile.y > 1) return Piece(Box({0, -1}));
    return Piece(Box({0, 255}, {0, 0}, {2 * tile.y, 2 * tile.y}));
  };
  const model::TensorBox rows = Box({0, 255}, {0, 0}, {0, 3});
  const model::TensorBox columns = Box({0, 63}, {0, 3});
  const auto takes = [&](const model::TensorBox& box, const RecordView& view) {
    host_.box = box;
    return mesh_.movement.CanEmitHostToNarrowSlices(tiles_, 0, host_, view, {});
  };
  EXPECT_TRUE(takes(rows, SplitAlongY()));
  EXPECT_FALSE(takes(columns, x_split));
  EXPECT_FALSE(takes(rows, apart));
  EXPECT_TRUE(program_.empty());

  GiveEveryTileAHostInputBuffer();
  EXPECT_TRUE(takes(columns, x_split));
  EXPECT_TRUE(mesh_.movement
                  .EmitHostToNarrowSlices("input", tiles_, 0, host_, x_split,
                                          {}, program_)
                  .ok());
  // No window to stage: pieces with a hole between them, or beyond the
  // host tensor.
  EXPECT_FALSE(takes(rows, apart));
  EXPECT_FALSE(takes(rows, x_split));
  // A host-input buffer off the high-bandwidth alignment.
  tiles_.rows[0][1].narrow_buffers.at(
      NarrowMemoryBufferKind::kHostInputSingleBuffer) =
      Piece(Box({0, 255}, {0, 1}), 4100);
  EXPECT_FALSE(takes(columns, x_split));
}

// The values the scalar core's handshakes wait for counter 5 to reach, in
// program order.
std::vector<uint32_t> HandshakeWaits(
    const std::vector<InstructionProto>& program) {
  std::vector<uint32_t> values;
  for (const InstructionProto& instruction : program) {
    if (!instruction.has_global_sync_token()) continue;
    for (const auto& condition :
         instruction.global_sync_token().counter_conditions()) {
      if (condition.counter() == 5) values.push_back(condition.value());
    }
  }
  return values;
}

TEST(MeshTilesToHostTest, GroupPiecesShareOneOutfeed) {
  testing::MeshGenerator mesh;
  const LayerTileInfo tiles = testing::TileGrid(4, 4, [](TileInfo&) {});
  const emit::RegisterPair host = HostAddress(mesh);
  const RecordView pieces = testing::Bytes({{{0, 0}, 256}, {{1, 2}, 100}});
  const tiles::SyncFlags before = mesh.Model();
  std::vector<InstructionProto> program;
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      mesh.movement.EmitGroupNarrowToHost("out", tiles, 0, pieces, host, false,
                                          program);
  ASSERT_TRUE(delta.ok()) << delta.status();
  EXPECT_EQ(Outfeeds(program), 1);
  EXPECT_EQ(CountNamed(program, "::NarrowToRing"), 2);
  // Two handshake steps per tile: each handshake waits for its tile's push.
  const uint32_t tokens = before.global_counters()[5];
  EXPECT_EQ(mesh.Model().global_counters()[5], tokens + 4);
  EXPECT_THAT(HandshakeWaits(program), ElementsAre(tokens + 1, tokens + 3));
  EXPECT_TRUE(testing::Sound(mesh, before, program));
  EXPECT_TRUE(GlobalsReplayed(mesh, before, program));
}

// A tile with an output double buffer of two 512-byte halves sends its
// 2048 bytes out of the halves as the layer fills them: the push waits
// once a pass, four passes, for the count of filled halves (flag 20).
TEST(MeshTilesToHostTest, OutputHalvesLeaveAsTheyAreFilled) {
  testing::MeshGenerator mesh;
  const LayerTileInfo tiles = testing::TileGrid(4, 4, [](TileInfo& tile) {
    if (tile.y == 0 && tile.x == 0) {
      tile.narrow_buffers.emplace(NarrowMemoryBufferKind::kOutputDoubleBuffer,
                                  Piece(Box({0, 511}, {0, 0}, {0, 1}), 8192));
    }
  });
  mesh.base.services.Flag(20, 0, 0) = 6;
  const tiles::SyncFlags before = mesh.Model();
  std::vector<InstructionProto> program;
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      mesh.movement.EmitGroupNarrowToHost(
          "out", tiles, 0,
          [](const TileInfo& tile) {
            return tile.y == 0 && tile.x == 0 ? Piece(Box({0, 2047}), 4096)
                                              : Piece(Box({0, -1}));
          },
          HostAddress(mesh), false, program);
  ASSERT_TRUE(delta.ok()) << delta.status();
  const auto push = std::find_if(
      program.begin(), program.end(),
      [](const InstructionProto& i) { return i.name() == "::NarrowToRing"; });
  ASSERT_NE(push, program.end());
  EXPECT_TRUE(testing::WaitsOn(*push, true, 20, 7, 4));
  // Each half sent frees it for the layer: flag 16 counts the four halves.
  EXPECT_EQ(mesh.Model().tile_counters().At(16, 0, 0, 0) -
                before.tile_counters().At(16, 0, 0, 0),
            4);
  EXPECT_TRUE(testing::Sound(mesh, before, program));
}

// A merged row of two tiles sending output halves: each push takes its
// turn in the row (flag 17 at its place, 0 then 1, stepping by the row's
// two pushes) on every pass of the halves, as it waits for each half to be
// filled (flag 20).
TEST(MeshTilesToHostTest, MergedOutputHalvesTakeTheirTurnHalfByHalf) {
  testing::MeshGenerator mesh;
  const LayerTileInfo tiles = testing::TileGrid(4, 4, [](TileInfo& tile) {
    if (tile.y == 0 && tile.x < 2) {
      tile.narrow_buffers.emplace(
          NarrowMemoryBufferKind::kOutputDoubleBuffer,
          Piece(Box({0, 511}, {0, 0}, {0, 1}), 8192 + 1024 * tile.x));
    }
  });
  mesh.base.services.Flag(20, 0, 0) = 6;
  mesh.base.services.Flag(17, 0, 0) = 3;
  mesh.base.services.Flag(17, 0, 1) = 9;
  const tiles::SyncFlags before = mesh.Model();
  std::vector<InstructionProto> program;
  ASSERT_TRUE(mesh.movement
                  .EmitGroupNarrowToHost(
                      "out", tiles, 0,
                      [](const TileInfo& tile) {
                        return tile.y == 0 && tile.x < 2
                                   ? Piece(Box({0, 2047}), 4096 + 2048 * tile.x)
                                   : Piece(Box({0, -1}));
                      },
                      HostAddress(mesh), true, program)
                  .ok());
  struct Expected {
    uint32_t turn;
    uint32_t filled;
  };
  std::vector<Expected> expected = {{3, 7}, {10, 1}};
  int32_t x = 0;
  for (const InstructionProto& push : program) {
    if (push.name() != "::NarrowToRing") continue;
    SCOPED_TRACE(x);
    ASSERT_LT(x, 2);
    EXPECT_TRUE(push.tile_enables(x));
    EXPECT_TRUE(testing::WaitsOn(push, true, 20, expected[x].filled, 4));
    bool turn = false;
    for (const isa::SyncFlagConfigProto& wait : push.dma().read_sync_flags()) {
      if (wait.flag().tile_flag() != 17) continue;
      turn = true;
      EXPECT_EQ(wait.initial_value(), expected[x].turn);
      EXPECT_EQ(wait.increment(), 2);
      EXPECT_EQ(testing::SyncPasses(wait, push.dma().read()), 4);
    }
    EXPECT_TRUE(turn);
    ++x;
  }
  EXPECT_EQ(x, 2);
  EXPECT_TRUE(testing::Sound(mesh, before, program));
}

// Tiles (0, 0) and (0, 1) hold two y positions each: the row counts its
// four transfers together and every y position of every tile has its own
// handshake.
TEST(MeshTilesToHostTest, MergedRowsCountTheirSendsTogether) {
  testing::MeshGenerator mesh;
  const LayerTileInfo tiles = testing::TileGrid(4, 4, [](TileInfo&) {});
  const emit::RegisterPair host = HostAddress(mesh);
  const RecordView pieces = [](const TileInfo& tile) {
    return tile.y == 0 && tile.x < 2
               ? Piece(Box({0, 63}, {0, 0}, {0, 1}), 4096 + 512 * tile.x)
               : Piece(Box({0, -1}));
  };
  const tiles::SyncFlags before = mesh.Model();
  std::vector<InstructionProto> program;
  ASSERT_TRUE(
      mesh.movement
          .EmitGroupNarrowToHost("out", tiles, 0, pieces, host, true, program)
          .ok());
  // Per tile: its push, and a handshake per y position; only a tile's first
  // handshake waits for its push.
  const uint32_t tokens = before.global_counters()[5];
  EXPECT_EQ(mesh.Model().global_counters()[5], tokens + 2 * (1 + 2));
  EXPECT_THAT(HandshakeWaits(program),
              ElementsAre(tokens + 1, tokens + 2, tokens + 4, tokens + 5));
  EXPECT_TRUE(testing::Sound(mesh, before, program));
  EXPECT_TRUE(GlobalsReplayed(mesh, before, program));
}

// A stream alignment of 64 bytes (memory a's transfers).
ChipConfig StreamChip() {
  ChipConfig chip = testing::MeshChip();
  chip.mutable_scalar_core()->set_activation_transfer_bits(512);
  return chip;
}

// Whether a push of `bytes` out of memory a (rows of `row` bytes) waits,
// once, on counter 0 for each row it reads, for `first` the first time.
::testing::AssertionResult WaitsForEveryRowOfMemoryA(
    const InstructionProto& push, int32_t bytes, int32_t row, uint32_t first) {
  const isa::SyncFlagConfigProto* arrived = nullptr;
  for (const isa::SyncFlagConfigProto& wait :
       push.infeed().sync_flag_configs()) {
    if (static_cast<int>(wait.flag().global_counter()) != 0) continue;
    if (arrived != nullptr) return ::testing::AssertionFailure() << "two waits";
    arrived = &wait;
  }
  if (arrived == nullptr) return ::testing::AssertionFailure() << "no wait";
  const int64_t passes =
      testing::SyncPasses(*arrived, push.infeed().traversal());
  if (static_cast<uint32_t>(arrived->initial_value()) != first ||
      arrived->increment() != 1 || passes != (bytes + row - 1) / row) {
    return ::testing::AssertionFailure()
           << "waits " << passes << " times for " << arrived->initial_value()
           << ", +" << arrived->increment();
  }
  return ::testing::AssertionSuccess();
}

TEST(MeshHostStreamTest, PiecesStartAtStreamAlignment) {
  testing::MeshGenerator mesh(StreamChip());
  ASSERT_EQ(mesh.movement.tile_transfer_alignment(), 64);
  const std::vector<TileCoord>& order = mesh.movement.ring_order_tiles();
  // 300 bytes, nothing, 60 bytes: the third tile's piece starts at 320.
  const RecordView pieces = testing::Bytes({{order[0], 300}, {order[2], 60}});
  HostTensorRecord host;
  host.box = Box({0, 379});
  host.address = HostAddress(mesh);
  const tiles::SyncFlags before = mesh.Model();
  std::vector<InstructionProto> program;
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      mesh.movement.EmitHostToTiles("stream",
                                    testing::TileGrid(4, 4, [](TileInfo&) {}),
                                    host, pieces, program);
  ASSERT_TRUE(delta.ok()) << delta.status();
  std::vector<const InstructionProto*> pushes;
  for (const InstructionProto& instruction : program) {
    if (instruction.name() == "::ScalarCoreToRing")
      pushes.push_back(&instruction);
  }
  ASSERT_EQ(pushes.size(), 2u);
  const int32_t row = mesh.movement.memory_a_row_bytes();
  EXPECT_EQ(pushes[0]->infeed().traversal().base_address(), 0u);
  EXPECT_EQ(pushes[1]->infeed().traversal().base_address(),
            static_cast<uint32_t>(320 / row));
  // Each push waits for every row of memory a it reads to have arrived.
  // The first waits for row 0 of the staging, the second for its row 5.
  const uint32_t arrived = before.global_counters()[0];
  EXPECT_TRUE(WaitsForEveryRowOfMemoryA(*pushes[0], 300, row, arrived + 1));
  EXPECT_TRUE(
      WaitsForEveryRowOfMemoryA(*pushes[1], 60, row, arrived + 320 / row + 1));
  // The receives count every packet they store: two and one of 256 bytes.
  ASSERT_EQ(mesh.movement.infeed_row_bytes(), 256);
  mesh.base.services.sync_flags.Apply(*delta);
  for (const auto& [tile, packets] :
       {std::pair{order[0], 2}, std::pair{order[2], 1}}) {
    EXPECT_EQ(mesh.Model().tile_counters().At(14, tile.first, tile.second, 0) -
                  before.tile_counters().At(14, tile.first, tile.second, 0),
              packets);
  }
  EXPECT_TRUE(testing::Sound(mesh, before, program));
  EXPECT_TRUE(GlobalsReplayed(mesh, before, program));
}

// Tiles with their high-bandwidth intermediate buffer at narrow row 2048
// and, with `relay`, a relay buffer in wide memory.
LayerTileInfo IntermediateBufferTiles(bool relay) {
  return testing::TileGrid(4, 4, [relay](TileInfo& tile) {
    tile.narrow_buffers.emplace(NarrowMemoryBufferKind::kRingDoubleBuffered,
                                Piece(Box({0, 255}, {0, 0}, {0, 1}), 8192));
    if (relay) {
      tile.wide_buffers[WideMemoryBufferKind::kNmToNmRelay] = {
          testing::RingBuffer(300)};
    }
  });
}

// Tile (0, 0) aligned, tile (0, 1) four bytes off the row group.
RecordView AlignedAndUnalignedPieces() {
  return [](const TileInfo& tile) {
    if (tile.y != 0 || tile.x > 1) return Piece(Box({0, -1}));
    return Piece(Box({0, 255}), tile.x == 0 ? 4096 : 4100);
  };
}

// With a relay buffer in wide memory (and the parallel narrow-wide path
// the relay's copies need), a staged piece passes from the intermediate
// buffer through wide memory into place, and its receive refills a half
// once the copy into wide memory has taken it (flag 13).
TEST(MeshHostStreamTest, UnalignedPiecesRelayThroughWideMemory) {
  ChipConfig chip = testing::MeshChip();
  chip.mutable_tile_config()->set_narrow_wide_parallelism(2);
  testing::MeshGenerator mesh(chip);
  const LayerTileInfo tiles = IntermediateBufferTiles(/*relay=*/true);
  const RecordView pieces = AlignedAndUnalignedPieces();
  const int32_t channel[] = {7};
  mesh.base.services.Flag(13, 0, 1) = 5;
  const tiles::SyncFlags before = mesh.Model();
  std::vector<InstructionProto> program;
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      mesh.movement.EmitHighBandwidthRingToNarrow("in", tiles, channel, pieces,
                                                  program);
  ASSERT_TRUE(delta.ok()) << delta.status();
  const auto staged = std::find_if(
      program.begin(), program.end(), [](const InstructionProto& i) {
        return i.name() == "::RingToNarrow" && i.tile_enables(1);
      });
  ASSERT_NE(staged, program.end());
  EXPECT_TRUE(testing::WaitsOn(*staged, false, 13, 4, 1));
  mesh.base.services.sync_flags.Apply(*delta);
  // The copy out of wide memory, the copy into it, then the two receives
  // (tile (0, 0)'s directly).
  ASSERT_EQ(Names(program), (std::vector<std::string>{"", "", "::RingToNarrow",
                                                      "::RingToNarrow"}));
  // The copy into wide memory waits for the half to have arrived (flag
  // 14) and for the copy out of wide memory to have drained a whole wide
  // row of single-row steps before it (flag 11, 64 cells back).
  EXPECT_TRUE(testing::WaitsOn(program[1], true, 14, 1, 1));
  const auto drained = std::find_if(program[1].dma().write_sync_flags().begin(),
                                    program[1].dma().write_sync_flags().end(),
                                    [](const isa::SyncFlagConfigProto& wait) {
                                      return wait.flag().tile_flag() == 11;
                                    });
  ASSERT_NE(drained, program[1].dma().write_sync_flags().end());
  EXPECT_EQ(drained->initial_value(), (0u - 64) & 0xFFFF);
  EXPECT_EQ(drained->increment(), 64u);
  {
    // A piece of 252 bytes passes wide memory as 256, whole high-bandwidth
    // rows.
    testing::MeshGenerator short_piece(chip);
    std::vector<InstructionProto> copies;
    ASSERT_TRUE(short_piece.movement
                    .EmitHighBandwidthRingToNarrow(
                        "in", tiles, channel,
                        [](const TileInfo& tile) {
                          if (tile.y != 0 || tile.x != 1) {
                            return Piece(Box({0, -1}));
                          }
                          return Piece(Box({0, 251}), 4100);
                        },
                        copies)
                    .ok());
    std::vector<std::string> loops;
    for (const isa::TtuLoopProto& loop : copies[1].dma().read().loops()) {
      if (loop.name().empty()) continue;
      loops.push_back(
          absl::StrCat(loop.name(), " ", loop.limit(), " ", loop.step()));
    }
    EXPECT_EQ(loops, std::vector<std::string>{"row 62 2"});
  }
  EXPECT_TRUE(testing::Sound(mesh, before, program));
  // Only the staged tile's piece passes the copies.
  for (const int32_t flag : {11, 13}) {
    EXPECT_GT(mesh.Model().tile_counters().At(flag, 0, 1, 0), 0) << flag;
    EXPECT_EQ(mesh.Model().tile_counters().At(flag, 0, 0, 0), 0) << flag;
  }

  // Without the parallel narrow-wide path the copy into wide memory is
  // refused.
  testing::MeshGenerator serial;
  std::vector<InstructionProto> refused;
  EXPECT_EQ(
      serial.movement
          .EmitHighBandwidthRingToNarrow("in", tiles, channel, pieces, refused)
          .status()
          .code(),
      absl::StatusCode::kUnimplemented);
}

// Intermediate halves of two packets (512 bytes): an unaligned piece of
// 1024 bytes is received in two passes, counted as passes, each refilling
// a half once the copy has taken the one before.
TEST(MeshHostStreamTest, IntermediateHalvesOfSeveralPacketsCountPasses) {
  testing::MeshGenerator mesh;
  ASSERT_EQ(mesh.movement.infeed_row_bytes(), 256);
  const LayerTileInfo tiles = testing::TileGrid(4, 4, [](TileInfo& tile) {
    tile.narrow_buffers.emplace(NarrowMemoryBufferKind::kRingDoubleBuffered,
                                Piece(Box({0, 511}, {0, 0}, {0, 1}), 8192));
  });
  const RecordView pieces = [](const TileInfo& tile) {
    if (tile.y != 0 || tile.x != 1) return Piece(Box({0, -1}));
    return Piece(Box({0, 1023}), 4100);
  };
  const int32_t channel[] = {7};
  const tiles::SyncFlags before = mesh.Model();
  std::vector<InstructionProto> program;
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      mesh.movement.EmitHighBandwidthRingToNarrow("in", tiles, channel, pieces,
                                                  program);
  ASSERT_TRUE(delta.ok()) << delta.status();
  mesh.base.services.sync_flags.Apply(*delta);
  const auto staged = std::find_if(
      program.begin(), program.end(), [](const InstructionProto& i) {
        return i.name() == "::RingToNarrow" && i.tile_enables(1);
      });
  ASSERT_NE(staged, program.end());
  EXPECT_TRUE(testing::WaitsOn(*staged, false, 19, 65535, 2));
  EXPECT_EQ(mesh.Model().tile_counters().At(14, 0, 1, 0), 2);
  EXPECT_TRUE(FlagsReplayed(mesh, before, program, {14}, {{0, 1}}));
}

// The staged tile's receive refills a half once the copy out of it has
// taken the half before (flag 19, from where it stands).
TEST(MeshHostStreamTest, UnalignedPiecesPassTheIntermediateBuffer) {
  testing::MeshGenerator mesh;
  const LayerTileInfo tiles = IntermediateBufferTiles(/*relay=*/false);
  const RecordView pieces = AlignedAndUnalignedPieces();
  const int32_t channel[] = {7};
  mesh.base.services.Flag(19, 0, 1) = 5;
  const tiles::SyncFlags before = mesh.Model();
  std::vector<InstructionProto> program;
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      mesh.movement.EmitHighBandwidthRingToNarrow("in", tiles, channel, pieces,
                                                  program);
  ASSERT_TRUE(delta.ok()) << delta.status();
  const auto staged = std::find_if(
      program.begin(), program.end(), [](const InstructionProto& i) {
        return i.name() == "::RingToNarrow" && i.tile_enables(1);
      });
  ASSERT_NE(staged, program.end());
  EXPECT_TRUE(testing::WaitsOn(*staged, false, 19, 4, 1));
  mesh.base.services.sync_flags.Apply(*delta);
  EXPECT_EQ(CountNamed(program, "::NarrowToNarrow"), 1);
  EXPECT_EQ(CountNamed(program, "::RingToNarrow"), 2);
  // The receives as the instructions count them; the copy's own count is
  // the narrow-to-narrow generator's (it models flag 19 where the replay
  // of its instruction reads 20).
  EXPECT_TRUE(FlagsReplayed(mesh, before, program, {14}, {{0, 0}, {0, 1}}));
  EXPECT_GT(mesh.Model().tile_counters().At(14, 0, 1, 0), 0);
  EXPECT_TRUE(mesh.Encode(program).ok()) << mesh.Encode(program);

  // An intermediate buffer off the row group is refused.
  LayerTileInfo unaligned = testing::TileGrid(4, 4, [](TileInfo& tile) {
    tile.narrow_buffers.emplace(NarrowMemoryBufferKind::kRingDoubleBuffered,
                                Piece(Box({0, 255}, {0, 0}, {0, 1}), 8196));
  });
  EXPECT_EQ(mesh.movement
                .EmitHighBandwidthRingToNarrow("in", unaligned, channel, pieces,
                                               program)
                .status(),
            absl::InvalidArgumentError(
                "in: Intermediate buffer MUST be aligned for high bandwidth "
                "mode"));
}

// z [first, last] of a 64-byte run at a row-group boundary.
model::MemoryBuffer ZRun(int32_t first, int32_t last, int32_t allocated = 64) {
  model::TensorLayout layout;
  layout.box = Box({0, allocated - 1});
  model::MemoryBuffer buffer(4, 0, layout);
  buffer.byte_address = 4096;
  layout.box.z =
      first <= last ? model::Interval{first, last} : model::kEmptyInterval;
  buffer.SetSlice(layout);
  return buffer;
}

emit::TileView Views(std::map<TileCoord, model::MemoryBuffer> pieces) {
  return [pieces](const TileCoord& tile) {
    const auto found = pieces.find(tile);
    return found == pieces.end() ? ZRun(0, -1) : found->second;
  };
}

// A reader's waits: each on its flag and unit, at the modelled value plus
// what is pending plus its offset, counting its step, at the double
// buffer's loop for traversal class 2 and at the receive's sync point
// otherwise.
TEST(MeshBroadcastTest, ReaderWaitsFollowTheirUpdates) {
  testing::MeshGenerator mesh;
  tiles::SyncFlags& flags = mesh.base.services.sync_flags;
  flags.mutable_tile_counters().At(14, 1, 2, 0) = 5;
  flags.mutable_tile_counters().At(17, 1, 2, 0) = 9;
  tiles::SyncFlagDelta pending(mesh.base.services.chip);
  pending.tile_counters().At(14, 1, 2, 0) = 3;
  ReaderSyncUpdate banked;
  banked.flag = 14;
  banked.unit = 0;
  banked.offset = 2;
  banked.step = 4;
  banked.traversal_class = 2;
  banked.first_flag = true;
  ReaderSyncUpdate plain;
  plain.flag = 17;
  plain.offset = -1;
  plain.step = 1;
  plain.traversal_class = 1;
  plain.second_flag = true;
  const std::vector<emit::SyncFlagAccess> waits =
      ReaderSyncWaits(flags, {banked, plain}, {1, 2}, pending, true);
  ASSERT_EQ(waits.size(), 2u);
  EXPECT_EQ(waits[0].counter, 14);
  EXPECT_EQ(waits[0].first_value, 5 + 3 + 2);
  EXPECT_EQ(waits[0].second_value, 4);
  EXPECT_EQ(waits[0].loop_attribute, tiles::kPosition2Kind);
  EXPECT_EQ(waits[0].bank, std::optional<int32_t>(0));
  EXPECT_TRUE(waits[0].first_flag);
  EXPECT_FALSE(waits[0].second_flag);
  EXPECT_EQ(waits[1].counter, 17);
  EXPECT_EQ(waits[1].first_value, 9 - 1);
  EXPECT_EQ(waits[1].second_value, 1);
  EXPECT_EQ(waits[1].loop_attribute, tiles::kSyncProduceKind);
  EXPECT_EQ(waits[1].bank, std::nullopt);
  EXPECT_TRUE(waits[1].second_flag);
}

TEST(MeshBroadcastTest, ConsumerSettingsByIds) {
  struct Case {
    std::vector<int32_t> ids;
    std::string error;
  };
  for (const Case& c :
       {Case{{1, 1}, "duplicated consumer ids cannot be passed."},
        Case{{0, 2}, "Only CONSUMER_A/B can be passed."},
        Case{{0, 1, 0}, "Only 1 or 2 consumer ids can be passed."},
        Case{{}, "Only 1 or 2 consumer ids can be passed."}}) {
    EXPECT_EQ(ConsumerSettingsForIds(c.ids).status(),
              absl::InternalError(c.error));
  }
  const auto both = ConsumerSettingsForIds(std::vector<int32_t>{1, 0});
  ASSERT_TRUE(both.ok());
  EXPECT_EQ((*both)[0].ring_consumer, 1);
  EXPECT_EQ((*both)[0].source_flag, 18);
  EXPECT_EQ((*both)[0].received_flag, 15);
  EXPECT_EQ((*both)[0].global_counter, 6);
  EXPECT_EQ((*both)[1].source_flag, 17);
}

// A run of z [first, last] that also spans two elements in each of the
// first `spread` of x, y and batch.
model::MemoryBuffer SpreadRun(int32_t first, int32_t last, int spread) {
  model::TensorLayout layout;
  layout.box = Box({0, 63});
  model::Interval* others[] = {&layout.box.x, &layout.box.y, &layout.box.batch};
  for (int d = 0; d < 3; ++d) *others[d] = {0, 1};
  model::MemoryBuffer buffer(4, 0, layout);
  buffer.byte_address = 4096;
  layout.box.z = {first, last};
  for (int d = spread; d < 3; ++d) *others[d] = {0, 0};
  buffer.SetSlice(layout);
  return buffer;
}

TEST(MeshBroadcastTest, ContiguousOnlyForStackedEqualRuns) {
  testing::MeshGenerator mesh;
  const emit::TileView whole = Views(
      {{{0, 0}, ZRun(0, 23)}, {{0, 1}, ZRun(0, 23)}, {{0, 2}, ZRun(0, 23)}});
  struct Case {
    std::string name;
    emit::TileView source;
    emit::TileView target;
    bool contiguous;
  };
  const std::vector<Case> cases = {
      {"stacked",
       Views({{{0, 0}, ZRun(0, 7)},
              {{0, 1}, ZRun(8, 15)},
              {{0, 2}, ZRun(16, 23)}}),
       whole, true},
      {"one target among the sources",
       Views({{{0, 0}, ZRun(0, 7)},
              {{0, 1}, ZRun(8, 15)},
              {{0, 2}, ZRun(16, 23)}}),
       Views({{{0, 1}, ZRun(0, 23)}}), true},
      {"a gap", Views({{{0, 0}, ZRun(0, 7)}, {{0, 1}, ZRun(9, 16)}}), whole,
       false},
      {"another extent", Views({{{0, 0}, ZRun(0, 7)}, {{0, 1}, ZRun(8, 11)}}),
       whole, false},
      {"one source", Views({{{0, 0}, ZRun(0, 23)}}), whole, false},
      // The stacking and every spanned dimension take a loop of the read:
      // four fit, five do not.
      {"spread over x and y",
       Views({{{0, 0}, SpreadRun(0, 7, 2)}, {{0, 1}, SpreadRun(8, 15, 2)}}),
       Views({{{0, 1}, SpreadRun(0, 15, 2)}}), true},
      {"spread over x, y and batch",
       Views({{{0, 0}, SpreadRun(0, 7, 3)}, {{0, 1}, SpreadRun(8, 15, 3)}}),
       Views({{{0, 1}, SpreadRun(0, 15, 3)}}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mesh.movement.CanBroadcastContiguously(c.source, c.target),
              c.contiguous)
        << c.name;
  }
}

TEST(MeshBroadcastTest, ContiguousBroadcastKeepsTheFlagsOfItsInstructions) {
  testing::MeshGenerator mesh;
  const tiles::SyncFlags before = mesh.Model();
  std::vector<InstructionProto> program;
  const emit::TileView whole = Views(
      {{{0, 0}, ZRun(0, 23)}, {{0, 1}, ZRun(0, 23)}, {{0, 2}, ZRun(0, 23)}});
  ASSERT_TRUE(mesh.movement
                  .EmitBroadcast("b", testing::TileGrid(4, 4, [](TileInfo&) {}),
                                 Views({{{0, 0}, ZRun(0, 7)},
                                        {{0, 1}, ZRun(8, 15)},
                                        {{0, 2}, ZRun(16, 23)}}),
                                 whole, program)
                  .ok());
  // One merged receive per target, three sends.
  EXPECT_EQ(CountNamed(program, "::NarrowToRing"), 3);
  EXPECT_TRUE(testing::Sound(mesh, before, program));
  EXPECT_TRUE(GlobalsReplayed(mesh, before, program));
}

// One target among the stacked sources: every source tile receives, the
// target through the merged receive, the others through the dummy one
// that waits for nothing and is not counted.
TEST(MeshBroadcastTest, AContiguousBroadcastToOneSourceReceivesOnEverySource) {
  testing::MeshGenerator mesh;
  const tiles::SyncFlags before = mesh.Model();
  std::vector<InstructionProto> program;
  ASSERT_TRUE(mesh.movement
                  .EmitBroadcast("b", testing::TileGrid(4, 4, [](TileInfo&) {}),
                                 Views({{{0, 0}, ZRun(0, 7)},
                                        {{0, 1}, ZRun(8, 15)},
                                        {{0, 2}, ZRun(16, 23)}}),
                                 Views({{{0, 1}, ZRun(0, 23)}}), program)
                  .ok());
  EXPECT_EQ(CountNamed(program, "::NarrowToRing"), 3);
  int32_t receiving = 0;
  for (const InstructionProto& instruction : program) {
    if (instruction.name() != "::RingToNarrow") continue;
    for (bool enabled : instruction.tile_enables()) receiving += enabled;
  }
  EXPECT_EQ(receiving, 3);
  const tiles::TileCounterTable& now = mesh.Model().tile_counters();
  const tiles::TileCounterTable& was = before.tile_counters();
  EXPECT_GT(now.At(14, 0, 1, 0), was.At(14, 0, 1, 0));
  EXPECT_EQ(now.At(14, 0, 0, 0), was.At(14, 0, 0, 0));
  EXPECT_EQ(now.At(14, 0, 2, 0), was.At(14, 0, 2, 0));
  EXPECT_TRUE(mesh.Encode(program).ok()) << mesh.Encode(program);
}

// Consumer B's flags (18, 15, counter 6) and the announcing increments are
// outside what the instruction replay models: these forms are checked by
// their modelled counts and by encoding.
TEST(MeshBroadcastTest, SourcesAlternateOverTheConsumers) {
  const emit::TileView spread = Views(
      {{{0, 0}, ZRun(0, 15)}, {{1, 1}, ZRun(16, 31)}, {{2, 2}, ZRun(32, 47)}});
  const emit::TileView row_three = [](const TileCoord& t) {
    return t.first == 3 ? ZRun(0, 47) : ZRun(0, -1);
  };
  for (bool by_sync : {false, true}) {
    SCOPED_TRACE(by_sync);
    testing::MeshGenerator mesh;
    const tiles::SyncFlags before = mesh.Model();
    std::vector<InstructionProto> program;
    const LayerTileInfo tiles = testing::TileGrid(4, 4, [](TileInfo&) {});
    const absl::Status status =
        by_sync ? mesh.movement.EmitBroadcastBySync("b", tiles, spread,
                                                    row_three, program)
                : mesh.movement.EmitBroadcast("b", tiles, spread, row_three,
                                              program);
    ASSERT_TRUE(status.ok()) << status;
    // Sources one and three on consumer A, two on B. Each send's token
    // reaches the receivers of row three; each announcement, every tile.
    const tiles::TileCounterTable& now = mesh.Model().tile_counters();
    const tiles::TileCounterTable& was = before.tile_counters();
    const int32_t announced = by_sync ? 1 : 0;
    EXPECT_EQ(now.At(17, 3, 0, 0), was.At(17, 3, 0, 0) + 2 + 2 * announced);
    EXPECT_EQ(now.At(18, 3, 0, 0), was.At(18, 3, 0, 0) + 1 + announced);
    EXPECT_EQ(now.At(17, 0, 0, 0), was.At(17, 0, 0, 0) + 2 * announced);
    EXPECT_EQ(now.At(18, 0, 0, 0), was.At(18, 0, 0, 0) + announced);
    EXPECT_GT(now.At(14, 3, 0, 0), was.At(14, 3, 0, 0));
    EXPECT_GT(now.At(15, 3, 0, 0), was.At(15, 3, 0, 0));
    if (by_sync) {
      // No source receives: each announcement goes to a receiver of row 3.
      int32_t announcements = 0;
      for (const InstructionProto& instruction : program) {
        if (instruction.name() != "increment_global_sync") continue;
        for (int32_t t = 0; t < instruction.tile_enables_size(); ++t) {
          if (!instruction.tile_enables(t)) continue;
          ++announcements;
          EXPECT_GE(t, 12) << t;
        }
      }
      EXPECT_EQ(announcements, 3);
      EXPECT_EQ(mesh.Model().global_counters()[5],
                before.global_counters()[5] + 2);
      EXPECT_EQ(mesh.Model().global_counters()[6],
                before.global_counters()[6] + 1);
    }
    EXPECT_TRUE(mesh.Encode(program).ok()) << mesh.Encode(program);
  }
}

// Two row groups: the all-to-all broadcast refuses before emitting, the
// by-sync form broadcasts within each group.
TEST(MeshBroadcastTest, OnlyTheBySyncFormTakesDataParallelGroups) {
  CompilerOptions options;
  options.mutable_parallelism()->set_row_groups(2);
  testing::MeshGenerator mesh(testing::MeshChip(), options);
  const LayerTileInfo tiles = testing::TileGrid(4, 4, [](TileInfo&) {});
  const emit::TileView spread =
      Views({{{0, 0}, ZRun(0, 15)}, {{1, 1}, ZRun(16, 31)}});
  const emit::TileView row_one = [](const TileCoord& t) {
    return t.first == 1 ? ZRun(0, 31) : ZRun(0, -1);
  };
  std::vector<InstructionProto> program;
  EXPECT_EQ(mesh.movement.EmitBroadcast("b", tiles, spread, row_one, program),
            absl::UnimplementedError(
                "b: Data parallelism not supported yet in AllToAll"));
  EXPECT_TRUE(program.empty());
  ASSERT_TRUE(
      mesh.movement.EmitBroadcastBySync("b", tiles, spread, row_one, program)
          .ok());
  // Row 1 of each group receives: grid rows 1 and 3.
  std::set<int32_t> receiving_rows;
  for (const InstructionProto& instruction : program) {
    if (instruction.name() != "::RingToNarrow") continue;
    for (int32_t t = 0; t < instruction.tile_enables_size(); ++t) {
      if (instruction.tile_enables(t)) receiving_rows.insert(t / 4);
    }
  }
  EXPECT_EQ(receiving_rows, (std::set<int32_t>{1, 3}));
  EXPECT_TRUE(mesh.Encode(program).ok()) << mesh.Encode(program);
}

TEST(MeshBroadcastTest, UnicastMovesOnlyWhatIsNotInPlace) {
  testing::MeshGenerator mesh;
  const LayerTileInfo tiles = testing::TileGrid(4, 4, [](TileInfo&) {});
  const auto no_hook = [](const model::MemoryBuffer&, const TileInfo&,
                          InstructionProto&, std::vector<InstructionProto>&) {
    return absl::OkStatus();
  };
  std::vector<InstructionProto> program;
  // Already in place.
  const emit::TileView same = Views({{{1, 1}, ZRun(0, 31)}});
  ASSERT_TRUE(
      mesh.movement.EmitUnicast("u", tiles, same, same, no_hook, program).ok());
  EXPECT_TRUE(program.empty());

  // Tile (2, 2) needs z [0, 31], held half by (0, 0) and half by (0, 3):
  // two transfers, the second on consumer B.
  const tiles::SyncFlags before = mesh.Model();
  int32_t hooked = 0;
  const auto count = [&](const model::MemoryBuffer&, const TileInfo&,
                         InstructionProto&, std::vector<InstructionProto>&) {
    ++hooked;
    return absl::OkStatus();
  };
  ASSERT_TRUE(
      mesh.movement
          .EmitUnicast("u", tiles,
                       Views({{{0, 0}, ZRun(0, 15)}, {{0, 3}, ZRun(16, 31)}}),
                       Views({{{2, 2}, ZRun(0, 31)}}), count, program)
          .ok());
  EXPECT_EQ(hooked, 2);
  EXPECT_EQ(mesh.Model().global_counters()[5], before.global_counters()[5] + 1);
  EXPECT_EQ(mesh.Model().global_counters()[6], before.global_counters()[6] + 1);
  // Each announcement reaches every tile, each send's token the consumer.
  const tiles::TileCounterTable& now = mesh.Model().tile_counters();
  const tiles::TileCounterTable& was = before.tile_counters();
  for (const int32_t flag : {17, 18}) {
    EXPECT_EQ(now.At(flag, 2, 2, 0), was.At(flag, 2, 2, 0) + 2) << flag;
    EXPECT_EQ(now.At(flag, 0, 0, 0), was.At(flag, 0, 0, 0) + 1) << flag;
  }
  EXPECT_TRUE(mesh.Encode(program).ok()) << mesh.Encode(program);
}

// A piece of `slice` in an allocation of `allocated`, 4-byte rows.
model::MemoryBuffer Within(const model::TensorBox& allocated,
                           const model::TensorBox& slice) {
  model::MemoryBuffer buffer = Piece(allocated);
  model::TensorLayout layout;
  layout.box = slice;
  buffer.SetSlice(layout);
  return buffer;
}

// Each ring instruction as name, DMA opcode and enabled tiles.
std::vector<std::string> RingTrail(
    const std::vector<InstructionProto>& program) {
  std::vector<std::string> trail;
  for (const InstructionProto& instruction : program) {
    if (instruction.name() != "::RingToNarrow" &&
        instruction.name() != "::NarrowToRing" &&
        instruction.name() != "increment_global_sync") {
      continue;
    }
    std::string step = instruction.name();
    if (instruction.has_dma()) {
      absl::StrAppend(&step, "/", instruction.dma().dma_opcode());
    }
    for (int32_t t = 0; t < instruction.tile_enables_size(); ++t) {
      if (instruction.tile_enables(t)) absl::StrAppend(&step, "@", t);
    }
    trail.push_back(step);
  }
  return trail;
}

TEST(MeshUnicastTest, EachTransferIsReceivedSentAndAnnouncedOnItsConsumer) {
  const LayerTileInfo tiles = testing::TileGrid(4, 4, [](TileInfo&) {});
  const auto no_hook = [](const model::MemoryBuffer&, const TileInfo&,
                          InstructionProto&, std::vector<InstructionProto>&) {
    return absl::OkStatus();
  };
  {
    // Two producers of tile 10's piece: the first on consumer A (receive
    // opcode 2), the second on consumer B (3), each announced on tile 10.
    testing::MeshGenerator mesh;
    std::vector<InstructionProto> program;
    ASSERT_TRUE(
        mesh.movement
            .EmitUnicast("u", tiles,
                         Views({{{0, 0}, ZRun(0, 15)}, {{0, 3}, ZRun(16, 31)}}),
                         Views({{{2, 2}, ZRun(0, 31)}}), no_hook, program)
            .ok());
    EXPECT_EQ(RingTrail(program),
              (std::vector<std::string>{
                  "::RingToNarrow/2@10", "::NarrowToRing/1@0",
                  "increment_global_sync@10", "::RingToNarrow/3@10",
                  "::NarrowToRing/1@3", "increment_global_sync@10"}));
  }
  {
    // A tile that needs its own data in another allocation sends it to
    // itself.
    testing::MeshGenerator mesh;
    std::vector<InstructionProto> program;
    ASSERT_TRUE(mesh.movement
                    .EmitUnicast("u", tiles, Views({{{1, 1}, ZRun(0, 31)}}),
                                 Views({{{1, 1}, ZRun(0, 31, 32)}}), no_hook,
                                 program)
                    .ok());
    EXPECT_EQ(
        RingTrail(program),
        (std::vector<std::string>{"::RingToNarrow/2@5", "::NarrowToRing/1@5",
                                  "increment_global_sync@5"}));
  }
  {
    // Three tiles gathering the z pieces they hold: one contiguous
    // broadcast, no unicast transfer and no announcement.
    testing::MeshGenerator mesh;
    std::vector<InstructionProto> program;
    const emit::TileView whole = Views(
        {{{0, 0}, ZRun(0, 23)}, {{0, 1}, ZRun(0, 23)}, {{0, 2}, ZRun(0, 23)}});
    ASSERT_TRUE(mesh.movement
                    .EmitUnicast("u", tiles,
                                 Views({{{0, 0}, ZRun(0, 7)},
                                        {{0, 1}, ZRun(8, 15)},
                                        {{0, 2}, ZRun(16, 23)}}),
                                 whole, no_hook, program)
                    .ok());
    EXPECT_EQ(CountNamed(program, "::NarrowToRing"), 3);
    EXPECT_EQ(CountNamed(program, "increment_global_sync"), 0);
  }
  {
    // The producer's eight rows are contiguous, the consumer's two rows of
    // each x are not: both ends move the consumer's one row at a time.
    testing::MeshGenerator mesh;
    std::vector<InstructionProto> program;
    ASSERT_TRUE(
        mesh.movement
            .EmitUnicast(
                "u", tiles,
                Views({{{0, 0},
                        Within(Box({0, 7}, {0, 3}), Box({0, 7}, {0, 3}))}}),
                Views({{{1, 1},
                        Within(Box({0, 15}, {0, 3}), Box({0, 7}, {0, 3}))}}),
                no_hook, program)
            .ok());
    for (const InstructionProto& send : program) {
      if (send.name() != "::NarrowToRing") continue;
      EXPECT_EQ(send.dma().read().loops(0).name(), "repeat");
      EXPECT_EQ(send.dma().read().loops(0).step(), 1);
      EXPECT_EQ(send.dma().read().loops(0).limit(), 7);
    }
    EXPECT_TRUE(mesh.Encode(program).ok()) << mesh.Encode(program);
  }
}

// A tile's walk of 16-byte rows [first, last): z, then the rows, each row
// signalled.
tiles::TensorTraversalLoops GraphRows(int32_t first, int32_t last) {
  tiles::TensorTraversalLoops loops;
  loops.loops.push_back(tiles::Loop("z", 0, 16, 4, true));
  loops.loops.push_back(tiles::Loop("y", first * 16, last * 16, 16, true));
  loops.loops[1].SetIntAttribute(tiles::kProduceSlot);
  return loops;
}

// Four rows of 16 bytes at `address` on tile `from`, sent into a ring
// object of their own; returns the ring object.
tiles::TensorGraphObject* SendFrom(tiles::TensorGraph& graph,
                                   const TileCoord& from, int32_t address) {
  tiles::TensorGraphObject* piece = graph.AddObject(
      1, tiles::testing::Boxed(1, 4, 1, 16),
      tiles::testing::NarrowAt(from.first, from.second, address));
  tiles::TensorGraphObject* ring =
      graph.AddObject(1, tiles::testing::Boxed(1, 4, 1, 16),
                      tiles::MemoryLocation{std::nullopt, {}, 11, 0, 0});
  tiles::TensorGraphMove* send =
      graph.AddMove(tiles::TensorTransform(), piece, ring);
  send->inputs[0].loops = GraphRows(0, 4);
  send->outputs[0].loops = GraphRows(0, 4);
  return ring;
}

// The ring's four rows taken into allocation `allocation` at `address` on
// tile `t`; returns the target object.
tiles::TensorGraphObject* TakeInto(tiles::TensorGraph& graph,
                                   tiles::TensorGraphObject* ring,
                                   const TileCoord& t, int32_t allocation,
                                   int32_t address = 256) {
  tiles::TensorGraphObject* target = graph.AddObject(
      1, tiles::testing::Boxed(1, 4, 1, 16),
      tiles::testing::NarrowAt(t.first, t.second, address), allocation);
  tiles::TensorGraphMove* move =
      graph.AddMove(tiles::TensorTransform(), ring, target);
  move->inputs[0].loops = GraphRows(0, 4);
  move->outputs[0].loops = GraphRows(0, 4);
  return target;
}

TEST(MeshGraphBroadcastTest, GraphMovesReturnTheirCounts) {
  testing::MeshGenerator mesh;
  tiles::TensorGraph graph("g");
  tiles::TensorGraphObject* ring = SendFrom(graph, {0, 0}, 0);
  for (const TileCoord& t : {TileCoord{0, 1}, TileCoord{1, 0}}) {
    tiles::TensorGraphMove* take = graph.AddMove(
        tiles::TensorTransform(), ring,
        graph.AddObject(1, tiles::testing::Boxed(1, 4, 1, 16),
                        tiles::testing::NarrowAt(t.first, t.second, 256)));
    take->inputs[0].loops = GraphRows(0, 4);
    take->outputs[0].loops = GraphRows(0, 4);
  }
  const tiles::SyncFlags before = mesh.Model();
  std::vector<InstructionProto> program;
  const int32_t consumer_a[] = {0};
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      mesh.movement.EmitGraphBroadcast("g", graph, consumer_a, program);
  ASSERT_TRUE(delta.ok()) << delta.status();
  // The receives' and the send's counts come back for the caller.
  EXPECT_GT(delta->tile_counters().At(14, 0, 1, 0), 0);
  EXPECT_GT(delta->tile_counters().At(16, 0, 0, 0), 0);
  mesh.base.services.sync_flags.Apply(*delta);
  EXPECT_TRUE(mesh.Encode(program).ok()) << mesh.Encode(program);
  EXPECT_TRUE(FlagsReplayed(mesh, before, program, {14, 17}, {{0, 1}, {1, 0}}));
}

TEST(MeshGraphScatterTest, SourcesMustReceiveAndStagesAreCounted) {
  // Tile (0, 0) sends to itself and to (0, 2); (0, 2) passes its piece
  // through wide memory (unit 0) and back.
  const auto build = [](tiles::TensorGraph& graph, bool source_receives) {
    tiles::TensorGraphObject* ring = SendFrom(graph, {0, 0}, 0);
    std::vector<TileCoord> receivers = {TileCoord{0, 2}};
    if (source_receives) receivers.insert(receivers.begin(), TileCoord{0, 0});
    for (const TileCoord& t : receivers) {
      tiles::TensorGraphObject* target =
          graph.AddObject(1, tiles::testing::Boxed(1, 4, 1, 16),
                          tiles::testing::NarrowAt(t.first, t.second, 256), 5);
      tiles::TensorGraphMove* take =
          graph.AddMove(tiles::TensorTransform(), ring, target);
      take->inputs[0].loops = GraphRows(0, 4);
      take->outputs[0].loops = GraphRows(0, 4);
      if (t != TileCoord{0, 2}) continue;
      tiles::TensorGraphObject* wide =
          graph.AddObject(1, tiles::testing::Boxed(1, 1, 1, 256),
                          tiles::MemoryLocation{t, 0, 8, 0, 0});
      tiles::TensorGraphMove* to_wide =
          graph.AddMove(tiles::TensorTransform(), target, wide);
      // The copy reads without signalling.
      to_wide->inputs[0].loops = GraphRows(0, 4);
      to_wide->inputs[0].loops.loops[1].ClearSlot(tiles::kProduceSlot);
      to_wide->outputs[0].loops.loops.push_back(
          tiles::Loop("z", 0, 256, 256, true));
      to_wide->outputs[0].loops.loops[0].SetIntAttribute(tiles::kProduceSlot);
      tiles::TensorGraphMove* to_narrow = graph.AddMove(
          tiles::TensorTransform(), wide,
          graph.AddObject(1, tiles::testing::Boxed(1, 4, 1, 16),
                          tiles::testing::NarrowAt(t.first, t.second, 1024)));
      to_narrow->inputs[0].loops = to_wide->outputs[0].loops;
      to_narrow->inputs[0].loops.loops[0].ClearSlot(tiles::kProduceSlot);
      to_narrow->outputs[0].loops = GraphRows(0, 4);
    }
  };
  {
    testing::MeshGenerator mesh;
    tiles::TensorGraph graph("alone");
    build(graph, false);
    std::vector<InstructionProto> program;
    const int32_t ids[] = {0};
    EXPECT_EQ(mesh.movement.EmitGraphScatter("s", graph, ids, program).status(),
              absl::InvalidArgumentError(
                  "s: Every scatter source must also be a scatter target in "
                  "order to use instruction synchronization"));
  }
  {
    // Two data-parallel groups: refused before anything is emitted.
    CompilerOptions options;
    options.mutable_parallelism()->set_row_groups(2);
    testing::MeshGenerator grouped(testing::MeshChip(), options);
    tiles::TensorGraph graph("grouped");
    build(graph, true);
    std::vector<InstructionProto> program;
    const int32_t ids[] = {0};
    EXPECT_EQ(
        grouped.movement.EmitGraphScatter("s", graph, ids, program).status(),
        absl::UnimplementedError(
            "s: Data parallelism not supported yet in AllToAll"));
    EXPECT_TRUE(program.empty());
  }
  testing::MeshGenerator mesh;
  tiles::TensorGraph graph("scatter");
  build(graph, true);
  const tiles::SyncFlags before = mesh.Model();
  std::vector<InstructionProto> program;
  const int32_t ids[] = {0};
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      mesh.movement.EmitGraphScatter("s", graph, ids, program);
  ASSERT_TRUE(delta.ok()) << delta.status();
  EXPECT_GT(delta->tile_counters().At(14, 0, 2, 0), 0);
  EXPECT_GT(delta->tile_counters().At(16, 0, 0, 0), 0);
  // The staging through wide unit 0.
  EXPECT_GT(delta->tile_counters().At(13, 0, 2, 0), 0);
  EXPECT_GT(delta->tile_counters().At(11, 0, 2, 0), 0);
  // The send reached both targets.
  EXPECT_EQ(mesh.Model().tile_counters().At(17, 0, 0, 0),
            before.tile_counters().At(17, 0, 0, 0) + 1);
  EXPECT_EQ(mesh.Model().tile_counters().At(17, 0, 2, 0),
            before.tile_counters().At(17, 0, 2, 0) + 1);
  mesh.base.services.sync_flags.Apply(*delta);
  EXPECT_TRUE(testing::Sound(mesh, before, program));
}

// Tiles (0, 0) and (0, 2) each send to both: the first send takes
// consumer A (receive opcode 2, flags 14 and 17), the second consumer B
// (opcode 3, flags 15 and 18).
TEST(MeshGraphScatterTest, SourcesTakeTheConsumersInTurn) {
  tiles::TensorGraph graph("scatter");
  int32_t allocation = 5;
  for (const TileCoord& from : {TileCoord{0, 0}, TileCoord{0, 2}}) {
    tiles::TensorGraphObject* ring = SendFrom(graph, from, 0);
    for (const TileCoord& t : {TileCoord{0, 0}, TileCoord{0, 2}}) {
      TakeInto(graph, ring, t, allocation, 256 * allocation);
      ++allocation;
    }
  }
  testing::MeshGenerator mesh;
  const tiles::SyncFlags before = mesh.Model();
  std::vector<InstructionProto> program;
  const int32_t ids[] = {0, 1};
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      mesh.movement.EmitGraphScatter("s", graph, ids, program);
  ASSERT_TRUE(delta.ok()) << delta.status();
  EXPECT_EQ(
      RingTrail(program),
      (std::vector<std::string>{"::RingToNarrow/2@0@2", "::NarrowToRing/1@0",
                                "::RingToNarrow/3@0@2", "::NarrowToRing/1@2"}));
  for (const int32_t column : {0, 2}) {
    EXPECT_GT(delta->tile_counters().At(14, 0, column, 0), 0) << column;
    EXPECT_GT(delta->tile_counters().At(15, 0, column, 0), 0) << column;
    for (const int32_t flag : {17, 18}) {
      EXPECT_EQ(mesh.Model().tile_counters().At(flag, 0, column, 0),
                before.tile_counters().At(flag, 0, column, 0) + 1)
          << flag << " " << column;
    }
  }
  EXPECT_TRUE(mesh.Encode(program).ok()) << mesh.Encode(program);
}

// Whether `instruction` waits on `flag` on its `read` (else write) side for
// `value`, the same on every pass or once outside its loops.
::testing::AssertionResult WaitsOnceFor(const InstructionProto& instruction,
                                        bool read, int32_t flag,
                                        uint32_t value) {
  const isa::DmaInstructionProto& dma = instruction.dma();
  const auto& waits = read ? dma.read_sync_flags() : dma.write_sync_flags();
  const isa::TtuConfigProto& traversal = read ? dma.read() : dma.write();
  for (const isa::SyncFlagConfigProto& wait : waits) {
    if (static_cast<int32_t>(wait.flag().tile_flag()) != flag) continue;
    if (static_cast<uint32_t>(wait.initial_value()) == value &&
        WaitsOnce(wait, traversal)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "waits for " << wait.initial_value() << " (+" << wait.increment()
           << " at loop " << wait.loop_index() << ") of flag " << flag
           << ", which reaches " << value;
  }
  return ::testing::AssertionFailure()
         << "no wait on flag " << flag << " on the "
         << (read ? "read" : "write") << " side";
}

// Tile (0, 0) sends to itself and to (0, 2), which passes the piece
// through wide unit 0 in two passes; then (0, 2) sends into the same
// allocation of its own. The copy into wide memory waits, on its narrow
// side, for the whole first receive; the second receive waits for both
// passes into wide memory to have drained the allocation, and no more.
TEST(MeshGraphScatterTest, OwnWaitsAreMadeOnceForTheWholeTransfer) {
  tiles::TensorGraph graph("scatter");
  const auto send_from = [&](const TileCoord& from, int32_t address) {
    return SendFrom(graph, from, address);
  };
  const auto take = [&](tiles::TensorGraphObject* ring, const TileCoord& t,
                        int32_t allocation) {
    return TakeInto(graph, ring, t, allocation);
  };
  tiles::TensorGraphObject* first = send_from({0, 0}, 0);
  take(first, {0, 0}, 7);
  tiles::TensorGraphObject* staged = take(first, {0, 2}, 5);
  tiles::TensorGraphObject* wide =
      graph.AddObject(1, tiles::testing::Boxed(1, 1, 1, 512),
                      tiles::MemoryLocation{TileCoord{0, 2}, 0, 8, 0, 0});
  tiles::TensorGraphMove* to_wide =
      graph.AddMove(tiles::TensorTransform(), staged, wide);
  to_wide->inputs[0].loops = GraphRows(0, 4);
  to_wide->inputs[0].loops.loops[1].ClearSlot(tiles::kProduceSlot);
  to_wide->outputs[0].loops.loops.push_back(
      tiles::Loop("z", 0, 512, 256, true));
  to_wide->outputs[0].loops.loops[0].SetIntAttribute(tiles::kProduceSlot);
  tiles::TensorGraphMove* to_narrow =
      graph.AddMove(tiles::TensorTransform(), wide,
                    graph.AddObject(1, tiles::testing::Boxed(1, 4, 1, 16),
                                    tiles::testing::NarrowAt(0, 2, 1024)));
  to_narrow->inputs[0].loops = to_wide->outputs[0].loops;
  to_narrow->inputs[0].loops.loops[0].ClearSlot(tiles::kProduceSlot);
  to_narrow->outputs[0].loops = GraphRows(0, 4);
  take(send_from({0, 2}, 2048), {0, 2}, 5);

  testing::MeshGenerator mesh;
  const tiles::SyncFlags before = mesh.Model();
  std::vector<InstructionProto> program;
  const int32_t ids[] = {0};
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      mesh.movement.EmitGraphScatter("s", graph, ids, program);
  ASSERT_TRUE(delta.ok()) << delta.status();
  // Both passes into wide memory count.
  EXPECT_EQ(delta->tile_counters().At(13, 0, 2, 0), 2);
  std::vector<const InstructionProto*> receives;
  const InstructionProto* into_wide = nullptr;
  for (const InstructionProto& instruction : program) {
    if (!instruction.has_dma() || instruction.tile_enables_size() < 3 ||
        !instruction.tile_enables(2)) {
      continue;
    }
    if (instruction.name() == "::RingToNarrow")
      receives.push_back(&instruction);
    if (instruction.dma().dma_opcode() == 4) into_wide = &instruction;
  }
  ASSERT_EQ(receives.size(), 2u);
  ASSERT_NE(into_wide, nullptr);
  // The first receive's four passes, all of them.
  EXPECT_TRUE(WaitsOnceFor(*into_wide, /*read=*/true, 14,
                           before.tile_counters().At(14, 0, 2, 0) + 4));
  EXPECT_TRUE(WaitsOnceFor(*receives[1], /*read=*/false, 13,
                           before.tile_counters().At(13, 0, 2, 0) + 2));
  mesh.base.services.sync_flags.Apply(*delta);
  EXPECT_TRUE(testing::Sound(mesh, before, program));
}

TEST(MeshTilesToHostTest, EveryListedTileHasItsOwnOutfeed) {
  testing::MeshGenerator mesh;
  const LayerTileInfo tiles = testing::TileGrid(4, 4, [](TileInfo&) {});
  const emit::RegisterPair host = HostAddress(mesh);
  const RecordView pieces = testing::Bytes({{{0, 0}, 256}, {{2, 3}, 100}});
  const tiles::SyncFlags before = mesh.Model();
  std::vector<InstructionProto> program;
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      mesh.movement.EmitTilesToHost("params", tiles, pieces, host, program);
  ASSERT_TRUE(delta.ok()) << delta.status();
  EXPECT_EQ(Outfeeds(program), 2);
  EXPECT_EQ(mesh.Model().global_counters()[5], before.global_counters()[5] + 4);
  EXPECT_TRUE(testing::Sound(mesh, before, program));
  EXPECT_TRUE(GlobalsReplayed(mesh, before, program));
}

TEST(MeshTilesToScalarTest, GroupPiecesGatherIntoScalarMemory) {
  testing::MeshGenerator mesh;
  const tiles::SyncFlags before = mesh.Model();
  std::vector<InstructionProto> program;
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      mesh.movement.EmitNarrowToScalar(
          "copy", testing::TileGrid(4, 4, [](TileInfo&) {}), 0,
          testing::Bytes({{{0, 1}, 64}, {{3, 3}, 64}}),
          testing::ScalarRows(100, 32), program);
  ASSERT_TRUE(delta.ok()) << delta.status();
  EXPECT_EQ(CountNamed(program, "::NarrowToRing"), 2);
  // A handshake per push, each once the push has counted.
  const uint32_t tokens = before.global_counters()[5];
  EXPECT_EQ(mesh.Model().global_counters()[5], tokens + 4);
  EXPECT_THAT(HandshakeWaits(program), ElementsAre(tokens + 1, tokens + 3));
  EXPECT_TRUE(testing::Sound(mesh, before, program));
  EXPECT_TRUE(GlobalsReplayed(mesh, before, program));
}

TEST(MeshParameterTest, OutfeedWindows) {
  struct Case {
    int32_t bytes;
    OutfeedWindow window;
  };
  for (const Case& c :
       {Case{600, {64, 2, 22, 1, 1}}, Case{512, {64, 2, 0, 0, 1}},
        Case{100, {64, 0, 25, 1, 1}}}) {
    const OutfeedWindow w = MakeOutfeedWindow(c.bytes, 256, 4);
    EXPECT_EQ(
        std::make_tuple(w.rows, w.packets, w.partial_rows, w.has_partial,
                        w.step),
        std::make_tuple(c.window.rows, c.window.packets, c.window.partial_rows,
                        c.window.has_partial, c.window.step))
        << c.bytes;
  }
  EXPECT_EXIT((void)MakeOutfeedWindow(602, 256, 4), ExitedWithCode(1), "");
  EXPECT_EXIT((void)MakeOutfeedWindow(600, 250, 4), ExitedWithCode(1), "");
}

TEST(MeshParameterTest, CachedParametersAreOnlyPushed) {
  for (bool cached : {false, true}) {
    SCOPED_TRACE(cached);
    testing::MeshGenerator mesh;
    HostTensorRecord host;
    host.name = "weights";
    host.box = Box({0, 599});
    host.address = HostAddress(mesh);
    if (cached) {
      mesh.base.streams.transfer_done().insert("weights");
      mesh.base.streams.dma_done().insert("weights");
    }
    const tiles::SyncFlags before = mesh.Model();
    std::vector<InstructionProto> program;
    ASSERT_TRUE(mesh.movement
                    .EmitParameterBufferToScalar(
                        "classify", host, testing::ScalarRows(0, 256), program)
                    .ok());
    int32_t watchers = 0;
    int32_t infeeds = 0;
    int32_t outfeeds = 0;
    for (const InstructionProto& instruction : program) {
      watchers += instruction.has_sync_watcher();
      infeeds += instruction.has_infeed();
      outfeeds += instruction.has_outfeed();
    }
    EXPECT_EQ(watchers, cached ? 0 : 1);
    EXPECT_EQ(infeeds, 1);
    EXPECT_EQ(outfeeds, 1);
    EXPECT_TRUE(mesh.Encode(program).ok()) << mesh.Encode(program);
    // Memory b's counters (1 and 3) are beyond what the replay reads of
    // watchers and infeeds; the transfer and outfeed counters are not.
    const tiles::SyncFlags replayed = mesh.Replay(before, program);
    for (int32_t counter : {5, 7}) {
      EXPECT_EQ(replayed.global_counters()[counter],
                mesh.Model().global_counters()[counter])
          << counter;
    }
    EXPECT_EQ(mesh.Model().global_counters()[1] - before.global_counters()[1],
              mesh.Model().global_counters()[3] - before.global_counters()[3]);
    // The push waits for each of memory b's ten rows to be filled.
    EXPECT_EQ(mesh.Model().global_counters()[1] - before.global_counters()[1],
              10u);
    const auto infeed =
        std::find_if(program.begin(), program.end(),
                     [](const InstructionProto& i) { return i.has_infeed(); });
    ASSERT_NE(infeed, program.end());
    int32_t waits = 0;
    for (const isa::SyncFlagConfigProto& wait :
         infeed->infeed().sync_flag_configs()) {
      if (static_cast<int>(wait.flag().global_counter()) != 1) continue;
      ++waits;
      EXPECT_EQ(wait.increment(), 1u);
      EXPECT_EQ(testing::SyncPasses(wait, infeed->infeed().traversal()), 10);
      EXPECT_EQ(wait.initial_value(), before.global_counters()[1] + 1);
    }
    EXPECT_EQ(waits, 1);
  }
}

// Staging a parameter in memory b: the receive takes the tensor's bytes
// behind its base offset, the host DMA those bytes rounded up to whole rows
// of memory b; each is left out when the caching plan provides it.
TEST(MeshParameterTest, StagingReceivesAndFetchesWhatIsNotProvided) {
  struct Case {
    bool received;
    bool fetched;
  };
  for (const Case& c : {Case{false, false}, Case{true, false},
                        Case{false, true}, Case{true, true}}) {
    SCOPED_TRACE(::testing::Message()
                 << "received " << c.received << " fetched " << c.fetched);
    testing::MeshGenerator mesh;
    HostTensorRecord host;
    host.name = "weights";
    host.box = Box({0, 599});
    host.byte_offset = 100;
    host.address = HostAddress(mesh);
    if (c.received) mesh.base.streams.transfer_done().insert("weights");
    if (c.fetched) mesh.base.streams.dma_done().insert("weights");
    std::vector<InstructionProto> program;
    ASSERT_TRUE(mesh.movement
                    .EmitParameterBufferToScalar(
                        "classify", host, testing::ScalarRows(0, 256), program)
                    .ok());
    const auto receive = std::find_if(
        program.begin(), program.end(),
        [](const InstructionProto& i) { return i.has_sync_watcher(); });
    EXPECT_EQ(receive != program.end(), !c.received);
    isa::testing::ScalarCoreInterpreter core;
    core.scalar(host.address[0]) = 0;
    core.scalar(host.address[1]) = 0x2000;
    ASSERT_TRUE(core.Run(program).ok());
    if (c.fetched) {
      EXPECT_TRUE(core.issued_descriptors().empty());
      continue;
    }
    // 700 bytes in rows of 64.
    ASSERT_EQ(core.issued_descriptors().size(), 1u);
    EXPECT_EQ(core.issued_descriptors()[0].address_low, 0x2000u);
    EXPECT_EQ(core.issued_descriptors()[0].length, 704u);
    EXPECT_EQ(core.issued_descriptors()[0].kind, 2u);
  }
}

// The parameter's receive into memory b waits on counter 3 (rows sent on)
// until at most credit - 1 received rows are still there: credit is memory
// b's rows less one row per tile row of a group (4, or 2 in groups of 2 x 4
// tiles) and batch index, plus one.
TEST(MeshParameterTest, StagingReceiveWaitsForSentRows) {
  struct Case {
    std::string name;
    model::Interval batch;
    int32_t row_groups;
  };
  for (const Case& c :
       std::vector<Case>{{"one batch index", {0, 0}, 1},
                         {"two batch indices", {0, 1}, 1},
                         {"groups of two tile rows", {0, 1}, 2}}) {
    SCOPED_TRACE(c.name);
    CompilerOptions options;
    options.mutable_parallelism()->set_row_groups(c.row_groups);
    testing::MeshGenerator mesh(testing::MeshChip(), options);
    const int32_t tile_rows = mesh.base.services.parallelism.group_tile_rows();
    ASSERT_EQ(tile_rows, 4 / c.row_groups);
    const int32_t sent = 50000;
    mesh.base.services.sync_flags.AdvanceGlobal(3, sent);
    HostTensorRecord host;
    host.name = "weights";
    host.box = Box({0, 599});
    host.box.batch = c.batch;
    host.address = HostAddress(mesh);
    std::vector<InstructionProto> program;
    ASSERT_TRUE(mesh.movement
                    .EmitParameterBufferToScalar(
                        "classify", host, testing::ScalarRows(0, 1024), program)
                    .ok());
    const auto receive = std::find_if(
        program.begin(), program.end(),
        [](const InstructionProto& i) { return i.has_sync_watcher(); });
    ASSERT_NE(receive, program.end());
    ASSERT_EQ(receive->sync_watcher().watch_sync_flags_size(), 1);
    const isa::SyncFlagConfigProto& wait =
        receive->sync_watcher().watch_sync_flags(0);
    EXPECT_EQ(static_cast<int>(wait.flag().global_counter()), 3);
    const int64_t credit = int64_t{mesh.base.geometry.memory_b_rows} -
                           model::Extent(c.batch) * tile_rows + 1;
    EXPECT_EQ(wait.initial_value(), sent + 1 - credit) << credit;
  }
}

// The steps of a traversal: every loop's trip multiplied.
int64_t TraversalSteps(const isa::TtuConfigProto& traversal) {
  int64_t steps = 1;
  for (const isa::TtuLoopProto& loop : traversal.loops()) {
    steps *= loop.limit() / loop.step() + 1;
  }
  return steps;
}

// 600 bytes leave memory b as ten 64-byte rows: the outfeed takes those
// 640 bytes, as 160 rows of 4, however large the buffer; a buffer that
// cannot hold them is refused before anything is emitted.
TEST(MeshParameterTest, ParameterOutfeedTakesWhatIsPushed) {
  for (int32_t rows : {256, 160, 150}) {
    SCOPED_TRACE(rows);
    testing::MeshGenerator mesh;
    HostTensorRecord host;
    host.name = "weights";
    host.box = Box({0, 599});
    host.address = HostAddress(mesh);
    std::vector<InstructionProto> program;
    const absl::Status status = mesh.movement.EmitParameterBufferToScalar(
        "classify", host, testing::ScalarRows(0, rows), program);
    if (rows < 160) {
      EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
      EXPECT_THAT(status.message(), HasSubstr("160 rows of weights"));
      EXPECT_TRUE(program.empty());
      continue;
    }
    ASSERT_TRUE(status.ok()) << status;
    const auto feed =
        std::find_if(program.begin(), program.end(),
                     [](const InstructionProto& i) { return i.has_infeed(); });
    const auto out =
        std::find_if(program.begin(), program.end(),
                     [](const InstructionProto& i) { return i.has_outfeed(); });
    ASSERT_NE(feed, program.end());
    ASSERT_NE(out, program.end());
    EXPECT_EQ(TraversalSteps(feed->infeed().traversal()) *
                  mesh.movement.memory_b_row_bytes(),
              640);
    EXPECT_EQ(TraversalSteps(out->outfeed().traversal()) *
                  mesh.movement.scalar_row_bytes(),
              640);
  }
}

// A constant split along x over tile row 0, through memory b.
TEST(MeshParameterTest, ConstantsAreMulticastRowByRow) {
  testing::MeshGenerator mesh;
  LayerTileInfo tiles = testing::TileGrid(4, 4, [](TileInfo& tile) {
    tile.narrow_buffers.emplace(NarrowMemoryBufferKind::kHostInputSingleBuffer,
                                Piece(Box({0, 255}, {0, 1}), 0));
  });
  HostTensorRecord host;
  host.name = "constant";
  host.box = Box({0, 63}, {0, 3});
  host.address = HostAddress(mesh);
  const RecordView split = [](const TileInfo& tile) {
    return tile.y == 0 ? Piece(Box({0, 63}, {tile.x, tile.x}))
                       : Piece(Box({0, -1}));
  };
  const tiles::SyncFlags before = mesh.Model();
  std::vector<InstructionProto> program;
  ASSERT_TRUE(mesh.movement
                  .EmitHostToTilesReplicated("constant", tiles, host, split, {},
                                             program)
                  .ok());
  EXPECT_EQ(CountNamed(program, "::ScalarCoreToRing"), 1);
  EXPECT_EQ(CountNamed(program, "::NarrowToNarrow"), 4);
  // 256 bytes in rows of memory b, received and pushed on.
  const int32_t rows = 256 / mesh.movement.memory_b_row_bytes();
  EXPECT_EQ(mesh.Model().global_counters()[1],
            before.global_counters()[1] + rows);
  EXPECT_EQ(mesh.Model().global_counters()[3],
            before.global_counters()[3] + rows);
  EXPECT_TRUE(FlagsReplayed(mesh, before, program, {14},
                            {{0, 0}, {0, 1}, {0, 2}, {0, 3}}));
  EXPECT_TRUE(mesh.Encode(program).ok()) << mesh.Encode(program);
}

// Constants on chips of two tile groups (rows 0-1 and 2-3): the receives go
// to the matching tiles of both groups, so every row's multicast must list
// both; a receive on a tile the infeed skips would wait for ever.
TEST(MeshParameterTest, ConstantRowsReachEveryTileGroup) {
  for (const NarrowMemoryBufferKind kind :
       {NarrowMemoryBufferKind::kHostInputSingleBuffer,
        NarrowMemoryBufferKind::kHostInputDoubleBuffer}) {
    SCOPED_TRACE(static_cast<int>(kind));
    CompilerOptions options;
    options.mutable_parallelism()->set_row_groups(2);
    testing::MeshGenerator mesh(testing::MeshChip(), options);
    ASSERT_EQ(mesh.base.services.parallelism.group_tile_rows(), 2);
    LayerTileInfo tiles = testing::TileGrid(4, 4, [kind](TileInfo& tile) {
      tile.narrow_buffers.emplace(kind, Piece(Box({0, 255}, {0, 1}), 0));
    });
    HostTensorRecord host;
    host.name = "constant";
    host.box = Box({0, 127}, {0, 1}, {0, 1});
    host.address = HostAddress(mesh);
    // Tile (r, c) of a group holds x = c % 2 of y = r.
    const RecordView split = [](const TileInfo& tile) {
      return tile.x < 2 ? Piece(Box({0, 127}, {tile.x, tile.x},
                                    {tile.y % 2, tile.y % 2}))
                        : Piece(Box({0, -1}));
    };
    const tiles::SyncFlags before = mesh.Model();
    std::vector<InstructionProto> program;
    const absl::Status status = mesh.movement.EmitHostToTilesReplicated(
        "constant", tiles, host, split, {}, program);
    ASSERT_TRUE(status.ok()) << status;
    // Grid tile (row, column) is bit row * 4 + column.
    std::vector<std::set<int32_t>> infeeds;
    std::set<int32_t> received;
    for (const InstructionProto& i : program) {
      if (i.has_infeed()) {
        std::set<int32_t>& bits = infeeds.emplace_back();
        const auto& enables = i.infeed().channel_targets().tile_enables();
        for (int32_t t = 0; t < enables.size(); ++t) {
          if (enables[t]) bits.insert(t);
        }
      }
      if (i.name() == "::RingToNarrow") {
        for (int32_t t = 0; t < i.tile_enables_size(); ++t) {
          if (i.tile_enables(t)) received.insert(t);
        }
      }
    }
    // One multicast per tile row of a group, each to that row's tiles of
    // both groups.
    EXPECT_THAT(infeeds,
                ::testing::ElementsAre(std::set<int32_t>{0, 1, 8, 9},
                                       std::set<int32_t>{4, 5, 12, 13}));
    EXPECT_EQ(received, (std::set<int32_t>{0, 1, 4, 5, 8, 9, 12, 13}));
    EXPECT_TRUE(FlagsReplayed(
        mesh, before, program, {14},
        {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {3, 1}}));
    EXPECT_TRUE(mesh.Encode(program).ok()) << mesh.Encode(program);
    program::testing::ExpectAccessesOrdered({program}, mesh.base.services.chip,
                                            &before);
    const std::vector<program::UnsatisfiedWait> waits =
        program::FindUnsatisfiedWaits({program}, mesh.base.services.id_manager,
                                      before);
    for (const program::UnsatisfiedWait& wait : waits) {
      ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
    }
  }
}

TEST(MeshTilesToScalarTest, ScalarBufferScattersToEqualPieces) {
  testing::MeshGenerator mesh;
  const LayerTileInfo tiles = testing::TileGrid(4, 4, [](TileInfo&) {});
  std::vector<InstructionProto> program;
  const tiles::SyncFlags before = mesh.Model();
  // 16 rows of four bytes against pieces of 62 bytes (16 rows).
  EXPECT_TRUE(mesh.movement
                  .EmitScalarToTiles(
                      "topk", tiles, 0, testing::ScalarRows(0, 16),
                      testing::Bytes({{{0, 0}, 62}, {{1, 1}, 62}}), program)
                  .ok());
  // Each receiving tile counts every row it takes off the ring.
  for (const TileCoord& t : {TileCoord{0, 0}, TileCoord{1, 1}}) {
    EXPECT_EQ(mesh.Model().tile_counters().At(14, t.first, t.second, 0) -
                  before.tile_counters().At(14, t.first, t.second, 0),
              16);
  }
  EXPECT_TRUE(testing::Sound(mesh, before, program));
  program.clear();
  EXPECT_EQ(mesh.movement
                .EmitScalarToTiles("topk", tiles, 0, testing::ScalarRows(0, 16),
                                   testing::Bytes({{{0, 0}, 60}}), program)
                .code(),
            absl::StatusCode::kInvalidArgument);
  EXPECT_TRUE(program.empty());
}

// Staging halves of two packets (512 bytes): each tile's 1024 bytes come
// in two passes, its receive counting passes.
TEST(MeshTilesToScalarTest, StagingHalvesOfSeveralPacketsCountPasses) {
  ChipConfig chip = testing::MeshChip();
  chip.mutable_scalar_core()->set_unified_memory(true);
  chip.mutable_scalar_memory()->set_secondary_access_bits(128);
  model::ScalarMemoryBuffer source = testing::ScalarRows(0, 256);
  source.alignment_b_bytes = 16;
  testing::MeshGenerator mesh(chip);
  const LayerTileInfo tiles = testing::TileGrid(4, 4, [](TileInfo& tile) {
    tile.narrow_buffers.emplace(NarrowMemoryBufferKind::kRingDoubleBuffered,
                                Piece(Box({0, 511}, {0, 0}, {0, 1}), 8192));
  });
  const RecordView pieces = [](const TileInfo& tile) {
    if (tile.y != 0 || tile.x != 0) return Piece(Box({0, -1}));
    return Piece(Box({0, 1023}), 16384);
  };
  const tiles::SyncFlags before = mesh.Model();
  std::vector<InstructionProto> program;
  const absl::Status status = mesh.movement.EmitScalarToTiles(
      "topk", tiles, 0, source, pieces, program);
  ASSERT_TRUE(status.ok()) << status;
  EXPECT_EQ(mesh.Model().tile_counters().At(14, 0, 0, 0) -
                before.tile_counters().At(14, 0, 0, 0),
            2);
  EXPECT_TRUE(FlagsReplayed(mesh, before, program, {14}, {{0, 0}}));
}

// A buffer of 16-byte transfer rows (unified scalar memory with a 128-bit
// second access) goes to the tiles in those rows, through their staging
// halves: each receive waits for the half its copy has released (flag
// 19), each copy for the half the ring has filled (flag 14). A staging
// buffer off the row group is refused.
TEST(MeshTilesToScalarTest, WideTransferRowsScatterThroughStaging) {
  ChipConfig chip = testing::MeshChip();
  chip.mutable_scalar_core()->set_unified_memory(true);
  chip.mutable_scalar_memory()->set_secondary_access_bits(128);
  model::ScalarMemoryBuffer source = testing::ScalarRows(0, 64);
  source.alignment_b_bytes = 16;
  const RecordView pieces = testing::Bytes({{{0, 0}, 256}, {{1, 1}, 256}});
  for (int32_t staging_address : {8192, 8196}) {
    SCOPED_TRACE(staging_address);
    testing::MeshGenerator mesh(chip);
    const LayerTileInfo tiles =
        testing::TileGrid(4, 4, [staging_address](TileInfo& tile) {
          tile.narrow_buffers.emplace(
              NarrowMemoryBufferKind::kRingDoubleBuffered,
              Piece(Box({0, 255}, {0, 0}, {0, 1}), staging_address));
        });
    const tiles::SyncFlags before = mesh.Model();
    std::vector<InstructionProto> program;
    const absl::Status status = mesh.movement.EmitScalarToTiles(
        "topk", tiles, 0, source, pieces, program);
    if (staging_address % 256 != 0) {
      EXPECT_EQ(status, absl::InvalidArgumentError(
                            "topk: Intermediate buffer MUST be aligned for "
                            "high bandwidth mode"));
      continue;
    }
    ASSERT_TRUE(status.ok()) << status;
    // Per receiving tile, the instruction that runs there and the flag it
    // waits for.
    std::map<std::pair<std::string, int32_t>, int32_t> waited;
    for (const InstructionProto& instruction : program) {
      if (!instruction.has_dma()) continue;
      const isa::DmaInstructionProto& dma = instruction.dma();
      for (const TileCoord& t : {TileCoord{0, 0}, TileCoord{1, 1}}) {
        if (!instruction.tile_enables(t.first * 4 + t.second)) continue;
        for (const auto* waits :
             {&dma.read_sync_flags(), &dma.write_sync_flags()}) {
          for (const isa::SyncFlagConfigProto& wait : *waits) {
            waited[{instruction.name(), t.first * 4 + t.second}] =
                static_cast<int32_t>(wait.flag().tile_flag());
          }
        }
      }
    }
    EXPECT_EQ(waited, (std::map<std::pair<std::string, int32_t>, int32_t>{
                          {{"::NarrowToNarrow", 0}, 14},
                          {{"::NarrowToNarrow", 5}, 14},
                          {{"::RingToNarrow", 0}, 19},
                          {{"::RingToNarrow", 5}, 19}}));
    const auto feed =
        std::find_if(program.begin(), program.end(),
                     [](const InstructionProto& i) { return i.has_infeed(); });
    ASSERT_NE(feed, program.end());
    EXPECT_EQ(TraversalSteps(feed->infeed().traversal()), 16);
    // The receives as the instructions count them (the copies' own count
    // is the narrow-to-narrow generator's).
    EXPECT_TRUE(FlagsReplayed(mesh, before, program, {14}, {{0, 0}, {1, 1}}));
    EXPECT_TRUE(mesh.Encode(program).ok()) << mesh.Encode(program);
  }
}

// Fetch halves of two packets: each tile's 1024 bytes arrive in two passes
// and its receive counts passes, as its copy out waits for them.
TEST(MeshHostStreamTest, FetchHalvesOfSeveralPacketsCountPasses) {
  testing::MeshGenerator mesh;
  const LayerTileInfo tiles = testing::TileGrid(4, 4, [](TileInfo& tile) {
    tile.narrow_buffers.emplace(NarrowMemoryBufferKind::kSpillFetchIntermediate,
                                Piece(Box({0, 511}, {0, 0}, {0, 1}), 8192));
  });
  const std::vector<TileCoord>& order = mesh.movement.ring_order_tiles();
  const RecordView pieces = [&order](const TileInfo& tile) {
    const TileCoord t{tile.y, tile.x};
    if (t != order[0] && t != order[1]) return Piece(Box({0, -1}));
    return Piece(Box({0, 1023}), t == order[0] ? 16384 : 20480);
  };
  HostTensorRecord host;
  host.box = Box({0, 2047});
  host.address = HostAddress(mesh);
  const tiles::SyncFlags before = mesh.Model();
  std::vector<InstructionProto> program;
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      mesh.movement.EmitHostToTilesStream("fetch", tiles, host, pieces,
                                          program);
  ASSERT_TRUE(delta.ok()) << delta.status();
  mesh.base.services.sync_flags.Apply(*delta);
  for (const TileCoord& t : {order[0], order[1]}) {
    EXPECT_EQ(mesh.Model().tile_counters().At(14, t.first, t.second, 0) -
                  before.tile_counters().At(14, t.first, t.second, 0),
              2);
  }
  EXPECT_TRUE(
      FlagsReplayed(mesh, before, program, {14, 17}, {order[0], order[1]}));
}

TEST(MeshHostStreamTest, SpilledTensorComesBackThroughTheFetchBuffers) {
  testing::MeshGenerator mesh;
  const LayerTileInfo tiles = testing::TileGrid(4, 4, [](TileInfo& tile) {
    tile.narrow_buffers.emplace(NarrowMemoryBufferKind::kSpillFetchIntermediate,
                                Piece(Box({0, 255}, {0, 0}, {0, 1}), 8192));
  });
  const std::vector<TileCoord>& order = mesh.movement.ring_order_tiles();
  const RecordView pieces = testing::Bytes({{order[0], 256}, {order[1], 256}});
  HostTensorRecord host;
  host.box = Box({0, 511});
  host.address = HostAddress(mesh);
  const tiles::SyncFlags before = mesh.Model();
  std::vector<InstructionProto> program;
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      mesh.movement.EmitHostToTilesStream("fetch", tiles, host, pieces,
                                          program);
  ASSERT_TRUE(delta.ok()) << delta.status();
  mesh.base.services.sync_flags.Apply(*delta);
  // One stream for both tiles; their copies alike (one instruction).
  EXPECT_EQ(CountNamed(program, "::ScalarCoreToRing"), 1);
  EXPECT_EQ(CountNamed(program, "::NarrowToNarrow"), 1);
  const auto push = std::find_if(program.begin(), program.end(),
                                 [](const InstructionProto& i) {
                                   return i.name() == "::ScalarCoreToRing";
                                 });
  ASSERT_NE(push, program.end());
  EXPECT_TRUE(WaitsForEveryRowOfMemoryA(*push, 512,
                                        mesh.movement.memory_a_row_bytes(),
                                        before.global_counters()[0] + 1));
  EXPECT_TRUE(
      FlagsReplayed(mesh, before, program, {14, 17}, {order[0], order[1]}));
  EXPECT_TRUE(GlobalsReplayed(mesh, before, program));
  EXPECT_TRUE(mesh.Encode(program).ok()) << mesh.Encode(program);
}

// Pieces of 256 and 100 bytes with a stream alignment of 64: the group
// road rounds the sum once to the host alignment (8) and shares one
// outfeed; the per-tile road rounds each piece to 64 and outfeeds each.
TEST(MeshTilesToHostTest, GroupRoadAgainstPerTileRoad) {
  struct Road {
    bool group;
    int64_t dma_bytes;
    int32_t outfeeds;
    std::vector<int64_t> outfeed_steps;
  };
  for (const Road& road :
       {Road{true, 360, 1, {45}}, Road{false, 384, 2, {2, 4}}}) {
    SCOPED_TRACE(road.group);
    testing::MeshGenerator mesh(StreamChip());
    const LayerTileInfo tiles = testing::TileGrid(4, 4, [](TileInfo&) {});
    const emit::RegisterPair host = HostAddress(mesh);
    const RecordView pieces = testing::Bytes({{{0, 0}, 256}, {{0, 1}, 100}});
    std::vector<InstructionProto> program;
    ASSERT_TRUE((road.group ? mesh.movement.EmitGroupNarrowToHost(
                                  "out", tiles, 0, pieces, host, false, program)
                            : mesh.movement.EmitTilesToHost(
                                  "out", tiles, pieces, host, program))
                    .ok());
    EXPECT_EQ(Outfeeds(program), road.outfeeds);
    EXPECT_EQ(HostDmaBytes(program), road.dma_bytes);
    // The outfeeds take every byte the ring delivers, the unaligned end
    // of the 100-byte piece too.
    std::vector<int64_t> steps;
    for (const InstructionProto& i : program) {
      if (i.has_outfeed())
        steps.push_back(TraversalSteps(i.outfeed().traversal()));
    }
    EXPECT_EQ(steps, road.outfeed_steps);
    // Either way each tile's handshake waits for its push.
    EXPECT_THAT(HandshakeWaits(program), ElementsAre(1u, 3u));
  }
}

// With three channels of the scalar core already routed, the group road's
// pushes and outfeed take the first alone and the per-tile road takes all
// three; per tile, one outfeed pipeline waits for each handshake and counts
// two, several count one without waiting.
TEST(MeshTilesToHostTest, ChannelsAndHandshakesOfTheTwoRoads) {
  struct Case {
    bool group;
    int32_t outfeed_pipelines;
    std::vector<uint32_t> waits;
    int32_t counted;
  };
  const std::vector<Case> cases = {
      {true, 1, {1, 3}, 4}, {false, 1, {1, 3}, 4}, {false, 2, {}, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "group " << c.group << " pipelines "
                                      << c.outfeed_pipelines);
    ChipConfig chip = StreamChip();
    chip.mutable_scalar_core()->set_second_pipeline_count(c.outfeed_pipelines);
    testing::MeshGenerator mesh(chip);
    std::vector<InstructionProto> program;
    ASSERT_TRUE(mesh.channels
                    .AllocateForTransfer(mesh.movement.ScalarCoreEndpointMask(),
                                         3, 0, program)
                    .ok());
    program.clear();
    const LayerTileInfo tiles = testing::TileGrid(4, 4, [](TileInfo&) {});
    const emit::RegisterPair host = HostAddress(mesh);
    const RecordView pieces = testing::Bytes({{{0, 0}, 256}, {{0, 1}, 100}});
    const uint32_t before = mesh.Model().global_counters()[5];
    ASSERT_TRUE((c.group ? mesh.movement.EmitGroupNarrowToHost(
                               "out", tiles, 0, pieces, host, false, program)
                         : mesh.movement.EmitTilesToHost("out", tiles, pieces,
                                                         host, program))
                    .ok());
    const auto enabled = [](const auto& enables) {
      return static_cast<int32_t>(
          std::count(enables.begin(), enables.end(), true));
    };
    const int32_t expected = c.group ? 1 : 3;
    int32_t pushes = 0;
    for (const InstructionProto& i : program) {
      if (i.name() == "::NarrowToRing") {
        ++pushes;
        EXPECT_EQ(
            enabled(i.dma().to_ring().infeed_part5().virtual_channel_enables()),
            expected);
      }
      if (i.has_outfeed()) {
        EXPECT_EQ(
            enabled(i.outfeed().channel_sources().virtual_channel_enables()),
            expected);
      }
    }
    EXPECT_GT(pushes, 0);
    std::vector<uint32_t> waits;
    for (uint32_t wait : HandshakeWaits(program))
      waits.push_back(wait - before);
    EXPECT_EQ(waits, c.waits);
    EXPECT_EQ(mesh.Model().global_counters()[5] - before, c.counted);
  }
}

// Three tiles relay 64-byte pieces: the last pushes one slot, the middle
// two, the first three to the scalar core; the DMA moves three slots.
TEST(MeshTilesToHostTest, SpillRelaysAlongTheChain) {
  testing::MeshGenerator mesh;
  const LayerTileInfo tiles = testing::TileGrid(4, 4, [](TileInfo& tile) {
    tile.narrow_buffers.emplace(
        NarrowMemoryBufferKind::kSpillFetchIntermediate,
        Piece({{0, 63}, {0, 0}, {0, 2}, {0, 1}, {0, 0}}, 8192));
  });
  const std::vector<TileCoord>& order = mesh.movement.ring_order_tiles();
  const RecordView pieces =
      testing::Bytes({{order[0], 64}, {order[1], 64}, {order[2], 64}});
  const emit::RegisterPair host = HostAddress(mesh);
  const tiles::SyncFlags before = mesh.Model();
  std::vector<InstructionProto> program;
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      mesh.movement.EmitTilesToHostStream("spill", tiles, pieces, host,
                                          program);
  ASSERT_TRUE(delta.ok()) << delta.status();
  EXPECT_EQ(CountNamed(program, "::NarrowToRing"), 3);
  EXPECT_EQ(CountNamed(program, "::RingToNarrow"), 2);
  EXPECT_EQ(HostDmaBytes(program), 3 * 64);
  // Every push and receive alternates between the halves of the slots,
  // the second three 64-byte slots (48 rows) after the first.
  for (const InstructionProto& i : program) {
    if (i.name() == "::NarrowToRing") {
      EXPECT_EQ(i.dma().read().offset_magnitude(), 48);
    }
    if (i.name() == "::RingToNarrow") {
      EXPECT_EQ(i.dma().write().offset_magnitude(), 48);
    }
  }
  // The pushes (each tile's first list) ahead of the receives (its
  // second).
  std::vector<std::string> transfers;
  for (const InstructionProto& i : program) {
    if (i.name() == "::NarrowToRing" || i.name() == "::RingToNarrow") {
      transfers.push_back(i.name());
    }
  }
  EXPECT_THAT(transfers,
              ElementsAre("::NarrowToRing", "::NarrowToRing", "::NarrowToRing",
                          "::RingToNarrow", "::RingToNarrow"));
  // The one outfeed takes the first tile's run of three slots.
  const auto outfeed =
      std::find_if(program.begin(), program.end(),
                   [](const InstructionProto& i) { return i.has_outfeed(); });
  ASSERT_NE(outfeed, program.end());
  EXPECT_EQ(TraversalSteps(outfeed->outfeed().traversal()) *
                mesh.movement.tile_transfer_alignment(),
            3 * 64);
  // Last, the tiles that copied nothing wait until their flag 20 is level
  // with the model.
  const InstructionProto& level = program.back();
  EXPECT_EQ(level.name(), "::fence");
  ASSERT_GT(level.sync_flag_operation().flag_mask_size(), 20);
  EXPECT_TRUE(level.sync_flag_operation().flag_mask(20));
  EXPECT_TRUE(level.tile_enables(0));
  EXPECT_FALSE(level.tile_enables(order[0].first * 4 + order[0].second));
  EXPECT_TRUE(FlagsReplayed(mesh, before, program, {14, 16, 17},
                            {order[0], order[1], order[2]}));
  EXPECT_TRUE(GlobalsReplayed(mesh, before, program));
  EXPECT_TRUE(mesh.Encode(program).ok()) << mesh.Encode(program);
}

// Slots of two packets (512 bytes) and pieces of 1024: every push and
// Every tile's spill slots, two packets (512 bytes) each, at 8192.
LayerTileInfo TwoPacketSpillSlots() {
  return testing::TileGrid(4, 4, [](TileInfo& tile) {
    tile.narrow_buffers.emplace(
        NarrowMemoryBufferKind::kSpillFetchIntermediate,
        Piece({{0, 511}, {0, 0}, {0, 2}, {0, 1}, {0, 0}}, 8192));
  });
}

// Pieces of 1024 bytes, two passes of those slots, on the first three tiles
// of the ring order `order`; none elsewhere.
RecordView TwoPassPiecesOnTheChain(const std::vector<TileCoord>& order) {
  return [&order](const TileInfo& tile) {
    const TileCoord t{tile.y, tile.x};
    for (int32_t k = 0; k < 3; ++k) {
      if (t == order[k]) return Piece(Box({0, 1023}), 16384);
    }
    return Piece(Box({0, -1}));
  };
}

// receive along the chain runs two passes and counts them, not packets.
TEST(MeshTilesToHostTest, SpillSlotsOfSeveralPacketsCountPasses) {
  testing::MeshGenerator mesh;
  const LayerTileInfo tiles = TwoPacketSpillSlots();
  const std::vector<TileCoord>& order = mesh.movement.ring_order_tiles();
  const RecordView pieces = TwoPassPiecesOnTheChain(order);
  const emit::RegisterPair host = HostAddress(mesh);
  const tiles::SyncFlags before = mesh.Model();
  std::vector<InstructionProto> program;
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      mesh.movement.EmitTilesToHostStream("spill", tiles, pieces, host,
                                          program);
  ASSERT_TRUE(delta.ok()) << delta.status();
  mesh.base.services.sync_flags.Apply(*delta);
  for (int32_t k = 0; k < 3; ++k) {
    const TileCoord t = order[k];
    EXPECT_EQ(mesh.Model().tile_counters().At(16, t.first, t.second, 0) -
                  before.tile_counters().At(16, t.first, t.second, 0),
              2)
        << k;
    EXPECT_EQ(mesh.Model().tile_counters().At(14, t.first, t.second, 0) -
                  before.tile_counters().At(14, t.first, t.second, 0),
              k == 2 ? 0 : 2)
        << k;
  }
  EXPECT_TRUE(FlagsReplayed(mesh, before, program, {14, 16, 17},
                            {order[0], order[1], order[2]}));
}

// The same chain: each tile's copy fills the halves of slot 0 pass by
// pass in the turn its push drains them, the half first the push reads
// first, the other one half (three slots) on.
TEST(MeshTilesToHostTest, SpillCopyFillsTheHalvesThePushReads) {
  testing::MeshGenerator mesh;
  const LayerTileInfo tiles = TwoPacketSpillSlots();
  const std::vector<TileCoord>& order = mesh.movement.ring_order_tiles();
  const RecordView pieces = TwoPassPiecesOnTheChain(order);
  const emit::RegisterPair host = HostAddress(mesh);
  std::vector<InstructionProto> program;
  ASSERT_TRUE(
      mesh.movement.EmitTilesToHostStream("spill", tiles, pieces, host, program)
          .ok());
  for (int32_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const int32_t tile = order[k].first * 4 + order[k].second;
    const InstructionProto* copy = nullptr;
    const InstructionProto* push = nullptr;
    for (const InstructionProto& i : program) {
      if (i.tile_enables_size() <= tile || !i.tile_enables(tile)) continue;
      if (i.name() == "::NarrowToNarrow") copy = &i;
      if (i.name() == "::NarrowToRing") push = &i;
    }
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(push, nullptr);
    // The copy addresses bytes, the push 4-byte rows: both start at byte
    // 8192 and alternate by three 512-byte slots.
    const isa::TtuConfigProto& written = copy->dma().write();
    const isa::TtuConfigProto& read = push->dma().read();
    EXPECT_EQ(read.base_address(), 8192u / 4);
    EXPECT_EQ(read.offset_magnitude(), 3 * 512 / 4);
    EXPECT_FALSE(read.offset_negative());
    EXPECT_EQ(written.base_address(), 8192u);
    EXPECT_EQ(written.offset_magnitude(), 3 * 512);
    EXPECT_FALSE(written.offset_negative());
  }
}

// The same chain, each tile's flags at values of their own; every wait
// steps pass by pass of the halves. Tile k's copy into slot 0 waits for
// its push to have drained a half (flag 16 one behind); its push waits for
// that copy (flag 20) and, but for the last tile, for its receive (flag
// 14) one ahead; its receive waits as its copy does.
TEST(MeshTilesToHostTest, SpillRelayWaitsPassByPass) {
  testing::MeshGenerator mesh;
  const LayerTileInfo tiles = TwoPacketSpillSlots();
  const std::vector<TileCoord>& order = mesh.movement.ring_order_tiles();
  const RecordView pieces = TwoPassPiecesOnTheChain(order);
  for (int32_t k = 0; k < 3; ++k) {
    for (const int32_t flag : {14, 16, 20}) {
      mesh.base.services.Flag(flag, order[k].first, order[k].second) =
          flag + 10 * k;
    }
  }
  const emit::RegisterPair host = HostAddress(mesh);
  std::vector<InstructionProto> program;
  ASSERT_TRUE(
      mesh.movement.EmitTilesToHostStream("spill", tiles, pieces, host, program)
          .ok());
  for (int32_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const int32_t tile = order[k].first * 4 + order[k].second;
    const InstructionProto* copy = nullptr;
    const InstructionProto* push = nullptr;
    const InstructionProto* receive = nullptr;
    for (const InstructionProto& i : program) {
      if (i.tile_enables_size() <= tile || !i.tile_enables(tile)) continue;
      if (i.name() == "::NarrowToNarrow") copy = &i;
      if (i.name() == "::NarrowToRing") push = &i;
      if (i.name() == "::RingToNarrow") receive = &i;
    }
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(testing::WaitsOn(*copy, false, 16, 15 + 10 * k, 2));
    ASSERT_NE(push, nullptr);
    EXPECT_TRUE(testing::WaitsOn(*push, true, 20, 21 + 10 * k, 2));
    if (k == 2) {
      EXPECT_EQ(receive, nullptr);
      EXPECT_EQ(push->dma().read_sync_flags_size(), 1);
      continue;
    }
    EXPECT_TRUE(testing::WaitsOn(*push, true, 14, 15 + 10 * k, 2));
    ASSERT_NE(receive, nullptr);
    EXPECT_TRUE(testing::WaitsOn(*receive, false, 16, 15 + 10 * k, 2));
  }
}

// Tiles whose output lies in wide memory: a tile in `holding` has a data
// box and its "ring_double_buffered" narrow buffer (two halves of 64 rows)
// at narrow row 1024.
LayerTileInfo WideOutputTiles(const std::vector<TileCoord>& holding) {
  return testing::TileGrid(4, 4, [&holding](TileInfo& tile) {
    if (std::find(holding.begin(), holding.end(), TileCoord{tile.y, tile.x}) ==
        holding.end()) {
      return;
    }
    tile.output_buffer = Piece(Box({0, 255}), 0);
    tile.narrow_buffers.insert_or_assign(
        NarrowMemoryBufferKind::kRingDoubleBuffered,
        Piece(Box({0, 511}), 4096));
  });
}

// The tile's piece: `rows` wide rows (256 bytes each) from wide row 8.
RecordView WideRows(int32_t rows) {
  return [rows](const TileInfo& tile) {
    model::TensorLayout layout;
    layout.box = Box({0, 256 * rows - 1});
    model::MemoryBuffer piece(256, 0, layout);
    piece.byte_address = 256 * 8;
    if (tile.output_buffer.slice().box.empty()) piece.SetSlice({});
    return piece;
  };
}

TEST(MeshWideOutputTest, ConversionKeepsTheWideRows) {
  testing::MeshGenerator mesh;
  const model::MemoryBuffer piece =
      WideRows(3)(WideOutputTiles({{0, 0}}).rows[0][0]);
  const model::TensorMemoryBuffer layout =
      WideRowsLayout(mesh.base.geometry, piece);
  EXPECT_EQ(layout.StartRow(), 8);
  EXPECT_EQ(layout.RequiredRows(), 3);
  EXPECT_EQ(layout.ParameterBytes(), 3 * 256);
  EXPECT_EQ(layout.line_bytes, 4);
}

// Group 0 stages the pieces first; every staged tile's push waits for its
// half and counts flag 17 once, and every tile takes two steps of global
// counter 5.
TEST(MeshWideOutputTest, WidePiecesGatherIntoScalarMemoryThroughStaging) {
  testing::MeshGenerator mesh;
  const tiles::SyncFlags before = mesh.Model();
  std::vector<InstructionProto> program;
  const absl::Status status = mesh.movement.EmitWideToScalar(
      "copy", WideOutputTiles({{0, 1}, {2, 3}}), 0, WideRows(2),
      testing::ScalarRows(100, 256), program);
  ASSERT_TRUE(status.ok()) << status;
  EXPECT_EQ(CountNamed(program, "::NarrowToRing"), 2);
  EXPECT_EQ(Outfeeds(program), 1);
  EXPECT_EQ(mesh.Model().global_counters()[5], before.global_counters()[5] + 4);
  EXPECT_EQ(mesh.Model().tile_counters().At(17, 0, 0, 0),
            before.tile_counters().At(17, 0, 0, 0) + 2);
  EXPECT_TRUE(testing::Sound(mesh, before, program));
  EXPECT_TRUE(GlobalsReplayed(mesh, before, program));
}

TEST(MeshWideOutputTest, WidePiecesLeaveForTheHostTileByTile) {
  testing::MeshGenerator mesh;
  const emit::RegisterPair host = HostAddress(mesh);
  const tiles::SyncFlags before = mesh.Model();
  std::vector<InstructionProto> program;
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      mesh.movement.EmitGroupWideToHost("out",
                                        WideOutputTiles({{0, 0}, {1, 2}}), 0,
                                        WideRows(2), host, program);
  ASSERT_TRUE(delta.ok()) << delta.status();
  EXPECT_EQ(CountNamed(program, "::NarrowToRing"), 2);
  EXPECT_EQ(Outfeeds(program), 2);
  EXPECT_EQ(mesh.Model().global_counters()[5], before.global_counters()[5] + 4);
  EXPECT_TRUE(testing::Sound(mesh, before, program));
  EXPECT_TRUE(GlobalsReplayed(mesh, before, program));
}

// Between two infeed pipelines, a channel of the scalar core that another
// owner used last is waited for (a token) where the outfeeds route, after
// the pushes and the host DMA: the pushes take the channel as it is.
TEST(MeshWideOutputTest, PushesOpenNoRoute) {
  ChipConfig chip = testing::MeshChip();
  chip.mutable_scalar_core()->set_infeed_pipeline_count(2);
  testing::MeshGenerator mesh(chip);
  std::vector<InstructionProto> program;
  ASSERT_TRUE(mesh.channels
                  .RouteTransfer(mesh.movement.ScalarCoreEndpointMask(), 2,
                                 false, program)
                  .ok());
  program.clear();
  const emit::RegisterPair host = HostAddress(mesh);
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      mesh.movement.EmitGroupWideToHost("out",
                                        WideOutputTiles({{0, 0}, {1, 2}}), 0,
                                        WideRows(2), host, program);
  ASSERT_TRUE(delta.ok()) << delta.status();
  const auto first_of = [&](auto is) {
    return std::find_if(program.begin(), program.end(), is) - program.begin();
  };
  const auto token = first_of(
      [](const InstructionProto& i) { return i.has_global_sync_token(); });
  const auto push = first_of(
      [](const InstructionProto& i) { return i.name() == "::NarrowToRing"; });
  ASSERT_LT(push, static_cast<int64_t>(program.size()));
  ASSERT_LT(token, static_cast<int64_t>(program.size()));
  const auto dma = std::find_if(
      program.rbegin(), program.rend(),
      [](const InstructionProto& i) { return i.has_scalar_bundle(); });
  EXPECT_GT(token, push);
  EXPECT_GT(token, program.rend() - dma - 1);
  EXPECT_LT(token, first_of([](const InstructionProto& i) {
              return i.has_outfeed();
            }));
}

// Staging halves of two packets (512 bytes): a tile's four wide rows leave
// in two passes, its sends counted once a pass.
TEST(MeshWideOutputTest, StagingHalvesOfSeveralPacketsCountPasses) {
  testing::MeshGenerator mesh;
  LayerTileInfo tiles = WideOutputTiles({{0, 0}});
  tiles.rows[0][0].narrow_buffers.insert_or_assign(
      NarrowMemoryBufferKind::kRingDoubleBuffered, Piece(Box({0, 1023}), 4096));
  const tiles::SyncFlags before = mesh.Model();
  std::vector<InstructionProto> program;
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      mesh.movement.EmitGroupWideToHost("out", tiles, 0, WideRows(4),
                                        HostAddress(mesh), program);
  ASSERT_TRUE(delta.ok()) << delta.status();
  mesh.base.services.sync_flags.Apply(*delta);
  EXPECT_EQ(mesh.Model().tile_counters().At(16, 0, 0, 0) -
                before.tile_counters().At(16, 0, 0, 0),
            2);
  EXPECT_TRUE(FlagsReplayed(mesh, before, program, {16}, {{0, 0}}));
}

// The same staging with flags at values of their own: the copy refills a
// half once the push before has taken it (flag 16 one behind), and the
// push sends a half once the copy has filled it (flag 11 one ahead of its
// value before the copy), both pass by pass of the halves.
TEST(MeshWideOutputTest, StagingAndPushWaitHalfByHalf) {
  testing::MeshGenerator mesh;
  LayerTileInfo tiles = WideOutputTiles({{0, 0}});
  tiles.rows[0][0].narrow_buffers.insert_or_assign(
      NarrowMemoryBufferKind::kRingDoubleBuffered, Piece(Box({0, 1023}), 4096));
  mesh.base.services.Flag(16, 0, 0) = 5;
  mesh.base.services.Flag(11, 0, 0) = 8;
  std::vector<InstructionProto> program;
  ASSERT_TRUE(mesh.movement
                  .EmitGroupWideToHost("out", tiles, 0, WideRows(4),
                                       HostAddress(mesh), program)
                  .ok());
  const InstructionProto* copy = nullptr;
  const InstructionProto* push = nullptr;
  for (const InstructionProto& i : program) {
    if (i.has_dma() && i.dma().dma_opcode() == 5) copy = &i;
    if (i.name() == "::NarrowToRing") push = &i;
  }
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(testing::WaitsOn(*copy, false, 16, 4, 2));
  ASSERT_NE(push, nullptr);
  EXPECT_TRUE(testing::WaitsOn(*push, true, 11, 9, 2));
}

// With two groups of two tile rows, group 0's staging fills both groups'
// alike tiles: group 1 copies nothing and its sends wait for the halves
// group 0's copies filled.
TEST(MeshWideOutputTest, OnlyGroupZeroStages) {
  CompilerOptions options;
  options.mutable_parallelism()->set_row_groups(2);
  testing::MeshGenerator mesh(testing::MeshChip(), options);
  const emit::RegisterPair host = HostAddress(mesh);
  const LayerTileInfo tiles = WideOutputTiles({{0, 1}, {2, 1}});
  const tiles::SyncFlags before = mesh.Model();
  std::vector<InstructionProto> program;
  ASSERT_TRUE(
      mesh.movement
          .EmitGroupWideToHost("out", tiles, 0, WideRows(2), host, program)
          .ok());
  const size_t group_zero = program.size();
  ASSERT_TRUE(
      mesh.movement
          .EmitGroupWideToHost("out", tiles, 1, WideRows(2), host, program)
          .ok());
  const std::vector<InstructionProto> group_one(program.begin() + group_zero,
                                                program.end());
  EXPECT_EQ(CountNamed(program, "::NarrowToRing"), 2);
  EXPECT_EQ(CountNamed(group_one, "::NarrowToRing"), 1);
  for (const InstructionProto& instruction : group_one) {
    EXPECT_FALSE(instruction.name().find("WideToNarrow") != std::string::npos)
        << instruction.name();
  }
  EXPECT_TRUE(testing::Sound(mesh, before, program));
}

// A piece that is not whole wide rows is refused before anything is
// emitted, on both roads.
TEST(MeshWideOutputTest, PiecesOfOtherRowsAreRefused) {
  testing::MeshGenerator mesh;
  const LayerTileInfo tiles = WideOutputTiles({{1, 1}});
  const RecordView narrow_rows = [](const TileInfo&) {
    return Piece(Box({0, 255}), 0);
  };
  std::vector<InstructionProto> program;
  const absl::Status to_scalar = mesh.movement.EmitWideToScalar(
      "copy", tiles, 0, narrow_rows, testing::ScalarRows(0, 64), program);
  EXPECT_EQ(to_scalar.code(), absl::StatusCode::kUnimplemented);
  EXPECT_THAT(std::string(to_scalar.message()),
              ::testing::StartsWith("copy: a wide-memory piece of 4-byte rows "
                                    "on Tile[1][1]"));
  const emit::RegisterPair host = HostAddress(mesh);
  EXPECT_EQ(
      mesh.movement
          .EmitGroupWideToHost("out", tiles, 0, narrow_rows, host, program)
          .status()
          .code(),
      absl::StatusCode::kUnimplemented);
  EXPECT_TRUE(program.empty());
}

// A tile holding data whose view is empty: the road to the host sends its
// whole staged rows; the gather into scalar memory, which sends the view's
// bytes, skips it.
TEST(MeshWideOutputTest, TilesWithAnEmptyView) {
  for (bool host_road : {false, true}) {
    testing::MeshGenerator mesh;
    const LayerTileInfo tiles = WideOutputTiles({{0, 0}, {1, 1}});
    const RecordView view = [](const TileInfo& tile) {
      model::TensorLayout layout;
      layout.box = Box({0, 511});
      model::MemoryBuffer piece(256, 0, layout);
      piece.byte_address = 256 * 8;
      if (tile.y == 1) piece.SetSlice({});
      return piece;
    };
    const tiles::SyncFlags before = mesh.Model();
    std::vector<InstructionProto> program;
    const emit::RegisterPair host = HostAddress(mesh);
    const absl::Status status =
        host_road
            ? mesh.movement
                  .EmitGroupWideToHost("out", tiles, 0, view, host, program)
                  .status()
            : mesh.movement.EmitWideToScalar(
                  "copy", tiles, 0, view, testing::ScalarRows(0, 256), program);
    ASSERT_TRUE(status.ok()) << status;
    EXPECT_EQ(CountNamed(program, "::NarrowToRing"), host_road ? 2 : 1);
    EXPECT_TRUE(testing::Sound(mesh, before, program));
  }
}

// A group in which no tile holds a piece still takes its outfeed, over
// no row, and sends nothing.
TEST(MeshTilesToScalarTest, GroupsWithoutPiecesTakeAnEmptyOutfeed) {
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide);
    testing::MeshGenerator mesh;
    const tiles::SyncFlags before = mesh.Model();
    std::vector<InstructionProto> program;
    const absl::Status status =
        wide ? mesh.movement.EmitWideToScalar(
                   "copy", WideOutputTiles({}), 0, WideRows(2),
                   testing::ScalarRows(0, 16), program)
             : mesh.movement
                   .EmitNarrowToScalar(
                       "copy", testing::TileGrid(4, 4, [](TileInfo&) {}), 0,
                       [](const TileInfo&) {
                         return Piece(Box({0, -1}));
                       },
                       testing::ScalarRows(0, 16), program)
                   .status();
    ASSERT_TRUE(status.ok()) << status;
    ASSERT_EQ(Outfeeds(program), 1);
    EXPECT_EQ(CountNamed(program, "::NarrowToRing"), 0);
    for (const InstructionProto& instruction : program) {
      if (instruction.has_outfeed()) {
        EXPECT_EQ(instruction.outfeed().traversal().loops_size(), 0);
      }
    }
    EXPECT_TRUE(testing::Sound(mesh, before, program));
    EXPECT_TRUE(GlobalsReplayed(mesh, before, program));
  }
}

TEST(MeshWideOutputDeathTest, StagingNeedsTheRingDoubleBuffer) {
  testing::MeshGenerator mesh;
  LayerTileInfo tiles = WideOutputTiles({{0, 0}});
  tiles.rows[0][0].narrow_buffers.clear();
  std::vector<InstructionProto> program;
  EXPECT_EXIT(
      (void)mesh.movement.EmitWideToScalar("copy", tiles, 0, WideRows(1),
                                           testing::ScalarRows(0, 64), program),
      ExitedWithCode(1), "");
}

class MeshOutputShardTest : public ::testing::Test {
 protected:
  MeshOutputShardTest() {
    shard_.source = testing::Bytes({{{0, 0}, 1024}, {{1, 3}, 128}});
    shard_.host_address = HostAddress(mesh_);
  }

  absl::StatusOr<tiles::SyncFlagDelta> Run() {
    return mesh_.movement.EmitShardNarrowToHost(
        "out", testing::TileGrid(4, 4, [](TileInfo&) {}), 0, shard_, program_);
  }

  testing::MeshGenerator mesh_;
  emit::ShardDescription shard_;
  std::vector<InstructionProto> program_;
};

// The program run on the scalar core with every stage row holding its own
// row number: what it streams to the host, in order.
struct StreamedOutput {
  std::vector<uint32_t> words;
  int64_t dma_bytes = 0;
};
StreamedOutput RunOnScalarCore(const std::vector<InstructionProto>& program,
                               isa::testing::ScalarCoreInterpreter& core) {
  for (int32_t row = 1000; row < 1600; ++row) core.memory(row) = row;
  EXPECT_TRUE(core.Run(program).ok());
  StreamedOutput out;
  out.words = core.streamed_words();
  for (const auto& descriptor : core.issued_descriptors()) {
    out.dma_bytes += descriptor.length;
  }
  return out;
}

// Tiles (0, 0) and (1, 3) stream 256 and 32 rows into a stage at row 1000,
// in ring transfers of up to 64 rows:
// a stage larger than the output takes both behind each other and is
// streamed once; a smaller one is streamed whenever full. Either way the
// host gets the 288 rows and the padding its DMA announced, each row
// read out of the stage once its outfeed has written it.
TEST_F(MeshOutputShardTest, StageStreamsEveryRowWhateverItsSize) {
  struct Case {
    int32_t stage_rows;
    int32_t drains;
  };
  for (const Case& c :
       {Case{512, 1}, Case{288, 1}, Case{128, 3}, Case{100, 4}, Case{64, 5}}) {
    SCOPED_TRACE(c.stage_rows);
    testing::MeshGenerator mesh;
    emit::ShardDescription shard = shard_;
    shard.staging = testing::ScalarRows(1000, c.stage_rows);
    const tiles::SyncFlags before = mesh.Model();
    std::vector<InstructionProto> program;
    ASSERT_TRUE(mesh.movement
                    .EmitShardNarrowToHost(
                        "out", testing::TileGrid(4, 4, [](TileInfo&) {}), 0,
                        shard, program)
                    .ok());
    EXPECT_TRUE(testing::Sound(mesh, before, program));
    EXPECT_TRUE(GlobalsReplayed(mesh, before, program));
    // Every read of the stage waits for the outfeeds that wrote it: the
    // selector-8 tokens before the reads hold the scalar core until
    // counter 7 has counted every outfeed before them (the channels' own
    // selector-8 token waits for nothing).
    program::testing::ExpectAccessesOrdered({program}, mesh.base.services.chip,
                                            &before);
    int32_t outfed = 0;
    int32_t read_tokens = 0;
    for (const InstructionProto& instruction : program) {
      if (instruction.has_outfeed()) ++outfed;
      if (!instruction.has_global_sync_token() ||
          instruction.global_sync_token().counter_conditions().empty()) {
        continue;
      }
      ++read_tokens;
      const isa::GlobalSyncTokenProto& token = instruction.global_sync_token();
      EXPECT_TRUE(token.mode_mask(3));
      ASSERT_EQ(token.counter_conditions_size(), 1);
      EXPECT_EQ(token.counter_conditions(0).counter(), 7);
      EXPECT_EQ(token.counter_conditions(0).value(),
                static_cast<int32_t>(before.global_counters()[7]) + outfed);
    }
    EXPECT_GE(read_tokens, c.drains);
    isa::testing::ScalarCoreInterpreter core;
    const StreamedOutput out = RunOnScalarCore(program, core);
    EXPECT_EQ(out.words.size(), 288u);
    EXPECT_EQ(int64_t{4} * static_cast<int64_t>(out.words.size()),
              out.dma_bytes);
    // Stage rows in order from its start, once per drain.
    int32_t restarts = 0;
    for (size_t i = 0; i < out.words.size(); ++i) {
      if (out.words[i] == 1000) ++restarts;
    }
    EXPECT_EQ(restarts, c.drains);
    EXPECT_GE(Outfeeds(program), 2);
  }
}

// The captures take the stream's first four rows and its last four; a
// last capture longer than what a 100-row stage holds at the end (96 rows)
// would span its wrap.
TEST_F(MeshOutputShardTest, CapturesTakeTheStreamsEnds) {
  shard_.staging = testing::ScalarRows(1000, 512);
  shard_.head_capture = testing::ScalarRows(2000, 4);
  shard_.tail_capture = testing::ScalarRows(2100, 4);
  ASSERT_TRUE(Run().ok());
  isa::testing::ScalarCoreInterpreter core;
  RunOnScalarCore(program_, core);
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(core.memory(2000 + i), 1000u + i);
    EXPECT_EQ(core.memory(2100 + i), 1284u + i);
  }

  testing::MeshGenerator mesh;
  emit::ShardDescription wrapping = shard_;
  wrapping.staging = testing::ScalarRows(1000, 100);
  wrapping.tail_capture = testing::ScalarRows(2100, 97);
  std::vector<InstructionProto> program;
  EXPECT_EQ(mesh.movement
                .EmitShardNarrowToHost(
                    "out", testing::TileGrid(4, 4, [](TileInfo&) {}), 0,
                    wrapping, program)
                .status(),
            absl::UnimplementedError("out: Compiler needs support."));
}

// A head of 8 rows goes to the host first, straight from its buffer; a
// tail of 4 rows is copied behind the pieces and leaves with them.
TEST_F(MeshOutputShardTest, HeadAndTailFrameThePieces) {
  shard_.staging = testing::ScalarRows(1000, 512);
  shard_.prefix = testing::ScalarRows(1200, 8);
  shard_.suffix = testing::ScalarRows(1300, 4);
  const tiles::SyncFlags before = mesh_.Model();
  ASSERT_TRUE(Run().ok());
  EXPECT_TRUE(testing::Sound(mesh_, before, program_));
  isa::testing::ScalarCoreInterpreter core;
  const StreamedOutput out = RunOnScalarCore(program_, core);
  EXPECT_EQ(int64_t{4} * static_cast<int64_t>(out.words.size()), out.dma_bytes);
  ASSERT_GE(out.words.size(), 8u + 288u + 4u);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(out.words[i], 1200u + i);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(out.words[8 + 288 + i], 1300u + i);
  }
}

// Pieces of 1024 and 124 bytes: the host DMA announces the 1148 bytes
// rounded up to the host alignment, and the stream pads the last word;
// also when the stage's 64-byte rows made it drain behind the last piece,
// leaving nothing in it.
TEST_F(MeshOutputShardTest, UnalignedOutputIsPaddedToTheHostAlignment) {
  for (const std::optional<int32_t> stage_alignment :
       {std::optional<int32_t>(), std::optional<int32_t>(64)}) {
    SCOPED_TRACE(stage_alignment.value_or(0));
    shard_.source = testing::Bytes({{{0, 0}, 1024}, {{1, 3}, 124}});
    shard_.staging = testing::ScalarRows(1008, 512);
    shard_.staging.alignment_b_bytes = stage_alignment;
    program_.clear();
    ASSERT_TRUE(Run().ok());
    isa::testing::ScalarCoreInterpreter core;
    const StreamedOutput out = RunOnScalarCore(program_, core);
    EXPECT_EQ(out.dma_bytes, 1152);
    EXPECT_EQ(out.words.size(), 288u);
  }
}

TEST(MeshOutputStageTest, TransferStepsLongerThanTheStageAreCut) {
  using Shape = tiles::TtuTransferShape;
  const auto rows = [](const std::vector<Shape>& pieces) {
    int64_t total = 0;
    for (const Shape& p : pieces) {
      total +=
          (int64_t{p.rows} * p.count + int64_t{p.last_rows} * p.last_count) *
          p.outer_count;
    }
    return total;
  };
  struct Case {
    Shape shape;
    int32_t stage;
    size_t pieces;
  };
  for (const Case& c :
       {Case{{4, 10, 0, 0, 3}, 100, 1}, Case{{4, 10, 0, 0, 1}, 12, 4},
        Case{{4, 10, 2, 1, 2}, 12, 8}}) {
    const absl::StatusOr<std::vector<Shape>> pieces =
        MeshTensorMovementCodeGenerator::StagePieces("out", c.shape, c.stage);
    ASSERT_TRUE(pieces.ok());
    EXPECT_EQ(pieces->size(), c.pieces);
    EXPECT_EQ(rows(*pieces), rows({c.shape}));
    for (const Shape& p : *pieces) {
      if (c.pieces > 1) EXPECT_LE(rows({p}) / p.outer_count, c.stage);
    }
  }
  EXPECT_EQ(
      MeshTensorMovementCodeGenerator::StagePieces("out", {16, 2, 0, 0, 1}, 12)
          .status()
          .code(),
      absl::StatusCode::kUnimplemented);
}

// The narrow-to-narrow DMA generator, keeping the views each copy out of a
// buffer pair reads and writes.
class RecordingNarrowToNarrow : public NarrowToNarrowCodeGeneratorV2 {
 public:
  using NarrowToNarrowCodeGeneratorV2::NarrowToNarrowCodeGeneratorV2;

  struct PairViews {
    model::MemoryBuffer a;
    model::MemoryBuffer b;
    model::MemoryBuffer destination;
    // What the copy waits for on the tile.
    std::vector<emit::SyncFlagAccess> waits;
  };

  absl::StatusOr<tiles::SyncFlagDelta> CopyFromBufferPair(
      const std::string& name, const PositionBufferCallback& source_a,
      const PositionBufferCallback& source_b,
      const PositionBufferCallback& destination, int32_t producer_attribute,
      const PositionSyncCallback& sync, absl::Span<const uint8_t> fill_value,
      std::vector<InstructionProto>& program) override {
    for (int32_t r = 0; r < 4; ++r) {
      for (int32_t c = 0; c < 4; ++c) {
        const model::MemoryBuffer d = destination({r, c});
        if (d.slice().box.empty()) continue;
        pair_copies[r * 4 + c].push_back(
            {source_a({r, c}), source_b({r, c}), d, sync({r, c})});
      }
    }
    return NarrowToNarrowCodeGeneratorV2::CopyFromBufferPair(
        name, source_a, source_b, destination, producer_attribute, sync,
        fill_value, program);
  }

  std::map<int32_t, std::vector<PairViews>> pair_copies;
};

// The byte addresses of a view's slice, in the dense order of the slice
// (batch, y, x, z).
std::vector<int64_t> SliceAddresses(const model::MemoryBuffer& buffer) {
  std::vector<int64_t> addresses;
  const model::TensorBox& box = buffer.slice().box;
  if (box.empty()) return addresses;
  const model::StridedBox layout =
      model::MakeRegionInLayout(buffer.slice(), buffer.allocated()).box;
  for (int32_t b = box.batch.first; b <= box.batch.last; ++b) {
    for (int32_t y = box.y.first; y <= box.y.last; ++y) {
      for (int32_t x = box.x.first; x <= box.x.last; ++x) {
        for (int32_t z = box.z.first; z <= box.z.last; ++z) {
          for (int32_t e = 0; e < buffer.element_bytes; ++e) {
            addresses.push_back(
                buffer.address() +
                model::StridedBoxOffsetOf(layout, {b, y, x, z}) *
                    buffer.element_bytes +
                e);
          }
        }
      }
    }
  }
  return addresses;
}

class MeshDoubleBufferedInputTest : public ::testing::Test {
 protected:
  static constexpr int32_t kStep = 256;
  static constexpr int32_t kIntermediate = 8192;

  MeshDoubleBufferedInputTest()
      : narrow_to_narrow_(mesh_.base.services.Make<RecordingNarrowToNarrow>()),
        movement_(
            &mesh_.base.services.chip, &mesh_.base.services.options,
            &mesh_.base.services.parallelism, &mesh_.base.services.emitter,
            &mesh_.base.services.sync_flags, &mesh_.base.services.id_manager,
            mesh_.base.spill, &mesh_.base.streams, &mesh_.channels,
            &mesh_.base.hib, &mesh_.base.scalar, &mesh_.base.unsigned_code,
            &narrow_to_narrow_, &mesh_.base.narrow_wide, &mesh_.base.geometry),
        tiles_(testing::TileGrid(4, 4, [](TileInfo& tile) {
          // Two halves of one ring step each.
          tile.narrow_buffers.emplace(
              NarrowMemoryBufferKind::kHostInputDoubleBuffer,
              Piece(Box({0, 2 * kStep - 1}), kIntermediate));
        })) {
    host_.name = "input";
    host_.address = HostAddress(mesh_);
  }

  // Runs the staged road, then replays its data: the host tensor's bytes
  // (each its offset, mod 251) multicast per tile row in ring steps, each
  // tile's receive taking its passes into alternate halves (skipping the
  // steps its instruction says), and the copies out of the halves, pass by
  // pass, walking first the half the instruction reads first. Every
  // destination piece must then hold its own host bytes.
  ::testing::AssertionResult MovesTheBytes(const RecordView& view,
                                           bool parameters = false) {
    const tiles::SyncFlags before = mesh_.Model();
    if (parameters) {
      const absl::Status status = movement_.EmitHostToTilesReplicated(
          "input", tiles_, host_, view, {}, program_);
      if (!status.ok()) return ::testing::AssertionFailure() << status;
    } else {
      const absl::StatusOr<tiles::SyncFlagDelta> delta =
          movement_.StagedHostToNarrow("input", tiles_, 0, host_, view, {},
                                       program_);
      if (!delta.ok()) return ::testing::AssertionFailure() << delta.status();
      mesh_.base.services.sync_flags.Apply(*delta);
    }
    model::TensorLayout host_layout;
    host_layout.box = host_.box;
    const tiles::TileRegion region(host_.name, host_layout, host_.element_bytes,
                                   {0, 0}, host_.byte_offset);
    const auto host_byte = [](int64_t offset) {
      return static_cast<int32_t>(offset % 251);
    };
    std::map<int32_t, std::map<int64_t, int32_t>> memory;
    // Each batch index's piece of a tile.
    const auto piece_of = [&](int32_t r, int32_t c, int32_t b) {
      model::MemoryBuffer piece = view(tiles_.rows[r][c]);
      if (HoldsPiece(piece)) {
        model::TensorLayout slice = piece.slice();
        slice.box.batch = {b, b};
        piece.SetSlice(slice);
      }
      return piece;
    };
    for (int32_t b = host_.box.batch.first; b <= host_.box.batch.last; ++b)
      for (int32_t r = 0; r < 4; ++r) {
        model::TensorLayout row_box;
        for (int32_t c = 0; c < 4; ++c) {
          const model::MemoryBuffer piece = piece_of(r, c, b);
          if (HoldsPiece(piece)) {
            model::TensorBoxMergeAdjacent(row_box, piece.slice());
          }
        }
        if (row_box.box.empty()) continue;
        const int64_t stream_start =
            region.OffsetOf(row_box.box) / kStep * kStep;
        const int64_t stream_end =
            (region.EndOffsetOf(row_box.box) + kStep - 1) / kStep * kStep;
        for (int32_t c = 0; c < 4; ++c) {
          const int32_t tile = r * 4 + c;
          const model::TensorBox piece = piece_of(r, c, b).slice().box;
          if (piece.empty()) continue;
          // The tile's receive and copy of this batch index, in program
          // order.
          const size_t nth = static_cast<size_t>(b - host_.box.batch.first);
          std::vector<const InstructionProto*> receives;
          std::vector<const InstructionProto*> copies;
          for (const InstructionProto& instruction : program_) {
            if (instruction.tile_enables_size() <= tile ||
                !instruction.tile_enables(tile)) {
              continue;
            }
            if (instruction.dma().has_from_ring())
              receives.push_back(&instruction);
            if (instruction.dma().has_narrow_to_narrow()) {
              copies.push_back(&instruction);
            }
          }
          const InstructionProto* receive =
              nth < receives.size() ? receives[nth] : nullptr;
          const InstructionProto* copy =
              nth < copies.size() ? copies[nth] : nullptr;
          if (receive == nullptr || copy == nullptr) {
            return ::testing::AssertionFailure()
                   << "tile " << tile << " has no receive or no copy";
          }
          // The receive: each pass the steps holding its next host rows.
          const auto& ring = receive->dma().from_ring();
          const int32_t lines = region.Count(kStep);
          int64_t at = stream_start + int64_t{ring.row_value_first()} * kStep;
          int32_t pass = 0;
          for (int32_t y = piece.y.first; y <= piece.y.last; y += lines) {
            model::TensorBox part = piece;
            part.y = {y, std::min(piece.y.last, y + lines - 1)};
            const int64_t span =
                (region.EndOffsetOf(part) + kStep - 1) / kStep * kStep -
                region.OffsetOf(part) / kStep * kStep;
            if (y != piece.y.first)
              at += int64_t{ring.row_value_second()} * kStep;
            for (int64_t i = 0; i < span; ++i) {
              memory[tile][kIntermediate + (pass % 2) * kStep + i] =
                  host_byte(at + i);
            }
            at += span;
            // The copy's pass reads the half this pass filled.
            const RecordingNarrowToNarrow::PairViews& views =
                narrow_to_narrow_.pair_copies.at(tile).at(nth);
            const int64_t read_from = copy->dma().read().base_address();
            const bool a_first = SliceAddresses(views.a).front() == read_from;
            const bool b_first = SliceAddresses(views.b).front() == read_from;
            if (a_first == b_first) {
              return ::testing::AssertionFailure()
                     << "the copy of tile " << tile << " reads from "
                     << read_from << ", where neither half starts";
            }
            const model::MemoryBuffer& half =
                (pass % 2 == 0) == a_first ? views.a : views.b;
            const std::vector<int64_t> from = SliceAddresses(half);
            const std::vector<int64_t> to = SliceAddresses(views.destination);
            const int64_t done =
                int64_t{pass} * static_cast<int64_t>(from.size());
            for (size_t i = 0; i < from.size() && done + i < to.size(); ++i) {
              const auto found = memory[tile].find(from[i]);
              memory[tile][to[done + i]] =
                  found == memory[tile].end() ? -1 : found->second;
            }
            ++pass;
          }
          if (at + int64_t{ring.row_value_third()} * kStep != stream_end) {
            return ::testing::AssertionFailure()
                   << "tile " << tile << " does not take the whole multicast";
          }
          // Every byte of the piece in place.
          const model::MemoryBuffer destination = piece_of(r, c, b);
          const std::vector<int64_t> to = SliceAddresses(destination);
          int64_t i = 0;
          for (int32_t y = piece.y.first; y <= piece.y.last; ++y) {
            for (int32_t x = piece.x.first; x <= piece.x.last; ++x) {
              model::TensorBox point = piece;
              point.y = {y, y};
              point.x = {x, x};
              for (int64_t o = region.OffsetOf(point);
                   o < region.EndOffsetOf(point); ++o, ++i) {
                if (memory[tile][to[i]] != host_byte(o)) {
                  return ::testing::AssertionFailure()
                         << "tile " << tile << " holds " << memory[tile][to[i]]
                         << " where host byte " << o << " belongs";
                }
              }
            }
          }
        }
      }
    // Sound: flags 14 and 17 and the global counters as the instructions
    // count them, and every instruction encodes. (Flag 19, the copies'
    // passes, is the copy generator's: the replay counts its DMA on 20.)
    std::vector<TileCoord> every_tile;
    for (int32_t tile = 0; tile < 16; ++tile) {
      every_tile.push_back({tile / 4, tile % 4});
    }
    ::testing::AssertionResult flags =
        FlagsReplayed(mesh_, before, program_, {14, 17}, every_tile);
    if (!flags) return flags;
    ::testing::AssertionResult globals =
        GlobalsReplayed(mesh_, before, program_);
    if (!globals) return globals;
    const absl::Status encoded = mesh_.Encode(program_);
    if (!encoded.ok()) return ::testing::AssertionFailure() << encoded;
    return ::testing::AssertionSuccess();
  }

  testing::MeshGenerator mesh_;
  RecordingNarrowToNarrow narrow_to_narrow_;
  MeshTensorMovementCodeGenerator movement_;
  LayerTileInfo tiles_;
  HostTensorRecord host_;
  std::vector<InstructionProto> program_;
};

// Host rows of 512 bytes, two ring steps each: tile (0, 0) takes x 0, tile
// (0, 1) x 1 and tile (0, 2) x 2 and 3 of every row, each receiving only
// the step that holds its part of a row and skipping the other.
TEST_F(MeshDoubleBufferedInputTest, TilesTakeTheirPartOfEachHostRow) {
  host_.box = Box({0, 127}, {0, 3}, {0, 2});
  const RecordView split = [](const TileInfo& tile) {
    if (tile.y != 0 || tile.x == 3) return Piece(Box({0, -1}));
    const model::Interval x =
        tile.x == 2 ? model::Interval{2, 3} : model::Interval{tile.x, tile.x};
    return Piece(Box({0, 127}, x, {0, 2}), 4096);
  };
  EXPECT_TRUE(MovesTheBytes(split));
  EXPECT_EQ(CountNamed(program_, "::ScalarCoreToRing"), 1);
}

// Halves of two ring steps: tile (0, 0)'s three host rows of 512 bytes
// arrive in three passes, its receive counting passes, not steps.
TEST_F(MeshDoubleBufferedInputTest, HalvesOfSeveralStepsCountPasses) {
  for (auto& row : tiles_.rows) {
    for (TileInfo& tile : row) {
      tile.narrow_buffers.insert_or_assign(
          NarrowMemoryBufferKind::kHostInputDoubleBuffer,
          Piece(Box({0, 4 * kStep - 1}), kIntermediate));
    }
  }
  host_.box = Box({0, 127}, {0, 3}, {0, 2});
  const tiles::SyncFlags before = mesh_.Model();
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      movement_.StagedHostToNarrow(
          "input", tiles_, 0, host_,
          [](const TileInfo& tile) {
            if (tile.y != 0 || tile.x != 0) return Piece(Box({0, -1}));
            return Piece(Box({0, 127}, {0, 3}, {0, 2}), 4096);
          },
          {}, program_);
  ASSERT_TRUE(delta.ok()) << delta.status();
  mesh_.base.services.sync_flags.Apply(*delta);
  EXPECT_EQ(mesh_.Model().tile_counters().At(14, 0, 0, 0) -
                before.tile_counters().At(14, 0, 0, 0),
            3);
  EXPECT_TRUE(FlagsReplayed(mesh_, before, program_, {14}, {{0, 0}}));
}

// Host rows of 128 bytes, two to a step: tile (0, 0) takes rows 0 and 1,
// tile (0, 1) rows 2 to 5 in two passes, after skipping the first step.
RecordView RowsSplitAlongY() {
  return [](const TileInfo& tile) {
    if (tile.y != 0 || tile.x > 1) return Piece(Box({0, -1}));
    return tile.x == 0 ? Piece(Box({0, 31}, {0, 3}, {0, 1}), 4096)
                       : Piece(Box({0, 31}, {0, 3}, {2, 5}), 4096);
  };
}

TEST_F(MeshDoubleBufferedInputTest, TilesTakeTheirRowsOfTheMulticast) {
  host_.box = Box({0, 31}, {0, 3}, {0, 5});
  EXPECT_TRUE(MovesTheBytes(RowsSplitAlongY()));
}

// Two batch indices: each tile row is multicast once per batch index, and
// each tile receives and copies out once per batch index.
TEST_F(MeshDoubleBufferedInputTest, EveryBatchIndexPassesTheHalves) {
  host_.box = Box({0, 31}, {0, 3}, {0, 5});
  host_.box.batch = {0, 1};
  const RecordView split = [](const TileInfo& tile) {
    model::MemoryBuffer piece = RowsSplitAlongY()(tile);
    if (HoldsPiece(piece)) {
      model::TensorLayout layout = piece.allocated();
      layout.box.batch = {0, 1};
      piece.mutable_allocated() = layout;
      piece.SetSlice(layout);
    }
    return piece;
  };
  EXPECT_TRUE(MovesTheBytes(split));
  EXPECT_EQ(CountNamed(program_, "::ScalarCoreToRing"), 2);
  EXPECT_EQ(narrow_to_narrow_.pair_copies.at(1).size(), 2u);
  // Tile (0, 1)'s second copy waits past the two passes that the first
  // batch index's receive has still pending.
  std::vector<int32_t> arrivals;
  for (const auto& copy : narrow_to_narrow_.pair_copies.at(1)) {
    ASSERT_EQ(copy.waits.size(), 1u);
    EXPECT_EQ(copy.waits[0].counter, 14);
    arrivals.push_back(copy.waits[0].first_value);
  }
  EXPECT_EQ(arrivals, (std::vector<int32_t>{1, 3}));
}

// The halves pass in turn, pass by pass, over two batch indices, tile
// (0, 1)'s flags at values of their own: each copy out of the halves
// waits for its receive's passes (flag 14 one ahead, past what is still
// pending) and counts its own passes on flag 19; each receive into the
// halves waits for the copy before it to have released a half (flag 19
// one behind, past what is pending).
TEST_F(MeshDoubleBufferedInputTest, CopiesAndReceivesTakeTheHalvesInTurn) {
  host_.box = Box({0, 31}, {0, 3}, {0, 5});
  host_.box.batch = {0, 1};
  const RecordView split = [](const TileInfo& tile) {
    model::MemoryBuffer piece = RowsSplitAlongY()(tile);
    if (HoldsPiece(piece)) {
      model::TensorLayout layout = piece.allocated();
      layout.box.batch = {0, 1};
      piece.mutable_allocated() = layout;
      piece.SetSlice(layout);
    }
    return piece;
  };
  mesh_.base.services.Flag(14, 0, 1) = 4;
  mesh_.base.services.Flag(19, 0, 1) = 7;
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      movement_.StagedHostToNarrow("input", tiles_, 0, host_, split, {},
                                   program_);
  ASSERT_TRUE(delta.ok()) << delta.status();
  // Two passes a batch index.
  EXPECT_EQ(delta->tile_counters().At(19, 0, 1, 0), 4);
  std::vector<const InstructionProto*> copies;
  std::vector<const InstructionProto*> receives;
  for (const InstructionProto& i : program_) {
    if (i.tile_enables_size() <= 1 || !i.tile_enables(1)) continue;
    if (i.dma().has_narrow_to_narrow()) copies.push_back(&i);
    if (i.dma().has_from_ring()) receives.push_back(&i);
  }
  ASSERT_EQ(copies.size(), 2u);
  ASSERT_EQ(receives.size(), 2u);
  for (int32_t b = 0; b < 2; ++b) {
    SCOPED_TRACE(b);
    EXPECT_TRUE(testing::WaitsOn(*copies[b], true, 14, 5 + 2 * b, 2));
    EXPECT_TRUE(testing::WaitsOn(*receives[b], false, 19, 6 + 2 * b, 2));
  }
}

// A parameter tensor takes the same road through memory b.
TEST_F(MeshDoubleBufferedInputTest, ParametersTakeTheSameRoad) {
  host_.box = Box({0, 31}, {0, 3}, {0, 5});
  EXPECT_TRUE(MovesTheBytes(RowsSplitAlongY(), /*parameters=*/true));
}

// Pieces the halves cannot carry are refused naming the layer before
// anything is emitted.
TEST_F(MeshDoubleBufferedInputTest, PiecesTheHalvesCannotCarryAreRefused) {
  struct Case {
    std::string name;
    model::TensorBox host;
    RecordView view;
    std::string text;
    int32_t half_bytes = kStep;
  };
  const std::vector<Case> cases = {
      // Rows 3 and 5 start mid-step: the second pass would take the step
      // the first one ends in.
      {"passes sharing a step", Box({0, 31}, {0, 3}, {0, 5}),
       [](const TileInfo& tile) {
         if (tile.y != 0 || tile.x > 1) return Piece(Box({0, -1}));
         return tile.x == 0 ? Piece(Box({0, 31}, {0, 3}, {0, 2}), 4096)
                            : Piece(Box({0, 31}, {0, 3}, {3, 5}), 4096);
       },
       "successive passes share a ring step", 2 * kStep},
      {"runs cut along z and x", Box({0, 31}, {0, 3}, {0, 1}),
       [](const TileInfo& tile) {
         if (tile.y != 0 || tile.x > 1) return Piece(Box({0, -1}));
         return Piece(Box({16 * tile.x, 16 * tile.x + 15}, {0, 3}, {0, 1}),
                      4096);
       },
       "a piece must take whole z runs or a single x"},
      // Steps of 256 bytes, one pass of two rows of 512 bytes.
      {"a pass larger than a half", Box({0, 127}, {0, 3}, {0, 1}),
       [](const TileInfo& tile) {
         if (tile.y != 0 || tile.x > 0) return Piece(Box({0, -1}));
         return Piece(Box({0, 127}, {0, 3}, {0, 1}), 4096);
       },
       "a pass does not fit into half of the buffer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    program_.clear();
    host_.box = c.host;
    for (auto& row : tiles_.rows) {
      for (TileInfo& tile : row) {
        tile.narrow_buffers.erase(
            NarrowMemoryBufferKind::kHostInputDoubleBuffer);
        tile.narrow_buffers.emplace(
            NarrowMemoryBufferKind::kHostInputDoubleBuffer,
            Piece(Box({0, 2 * c.half_bytes - 1}), kIntermediate));
      }
    }
    const absl::StatusOr<tiles::SyncFlagDelta> refused =
        movement_.StagedHostToNarrow("input", tiles_, 0, host_, c.view, {},
                                     program_);
    EXPECT_EQ(refused.status().code(), absl::StatusCode::kUnimplemented);
    const std::string message(refused.status().message());
    EXPECT_THAT(message, HasSubstr("input: "));
    EXPECT_THAT(message, HasSubstr(c.text));
    EXPECT_TRUE(program_.empty());
  }
}

}  // namespace
}  // namespace korvex::codegen
