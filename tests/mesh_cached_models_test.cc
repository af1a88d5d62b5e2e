// Models compiled whole with parameter caching on for a copy of the
// embedded chip with the tile mesh (interconnect option 70), which caches
// parameters in the tiles' narrow memory, in the rows above what the
// model's narrow allocation takes.

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "backend/executable_builder.h"
#include "backend/model_compilation.h"
#include "backend/parameter_caching_plan.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/core/programs.h"
#include "codegen/layers/convolution/cached_parameter_broadcast.h"
#include "driver/compile_request.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/layers/layer_kinds.h"
#include "program/ordering_checker.h"
#include "program/traversal_walk.h"
#include "program/wait_checker.h"
#include "support/error_context.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"
#include "tests/cached_layer_models.h"
#include "tests/instruction_counts.h"
#include "tests/main_program_waits.h"
#include "tests/transformed_partition.h"
#include "tests/verified_build.h"
#include "tflite/testing/quantized_net.h"
#include "tiles/compile_state/compile_state_queries.h"

namespace korvex {
namespace {

using testing::Piece;
using testing::TwoFullyConnectedLayers;

// The mesh movements' staged copies (tile option 116, flags 19 and 20, on
// an eleventh pipeline the full fence drains); a parameter row as wide as
// the interconnect's, as caching in narrow memory needs.
ChipConfig MeshChip() {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_interconnect()->set_mesh_enabled(true);
  chip.mutable_tile_config()->set_narrow_to_narrow_variant(true);
  chip.mutable_tile_config()->set_sync_wait_units(11);
  chip.mutable_sync_flags()->set_sync_flags_per_tile(21);
  chip.mutable_interconnect()->set_data_width_bits(
      chip.scalar_core().parameter_memory_row_bits());
  return chip;
}

struct Built {
  testing::TransformedPartition partition;
  std::unique_ptr<backend::ExecutableBuilder> builder;
};

Built Build(const std::string& model, const ChipConfig& chip, bool caching,
            int32_t row_groups = 1) {
  CompilerOptions options = driver::CommandLineCompilerOptions(13, false);
  options.mutable_parameter_caching()->set_enabled(caching);
  options.mutable_parallelism()->set_row_groups(row_groups);
  Built built;
  built.partition = testing::TransformOnePartition(model, chip, options);
  EXPECT_NE(built.partition.graph, nullptr);
  if (built.partition.graph == nullptr) return built;
  built.builder = std::make_unique<backend::ExecutableBuilder>(
      chip, built.partition.graph.get(), options);
  const absl::Status status = built.builder->Build(nullptr).status();
  EXPECT_TRUE(status.ok()) << status;
  if (!status.ok()) built.builder.reset();
  return built;
}

// Transforms the model's partition with parameter caching on and plans its
// caching, leaving the build to the test, which may change the plan first.
absl::StatusOr<std::unique_ptr<executable::ParameterCachingInfo>> PlanCaching(
    const std::string& model, const ChipConfig& chip, Built& built) {
  CompilerOptions options = driver::CommandLineCompilerOptions(13, false);
  options.mutable_parameter_caching()->set_enabled(true);
  built.partition = testing::TransformOnePartition(model, chip, options);
  if (built.partition.graph == nullptr) {
    return absl::InvalidArgumentError("the model gave no partition");
  }
  built.builder = std::make_unique<backend::ExecutableBuilder>(
      chip, built.partition.graph.get(), options);
  if (absl::Status status = built.builder->EnsureModelCompilation();
      !status.ok()) {
    return status;
  }
  const absl::StatusOr<backend::ModelCompileEntry> entry =
      built.builder->ParameterCachingEntry();
  if (!entry.ok()) return entry.status();
  const absl::StatusOr<backend::CachingRange> range =
      built.builder->ParameterCachingAddressRange();
  if (!range.ok()) return range.status();
  return backend::ComputeParameterCachingInfo(chip, *range, {&*entry, 1});
}

// The ordering checker's findings in the main program, each told by its
// fault, the instructions' kinds and names, and where (not by the
// instructions' positions, which caching moves).
std::vector<std::string> Findings(codegen::ModelCodeGenerator& context) {
  const tiles::SyncFlags start(&context.config(),
                               &context.config().interconnect(),
                               &context.parallelism(), &context.id_manager());
  std::vector<std::string> findings;
  for (const program::OrderingFinding& finding : program::FindUnorderedAccesses(
           {context.instructions()}, context.config(), &start)) {
    findings.push_back(
        absl::StrCat(finding.fault, " ", finding.first.kind, " ",
                     finding.first.name, " / ", finding.second.kind, " ",
                     finding.second.name, " memory ", finding.memory, " tile (",
                     finding.row, ", ", finding.column, ") x", finding.tiles,
                     " [", finding.range.begin, ", ", finding.range.end, ")"));
  }
  std::sort(findings.begin(), findings.end());
  return findings;
}

// The whole build checked: the package and both executables verify, no
// wait of the main program is left open, and the ordering checker finds
// nothing the same model streamed does not (the mesh movement roads'
// staged copies leave pairs of the model's own data unordered, cached or
// not; caching adds none). Every tile takes the lines sent to it on each
// channel, unless `lines_balance` is false.
void ExpectCheckedLike(const Built& cached, const Built& streamed,
                       const ChipConfig& chip, bool lines_balance = true) {
  testing::ExpectBuildVerifies(*cached.builder, chip);
  ASSERT_FALSE(cached.builder->caching_executable_bytes().empty());
  EXPECT_TRUE(
      testing::ExecutableVerifies(cached.builder->caching_executable_bytes()));
  codegen::ModelCodeGenerator& context =
      *cached.builder->mutable_compilation()->code_generator();
  for (const program::UnsatisfiedWait& wait :
       testing::MainProgramOpenWaits(context)) {
    ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
  }
  for (const program::RingMismatch& mismatch :
       testing::MainProgramRingMismatches(context)) {
    if (lines_balance) ADD_FAILURE() << program::RingMismatchToString(mismatch);
  }
  // Streaming may add findings of its own (its parameter infeeds against
  // the layers' ring sends); caching must add none.
  const std::vector<std::string> with_caching = Findings(context);
  const std::vector<std::string> streaming =
      Findings(*streamed.builder->mutable_compilation()->code_generator());
  EXPECT_TRUE(std::includes(streaming.begin(), streaming.end(),
                            with_caching.begin(), with_caching.end()))
      << "with caching: " << ::testing::PrintToString(with_caching)
      << "\nstreamed: " << ::testing::PrintToString(streaming);
}

// A softmax over 10 classes (one tile rescales) and over 1001 (the classes
// split over the 16 tiles): the rows of its rescalings are cached, on each
// tile within the narrow rows the model's allocation left free, nothing is
// streamed and no rescaling row comes from the host; every instruction of
// the main program passes the chip's verifier, the package and both its
// executables verify, no wait is left open, and the ordering checker finds
// nothing the same model streamed does not.
TEST(MeshCachedModelsTest, SoftmaxRescalingsReadTheirRowsFromNarrowMemory) {
  const ChipConfig chip = MeshChip();
  for (const int32_t classes : {10, 1001}) {
    SCOPED_TRACE(classes);
    tflite::testing::QuantizedNet net;
    net.Output(net.Softmax(net.Input({1, classes}), "softmax"));
    const std::string model = net.Build();
    const Built cached = Build(model, chip, true);
    const Built streamed = Build(model, chip, false);
    ASSERT_NE(cached.builder, nullptr);
    ASSERT_NE(streamed.builder, nullptr);
    const backend::ExecutableBuilder& builder = *cached.builder;
    ASSERT_TRUE(builder.compilation()->model_code_generated());

    EXPECT_GT(builder.cache_figures().cached_bytes, 0);
    EXPECT_EQ(builder.streamed_bytes(), 0);
    EXPECT_GT(streamed.builder->streamed_bytes(), 0);
    EXPECT_EQ(testing::CountNamed(builder.ProgramInstructions(),
                                  "::HostToScalarCore"),
              0);
    EXPECT_GT(testing::CountNamed(streamed.builder->ProgramInstructions(),
                                  "::HostToScalarCore"),
              0);

    const tiles::TensorGraphCompiler& compiler =
        *builder.compilation()->tensor_graph_compiler();
    const executable::ParameterCachingInfo* plan = builder.own_caching_plan();
    ASSERT_NE(plan, nullptr);
    int32_t cached_layers = 0;
    for (const Layer* layer : cached.partition.graph->layers()) {
      const auto entry = plan->FindLayer(*layer);
      if (!entry.ok()) continue;
      ++cached_layers;
      for (const executable::TileCachingRegion& region :
           (*entry)->tile_regions) {
        EXPECT_GE(region.rows.first, compiler.narrow_rows_used())
            << layer->name();
        EXPECT_LT(region.rows.last, compiler.narrow_rows()) << layer->name();
      }
    }
    EXPECT_GT(cached_layers, 0);

    ExpectCheckedLike(cached, streamed, chip);
  }
}

bool IsFullyConnected(const Layer& layer) {
  return layer.kind() == layer_kind::kFullyConnected;
}

// The tiles an instruction runs on.
std::vector<int> EnabledTileIds(const isa::InstructionProto& instruction) {
  std::vector<int> tiles;
  for (int t = 0; t < instruction.tile_enables_size(); ++t) {
    if (instruction.tile_enables(t)) tiles.push_back(t);
  }
  return tiles;
}

bool WaitsOnTileFlag(
    const google::protobuf::RepeatedPtrField<isa::SyncFlagConfigProto>& flags,
    int flag) {
  for (const isa::SyncFlagConfigProto& config : flags) {
    if (config.flag().has_tile_flag() && config.flag().tile_flag() == flag) {
      return true;
    }
  }
  return false;
}

// Fully connected layers whose weights the plan caches in place, in the
// narrow memory of the tiles computing them (one tile for 32 units, four
// for 256): each computing tile copies its own rows into its wide
// parameter buffer, each operation waiting on its copy's arrivals (flag
// 13), and nothing is streamed or received off the ring for them.
TEST(MeshCachedModelsTest, FullyConnectedLayersCopyRowsCachedInPlace) {
  const ChipConfig chip = MeshChip();
  for (const int units : {32, 256}) {
    SCOPED_TRACE(units);
    const std::string model = TwoFullyConnectedLayers(units);
    const Built cached = Build(model, chip, true);
    const Built streamed = Build(model, chip, false);
    ASSERT_NE(cached.builder, nullptr);
    ASSERT_NE(streamed.builder, nullptr);
    const backend::ExecutableBuilder& builder = *cached.builder;
    ASSERT_TRUE(builder.compilation()->model_code_generated());
    EXPECT_EQ(builder.streamed_bytes(), 0);
    const std::vector<isa::InstructionProto>& program =
        builder.ProgramInstructions();
    EXPECT_EQ(testing::CountNamed(program, "::HostToScalarCore"), 0);
    EXPECT_EQ(testing::CountNamed(program, "::RingToWide"), 0);
    EXPECT_GT(testing::CountNamed(streamed.builder->ProgramInstructions(),
                                  "::RingToWide"),
              0);

    // Each layer's pieces: in place, one per computing tile, keyed by the
    // tile and the piece's first row.
    const executable::ParameterCachingInfo* plan = builder.own_caching_plan();
    ASSERT_NE(plan, nullptr);
    const int32_t columns = chip.tile_config().tile_columns();
    std::multiset<std::pair<int, int64_t>> pieces;
    int32_t layers = 0;
    for (const Layer* layer : cached.partition.graph->layers()) {
      if (!IsFullyConnected(*layer)) continue;
      const auto entry = plan->FindLayer(*layer);
      ASSERT_TRUE(entry.ok()) << layer->name();
      ++layers;
      for (const executable::TileCachingRegion& region :
           (*entry)->tile_regions) {
        EXPECT_TRUE(region.in_place) << layer->name();
        pieces.insert({region.tile.row * columns + region.tile.column,
                       region.rows.first});
      }
    }
    EXPECT_EQ(layers, 2);
    EXPECT_EQ(pieces.size(), units == 32 ? 2u : 8u);
    // The copies out of narrow memory into wide memory that wait for the
    // operation before them to have read the buffer (flag 1): each on its
    // tile from its piece's first row.
    std::multiset<std::pair<int, int64_t>> copies;
    for (const isa::InstructionProto& instruction : program) {
      if (!instruction.has_dma() || instruction.dma().dma_opcode() != 4 ||
          !WaitsOnTileFlag(instruction.dma().write_sync_flags(), 1)) {
        continue;
      }
      for (const int tile : EnabledTileIds(instruction)) {
        copies.insert({tile, instruction.dma().read().base_address()});
      }
    }
    EXPECT_EQ(copies, pieces);
    // Every operation of a computing tile waits on the copies' arrivals.
    int operations = 0;
    for (const isa::InstructionProto& instruction : program) {
      if (!instruction.has_tensor_operation() ||
          !WaitsOnTileFlag(instruction.tensor_operation().sync_flags(), 13)) {
        continue;
      }
      operations += static_cast<int>(EnabledTileIds(instruction).size());
    }
    EXPECT_EQ(operations, static_cast<int>(pieces.size()));
    ExpectCheckedLike(cached, streamed, chip);
  }
}

// The plan caches both layers of 256 units in place on the four tiles
// computing them; here their rows are kept in the narrow memory of tiles
// that compute nothing, as the plan does once those tiles' cache is full.
// Each computing tile then receives its rows off the ring on the channels
// bound to it, sent out of the holders' narrow memory in lines of one ring
// width (16 narrow rows of a 512-bit ring), pieces read in order from their
// first row, a tile's share spanning two pieces in two sends. A layer whose
// pieces hold a row fewer than its tiles take, elsewhere or in place, stays
// on the CPU, refused with its name.
TEST(MeshCachedModelsTest, FullyConnectedRowsCachedElsewhereComeOverTheRing) {
  const ChipConfig chip = MeshChip();
  const int32_t columns = chip.tile_config().tile_columns();
  const int32_t ring_rows = chip.interconnect().data_width_bits() / 8 /
                            chip.tile_config().narrow_memory_row_bytes();
  const std::string model = TwoFullyConnectedLayers(256);
  const Built streamed = Build(model, chip, false);
  ASSERT_NE(streamed.builder, nullptr);
  struct Case {
    const char* name;
    // Where fc2's rows lie, as (tile row, tile column, row count); fc1's
    // lie whole on tile (3, 3).
    std::vector<std::tuple<int32_t, int32_t, int32_t>> second;
    int32_t short_by;
    // fc2's rows stay in place on its tiles, the last piece `short_by`
    // rows short.
    bool in_place = false;
  };
  for (const Case& c :
       {Case{"moved whole", {{3, 2, 0}}, 0},
        Case{"split inside a tile's share", {{2, 1, 1500}, {3, 2, 0}}, 0},
        Case{"a row short", {{3, 2, 0}}, 1},
        Case{"in place a row short", {}, 1, true}}) {
    SCOPED_TRACE(c.name);
    Built built;
    absl::StatusOr<std::unique_ptr<executable::ParameterCachingInfo>> plan =
        PlanCaching(model, chip, built);
    ASSERT_TRUE(plan.ok()) << plan.status();
    const absl::StatusOr<backend::CachingRange> range =
        built.builder->ParameterCachingAddressRange();
    ASSERT_TRUE(range.ok());

    // The rows each computing tile takes, from the in-place plan; the
    // sends expected, as (holder, taker, first row).
    std::multiset<std::tuple<int, int, int64_t>> expected;
    const Layer* second = nullptr;
    for (const Layer* layer : built.partition.graph->layers()) {
      if (!IsFullyConnected(*layer)) continue;
      const auto found = (*plan)->FindLayer(*layer);
      ASSERT_TRUE(found.ok() && (*plan)->IsInPlace(*layer)) << layer->name();
      std::vector<std::pair<int, int32_t>> takers;
      int32_t total = 0;
      for (const executable::TileCachingRegion& region :
           (*found)->tile_regions) {
        const int32_t rows = region.rows.last - region.rows.first + 1;
        takers.emplace_back(region.tile.row * columns + region.tile.column,
                            rows);
        total += rows;
      }
      const int32_t first = range->first;
      std::vector<executable::TileCachingRegion> pieces;
      if (second == nullptr && layer->name() == "fc1") {
        pieces = {Piece(3, 3, first, total)};
      } else if (c.in_place) {
        second = layer;
        pieces = (*found)->tile_regions;
        pieces.back().rows.last -= c.short_by;
      } else {
        second = layer;
        int32_t left = total - c.short_by;
        for (const auto& [row, column, count] : c.second) {
          const int32_t rows = count > 0 ? count : left;
          pieces.push_back(Piece(row, column, first, rows));
          left -= rows;
        }
      }
      size_t piece = 0;
      int64_t next = pieces[0].rows.first;
      for (auto [taker, rows] : takers) {
        while (rows > 0 && piece < pieces.size()) {
          const executable::TileCachingRegion& at = pieces[piece];
          const int64_t take = std::min<int64_t>(rows, at.rows.last - next + 1);
          expected.insert(
              {at.tile.row * columns + at.tile.column, taker, next});
          rows -= static_cast<int32_t>(take);
          next += take;
          if (next > at.rows.last && ++piece < pieces.size()) {
            next = pieces[piece].rows.first;
          }
        }
      }
      ASSERT_TRUE((*plan)->UpdateMemoryRegions(*layer, pieces).ok());
    }
    ASSERT_NE(second, nullptr);

    const absl::Status build = built.builder->Build(plan->get()).status();
    if (c.short_by > 0) {
      EXPECT_TRUE(IsLayerRefusal(build)) << build;
      EXPECT_EQ(ErrorLayerOf(build), second->name());
      continue;
    }
    ASSERT_TRUE(build.ok()) << build;
    ASSERT_TRUE(built.builder->compilation()->model_code_generated());
    const std::vector<isa::InstructionProto>& program =
        built.builder->ProgramInstructions();
    EXPECT_EQ(testing::CountNamed(program, "::HostToScalarCore"), 0);
    // The sends out of the holders' narrow memory, each paced on a ring
    // token of its holder (flag 18, channel 1 of the cache).
    std::set<int> holders_expected;
    for (const auto& [holder, taker, row] : expected) {
      holders_expected.insert(holder);
    }
    std::multiset<std::tuple<int, int, int64_t>> sends;
    for (const isa::InstructionProto& instruction : program) {
      if (!absl::EndsWith(instruction.name(), "::NarrowToRing") ||
          EnabledTileIds(instruction).size() != 1 ||
          holders_expected.count(EnabledTileIds(instruction)[0]) == 0) {
        continue;
      }
      EXPECT_TRUE(WaitsOnTileFlag(instruction.dma().read_sync_flags(), 18));
      const isa::InfeedPart5Proto& part =
          instruction.dma().to_ring().infeed_part5();
      EXPECT_EQ(part.line_size(), static_cast<uint32_t>(ring_rows));
      EXPECT_GE(part.alternate_line_size(), 1u);
      EXPECT_LE(part.alternate_line_size(), static_cast<uint32_t>(ring_rows));
      const std::vector<int> holders = EnabledTileIds(instruction);
      ASSERT_EQ(holders.size(), 1u);
      std::vector<int> takers;
      for (int t = 0; t < part.tile_enables_size(); ++t) {
        if (part.tile_enables(t)) takers.push_back(t);
      }
      ASSERT_EQ(takers.size(), 1u);
      sends.insert(
          {holders[0], takers[0], instruction.dma().read().base_address()});
    }
    EXPECT_EQ(sends, expected);
    // Open: a share split inside a ring line ends both of its pieces' sends
    // with a short line, one line more than the receive's whole rows take.
    ExpectCheckedLike(built, streamed, chip,
                      std::string(c.name) != "split inside a tile's share");
  }
}

// Per tile, in program order, the copies out of the cache into wide
// memory (by their first row, with "after" when the copy waits for an
// operation's progress, flag 0) and the operations waiting on the copies'
// arrivals.
std::map<int, std::vector<std::string>> CopiesAndOperations(
    const std::vector<isa::InstructionProto>& program) {
  std::map<int, std::vector<std::string>> order;
  for (const isa::InstructionProto& instruction : program) {
    std::string entry;
    if (instruction.has_dma() && instruction.dma().dma_opcode() == 4 &&
        WaitsOnTileFlag(instruction.dma().write_sync_flags(), 1)) {
      entry = absl::StrCat(
          "copy ", instruction.dma().read().base_address(),
          WaitsOnTileFlag(instruction.dma().write_sync_flags(), 0) ? " after"
                                                                   : "");
    } else if (instruction.has_tensor_operation() &&
               WaitsOnTileFlag(instruction.tensor_operation().sync_flags(),
                               13)) {
      entry = "op";
    } else {
      continue;
    }
    for (const int tile : EnabledTileIds(instruction)) {
      order[tile].push_back(entry);
    }
  }
  return order;
}

// 4096 units over two threads: each of the sixteen tiles computes 256
// channels as two work items sharing its parameter buffer. The plan caches
// the rows in place, each tile's piece holding both items' blocks; each
// item copies its half of the piece into the buffer just before its
// operation, the second item's copy only once the first item's operation
// has finished with the buffer (flag 0 of bank 0). Nothing is streamed or
// received off the ring, and the build checks as the softmax's does.
TEST(MeshCachedModelsTest, FullyConnectedWorkItemsCopyCachedRowsInTurn) {
  ChipConfig chip = MeshChip();
  chip.mutable_tile_config()->set_threads_per_tile(2);
  const int32_t columns = chip.tile_config().tile_columns();
  const std::string model = TwoFullyConnectedLayers(4096);
  const Built cached = Build(model, chip, true);
  const Built streamed = Build(model, chip, false);
  ASSERT_NE(cached.builder, nullptr);
  ASSERT_NE(streamed.builder, nullptr);
  const backend::ExecutableBuilder& builder = *cached.builder;
  ASSERT_TRUE(builder.compilation()->model_code_generated());
  EXPECT_EQ(builder.streamed_bytes(), 0);
  const executable::ParameterCachingInfo* plan = builder.own_caching_plan();
  ASSERT_NE(plan, nullptr);
  const Layer* layer = nullptr;
  for (const Layer* candidate : cached.partition.graph->layers()) {
    if (IsFullyConnected(*candidate)) layer = candidate;
  }
  ASSERT_NE(layer, nullptr);
  const auto entry = plan->FindLayer(*layer);
  ASSERT_TRUE(entry.ok());
  ASSERT_EQ((*entry)->tile_regions.size(), 16u);

  const std::vector<isa::InstructionProto>& program =
      builder.ProgramInstructions();
  EXPECT_EQ(testing::CountNamed(program, "::HostToScalarCore"), 0);
  EXPECT_EQ(testing::CountNamed(program, "::RingToWide"), 0);
  std::map<int, std::vector<std::string>> expected;
  for (const executable::TileCachingRegion& region : (*entry)->tile_regions) {
    EXPECT_TRUE(region.in_place);
    const int64_t half = (region.rows.last - region.rows.first + 1) / 2;
    expected[region.tile.row * columns + region.tile.column] = {
        absl::StrCat("copy ", region.rows.first), "op",
        absl::StrCat("copy ", region.rows.first + half, " after"), "op"};
  }
  EXPECT_EQ(CopiesAndOperations(program), expected);
  ExpectCheckedLike(cached, streamed, chip);
}

// The same layer over two row groups of tiles: every tile of both groups
// copies each item's rows into its buffer before the item's operation, and
// the build checks as the softmax's does.
TEST(MeshCachedModelsTest, FullyConnectedWorkItemsCopyInTurnInEveryGroup) {
  ChipConfig chip = MeshChip();
  chip.mutable_tile_config()->set_threads_per_tile(2);
  const std::string model = TwoFullyConnectedLayers(4096);
  const Built cached = Build(model, chip, true, /*row_groups=*/2);
  const Built streamed = Build(model, chip, false, /*row_groups=*/2);
  ASSERT_NE(cached.builder, nullptr);
  ASSERT_NE(streamed.builder, nullptr);
  const std::vector<isa::InstructionProto>& program =
      cached.builder->ProgramInstructions();
  const std::map<int, std::vector<std::string>> order =
      CopiesAndOperations(program);
  EXPECT_EQ(order.size(), 16u);
  for (const auto& [tile, steps] : order) {
    ASSERT_EQ(steps.size(), 4u) << "tile " << tile;
    EXPECT_TRUE(absl::StartsWith(steps[0], "copy ")) << "tile " << tile;
    EXPECT_EQ(steps[1], "op") << "tile " << tile;
    EXPECT_TRUE(absl::EndsWith(steps[2], " after")) << "tile " << tile;
    EXPECT_EQ(steps[3], "op") << "tile " << tile;
  }
  ExpectCheckedLike(cached, streamed, chip);
}

// The same layer with its rows kept elsewhere, in one piece on one tile,
// as a plan does once the computing tiles' cache is full: each item then
// receives its rows off the ring just before its operation, and the holder
// sends them item by item, tile after tile, each send starting where the
// last stopped and the items taking equal shares; the build checks as the
// softmax's does.
TEST(MeshCachedModelsTest, FullyConnectedWorkItemsTakeCachedRowsInTurn) {
  ChipConfig chip = MeshChip();
  chip.mutable_tile_config()->set_threads_per_tile(2);
  const int32_t columns = chip.tile_config().tile_columns();
  const std::string model = TwoFullyConnectedLayers(4096);
  const Built streamed = Build(model, chip, false);
  ASSERT_NE(streamed.builder, nullptr);
  Built cached;
  absl::StatusOr<std::unique_ptr<executable::ParameterCachingInfo>> plan =
      PlanCaching(model, chip, cached);
  ASSERT_TRUE(plan.ok()) << plan.status();
  const Layer* layer = nullptr;
  for (const Layer* candidate : cached.partition.graph->layers()) {
    if (IsFullyConnected(*candidate)) layer = candidate;
  }
  ASSERT_NE(layer, nullptr);
  const auto planned = (*plan)->FindLayer(*layer);
  ASSERT_TRUE(planned.ok());
  int32_t total = 0;
  int32_t first = 0;
  for (const executable::TileCachingRegion& region : (*planned)->tile_regions) {
    total += region.rows.last - region.rows.first + 1;
    first = region.rows.first;
  }
  const executable::TileCachingRegion piece = Piece(3, 3, first, total);
  ASSERT_TRUE((*plan)->UpdateMemoryRegions(*layer, {piece}).ok());
  const absl::Status build = cached.builder->Build(plan->get()).status();
  ASSERT_TRUE(build.ok()) << build;
  const backend::ExecutableBuilder& builder = *cached.builder;
  ASSERT_TRUE(builder.compilation()->model_code_generated());
  EXPECT_EQ(builder.streamed_bytes(), 0);
  const int holder = piece.tile.row * columns + piece.tile.column;
  const std::vector<isa::InstructionProto>& program =
      builder.ProgramInstructions();
  EXPECT_EQ(testing::CountNamed(program, "::HostToScalarCore"), 0);
  // The holder's sends of its piece in program order (its other sends move
  // the layer's input): the tile each goes to and its first row.
  std::vector<std::pair<int, int64_t>> sends;
  for (const isa::InstructionProto& instruction : program) {
    if (!absl::EndsWith(instruction.name(), "::NarrowToRing") ||
        EnabledTileIds(instruction) != std::vector<int>{holder} ||
        !WaitsOnTileFlag(instruction.dma().read_sync_flags(), 18)) {
      continue;
    }
    const isa::InfeedPart5Proto& part =
        instruction.dma().to_ring().infeed_part5();
    std::vector<int> takers;
    for (int t = 0; t < part.tile_enables_size(); ++t) {
      if (part.tile_enables(t)) takers.push_back(t);
    }
    const int64_t first = instruction.dma().read().base_address();
    if (first < piece.rows.first || first > piece.rows.last) continue;
    ASSERT_EQ(takers.size(), 1u);
    sends.emplace_back(takers[0], first);
  }
  ASSERT_EQ(sends.size(), 32u);
  const int64_t share = (piece.rows.last - piece.rows.first + 1) / 32;
  for (size_t i = 0; i < sends.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sends[i].first, static_cast<int>(i / 2));
    EXPECT_EQ(sends[i].second, piece.rows.first + share * i);
  }
  ExpectCheckedLike(cached, streamed, chip);
}

// A 3x3 convolution (or depthwise convolution) of `channels` channels on
// a `side` x `side` image (every tile holds a piece of an 8x8 one).
std::string OneConvolution(int channels, bool depthwise, int side = 8) {
  using Activation = tflite::testing::QuantizedNet::Activation;
  tflite::testing::QuantizedNet net;
  const int x = net.Input({1, side, side, channels});
  net.Output(depthwise
                 ? net.DepthwiseConv2D(x, 3, 1, tflite::schema::Padding::SAME,
                                       Activation::RELU, "conv")
                 : net.Conv2D(x, channels, 3, 1, tflite::schema::Padding::SAME,
                              Activation::RELU, "conv"));
  return net.Build();
}

std::set<int> EnabledOf(const google::protobuf::RepeatedField<bool>& enables) {
  std::set<int> on;
  for (int i = 0; i < enables.size(); ++i) {
    if (enables[i]) on.insert(i);
  }
  return on;
}

// The ring lines a transfer walks: one per iteration of its stream.
int64_t Lines(const isa::TtuConfigProto& traversal) {
  return program::TraversalWalk(traversal, 0, 1).iterations();
}

// Convolutions whose tiles share their parameters, cached by the plan in
// the narrow memory of one tile (not in place): the holder sends its rows
// out of narrow memory onto the virtual channels the layer's receive
// listens on, to exactly the receiving tiles, in lines of one ring width
// (16 narrow rows of a 512-bit ring), its read covering the cached rows
// once from the first, paced on its channel-1 ring tokens (flag 18): as
// many lines as the host streams for the same model uncached, while the
// cached build streams nothing. Each of these layers loads its parameters
// once, so its rows go out as they lie, whatever the row layout's width
// (64 bytes, one ring line a layout row; 256 for the 64-channel
// convolution, four). The builds check as the softmax's does.
TEST(MeshCachedModelsTest, ConvolutionsSendCachedRowsOutOfNarrowMemory) {
  const ChipConfig chip = MeshChip();
  const int32_t columns = chip.tile_config().tile_columns();
  const int32_t ring_rows = chip.interconnect().data_width_bits() / 8 /
                            chip.tile_config().narrow_memory_row_bytes();
  for (const int channels : {16, 64}) {
    for (const bool depthwise : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << (depthwise ? "depthwise " : "conv ") << channels);
      const std::string model = OneConvolution(channels, depthwise);
      const Built cached = Build(model, chip, true);
      const Built streamed = Build(model, chip, false);
      ASSERT_NE(cached.builder, nullptr);
      ASSERT_NE(streamed.builder, nullptr);
      const backend::ExecutableBuilder& builder = *cached.builder;
      ASSERT_TRUE(builder.compilation()->model_code_generated());
      EXPECT_EQ(builder.streamed_bytes(), 0);
      EXPECT_GT(streamed.builder->streamed_bytes(), 0);

      const executable::ParameterCachingInfo* plan = builder.own_caching_plan();
      ASSERT_NE(plan, nullptr);
      const Layer* conv = nullptr;
      for (const Layer* layer : cached.partition.graph->layers()) {
        if (layer->kind() == layer_kind::kConvolution ||
            layer->kind() == layer_kind::kDepthwiseConvolution) {
          conv = layer;
        }
      }
      ASSERT_NE(conv, nullptr);
      const auto entry = plan->FindLayer(*conv);
      ASSERT_TRUE(entry.ok());
      ASSERT_EQ((*entry)->tile_regions.size(), 1u);
      const executable::TileCachingRegion& region = (*entry)->tile_regions[0];
      EXPECT_FALSE(region.in_place);
      const int holder = region.tile.row * columns + region.tile.column;

      // The parameter receive: into every tile holding data, on the
      // channels bound to them.
      std::set<int> receivers;
      std::set<int> channels_of_receive;
      for (const isa::InstructionProto& instruction :
           builder.ProgramInstructions()) {
        if (absl::EndsWith(instruction.name(), "::RingToWide")) {
          receivers = EnabledOf(instruction.tile_enables());
          channels_of_receive = EnabledOf(instruction.dma()
                                              .from_ring()
                                              .outfeed_part6()
                                              .virtual_channel_enables());
        }
      }
      ASSERT_EQ(receivers.size(), 16u);
      ASSERT_FALSE(channels_of_receive.empty());
      // The host's stream of the same rows, on the same channels.
      int64_t streamed_lines = 0;
      for (const isa::InstructionProto& instruction :
           streamed.builder->ProgramInstructions()) {
        if (instruction.has_infeed() &&
            instruction.infeed().has_channel_targets() &&
            EnabledOf(instruction.infeed()
                          .channel_targets()
                          .virtual_channel_enables()) == channels_of_receive) {
          streamed_lines += Lines(instruction.infeed().traversal());
        }
      }
      EXPECT_GT(streamed_lines, 0);

      int sends = 0;
      for (const isa::InstructionProto& instruction :
           builder.ProgramInstructions()) {
        if (!absl::EndsWith(instruction.name(), "::NarrowToRing") ||
            EnabledTileIds(instruction) != std::vector<int>{holder} ||
            !WaitsOnTileFlag(instruction.dma().read_sync_flags(), 18)) {
          continue;
        }
        ++sends;
        const isa::InfeedPart5Proto& part =
            instruction.dma().to_ring().infeed_part5();
        EXPECT_EQ(EnabledOf(part.tile_enables()), receivers);
        EXPECT_EQ(EnabledOf(part.virtual_channel_enables()),
                  channels_of_receive);
        EXPECT_EQ(part.line_size(), static_cast<uint32_t>(ring_rows));
        const isa::TtuConfigProto& read = instruction.dma().read();
        EXPECT_EQ(read.base_address(), region.rows.first);
        ASSERT_GT(read.loops_size(), 0);
        EXPECT_EQ(read.loops(0).step(), ring_rows);
        program::AddressRanges footprint;
        const program::TraversalWalk walk(read, 0, ring_rows);
        walk.Footprint(0, walk.iterations(), footprint);
        EXPECT_EQ(footprint, (program::AddressRanges{
                                 {region.rows.first, region.rows.last + 1}}));
        EXPECT_EQ(Lines(read), streamed_lines);
      }
      EXPECT_EQ(sends, 1);
      ExpectCheckedLike(cached, streamed, chip);
    }
  }
}

