#include <memory>
#include <string>
#include <vector>

#include "config/default_compiler_options.h"
#include "debug/testing/trace_configs.h"
#include "debug/trace_instrumenter.h"
#include "debug/trace_setup.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/instruction_encoder.h"
#include "isa/instruction_factory.h"
#include "isa/instruction_text.h"
#include "isa/testing/first_generation.h"
#include "isa/testing/instructions.h"

namespace korvex::debug {
namespace {

using ::korvex::debug::testing::ScalarPipeline;
using ::korvex::debug::testing::TilePipeline;
using ::korvex::isa::InstructionProto;
using ::testing::ElementsAre;

// The embedded chip with its trace registers open to tracing, and two
// instances per tile pipeline.
const ChipConfig& Chip() {
  static const ChipConfig* chip = [] {
    auto* traced = new ChipConfig(isa::testing::FirstGenerationChip());
    traced->mutable_tile_config()->set_architectural_register_tracing(true);
    traced->mutable_tile_config()->set_threads_per_tile(2);
    traced->mutable_scalar_core()->set_store_opcode_variant(true);
    return traced;
  }();
  return *chip;
}

// Chip `chip_id` traces "op" and "ringproducer" on `tiles` and the
// activation stream on the scalar core; the tile buffer takes the last
// 4 KiB of narrow memory, the scalar one 256 bytes at row 1000.
std::unique_ptr<TraceSetup> Traced(
    std::vector<trace::TileIdProto> tiles, bool scalar = true,
    uint32_t chip_id = 0,
    CompilerOptions options = DefaultCompilerOptionsForChip(Chip()),
    const ChipConfig& system = Chip()) {
  trace::TraceConfigProto config;
  trace::ChipTraceConfigProto& chip = *config.add_chip_configs();
  chip.add_chip_ids(chip_id);
  if (!tiles.empty()) {
    trace::TileTraceConfigProto& traced = *chip.add_tile_configs();
    for (const auto& tile : tiles) *traced.add_tile_ids() = tile;
    *traced.add_pipelines() = TilePipeline(0);
    *traced.add_pipelines() = TilePipeline(5);
  }
  if (scalar) {
    *chip.mutable_scalar_core_config()->add_pipelines() = ScalarPipeline(2);
  }
  auto setup = std::make_unique<TraceSetup>(system, options, config);
  const int32_t narrow = system.tile_config().narrow_memory_bytes();
  EXPECT_TRUE(
      setup->SetChipTraceBuffer(kTileTraceBuffer, {narrow - 4096, 4096}).ok());
  EXPECT_TRUE(
      setup->SetChipTraceBuffer(kScalarCoreTraceBuffer, {4000, 256}).ok());
  EXPECT_TRUE(setup->ConfigureTracing().ok());
  return setup;
}

// The traced chip with a mesh interconnect (option 70), so that the
// factory builds the mesh movement generator the tile drain goes through;
// with the narrow-to-narrow DMA and the per-tile flags its staged copies
// are paced by.
const ChipConfig& MeshChip() {
  static const ChipConfig* chip = [] {
    auto* mesh = new ChipConfig(Chip());
    mesh->mutable_interconnect()->set_mesh_enabled(true);
    mesh->mutable_tile_config()->set_narrow_to_narrow_variant(true);
    mesh->mutable_sync_flags()->set_sync_flags_per_tile(21);
    return mesh;
  }();
  return *chip;
}

InstructionProto Default(int32_t opcode) {
  return *isa::InstructionFactory(Chip()).Create(opcode);
}

// A tensor operation of instance 0 on the tiles of `tiles` (flat indexes).
InstructionProto Operation(std::vector<int32_t> tiles) {
  InstructionProto operation = Default(1);
  operation.mutable_tensor_operation()->clear_bank_enables();
  operation.mutable_tensor_operation()->add_bank_enables(true);
  operation.mutable_tensor_operation()->add_bank_enables(false);
  operation.clear_tile_enables();
  for (int32_t t = 0; t < 16; ++t) {
    operation.add_tile_enables(std::find(tiles.begin(), tiles.end(), t) !=
                               tiles.end());
  }
  return operation;
}

// The program's end: a kind-4 launch of length 0.
std::vector<InstructionProto> Closing() {
  using namespace isa::testing;
  return {MoveImmediate(1, 0),       MoveImmediate(2, 0),
          MoveImmediate(3, 0),       MoveImmediate(4, 4),
          DescriptorWordStore(0, 1), DescriptorWordStore(1, 2),
          DescriptorWordStore(2, 3), DescriptorWordStore(3, 4),
          DescriptorIssue()};
}

std::vector<InstructionProto> Program(std::vector<InstructionProto> body,
                                      bool closing = true) {
  if (closing) {
    for (InstructionProto& instruction : Closing()) {
      body.push_back(std::move(instruction));
    }
  }
  return body;
}

int32_t CountMarked(const std::vector<InstructionProto>& program) {
  int32_t marked = 0;
  for (const InstructionProto& instruction : program) {
    marked += instruction.sequence_number() == 0xffff ? 1 : 0;
  }
  return marked;
}

TEST(TraceProgramTest, PipelinesOfInstructions) {
  InstructionProto mesh;
  mesh.mutable_dma()->set_dma_opcode(isa::DmaOpcode(0));
  const auto kind = [](const InstructionProto& instruction) {
    return TracePipelineOf(instruction).value();
  };
  EXPECT_EQ(kind(mesh), std::make_pair(true, 6));
  for (const auto& [direction, expected] :
       std::vector<std::pair<int, int32_t>>{{1, 7}, {2, 9}, {3, 8}}) {
    mesh.mutable_dma()->mutable_mesh()->set_channel(
        isa::MeshChannel(direction));
    EXPECT_EQ(kind(mesh), std::make_pair(true, expected)) << direction;
  }
  // The DMA opcodes of the tile's other pipelines.
  for (const auto& [opcode, expected] : std::vector<std::pair<int, int32_t>>{
           {1, 5}, {2, 3}, {3, 4}, {4, 2}, {5, 1}}) {
    InstructionProto dma;
    dma.mutable_dma()->set_dma_opcode(isa::DmaOpcode(opcode));
    EXPECT_EQ(kind(dma), std::make_pair(true, expected)) << opcode;
  }
  InstructionProto watcher;
  watcher.mutable_sync_watcher()->set_queue(isa::RANGE2_1);
  EXPECT_EQ(kind(watcher), std::make_pair(false, 2));
  watcher.mutable_sync_watcher()->set_queue(isa::RANGE2_0);
  EXPECT_EQ(kind(watcher), std::make_pair(false, 3));
  EXPECT_EQ(kind(Operation({0})), std::make_pair(true, 0));
  EXPECT_FALSE(TracePipelineOf(isa::testing::MoveImmediate(1, 2)).has_value());
}

TEST(TraceProgramTest, ProgramsGainStoresAndAnEpilogue) {
  struct Case {
    const char* name;
    std::unique_ptr<TraceSetup> setup;
    std::vector<InstructionProto> program;
    std::vector<std::pair<std::string, int32_t>> descriptions;
  };
  InstructionProto watcher = Default(37);
  watcher.mutable_sync_watcher()->set_queue(isa::RANGE2_1);
  std::vector<Case> cases;
  cases.push_back({"nothing traced runs",
                   Traced({MakeTileId(0, 0)}),
                   Program({isa::testing::MoveImmediate(9, 1)}),
                   {{"SCALAR_TRACE", 0}, {"TILE_TRACE", 0}}});
  cases.push_back({"no closing bundle",
                   Traced({MakeTileId(0, 0)}),
                   Program({Operation({0}), Operation({0})}, false),
                   {}});
  cases.push_back({"no tiles",
                   Traced({}),
                   Program({watcher, watcher}),
                   {{"SCALAR_TRACE", 16}}});
  cases.push_back({"another chip",
                   Traced({MakeTileId(0, 0)}, true, 3),
                   Program({Operation({0}), Operation({0})}),
                   {}});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TensorDescription> descriptions(1);
    const absl::StatusOr<std::vector<InstructionProto>> traced =
        c.setup->InstrumentPrograms(c.program, descriptions);
    ASSERT_TRUE(traced.ok()) << traced.status();
    std::vector<std::pair<std::string, int32_t>> added;
    for (size_t d = 1; d < descriptions.size(); ++d) {
      added.emplace_back(descriptions[d].name, descriptions[d].size_bytes);
      EXPECT_EQ(descriptions[d].kind,
                descriptions[d].name == "TILE_TRACE" ? 5 : 6);
    }
    EXPECT_EQ(added, c.descriptions);
    EXPECT_EQ(c.setup->added_buffer_records(),
              static_cast<int32_t>(c.descriptions.size()));
    EXPECT_GE(traced->size(), c.program.size());
    if (c.setup->instrumenter() == nullptr) {
      EXPECT_EQ(traced->size(), c.program.size());
    }
    // Every instruction of the traced program still encodes.
    isa::InstructionEncoder encoder(Chip());
    for (const InstructionProto& instruction : *traced) {
      const absl::Status status = encoder.EncodeAndPad(instruction);
      EXPECT_TRUE(status.ok())
          << status << ": " << isa::InstructionText(instruction);
    }
  }
}

TEST(TraceProgramTest, TileRecordsAndTheirDrain) {
  // Tile 0 records 2 operations, tile 1 five: 40 bytes per tile, 80 for
  // the two.
  std::unique_ptr<TraceSetup> setup =
      Traced({MakeTileId(0, 0), MakeTileId(0, 1)}, false);
  TraceInstrumenter& instrumenter = *setup->mutable_instrumenter();
  std::vector<InstructionProto> out;
  for (const std::vector<int32_t>& tiles :
       std::vector<std::vector<int32_t>>{{0, 1}, {1}, {1}, {1}, {0, 1}}) {
    ASSERT_TRUE(
        instrumenter.InstrumentTileInstruction(0, Operation(tiles), out).ok());
  }
  ASSERT_TRUE(instrumenter.FlushDelayedInstrumentation(out).ok());
  EXPECT_EQ(instrumenter.TilePipelines(0, 0)->used_bytes(), 16);
  EXPECT_EQ(instrumenter.TileTraceBytes(), 40);
  // Five operations and seven marked stores.
  EXPECT_EQ(out.size(), 12u);
  EXPECT_EQ(CountMarked(out), 7);
  // The drain reads the trace rows of traced tiles only.
  TileInfo traced;
  EXPECT_EQ(instrumenter.TileTraceSourceBuffer(traced).RequiredBytes(), 40);
  EXPECT_EQ(instrumenter.TileTraceSourceBuffer(traced).address(),
            Chip().tile_config().narrow_memory_bytes() - 4096);
  TileInfo other;
  other.x = 3;
  EXPECT_FALSE(instrumenter.TileTraceSourceBuffer(other).has_address());
  // The first generation has no mesh: its movements would stage the rows
  // through ring buffers the drain's tiles lack, so the drain is refused.
  std::vector<TensorDescription> descriptions;
  EXPECT_EQ(setup->InstrumentPrograms(Program({}), descriptions).status(),
            absl::UnimplementedError(
                "Tile trace drains need a chip with a mesh: the drain's "
                "tiles have no ring staging buffers."));
}

TEST(TraceProgramTest, TileTraceDrainsOverTheMesh) {
  // Tiles 0 and 1 record 16 and 40 bytes: each sends the 40 bytes of the
  // widest, 80 in all, through the mesh movements to the host buffer,
  // whose address HIB mode 1 keeps in two scalar-memory rows.
  const ChipConfig& chip = MeshChip();
  CompilerOptions options = DefaultCompilerOptionsForChip(chip);
  options.set_hib_mode(HIB_MODE_1);
  std::unique_ptr<TraceSetup> setup =
      Traced({MakeTileId(0, 0), MakeTileId(0, 1)}, false, 0, options, chip);
  std::vector<InstructionProto> body;
  for (const std::vector<int32_t>& tiles :
       std::vector<std::vector<int32_t>>{{0, 1}, {1}, {1}, {1}, {0, 1}}) {
    body.push_back(Operation(tiles));
  }
  std::vector<TensorDescription> descriptions;
  const absl::StatusOr<std::vector<InstructionProto>> traced =
      setup->InstrumentPrograms(Program(body), descriptions);
  ASSERT_TRUE(traced.ok()) << traced.status();
  ASSERT_EQ(descriptions.size(), 1u);
  const TensorDescription& description = descriptions[0];
  EXPECT_EQ(description.name, "TILE_TRACE");
  EXPECT_EQ(description.kind, 5);
  EXPECT_EQ(description.size_bytes, 80);
  ASSERT_TRUE(description.buffer.has_address());
  EXPECT_EQ(description.buffer.rows * description.buffer.row_width, 8);

  // One marked send per traced tile from its trace rows, gathered by the
  // scalar core's outfeed; the whole program still encodes.
  const int32_t trace_row = (chip.tile_config().narrow_memory_bytes() - 4096) /
                            chip.tile_config().narrow_memory_row_bytes();
  std::vector<std::vector<bool>> send_tiles;
  int32_t outfeeds = 0;
  isa::InstructionEncoder encoder(chip);
  for (const InstructionProto& instruction : *traced) {
    const absl::Status status = encoder.EncodeAndPad(instruction);
    EXPECT_TRUE(status.ok())
        << status << ": " << isa::InstructionText(instruction);
    if (instruction.name() == "::RingToScalarCore") ++outfeeds;
    if (instruction.name() != "::NarrowToRing") continue;
    EXPECT_EQ(instruction.sequence_number(), 0xffff);
    EXPECT_EQ(instruction.dma().read().base_address(), trace_row);
    send_tiles.emplace_back(instruction.tile_enables().begin(),
                            instruction.tile_enables().begin() + 2);
  }
  EXPECT_THAT(send_tiles,
              ElementsAre(ElementsAre(true, false), ElementsAre(false, true)));
  EXPECT_EQ(outfeeds, 1);
}

TEST(TraceProgramTest, PatchedHostAddressesLeaveTheDescriptionWithoutRows) {
  // HIB mode 0 patches the host address into immediates and keeps no
  // scalar-memory buffer of it.
  CompilerOptions options = DefaultCompilerOptionsForChip(Chip());
  options.set_hib_mode(HIB_MODE_0);
  std::unique_ptr<TraceSetup> setup = Traced({}, true, 0, options);
  InstructionProto watcher = Default(37);
  watcher.mutable_sync_watcher()->set_queue(isa::RANGE2_1);
  std::vector<TensorDescription> descriptions;
  ASSERT_TRUE(setup->InstrumentPrograms(Program({watcher}), descriptions).ok());
  ASSERT_EQ(descriptions.size(), 1u);
  EXPECT_FALSE(descriptions[0].buffer.has_address());
  EXPECT_EQ(descriptions[0].buffer.rows, 0);
  EXPECT_EQ(descriptions[0].size_bytes, 8);

  // HIB mode 1 reads it from scalar memory: the description names where.
  options.set_hib_mode(HIB_MODE_1);
  std::unique_ptr<TraceSetup> from_memory = Traced({}, true, 0, options);
  descriptions.clear();
  ASSERT_TRUE(
      from_memory->InstrumentPrograms(Program({watcher}), descriptions).ok());
  ASSERT_EQ(descriptions.size(), 1u);
  EXPECT_TRUE(descriptions[0].buffer.has_address());
  EXPECT_GT(descriptions[0].buffer.rows, 0);
  EXPECT_EQ(descriptions[0].size_bytes, 8);
}

}  // namespace
}  // namespace korvex::debug
