// The RESCALING layers with per-channel scale rows that a softmax over a
// class count not a multiple of the lane count gets (the padding rescale
// and the exponent scaling), in the real compile on the embedded chip: the
// rows stream from the host through the scalar core onto the ring into the
// halves of each tile's scale and bias buffer, the non-linear unit takes
// them block by block, and one operation per tile follows. Each layer is
// generated alone through the table: every wait is released, everything
// encodes, and two compiles give the same bytes.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "backend/model_compilation.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/core/programs.h"
#include "codegen/core/testing/program_encoding.h"
#include "codegen/layers/elementwise/rescaling_parameters.h"
#include "codegen/layers/parameters/parameter_loading.h"
#include "codegen/model/layer_generator_table.h"
#include "codegen/movement/testing/mesh_generator.h"
#include "config/default_compiler_options.h"
#include "emit/virtual_channel_manager.h"
#include "executable/parameter_caching_info.h"
#include "frontend/compiled_partitions.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/graph/layer_size_queries.h"
#include "model/layers/layer_kinds.h"
#include "program/testing/ordering_expectations.h"
#include "program/wait_checker.h"
#include "support/error_context.h"
#include "tflite/testing/quantized_net.h"
#include "tiles/compile_state/compile_state_queries.h"

namespace korvex::frontend {
namespace {

// Tiles that run the instruction: alike instructions of several tiles are
// emitted once.
int EnabledTiles(const isa::InstructionProto& instruction) {
  int tiles = 0;
  for (const bool enabled : instruction.tile_enables()) tiles += enabled;
  return tiles;
}

// What a layer's program holds: its receives, the tiles of its unit loads
// and operations, its infeeds.
struct LayerCode {
  std::string bytes;
  int ring_receives = 0;
  int unit_loads = 0;
  int operations = 0;
  int infeeds = 0;
  // The virtual channels each receive and each infeed runs on.
  std::vector<std::vector<int>> receive_channels;
  std::vector<std::vector<int>> infeed_channels;
  // The ring lines each receive counts per row it writes.
  std::vector<int> receive_lines;
  // The copies out of narrow memory: each one's tile and its first narrow
  // byte.
  std::vector<int> copy_tiles;
  std::vector<int64_t> copy_starts;
  // Whether the layer bound any channel anew.
  bool channels_rebound = false;
  std::vector<isa::InstructionProto> instructions;
  absl::Status status;
};

std::vector<int> EnabledChannels(
    const google::protobuf::RepeatedField<bool>& enables) {
  std::vector<int> channels;
  for (int i = 0; i < enables.size(); ++i) {
    if (enables[i]) channels.push_back(i);
  }
  return channels;
}

std::string Softmax(int32_t classes) {
  tflite::testing::QuantizedNet net;
  net.Output(net.Softmax(net.Input({1, classes}), "softmax"));
  return net.Build();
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

std::vector<std::optional<emit::EndpointSet>> ChannelSets(
    const emit::VirtualChannelManager& channels) {
  std::vector<std::optional<emit::EndpointSet>> sets;
  for (int32_t c = 0; c < channels.channel_count(); ++c) {
    sets.push_back(channels.channel(c));
  }
  return sets;
}

// Per RESCALING layer with parameter operands, its code generated alone in
// a fresh program over the real compile state.
// `prepare` runs on the context before each layer.
std::map<std::string, LayerCode> GenerateRescalingLayers(
    const std::string& model,
    const ChipConfig& config = isa::testing::FirstGenerationChip(),
    const std::function<void(codegen::ModelCodeGenerator&, const Layer&)>&
        prepare = {},
    bool refusals_expected = false) {
  CompilerOptions options = DefaultCompilerOptionsForChip(config);
  options.set_prepare_regions_only(true);
  const codegen::LayerGeneratorEntry* entry =
      codegen::BuiltLayerGenerators().Find(layer_kind::kRescaling);
  EXPECT_NE(entry, nullptr);
  std::map<std::string, LayerCode> layers;
  if (entry == nullptr) return layers;
  for (test_graphs::CompiledPartition& one :
       test_graphs::CompilePartitions(model, config, options)) {
    EXPECT_TRUE(one.compilation->PrepareRegions().ok());
    codegen::ModelCodeGenerator& context = *one.compilation->code_generator();
    for (const Layer* layer : context.compile_target().layers()) {
      if (layer->kind() != layer_kind::kRescaling ||
          ParameterOperandCount(*layer) == 0) {
        continue;
      }
      SCOPED_TRACE(layer->name());
      if (prepare) prepare(context, *layer);
      EXPECT_TRUE(entry->admits(context, *layer));
      const std::vector<std::optional<emit::EndpointSet>> bound_before =
          ChannelSets(context.vc_manager());
      codegen::AppendEmptyProgram(context);
      const tiles::SyncFlags before = context.sync_flags();
      const absl::Status status = entry->generate(
          context, *layer, context.compile_target().TileInfoOf(*layer));
      LayerCode& code = layers[layer->name()];
      code.status = status;
      if (refusals_expected && !status.ok()) continue;
      EXPECT_TRUE(status.ok()) << status;
      const codegen::Program& program = context.current_program();
      for (const program::UnsatisfiedWait& wait : program::FindUnsatisfiedWaits(
               {program}, context.id_manager(), before)) {
        ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
      }
      program::testing::ExpectAccessesOrdered({program}, context.config(),
                                              &before);
      code.channels_rebound = ChannelSets(context.vc_manager()) != bound_before;
      code.instructions.assign(program.begin(), program.end());
      for (const isa::InstructionProto& instruction : program) {
        code.bytes += instruction.SerializeAsString();
        if (instruction.has_infeed()) {
          ++code.infeeds;
          code.infeed_channels.push_back(
              EnabledChannels(instruction.infeed()
                                  .channel_targets()
                                  .virtual_channel_enables()));
        }
        if (instruction.has_tensor_operation()) {
          code.operations += EnabledTiles(instruction);
        }
        if (absl::EndsWith(instruction.name(), "::RingToWide")) {
          ++code.ring_receives;
          const isa::OutfeedPart6Proto& sources =
              instruction.dma().from_ring().outfeed_part6();
          code.receive_channels.push_back(
              EnabledChannels(sources.virtual_channel_enables()));
          code.receive_lines.push_back(
              static_cast<int>(sources.target_count()));
        }
        // Narrow-to-wide copies (DMAs of opcode 4) that wait for the unit.
        if (instruction.has_dma() && instruction.dma().dma_opcode() == 4 &&
            WaitsOnTileFlag(instruction.dma().write_sync_flags(), 12)) {
          for (int t = 0; t < instruction.tile_enables_size(); ++t) {
            if (instruction.tile_enables(t)) code.copy_tiles.push_back(t);
          }
          code.copy_starts.push_back(instruction.dma().read().base_address());
        }
        if (absl::EndsWith(instruction.name(), "::WideToNLU")) {
          code.unit_loads += EnabledTiles(instruction);
        }
      }
    }
    if (refusals_expected) continue;
    const absl::Status encoded =
        codegen::testing::EncodePrograms(config, context.programs());
    EXPECT_TRUE(encoded.ok()) << encoded;
  }
  return layers;
}

// Binds every channel to all tiles.
void OccupyEveryChannel(codegen::ModelCodeGenerator& context, const Layer&) {
  emit::VirtualChannelManager& channels = context.vc_manager();
  emit::EndpointSet all = channels.EmptyEndpointSet();
  for (int32_t i = 0; i + 1 < all.size(); ++i) all.Set(i);
  std::vector<isa::InstructionProto> discarded;
  for (int32_t c = 0; c < channels.channel_count(); ++c) {
    ASSERT_TRUE(channels.AssignChannel(c, all, discarded).ok());
  }
}

// 10 classes fit one tile: one receive of the whole layer for it. 1001
// classes split z over the 16 tiles: each tile receives its own rows.
TEST(RescalingParametersModelsTest, ScaleRowsStreamToEveryTileHoldingOutput) {
  struct Case {
    int32_t classes;
    int tiles;
    int receives;
  };
  for (const Case& c : {Case{10, 1, 1}, Case{1001, 16, 16}}) {
    SCOPED_TRACE(c.classes);
    const std::map<std::string, LayerCode> first =
        GenerateRescalingLayers(Softmax(c.classes));
    // The padding rescale and the exponent scaling.
    ASSERT_EQ(first.size(), 2u);
    for (const auto& [name, code] : first) {
      SCOPED_TRACE(name);
      EXPECT_EQ(code.operations, c.tiles);
      EXPECT_EQ(code.unit_loads, c.tiles);
      EXPECT_EQ(code.ring_receives, c.receives);
      EXPECT_EQ(code.infeeds, c.receives);
    }
    const std::map<std::string, LayerCode> second =
        GenerateRescalingLayers(Softmax(c.classes));
    ASSERT_EQ(second.size(), first.size());
    for (const auto& [name, code] : first) {
      EXPECT_EQ(second.at(name).bytes, code.bytes) << name;
    }
  }
}

// On a chip with virtual channels the same rows arrive on the channels the
// layer binds to its tiles: each receive takes what the scalar core sends
// on its channel, counts its ring lines, and the program still orders and
// encodes.
TEST(RescalingParametersModelsTest, MeshChipsReceiveOnTheChannelsBound) {
  struct Case {
    int32_t classes;
    int tiles;
  };
  for (const Case& c : {Case{10, 1}, Case{1001, 16}}) {
    SCOPED_TRACE(c.classes);
    const std::map<std::string, LayerCode> layers = GenerateRescalingLayers(
        Softmax(c.classes), codegen::testing::MeshChip());
    ASSERT_EQ(layers.size(), 2u);
    for (const auto& [name, code] : layers) {
      SCOPED_TRACE(name);
      EXPECT_EQ(code.operations, c.tiles);
      EXPECT_EQ(code.unit_loads, c.tiles);
      ASSERT_EQ(code.ring_receives, c.tiles);
      ASSERT_EQ(code.infeeds, c.tiles);
      EXPECT_EQ(code.receive_lines, std::vector<int>(c.tiles, 1));
      for (int i = 0; i < c.tiles; ++i) {
        EXPECT_EQ(code.receive_channels[i].size(), 1u);
        EXPECT_EQ(code.receive_channels[i], code.infeed_channels[i]);
      }
    }
  }
}

// With every channel bound to all tiles, nothing carries the one tile of a
// small layer: the layer binds a channel to it first, and both the send and
// the receive run on that channel.
TEST(RescalingParametersModelsTest, MeshChipsBindAChannelBeforeTheReceive) {
  const std::map<std::string, LayerCode> layers = GenerateRescalingLayers(
      Softmax(10), codegen::testing::MeshChip(), OccupyEveryChannel);
  ASSERT_EQ(layers.size(), 2u);
  for (const auto& [name, code] : layers) {
    SCOPED_TRACE(name);
    ASSERT_EQ(code.ring_receives, 1);
    ASSERT_EQ(code.infeeds, 1);
    EXPECT_EQ(code.receive_channels[0], std::vector<int>{7});
    EXPECT_EQ(code.infeed_channels[0], std::vector<int>{7});
  }
}

// With every channel bound to all tiles, the 16 tiles of a layer over 1001
// classes cannot each get one: the layer is refused, naming itself, for
// the compile to keep it on the CPU, rather than ending the compile.
TEST(RescalingParametersModelsTest, MeshChipsRefuseTilesNoChannelCanReach) {
  const std::map<std::string, LayerCode> layers = GenerateRescalingLayers(
      Softmax(1001), codegen::testing::MeshChip(), OccupyEveryChannel,
      /*refusals_expected=*/true);
  ASSERT_EQ(layers.size(), 2u);
  for (const auto& [name, code] : layers) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(IsLayerRefusal(code.status)) << code.status;
    EXPECT_EQ(ErrorLayerOf(code.status), name);
    EXPECT_EQ(code.status.message(),
              absl::StrCat("The scale and bias rows of layer ", name,
                           " cannot reach its tiles: Not enough virtual "
                           "channels to allocate 16 VCs."));
  }
}

// Rows cached in place in narrow memory on a chip with virtual channels:
// each tile holding output copies its own piece into the halves of its
// scale and bias buffer before the unit loads them, with nothing received
// off the ring and no host stream; with every channel bound to all tiles
// it binds none anew (over 1001 classes there would be too few); the
// program orders and encodes. A piece a row short, or a tile holding output
// without a piece, leaves the layer to the CPU.
TEST(RescalingParametersModelsTest, MeshChipsCopyRowsCachedInPlace) {
  struct Case {
    int32_t classes;
    int tiles;
  };
  for (const Case& c : {Case{10, 1}, Case{1001, 16}}) {
    SCOPED_TRACE(c.classes);
    std::vector<std::unique_ptr<executable::ParameterCachingInfo>> plans;
    // The piece of tile i starts 64 i rows past the middle of narrow
    // memory, clear of the layer's data.
    std::map<int, int64_t> first_rows;
    const auto plan = [&](codegen::ModelCodeGenerator& context,
                          const Layer& layer, int32_t extra, bool drop_last) {
      const LayerTileInfo& tiles = context.compile_target().TileInfoOf(layer);
      const int32_t columns = context.config().tile_config().tile_columns();
      const int32_t narrow_row = context.memory_geometry().narrow_row_bytes;
      const int32_t block = tiles::ZBlockCount(layer, context.compile_target());
      executable::LayerCachingEntry entry;
      entry.rows_per_z_out_block.assign(context.grid_tile_count(), 1);
      for (const std::vector<TileInfo>& row : tiles.rows) {
        for (const TileInfo& tile : row) {
          const int64_t z = model::Extent(tile.output_buffer.slice().box.z);
          if (z <= 0) continue;
          const model::TensorMemoryBuffer& halves =
              tile.wide_buffers.at(WideMemoryBufferKind::kScaleBiasZeroPoint)
                  .front();
          const int64_t bytes = (z + block - 1) / block *
                                halves.RowsPerBuffer() *
                                halves.LayoutRowBytes();
          ASSERT_EQ(bytes % narrow_row, 0);
          executable::TileCachingRegion piece;
          piece.tile = {tile.y, tile.x};
          const int32_t first =
              context.config().tile_config().narrow_memory_bytes() /
                  narrow_row / 2 +
              64 * (tile.y * columns + tile.x);
          first_rows[tile.y * columns + tile.x] = first;
          piece.rows = {
              first,
              first + static_cast<int32_t>(bytes / narrow_row) - 1 + extra};
          piece.in_place = true;
          entry.tile_regions.push_back(piece);
        }
      }
      if (drop_last) entry.tile_regions.pop_back();
      plans.push_back(std::make_unique<executable::ParameterCachingInfo>(
          context.id_manager(), false));
      ASSERT_TRUE(plans.back()->AddLayer(layer, entry).ok());
      context.set_parameter_caching_info(plans.back().get());
    };
    const std::map<std::string, LayerCode> layers = GenerateRescalingLayers(
        Softmax(c.classes), codegen::testing::MeshChip(),
        [&](codegen::ModelCodeGenerator& context, const Layer& layer) {
          const LayerTileInfo& tiles =
              context.compile_target().TileInfoOf(layer);
          for (const auto& [extra, drop_last] :
               {std::pair{-1, false}, std::pair{0, true}}) {
            plan(context, layer, extra, drop_last);
            EXPECT_FALSE(
                codegen::CoversRescalingParameters(context, layer, tiles))
                << extra << drop_last;
          }
          plan(context, layer, 0, false);
          OccupyEveryChannel(context, layer);
        });
    ASSERT_EQ(layers.size(), 2u);
    for (const auto& [name, code] : layers) {
      SCOPED_TRACE(name);
      EXPECT_EQ(code.operations, c.tiles);
      EXPECT_EQ(code.unit_loads, c.tiles);
      EXPECT_EQ(code.ring_receives, 0);
      EXPECT_EQ(code.infeeds, 0);
      EXPECT_FALSE(code.channels_rebound);
      ASSERT_EQ(code.copy_tiles.size(), static_cast<size_t>(c.tiles));
      for (int i = 0; i < c.tiles; ++i) {
        EXPECT_EQ(code.copy_starts[i], first_rows.at(code.copy_tiles[i]));
      }
    }
  }
}

// Rows cached in narrow memory on other tiles of a chip with virtual
// channels: over 10 classes (one tile computes each rescaling) and over
// 1001 (the classes split over the 16 tiles), each rescaling's rows lie in
// pieces on tiles that do not compute it. Each computing tile receives its
// rows off the ring on the channel bound to it, which the holder's send out
// of narrow memory goes on, paced on ring token b (channel 1 of the cache),
// and the scalar core's increment of token b on that tile answers each
// send; the pieces are read in order from their first row, a tile's share
// spanning two pieces in two sends; nothing comes from the host; the program
// orders and encodes.
TEST(RescalingParametersModelsTest, MeshChipsSendRowsCachedOnOtherTiles) {
  struct Case {
    int32_t classes;
    int tiles;
    std::vector<executable::TileCoord> holders;
  };
  // A send: the tile holding the rows, the tile taking them, the first row.
  using Send = std::tuple<int, int, int64_t>;
  for (const Case& c :
       {Case{10, 1, {{0, 1}}}, Case{1001, 16, {{1, 2}, {2, 1}}}}) {
    SCOPED_TRACE(c.classes);
    std::vector<std::unique_ptr<executable::ParameterCachingInfo>> plans;
    std::map<std::string, std::vector<Send>> expected_sends;
    int32_t columns = 0;
    // The rows the computing tiles take, from the middle of narrow memory
    // on, split evenly over the holders.
    const auto plan = [&](codegen::ModelCodeGenerator& context,
                          const Layer& layer) {
      const LayerTileInfo& tiles = context.compile_target().TileInfoOf(layer);
      columns = context.config().tile_config().tile_columns();
      // The narrow rows of a z-out block: the bytes of its half.
      int32_t block_rows = 0;
      for (const std::vector<TileInfo>& row : tiles.rows) {
        for (const TileInfo& tile : row) {
          if (model::Extent(tile.output_buffer.slice().box.z) <= 0) continue;
          const model::TensorMemoryBuffer& halves =
              tile.wide_buffers.at(WideMemoryBufferKind::kScaleBiasZeroPoint)
                  .front();
          block_rows = static_cast<int32_t>(
              halves.RowsPerBuffer() * halves.LayoutRowBytes() /
              context.memory_geometry().narrow_row_bytes);
        }
      }
      ASSERT_GT(block_rows, 0);
      executable::LayerCachingEntry entry;
      entry.rows_per_z_out_block.assign(context.grid_tile_count(), block_rows);
      // An entry without pieces yet, for the rows each tile takes.
      plans.push_back(std::make_unique<executable::ParameterCachingInfo>(
          context.id_manager(), false));
      ASSERT_TRUE(plans.back()->AddLayer(layer, entry).ok());
      context.set_parameter_caching_info(plans.back().get());
      std::vector<std::pair<int, int64_t>> takers;
      int64_t left = 0;
      for (const std::vector<TileInfo>& row : tiles.rows) {
        for (const TileInfo& tile : row) {
          const int64_t z = model::Extent(tile.output_buffer.slice().box.z);
          if (z <= 0) continue;
          const absl::StatusOr<int64_t> rows = codegen::CachedRowsForZ(
              context, layer, tile, static_cast<int32_t>(z));
          ASSERT_TRUE(rows.ok()) << rows.status();
          takers.emplace_back(tile.y * columns + tile.x, *rows);
          left += *rows;
        }
      }
      const int32_t first =
          context.config().tile_config().narrow_memory_bytes() /
          context.memory_geometry().narrow_row_bytes / 2;
      for (size_t i = 0; i < c.holders.size(); ++i) {
        const int64_t piece = i + 1 < c.holders.size() ? left / 2 : left;
        executable::TileCachingRegion region;
        region.tile = c.holders[i];
        region.rows = {first, first + static_cast<int32_t>(piece) - 1};
        entry.tile_regions.push_back(region);
        left -= piece;
      }
      // The pieces read in order, each taker's rows from where the last
      // send stopped.
      std::vector<Send>& sends = expected_sends[layer.name()];
      size_t piece = 0;
      int64_t next = first;
      for (auto [taker, rows] : takers) {
        while (rows > 0) {
          const executable::TileCachingRegion& region =
              entry.tile_regions[piece];
          const int64_t take =
              std::min<int64_t>(rows, region.rows.last - next + 1);
          sends.emplace_back(region.tile.row * columns + region.tile.column,
                             taker, next);
          rows -= take;
          next += take;
          if (next > region.rows.last &&
              piece + 1 < entry.tile_regions.size()) {
            ++piece;
            next = entry.tile_regions[piece].rows.first;
          }
        }
      }
      plans.push_back(std::make_unique<executable::ParameterCachingInfo>(
          context.id_manager(), false));
      ASSERT_TRUE(plans.back()->AddLayer(layer, entry).ok());
      context.set_parameter_caching_info(plans.back().get());
      EXPECT_TRUE(codegen::CoversRescalingParameters(context, layer, tiles));
    };
    const std::map<std::string, LayerCode> layers = GenerateRescalingLayers(
        Softmax(c.classes), codegen::testing::MeshChip(), plan);
    ASSERT_EQ(layers.size(), 2u);
    for (const auto& [name, code] : layers) {
      SCOPED_TRACE(name);
      EXPECT_EQ(code.operations, c.tiles);
      EXPECT_EQ(code.unit_loads, c.tiles);
      EXPECT_EQ(code.infeeds, 0);
      ASSERT_EQ(code.ring_receives, c.tiles);
      // Each receive's tile and channels.
      std::map<int, std::vector<int>> receive_channels;
      for (const isa::InstructionProto& instruction : code.instructions) {
        if (!absl::EndsWith(instruction.name(), "::RingToWide")) continue;
        ASSERT_EQ(EnabledTiles(instruction), 1);
        for (int t = 0; t < instruction.tile_enables_size(); ++t) {
          if (!instruction.tile_enables(t)) continue;
          receive_channels[t] = EnabledChannels(instruction.dma()
                                                    .from_ring()
                                                    .outfeed_part6()
                                                    .virtual_channel_enables());
        }
      }
      ASSERT_EQ(receive_channels.size(), static_cast<size_t>(c.tiles));
      std::vector<Send> sends;
      std::optional<int> answer_due;
      for (const isa::InstructionProto& instruction : code.instructions) {
        if (instruction.name() == "increment_global_sync") {
          // The answer to the send before it, on the tile it went to.
          ASSERT_TRUE(answer_due.has_value());
          EXPECT_EQ(EnabledTiles(instruction), 1);
          EXPECT_TRUE(instruction.tile_enables(*answer_due));
          const isa::SyncFlagOperationProto& sync =
              instruction.sync_flag_operation();
          EXPECT_TRUE(sync.increment_global_token_b());
          EXPECT_FALSE(sync.increment_global_token_a());
          ASSERT_EQ(sync.token_flags_size(), 2);
          EXPECT_FALSE(sync.token_flags(0));
          EXPECT_TRUE(sync.token_flags(1));
          answer_due.reset();
          continue;
        }
        if (!absl::EndsWith(instruction.name(), "::NarrowToRing")) continue;
        EXPECT_FALSE(answer_due.has_value());
        ASSERT_EQ(EnabledTiles(instruction), 1);
        const isa::InfeedPart5Proto& part =
            instruction.dma().to_ring().infeed_part5();
        const std::vector<int> targets = EnabledChannels(part.tile_enables());
        ASSERT_EQ(targets.size(), 1u);
        ASSERT_EQ(receive_channels.count(targets[0]), 1u);
        EXPECT_EQ(EnabledChannels(part.virtual_channel_enables()),
                  receive_channels[targets[0]]);
        // Paced on token b; its wait on token a only follows the infeeds
        // that named the holder.
        ASSERT_GE(instruction.dma().read_sync_flags_size(), 1);
        EXPECT_EQ(instruction.dma().read_sync_flags(0).flag().tile_flag(), 18);
        int sender = 0;
        while (!instruction.tile_enables(sender)) ++sender;
        sends.emplace_back(sender, targets[0],
                           instruction.dma().read().base_address());
        answer_due = targets[0];
      }
      EXPECT_FALSE(answer_due.has_value());
      EXPECT_EQ(sends, expected_sends.at(name));
    }
  }
}

}  // namespace
}  // namespace korvex::frontend
