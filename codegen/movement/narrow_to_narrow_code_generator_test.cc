#include "codegen/movement/narrow_to_narrow_code_generator.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "codegen/subgen/testing/tile_grid.h"
#include "emit/testing/generator_services.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "loops/buffers/testing/buffer_boxes.h"
#include "support/check.h"
#include "tiles/wide_memory/wide_memory_planner.h"

namespace korvex::codegen {
namespace {

using isa::InstructionProto;
using model::MemoryBuffer;
using tiles::testing::Box;
using tiles::testing::Placed;
using tiles::testing::Sliced;

// The narrow one-hot and z-broadcast buffers as memory planning lays them
// out: four rows of four bytes.
MemoryBuffer VectorRows(int32_t address) {
  return Placed(Box({0, 3}, {0, 3}), 4, 0, address);
}

// Their wide buffers: four z_out lines of four bytes.
model::TensorMemoryBuffer WideVectors(int32_t row) {
  model::TensorMemoryBuffer buffer(
      256, 0, 4, tiles::WideLayout(4, 4, 1, 4, 1, 1, 4, 1, 1));
  buffer.byte_address = row * 4;
  return buffer;
}

// A record with both wide vector buffers and, with `narrow`, both narrow
// ones.
void AddVectorBuffers(TileInfo& tile, bool narrow) {
  tile.wide_buffers[WideMemoryBufferKind::kOneHot] = {WideVectors(8)};
  tile.wide_buffers[WideMemoryBufferKind::kZBroadcast] = {WideVectors(12)};
  if (!narrow) return;
  tile.narrow_buffers.emplace(NarrowMemoryBufferKind::kOneHot,
                              VectorRows(8192));
  tile.narrow_buffers.emplace(NarrowMemoryBufferKind::kZBroadcast,
                              VectorRows(8256));
}

LayerTileInfo Tiles(bool narrow) {
  return testing::TileGrid(
      4, 4, [&](TileInfo& tile) { AddVectorBuffers(tile, narrow); });
}

// A piece of z `z` and x `x` (one-byte elements) in an allocation of z
// [z.first, z_last] and x [0, 1] at `address`; tiles other than (0, 0)
// hold none.
TileBufferCallback Pieces(model::Interval z, model::Interval x, int32_t z_last,
                          int32_t address) {
  return [=](const TileInfo& tile) {
    const MemoryBuffer buffer =
        Placed(Box({z.first, z_last}, {0, 1}), 4, 0, address);
    if (tile.y != 0 || tile.x != 0) {
      return Sliced(buffer, Box(model::kEmptyInterval));
    }
    return Sliced(buffer, Box(z, x));
  };
}

TileSyncCallback NoConditions() {
  return [](const TileInfo&) { return std::vector<emit::SyncFlagAccess>(); };
}
TileSkipCallback SkipNone() {
  return [](const TileInfo&) { return false; };
}

// The trips of the loop named `name` of a stream; 1 when it has none (the
// fitting to the traversal unit drops loops that run once).
int32_t Trips(const isa::TtuConfigProto& stream, const std::string& name) {
  for (const isa::TtuLoopProto& loop : stream.loops()) {
    if (loop.name() == name) {
      return loop.step() == 0 ? 1 : loop.limit() / loop.step() + 1;
    }
  }
  return 1;
}

class NarrowToNarrowTest : public ::testing::Test {
 protected:
  NarrowToNarrowTest()
      : tile_code_(services_.Make<emit::TileCodeGenerator>()),
        mesh_(services_.Make<MeshCodeGeneratorV1>()),
        narrow_wide_(services_.Make<NarrowWideCodeGeneratorV1>()),
        generator_(&services_.chip, &services_.options, &services_.parallelism,
                   &services_.emitter, &services_.sync_flags,
                   &services_.id_manager, &tile_code_, &mesh_, &narrow_wide_) {}

  std::vector<const InstructionProto*> TensorOperations() const {
    std::vector<const InstructionProto*> found;
    for (const InstructionProto& instruction : program_) {
      if (instruction.has_tensor_operation()) found.push_back(&instruction);
    }
    return found;
  }