// A depthwise layer made to load its parameters twice: its one cached
// region holds its 4 z-out blocks of 3 prologue and 9 parameter rows, each
// 16 narrow rows (one ring line). The holder sends them in one walk out of
// narrow memory: per block the prologue's 3 lines from the block's start,
// then its 9 parameter lines twice, block after block; each line signals
// the holder's send flag and the send gives one ring token; it waits on
// the holder's tokens of channel 1 and on those earlier infeeds gave it,
// and goes out on the channels bound to its consumers.
TEST(MeshCachedModelsTest, RepeatedLoadsSendEachCachedBlockPerLoad) {
  const ChipConfig chip = MeshChip();
  const int32_t ring_rows = chip.interconnect().data_width_bits() / 8 /
                            chip.tile_config().narrow_memory_row_bytes();
  const Built cached = Build(OneConvolution(16, true), chip, true);
  ASSERT_NE(cached.builder, nullptr);
  codegen::ModelCodeGenerator& context =
      *cached.builder->mutable_compilation()->code_generator();
  tiles::ModelCompileState& state =
      *cached.builder->mutable_compilation()->compile_state();
  const Layer* depthwise = nullptr;
  for (const Layer* layer : state.layers()) {
    if (layer->kind() == layer_kind::kDepthwiseConvolution) depthwise = layer;
  }
  ASSERT_NE(depthwise, nullptr);
  tiles::ZInTilingInfo twice;
  twice.kind = 2;
  twice.loading_count = 2;
  state.SetZInTiling(*depthwise, twice);
  ASSERT_FALSE(tiles::ZFitsConfigLimit(*depthwise, state, true, false));
  ASSERT_TRUE(codegen::CoversCachedParameterBroadcast(context, *depthwise));
  const auto entry = context.parameter_caching_info()->FindLayer(*depthwise);
  ASSERT_TRUE(entry.ok());
  ASSERT_EQ((*entry)->tile_regions.size(), 1u);
  const executable::TileCachingRegion& region = (*entry)->tile_regions[0];
  const int32_t prologue = 3;
  const int32_t parameters = 9;
  const int32_t blocks = 4;
  const int32_t block = (prologue + parameters) * ring_rows;
  ASSERT_EQ(region.rows.last - region.rows.first + 1, blocks * block);

  ASSERT_TRUE(codegen::BeginProgram(context).ok());
  emit::TileSet consumers(context.grid_tile_count() + 1, true);
  consumers.back() = false;
  const model::TensorMemoryBuffer none(0, 0, 0, model::ParameterTensorLayout());
  const int32_t holder_tokens = context.sync_flags().tile_counters().At(
      18, region.tile.row, region.tile.column, 0);
  const int32_t holder_infeed_tokens = context.sync_flags().tile_counters().At(
      17, region.tile.row, region.tile.column, 0);
  ASSERT_TRUE(codegen::EmitCachedParameterBroadcast(context, *depthwise, none,
                                                    none, 1, consumers)
                  .ok());
  std::vector<const isa::InstructionProto*> sends;
  for (const isa::InstructionProto& instruction : context.current_program()) {
    if (absl::EndsWith(instruction.name(), "::NarrowToRing")) {
      sends.push_back(&instruction);
    }
  }
  ASSERT_EQ(sends.size(), 1u);
  const isa::InstructionProto& send = *sends[0];
  const int32_t columns = chip.tile_config().tile_columns();
  EXPECT_EQ(EnabledTileIds(send),
            std::vector<int>{region.tile.row * columns + region.tile.column});
  // Paced on its channel's tokens, after the infeeds that named it.
  ASSERT_EQ(send.dma().read_sync_flags_size(), 2);
  EXPECT_EQ(send.dma().read_sync_flags(0).flag().tile_flag(), 18);
  EXPECT_EQ(send.dma().read_sync_flags(0).initial_value(), holder_tokens);
  EXPECT_EQ(send.dma().read_sync_flags(1).flag().tile_flag(), 17);
  EXPECT_EQ(send.dma().read_sync_flags(1).initial_value(),
            holder_infeed_tokens);
  const isa::InfeedPart5Proto& part = send.dma().to_ring().infeed_part5();
  EXPECT_EQ(part.line_size(), static_cast<uint32_t>(ring_rows));
  EXPECT_EQ(EnabledOf(part.tile_enables()).size(), 16u);
  EXPECT_FALSE(EnabledOf(part.virtual_channel_enables()).empty());

  const isa::TtuConfigProto& read = send.dma().read();
  EXPECT_EQ(read.base_address(), region.rows.first + prologue * ring_rows);
  ASSERT_GE(read.loops_size(), 3);
  // (name, last value, step)
  const std::vector<std::tuple<std::string, int32_t, int32_t>> loops = {
      {"innermost", (parameters - 1) * ring_rows, ring_rows},
      {"xy_out", 1, 1},
      {"zz_out", (blocks - 1) * block, block}};
  for (size_t l = 0; l < loops.size(); ++l) {
    SCOPED_TRACE(l);
    EXPECT_EQ(read.loops(l).name(), std::get<0>(loops[l]));
    EXPECT_EQ(read.loops(l).limit(), std::get<1>(loops[l]));
    EXPECT_EQ(read.loops(l).step(), std::get<2>(loops[l]));
  }
  // The prologue: 3 lines from each block's first row.
  ASSERT_TRUE(read.has_outer_rows());
  EXPECT_EQ(read.outer_rows().outer_start_row(), region.rows.first);
  EXPECT_EQ(read.outer_rows().outer_row_count_minus_one(), prologue - 1);
  EXPECT_EQ(read.outer_rows().outer_limit_row_address(),
            region.rows.first + blocks * block);
  EXPECT_EQ(read.outer_rows().outer_row_offset(), block);
  // Each line signals (innermost loop); one ring token for the send,
  // outside its three loops.
  ASSERT_EQ(read.sync_producers_size(), 2);
  EXPECT_EQ(read.sync_producers(0).producer_loop_index(), 0);
  EXPECT_EQ(read.sync_producers(1).producer_loop_index(), 3);
}

