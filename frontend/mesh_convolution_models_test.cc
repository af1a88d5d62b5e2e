// Convolutions and depthwise convolutions through the real compile on a
// copy of the embedded chip with the tile mesh: their streamed parameters
// reach the tiles holding data on virtual channels bound to those tiles,
// which the scalar core's infeed of the rows sends on: one channel to
// every tile for a layer whose tiles share their parameters, each tile's
// own for a layer that splits its output channels over the tiles' threads.
// What is emitted encodes and leaves no wait open.

#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/match.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/layers/convolution/convolution_code.h"
#include "codegen/layers/parameters/parameter_loading.h"
#include "codegen/model/layer_generator_table.h"
#include "codegen/model/model_code_generation.h"
#include "codegen/model/testing/generated_model.h"
#include "codegen/movement/testing/mesh_generator.h"
#include "config/default_compiler_options.h"
#include "frontend/compiled_partitions.h"
#include "gtest/gtest.h"
#include "model/layers/layer_kinds.h"
#include "support/error_context.h"
#include "tflite/testing/convolution_models.h"

namespace korvex::frontend {
namespace {

using tflite::testing::ConvolutionModel;
using tflite::testing::ConvolutionShape;

std::set<int> Enabled(const google::protobuf::RepeatedField<bool>& enables,
                      int tiles) {
  std::set<int> on;
  for (int t = 0; t < enables.size() && t < tiles; ++t) {
    if (enables[t]) on.insert(t);
  }
  return on;
}

// The layer's parameter receives and the infeeds of its rows: the tiles
// each takes or feeds, and the virtual channels it runs on.
struct Road {
  std::set<int> tiles;
  std::set<int> channels;
  bool operator==(const Road& other) const {
    return tiles == other.tiles && channels == other.channels;
  }
};
struct ParameterRoads {
  std::vector<Road> receives;
  std::vector<Road> infeeds;
};

ParameterRoads RoadsOf(const codegen::Program& code, int tiles) {
  ParameterRoads roads;
  for (const isa::InstructionProto& instruction : code) {
    if (absl::EndsWith(instruction.name(), "::RingToWide")) {
      roads.receives.push_back({Enabled(instruction.tile_enables(), tiles),
                                Enabled(instruction.dma()
                                            .from_ring()
                                            .outfeed_part6()
                                            .virtual_channel_enables(),
                                        1 << 10)});
    } else if (instruction.has_infeed() &&
               instruction.infeed().has_channel_targets()) {
      const isa::InfeedPart5Proto& targets =
          instruction.infeed().channel_targets();
      roads.infeeds.push_back(
          {Enabled(targets.tile_enables(), tiles),
           Enabled(targets.virtual_channel_enables(), 1 << 10)});
    }
  }
  return roads;
}

struct Generated {
  codegen::Program code;
  std::set<int> holding;
  bool split = false;
};

// The model's one partition compiled for `chip`, its code generated with
// the built table and held to the ordering checker, and the code of its
// one layer of `kind`.
Generated Generate(const std::string& model, const ChipConfig& chip,
                   const CompilerOptions& options, LayerType kind,
                   bool occupied) {
  Generated generated;
  std::vector<test_graphs::CompiledPartition> partitions =
      test_graphs::CompilePartitions(model, chip, options);
  EXPECT_EQ(partitions.size(), 1u);
  if (partitions.size() != 1) return generated;
  test_graphs::CompiledPartition& one = partitions.front();
  codegen::ModelCodeGenerator& context = *one.compilation->code_generator();
  const Layer& layer = codegen::testing::FirstLayerOfKind(context, kind);
  EXPECT_TRUE(codegen::CoversConvolution(context, layer));
  generated.split = codegen::OutputSplitsZ(context, layer);
  const LayerTileInfo& tiles = context.compile_target().TileInfoOf(layer);
  const int columns = chip.tile_config().tile_columns();
  for (const std::vector<TileInfo>& row : tiles.rows) {
    for (const TileInfo& tile : row) {
      if (!tile.output_buffer.slice().box.empty()) {
        generated.holding.insert(tile.y * columns + tile.x);
      }
    }
  }
  std::thread([&] {
    codegen::LayerGeneratorTable table = codegen::BuiltLayerGenerators();
    if (occupied) codegen::testing::OccupyChannelsBefore(table, kind);
    codegen::testing::RecordLayerCode(table, kind, &generated.code);
    codegen::testing::GenerateCheckedModelCode(chip, context, *one.graph,
                                               table);
  }).join();
  return generated;
}

// Layers whose tiles share their parameters (all sixteen tiles for an
// 8 x 8 image, two for a 1 x 2 one): one receive into every tile holding
// data on the one channel bound to exactly those tiles, on which the one
// infeed feeds them; every access is ordered.
TEST(MeshConvolutionModelsTest, SharedParametersComeOnOneChannelToAllTiles) {
  const ChipConfig chip = codegen::testing::MeshChip();
  for (const bool depthwise : {false, true}) {
    for (const ConvolutionShape shape :
         {ConvolutionShape{8, 8, 16, 3, 3, 1, 16},
          ConvolutionShape{1, 2, 16, 3, 3, 1, 256}}) {
      SCOPED_TRACE(::testing::Message() << (depthwise ? "depthwise " : "conv ")
                                        << shape.y << "x" << shape.x);
      // With every channel bound to all tiles beforehand, the 1 x 2 image
      // finds none to its two tiles until the layer binds one.
      const bool occupied = shape.y == 1;
      const Generated generated =
          Generate(ConvolutionModel(shape, depthwise), chip,
                   DefaultCompilerOptionsForChip(chip),
                   depthwise ? layer_kind::kDepthwiseConvolution
                             : layer_kind::kConvolution,
                   occupied);
      EXPECT_FALSE(generated.split);
      const ParameterRoads roads = RoadsOf(generated.code, 16);
      ASSERT_EQ(roads.receives.size(), 1u);
      ASSERT_EQ(roads.infeeds.size(), 1u);
      EXPECT_EQ(roads.receives[0].tiles, generated.holding);
      EXPECT_EQ(roads.receives[0].channels.size(), 1u);
      EXPECT_EQ(roads.infeeds[0], roads.receives[0]);
    }
  }
}

// Over two threads a tile, the flexible partitioner splits the 256 output
// channels over the tiles: each tile holding data receives its own blocks
// on a channel bound to it alone, which the infeed of its rows feeds.
TEST(MeshConvolutionModelsTest, SplitOutputsComeOnEachTilesOwnChannel) {
  ChipConfig chip = codegen::testing::MeshChip();
  chip.mutable_tile_config()->set_threads_per_tile(2);
  CompilerOptions options = DefaultCompilerOptionsForChip(chip);
  options.set_use_flexible_partitioner(true);
  for (const bool depthwise : {false, true}) {
    SCOPED_TRACE(depthwise ? "depthwise" : "conv");
    const Generated generated = Generate(
        ConvolutionModel({1, 2, 16, 3, 3, 1, 256}, depthwise), chip, options,
        depthwise ? layer_kind::kDepthwiseConvolution
                  : layer_kind::kConvolution,
        /*occupied=*/false);
    EXPECT_TRUE(generated.split);
    const ParameterRoads roads = RoadsOf(generated.code, 16);
    ASSERT_EQ(roads.receives.size(), generated.holding.size());
    std::map<int, Road> receives;
    for (const Road& receive : roads.receives) {
      ASSERT_EQ(receive.tiles.size(), 1u);
      EXPECT_EQ(receive.channels.size(), 1u);
      receives[*receive.tiles.begin()] = receive;
    }
    std::set<int> received;
    for (const auto& [tile, receive] : receives) received.insert(tile);
    EXPECT_EQ(received, generated.holding);
    ASSERT_EQ(roads.infeeds.size(), generated.holding.size());
    for (const Road& infeed : roads.infeeds) {
      ASSERT_EQ(infeed.tiles.size(), 1u);
      EXPECT_EQ(infeed, receives[*infeed.tiles.begin()]);
    }
  }
}

// With every channel bound to all tiles before the layer, the sixteen
// tiles of a split output cannot each get one of their own: the layer is
// refused, naming itself, for the compile to keep it on the CPU.
TEST(MeshConvolutionModelsTest, SplitOutputsNoChannelCanReachAreRefused) {
  ChipConfig chip = codegen::testing::MeshChip();
  chip.mutable_tile_config()->set_threads_per_tile(2);
  CompilerOptions options = DefaultCompilerOptionsForChip(chip);
  options.set_use_flexible_partitioner(true);
  std::vector<test_graphs::CompiledPartition> partitions =
      test_graphs::CompilePartitions(
          ConvolutionModel({1, 2, 16, 3, 3, 1, 256}, false), chip, options);
  ASSERT_EQ(partitions.size(), 1u);
  test_graphs::CompiledPartition& one = partitions.front();
  codegen::ModelCodeGenerator& context = *one.compilation->code_generator();
  const Layer& layer =
      codegen::testing::FirstLayerOfKind(context, layer_kind::kConvolution);
  absl::Status status;
  std::thread([&] {
    codegen::LayerGeneratorTable table = codegen::BuiltLayerGenerators();
    codegen::testing::OccupyChannelsBefore(table, layer_kind::kConvolution);
    int32_t preemptions = 0;
    status = codegen::GenerateModelCode(context, *one.graph, nullptr,
                                        preemptions, table);
  }).join();
  EXPECT_TRUE(IsLayerRefusal(status)) << status;
  EXPECT_EQ(ErrorLayerOf(status), layer.name());
}

}  // namespace
}  // namespace korvex::frontend