  emit::testing::GeneratorServices services_;
  emit::TileCodeGenerator tile_code_;
  MeshCodeGeneratorV1 mesh_;
  NarrowWideCodeGeneratorV1 narrow_wide_;
  NarrowToNarrowCodeGenerator generator_;
  std::vector<InstructionProto> program_;
};

// Prints the message of the fatal check that ends a death test, on the line
// after the one the check itself prints.
void PrintFatalMessages() {
  SetFatalObserver(
      [](const char* message) { std::fprintf(stderr, "fatal: %s", message); });
}

TEST(NarrowToNarrowDeathTest, CollaboratorsAreRequiredInOrder) {
  PrintFatalMessages();
  emit::testing::GeneratorServices services;
  emit::TileCodeGenerator tile_code = services.Make<emit::TileCodeGenerator>();
  MeshCodeGeneratorV1 mesh = services.Make<MeshCodeGeneratorV1>();
  auto make = [&](bool tile, bool with_mesh) {
    NarrowToNarrowCodeGenerator generator(
        &services.chip, &services.options, &services.parallelism,
        &services.emitter, &services.sync_flags, &services.id_manager,
        tile ? &tile_code : nullptr, with_mesh ? &mesh : nullptr, nullptr);
  };
  EXPECT_EXIT(make(false, false), ::testing::ExitedWithCode(1),
              "\nfatal: 'tile_code_generator' Must be non-null$");
  EXPECT_EXIT(make(true, false), ::testing::ExitedWithCode(1),
              "'mesh_code_generator' Must be non-null");
  EXPECT_EXIT(make(true, true), ::testing::ExitedWithCode(1),
              "'narrow_wide_code_generator' Must be non-null");
  SetFatalObserver(nullptr);
}

// z [3, 4] of two x positions moves whole four-byte lanes: z grows to
// [3, 6] (two lane vectors) unless the allocations end at z 4 (one). Tile
// (0, 0) alone holds data, and no layer buffer asks for one-hot vectors:
// the program is the one tensor operation.
TEST_F(NarrowToNarrowTest, CopyWidensZToWholeLanesWithinTheAllocation) {
  struct Case {
    int32_t z_last;
    int32_t vectors;
  };
  for (const Case& c : {Case{7, 2}, Case{4, 1}}) {
    program_.clear();
    ASSERT_TRUE(generator_
                    .Copy("copy", Tiles(false),
                          Pieces({3, 4}, {0, 1}, c.z_last, 0),
                          Pieces({3, 4}, {0, 1}, c.z_last, 1024),
                          NoConditions(), SkipNone(), program_)
                    .ok());
    ASSERT_EQ(program_.size(), 1u);
    const InstructionProto& copy = program_[0];
    ASSERT_TRUE(copy.has_tensor_operation());
    EXPECT_EQ(copy.id().kind(), 2);
    EXPECT_EQ(copy.name(), "");
    EXPECT_EQ(testing::OnlyEnabledTile(copy), 0);
    const isa::TensorOperationProto& op = copy.tensor_operation();
    EXPECT_EQ(Trips(op.wide_memory_read_for_parameters(), "repeat"), c.vectors)
        << c.z_last;
    EXPECT_EQ(Trips(op.wide_memory_read_for_sums(), "outer"), c.vectors);
    // Each vector in one step of the broadcast width (the lane's 4 bytes),
    // written out unscaled.
    EXPECT_EQ(Trips(op.wide_memory_read_for_sums(), "inner"), 1);
    EXPECT_TRUE(op.operation().output_flag());
    EXPECT_EQ(op.operation().output_mode(), 1);
    EXPECT_FALSE(op.nlu().per_channel_scale());
    EXPECT_EQ(op.nlu().scale(), 1.0f);
    EXPECT_TRUE(services_.Encode(program_).ok()) << services_.Encode(program_);
  }
}

// Tiles whose slices do not meet, whose data already lies in place, or
// that the skip callback leaves out get no operation; the copy still
// finishes, after the one-hot preparation when the layer keeps the narrow
// vectors.
TEST_F(NarrowToNarrowTest, TilesWithNothingToMoveGetNoOperation) {
  struct Case {
    const char* what;
    TileBufferCallback destination;
    bool skip;
  };
  const TileBufferCallback source = Pieces({0, 3}, {0, 1}, 3, 0);
  for (const Case& c :
       {Case{"apart", Pieces({0, 3}, {1, 1}, 3, 1024), false},
        Case{"disjoint", Pieces({4, 7}, {0, 1}, 7, 1024), false},
        Case{"in place", Pieces({0, 3}, {0, 1}, 3, 0), false},
        Case{"skipped", Pieces({0, 3}, {0, 1}, 3, 1024), true}}) {
    for (bool narrow : {false, true}) {
      program_.clear();
      const TileBufferCallback apart_source = std::string(c.what) == "apart"
                                                  ? Pieces({0, 3}, {0, 0}, 3, 0)
                                                  : source;
      ASSERT_TRUE(generator_
                      .Copy(
                          "copy", Tiles(narrow), apart_source, c.destination,
                          NoConditions(),
                          [&](const TileInfo&) { return c.skip; }, program_)
                      .ok())
          << c.what;
      EXPECT_TRUE(TensorOperations().empty()) << c.what;
      // Four forward transfers, the narrow-to-wide copy and the final
      // pipeline wait.
      EXPECT_EQ(program_.size(), narrow ? 6u : 0u) << c.what;
      EXPECT_TRUE(services_.Encode(program_).ok()) << c.what;
    }
  }
}

// Lane p's vector comes from a forward transfer whose mask sets byte p;
// the last one signals flag 5 once on every tile. Tiles behind the
// farthest then wait for it, the narrow-to-wide copy waits for that value
// before it reads, and every tile waits for its pipelines before the
// copies run.
TEST_F(NarrowToNarrowTest, OneHotVectorsArePreparedBeforeTheCopies) {
  services_.Flag(5, 2, 1) = 3;
  ASSERT_TRUE(generator_
                  .Copy("copy", Tiles(true), Pieces({0, 3}, {0, 1}, 3, 0),
                        Pieces({0, 3}, {0, 1}, 3, 1024), NoConditions(),
                        SkipNone(), program_)
                  .ok());
  ASSERT_EQ(program_.size(), 8u);
  for (int32_t lane = 0; lane < 4; ++lane) {
    const InstructionProto& forward = program_[lane];
    ASSERT_TRUE(forward.has_dma()) << lane;
    EXPECT_EQ(forward.dma().mesh().byte_list_value(), 1 << (8 * lane));
    EXPECT_EQ(forward.dma().write().sync_producers(0).enabled(), lane == 3)
        << lane;
    // Row `lane` of the narrow vectors at byte 8192 (row 2048).
    EXPECT_EQ(forward.dma().write().base_address(), 2048u + lane);
  }
  // Fifteen tiles at 1 wait for tile (2, 1)'s 4.
  const InstructionProto& lagging = program_[4];
  EXPECT_EQ(lagging.name(), "::fence");
  EXPECT_FALSE(lagging.tile_enables(9));
  EXPECT_EQ(services_.Flag(5, 0, 0), 4);
  const InstructionProto& to_wide = program_[5];
  ASSERT_EQ(to_wide.dma().dma_opcode(), 4);
  EXPECT_EQ(to_wide.dma().read_sync_flags(0).initial_value(), 4);
  // Every tile waits for all its pipelines.
  const InstructionProto& drained = program_[6];
  EXPECT_EQ(drained.name(), "::fence");
  EXPECT_THAT(drained.tile_enables(), ::testing::Each(true));
  EXPECT_EQ(drained.tile_enables_size(), 16);
  EXPECT_THAT(drained.sync_flag_operation().pipeline_mask(),
              ::testing::Each(true));
  EXPECT_GT(drained.sync_flag_operation().pipeline_mask_size(), 1);
  EXPECT_TRUE(program_[7].has_tensor_operation());
  EXPECT_TRUE(services_.Encode(program_).ok()) << services_.Encode(program_);
}

// The narrow-to-wide copy of the vectors waits for the last forward
// transfer once, before it reads anything, whether the vectors fill a few
// lines of a wide row (256-byte rows) or whole rows (16-byte rows).
TEST_F(NarrowToNarrowTest, OneHotCopyToWideWaitsOnceBeforeItsRead) {
  for (const int32_t row_width : {256, 16}) {
    SCOPED_TRACE(row_width);
    program_.clear();
    LayerTileInfo tiles = Tiles(true);
    for (auto& row : tiles.rows) {
      for (TileInfo& tile : row) {
        model::TensorMemoryBuffer vectors(
            row_width, 0, 4, tiles::WideLayout(4, 4, 1, 4, 1, 1, 4, 1, 1));
        vectors.byte_address = 8 * row_width;
        tile.wide_buffers[WideMemoryBufferKind::kOneHot] = {vectors};
      }
    }
    ASSERT_TRUE(generator_
                    .Copy("copy", tiles, Pieces({0, 3}, {0, 1}, 3, 0),
                          Pieces({0, 3}, {0, 1}, 3, 1024), NoConditions(),
                          SkipNone(), program_)
                    .ok());
    const InstructionProto* to_wide = nullptr;
    for (const InstructionProto& instruction : program_) {
      if (instruction.has_dma() && instruction.dma().dma_opcode() == 4) {
        to_wide = &instruction;
      }
    }
    ASSERT_NE(to_wide, nullptr);
    const isa::TtuConfigProto& read = to_wide->dma().read();
    // Four lines of the narrow vectors, in one loop.
    ASSERT_GE(read.loops_size(), 1);
    EXPECT_EQ(read.loops(0).limit(), 3);
    ASSERT_EQ(to_wide->dma().read_sync_flags_size(), 1);
    const isa::SyncFlagConfigProto& wait = to_wide->dma().read_sync_flags(0);
    EXPECT_EQ(wait.flag().tile_flag(), 5u);
    EXPECT_EQ(wait.loop_index(), 1);
    EXPECT_EQ(wait.increment(), 0);
    EXPECT_EQ(wait.initial_value(),
              static_cast<uint32_t>(services_.Flag(5, 0, 0)));
    EXPECT_TRUE(services_.Encode(program_).ok()) << services_.Encode(program_);
  }
}

// Whether a tile moves anything is decided on the record at the position
// its own record names; the operation is made from its own record, for the
// position it names. Records (0, 0) and (0, 1) name each other's
// positions; (0, 0)'s data must move (from 256 to 512) and (0, 1)'s is
// skipped or already in place: (0, 1)'s record gets the one operation, at
// (0, 0), over its own destination and vectors.
TEST_F(NarrowToNarrowTest, CopyDecidesOnTheRecordAtTheNamedPosition) {
  struct Case {
    const char* what;
    int32_t second_destination;
    bool skip_second;
  };
  for (const Case& c :
       {Case{"skipped", 1024, true}, Case{"in place", 0, false}}) {
    SCOPED_TRACE(c.what);
    program_.clear();
    LayerTileInfo tiles = Tiles(false);
    const MemoryBuffer data = Placed(Box({0, 3}, {0, 1}), 4, 0, 0);
    for (auto& row : tiles.rows) {
      for (TileInfo& tile : row) {
        tile.input_buffers = {Sliced(data, Box(model::kEmptyInterval))};
        tile.output_buffer = tile.input_buffers[0];
      }
    }
    TileInfo& first = tiles.rows[0][0];
    first.x = 1;
    first.input_buffers = {Placed(Box({0, 3}, {0, 1}), 4, 0, 256)};
    first.output_buffer = Placed(Box({0, 3}, {0, 1}), 4, 0, 512);
    TileInfo& second = tiles.rows[0][1];
    second.x = 0;
    second.input_buffers = {data};
    second.output_buffer =
        Placed(Box({0, 3}, {0, 1}), 4, 0, c.second_destination);
    second.wide_buffers[WideMemoryBufferKind::kOneHot] = {WideVectors(20)};
    // The skipped record carries a mark of its own.
    second.compute_estimate = c.skip_second ? 1 : 0;
    ASSERT_TRUE(
        generator_
            .Copy(
                "copy", tiles,
                [](const TileInfo& tile) { return tile.input_buffers[0]; },
                [](const TileInfo& tile) { return tile.output_buffer; },
                NoConditions(),
                [](const TileInfo& tile) { return tile.compute_estimate == 1; },
                program_)
            .ok());
    ASSERT_EQ(program_.size(), 1u);
    const InstructionProto& copy = program_[0];
    EXPECT_EQ(testing::OnlyEnabledTile(copy), 0);
    const isa::TensorOperationProto& op = copy.tensor_operation();
    EXPECT_EQ(op.read().base_address(), 0u);
    EXPECT_EQ(op.memory_write().base_address(),
              static_cast<uint32_t>(c.second_destination));
    // The second record's vectors, at wide row 20.
    EXPECT_EQ(op.wide_memory_read_for_parameters().base_address(), 80u);
    EXPECT_TRUE(services_.Encode(program_).ok()) << services_.Encode(program_);
  }
}

TEST_F(NarrowToNarrowTest, AnEmptyFillValueCopies) {
  const LayerTileInfo tiles = Tiles(false);
  const TileBufferCallback source = Pieces({0, 3}, {0, 1}, 3, 0);
  const TileBufferCallback destination = Pieces({0, 3}, {0, 1}, 3, 1024);
  ASSERT_TRUE(generator_
                  .Copy("copy", tiles, source, destination, NoConditions(),
                        SkipNone(), program_)
                  .ok());
  std::vector<InstructionProto> filled;
  const uint8_t* const unused = reinterpret_cast<const uint8_t*>(&filled);
  ASSERT_TRUE(generator_
                  .CopyWithFillValue("copy", tiles, source, destination,
                                     NoConditions(), SkipNone(), {unused, 0},
                                     filled)
                  .ok());
  EXPECT_TRUE(services_.Encode(filled).ok()) << services_.Encode(filled);
  ASSERT_EQ(filled.size(), program_.size());
  for (size_t i = 0; i < filled.size(); ++i) {
    EXPECT_EQ(filled[i].SerializeAsString(), program_[i].SerializeAsString());
  }
}

// What the compute array cannot do is refused with the layer's name (the
// internal-error texts as they are) before anything is emitted.
TEST_F(NarrowToNarrowTest, RefusalsEmitNothing) {
  const LayerTileInfo tiles = Tiles(true);
  const TileBufferCallback piece = Pieces({0, 3}, {0, 1}, 3, 0);
  const PositionBufferCallback position = [](const TileCoord&) {
    return MemoryBuffer(4, 0, model::TensorLayout());
  };
  const uint8_t fill[] = {0xAB};
  const emit::SyncFlagAccess condition{
      .counter = 5, .loop_attribute = tiles::kTensorOperationPositionKind};
  // Four-byte elements.
  const TileBufferCallback wide_elements = [](const TileInfo&) {
    return Placed(Box({0, 3}), 4, 2, 0);
  };
  struct Case {
    std::function<absl::Status()> call;
    absl::StatusCode code;
    std::string message;
  };
  const std::string internal = "Compiler internal error.";
  const Case cases[] = {
      {[&] {
         return generator_.CopyWithFillValue("copy", tiles, piece, piece,
                                             NoConditions(), SkipNone(), fill,
                                             program_);
       },
       absl::StatusCode::kFailedPrecondition, internal},
      {[&] {
         return generator_.CopyWithHook(
             "copy", tiles, piece, piece, NoConditions(), SkipNone(),
             [](const TileInfo&, InstructionProto&) {
               return absl::OkStatus();
             },
             {}, program_);
       },
       absl::StatusCode::kFailedPrecondition, internal},
      {[&] {
         return generator_
             .CopyFromDoubleBuffer("copy", position, position, 0, {}, {},
                                   program_)
             .status();
       },
       absl::StatusCode::kUnimplemented, "copy: Unimplemented yet"},
      {[&] {
         return generator_
             .CopyFromBufferPair(
                 "copy", position, position, position, 0,
                 [](const TileCoord&) {
                   return std::vector<emit::SyncFlagAccess>();
                 },
                 {}, program_)
             .status();
       },
       absl::StatusCode::kUnimplemented, "copy: Unimplemented yet"},
      {[&] {
         return generator_
             .CopyToDoubleBuffer("copy", position, position, 0, {}, {},
                                 program_)
             .status();
       },
       absl::StatusCode::kUnimplemented, "copy: Unimplemented yet"},
      {[&] {
         return generator_
             .CopyToBufferPair("copy", position, position, position, 0, {}, {},
                               program_)
             .status();
       },
       absl::StatusCode::kUnimplemented, "copy: Unimplemented yet"},
      {[&] {
         return generator_.Gather("copy", tiles, position, position, position,
                                  0, 0, 1, 2, program_);
       },
       absl::StatusCode::kUnimplemented,
       "copy: Gather is not implemented in this generation of hardware."},
      {[&] {
         return generator_.BroadcastCopy("copy", false, tiles, piece, piece, 0,
                                         4, {}, {}, program_);
       },
       absl::StatusCode::kUnimplemented,
       "copy: We don't support sync producer for compute-based broadcast "
       "copy"},
      {[&] {
         return generator_.BroadcastCopy("copy", false, tiles, piece, piece, 0,
                                         0, {}, {condition}, program_);
       },
       absl::StatusCode::kUnimplemented, "copy: " + internal},
      {[&] {
         return generator_.BroadcastCopy("copy", true, tiles, wide_elements,
                                         wide_elements, 0, 0, {}, {}, program_);
       },
       absl::StatusCode::kInternal, "copy: Z broadcast not supported for "},
  };
  for (const Case& c : cases) {
    const absl::Status status = c.call();
    EXPECT_EQ(status.code(), c.code) << c.message;
    EXPECT_EQ(status.message(), c.message);
    EXPECT_TRUE(program_.empty()) << c.message;
  }
}

// The broadcast repeats each tile's source over its destination (here two
// x positions from one) with the caller's conditions on every operation;
// a tile whose source or destination is empty gets none.
TEST_F(NarrowToNarrowTest, BroadcastCopyRepeatsTheSource) {
  const TileBufferCallback source = [](const TileInfo& tile) {
    const MemoryBuffer buffer = Placed(Box({0, 3}, {0, 1}), 4, 0, 0);
    return Sliced(
        buffer, tile.y == 1 ? Box(model::kEmptyInterval) : Box({0, 3}, {0, 0}));
  };
  const TileBufferCallback destination = [](const TileInfo& tile) {
    const MemoryBuffer buffer = Placed(Box({0, 3}, {0, 1}), 4, 0, 1024);
    return tile.x == 3 ? Sliced(buffer, Box(model::kEmptyInterval)) : buffer;
  };
  services_.Flag(9, 0, 0) = 3;
  const emit::SyncFlagAccess condition{
      .counter = 9,
      .kind = 1,
      .first_value = 4,
      .second_value = 1,
      .loop_attribute = tiles::kTensorOperationPositionKind};
  ASSERT_TRUE(generator_
                  .BroadcastCopy("broadcast", false, Tiles(false), source,
                                 destination, 0, 0, {condition}, {}, program_)
                  .ok());
  ASSERT_EQ(program_.size(), 1u);
  const InstructionProto& copy = program_[0];
  int32_t enabled = 0;
  for (bool tile : copy.tile_enables()) enabled += tile ? 1 : 0;
  EXPECT_EQ(enabled, 9);
  EXPECT_EQ(copy.id().kind(), 2);
  EXPECT_EQ(Trips(copy.tensor_operation().read(), "x_broadcast"), 2);
  ASSERT_EQ(copy.tensor_operation().sync_flags_size(), 1);
  EXPECT_EQ(copy.tensor_operation().sync_flags(0).initial_value(), 4);
  EXPECT_TRUE(services_.Encode(program_).ok()) << services_.Encode(program_);
}

// Broadcasting along z reads z-broadcast vectors: two forward transfers
// (lanes 0 and 1, the second signalling) for two-byte elements, one for
// one-byte elements.
TEST_F(NarrowToNarrowTest, ZBroadcastVectorsByElementSize) {
  struct Case {
    int32_t data_type;
    int32_t forwards;
  };
  for (const Case& c : {Case{1, 2}, Case{0, 1}}) {
    program_.clear();
    const int32_t flag_before = services_.Flag(5, 1, 1);
    const TileBufferCallback source = [&](const TileInfo&) {
      return Sliced(Placed(Box({0, 7}), 16, c.data_type, 0), Box({0, 0}));
    };
    const TileBufferCallback destination = [&](const TileInfo&) {
      return Placed(Box({0, 7}), 16, c.data_type, 1024);
    };
    ASSERT_TRUE(generator_
                    .BroadcastCopy("broadcast", true, Tiles(true), source,
                                   destination, 0, 0, {}, {}, program_)
                    .ok())
        << c.data_type;
    for (int32_t lane = 0; lane < c.forwards; ++lane) {
      ASSERT_TRUE(program_[lane].has_dma());
      EXPECT_EQ(program_[lane].dma().mesh().byte_list_value(), 1 << (8 * lane));
      // Lane p's vector is line p of the narrow vectors (row 2064), and
      // only the last transfer signals.
      const auto& write = program_[lane].dma().write();
      EXPECT_EQ(write.base_address(), 2064u + lane) << c.data_type;
      EXPECT_EQ(write.sync_producers(0).enabled(), lane == c.forwards - 1)
          << c.data_type << " lane " << lane;
    }
    EXPECT_EQ(program_[c.forwards].dma().dma_opcode(), 4) << c.data_type;
    EXPECT_EQ(services_.Flag(5, 1, 1), flag_before + 1);
    EXPECT_EQ(TensorOperations().size(), 1u);
    EXPECT_TRUE(services_.Encode(program_).ok()) << services_.Encode(program_);
  }
}

}  // namespace
}  // namespace korvex::codegen