// Where the holder's sends share a virtual channel with the scalar core's
// infeeds to the same tiles: a 2x2 image, whose four tiles take their
// input from the host on the channel the layer's parameters then use, and
// two convolutions of which only one is cached, its sends before or after
// the other's parameter stream on the channel of all tiles. These builds
// take the channels bound to the tiles whatever transfer bound them,
// verify and leave no wait open. The two senders are ordered in each: a
// send after an infeed that did not name its holder waits on the scalar
// core's token for the infeed's rows, one after a stream that named it for
// the holder's ring tokens of that stream, and a stream after the sends
// for the scalar core's count of their ring tokens, which the holder gives
// it even when every tile takes part. The ordering checker finds nothing
// the streamed build does not.
TEST(MeshCachedModelsTest, SendsSharingAChannelWithInfeedsAreOrdered) {
  const ChipConfig chip = MeshChip();
  using Activation = tflite::testing::QuantizedNet::Activation;
  tflite::testing::QuantizedNet net;
  int x = net.Input({1, 8, 8, 16});
  x = net.Conv2D(x, 16, 3, 1, tflite::schema::Padding::SAME, Activation::RELU,
                 "conv1");
  x = net.Conv2D(x, 16, 3, 1, tflite::schema::Padding::SAME, Activation::RELU,
                 "conv2");
  net.Output(x);
  const std::string two = net.Build();
  struct Case {
    const char* name;
    std::string model;
    // The layer the plan is made to leave uncached, if any.
    const char* streamed;
  };
  for (const Case& c : {Case{"input on the layer's channel",
                             OneConvolution(16, false, 2), nullptr},
                        Case{"a stream before the sends", two, "conv1"},
                        Case{"a stream after the sends", two, "conv2"}}) {
    SCOPED_TRACE(c.name);
    const Built streamed = Build(c.model, chip, false);
    ASSERT_NE(streamed.builder, nullptr);
    Built built;
    absl::StatusOr<std::unique_ptr<executable::ParameterCachingInfo>> plan =
        PlanCaching(c.model, chip, built);
    ASSERT_TRUE(plan.ok()) << plan.status();
    int cached = 0;
    for (const Layer* layer : built.partition.graph->layers()) {
      if (!(*plan)->FindLayer(*layer).ok()) continue;
      if (c.streamed != nullptr &&
          absl::StartsWith(layer->name(), c.streamed)) {
        (*plan)->RemoveLayer(*layer);
      } else {
        ++cached;
      }
    }
    ASSERT_EQ(cached, 1);
    const absl::Status build = built.builder->Build(plan->get()).status();
    ASSERT_TRUE(build.ok()) << build;
    ASSERT_TRUE(built.builder->compilation()->model_code_generated());
    int sends = 0;
    for (const isa::InstructionProto& instruction :
         built.builder->ProgramInstructions()) {
      if (absl::EndsWith(instruction.name(), "::NarrowToRing") &&
          WaitsOnTileFlag(instruction.dma().read_sync_flags(), 18)) {
        ++sends;
      }
    }
    EXPECT_EQ(sends, 1);

    testing::ExpectBuildVerifies(*built.builder, chip);
    codegen::ModelCodeGenerator& context =
        *built.builder->mutable_compilation()->code_generator();
    for (const program::UnsatisfiedWait& wait :
         testing::MainProgramOpenWaits(context)) {
      ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
    }
    for (const program::RingMismatch& mismatch :
         testing::MainProgramRingMismatches(context)) {
      ADD_FAILURE() << program::RingMismatchToString(mismatch);
    }
    const std::vector<std::string> streaming =
        Findings(*streamed.builder->mutable_compilation()->code_generator());
    for (const std::string& finding : Findings(context)) {
      EXPECT_NE(std::find(streaming.begin(), streaming.end(), finding),
                streaming.end())
          << finding;
    }
  }
}

// The keyword spotter on the mesh chip: the plan caches every one of its
// nine convolutions and depthwise convolutions (their generator admits
// rows cached in narrow memory), the host streams less than for the model
// uncached, and the build checks as the softmax's does.
TEST(MeshCachedModelsTest, KeywordModelCachesEveryConvolution) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const ChipConfig chip = MeshChip();
  const std::string model =
      ReadWholeFile(testing::SharedDir() + "/models/kws_dscnn_int8.tflite")
          .value();
  const Built cached = Build(model, chip, true);
  const Built streamed = Build(model, chip, false);
  ASSERT_NE(cached.builder, nullptr);
  ASSERT_NE(streamed.builder, nullptr);
  ASSERT_TRUE(cached.builder->compilation()->model_code_generated());
  const executable::ParameterCachingInfo* plan =
      cached.builder->own_caching_plan();
  ASSERT_NE(plan, nullptr);
  int convolutions = 0;
  for (const Layer* layer : cached.partition.graph->layers()) {
    if (layer->kind() != layer_kind::kConvolution &&
        layer->kind() != layer_kind::kDepthwiseConvolution) {
      continue;
    }
    ++convolutions;
    EXPECT_TRUE(plan->FindLayer(*layer).ok()) << layer->name();
  }
  EXPECT_EQ(convolutions, 9);
  EXPECT_LT(cached.builder->streamed_bytes(),
            streamed.builder->streamed_bytes());
  ExpectCheckedLike(cached, streamed, chip);
}

}  // namespace
}  // namespace korvex
