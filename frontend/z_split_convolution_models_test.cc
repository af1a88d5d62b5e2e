// Convolutions whose output gives different tiles different output
// channels, through the real compile and model code generation. The
// embedded chip never splits a convolution so: its output partitioner
// (option 37) splits z only when a sub-unit's output positions, times 1.3,
// fall below the parameter streaming cycles, which are 1 on a chip whose
// ring line is one wide row. These models are compiled for a copy of the
// chip with two sub-units per tile, where convolutions over one or two
// positions split z over the tiles, 64 channels each.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backend/caching_ranges.h"
#include "backend/parameter_caching_plan.h"
#include "codegen/core/fences.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/layers/convolution/convolution_code.h"
#include "codegen/layers/convolution/convolution_z_split.h"
#include "codegen/layers/parameters/parameter_loading.h"
#include "codegen/model/layer_generator_table.h"
#include "codegen/model/testing/generated_model.h"
#include "config/default_compiler_options.h"
#include "frontend/compiled_partitions.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/graph/layer_size_queries.h"
#include "model/layers/layer_kinds.h"
#include "tflite/testing/convolution_models.h"

namespace korvex::frontend {
namespace {

namespace k = layer_kind;
using tflite::testing::ConvolutionModel;

// The embedded chip with two sub-units per tile.
ChipConfig TwoSubUnitChip() {
  ChipConfig config = isa::testing::FirstGenerationChip();
  config.mutable_tile_config()->set_threads_per_tile(2);
  return config;
}

// How a compile's parameters are cached: not at all, in blocks wherever
// rows are free (placement strategy 2), or as the plan places them by
// default (in place where the parameters are tile-local).
enum class Caching { kOff, kInBlocks, kDefault };

// A model's one partition compiled for the two-sub-unit chip with the
// output partitioner, its caching plan, and its one layer of `kind`.
struct SplitCompile {
  ChipConfig config = TwoSubUnitChip();
  CompilerOptions options;
  std::vector<test_graphs::CompiledPartition> partitions;
  std::unique_ptr<executable::ParameterCachingInfo> plan;
  codegen::ModelCodeGenerator* context = nullptr;
  tiles::ModelCompileState* state = nullptr;
  const Layer* layer = nullptr;
};

std::unique_ptr<SplitCompile> Compile(const std::string& model, LayerType kind,
                                      Caching caching) {
  auto compiled = std::make_unique<SplitCompile>();
  compiled->options = DefaultCompilerOptionsForChip(compiled->config);
  compiled->options.set_use_flexible_partitioner(true);
  // The default plan's compile caches from the start, so that code
  // generation makes the caching program that fills the regions.
  if (caching == Caching::kDefault) {
    compiled->options.mutable_parameter_caching()->set_enabled(true);
  }
  compiled->partitions = test_graphs::CompilePartitions(model, compiled->config,
                                                        compiled->options);
  EXPECT_EQ(compiled->partitions.size(), 1u);
  if (compiled->partitions.size() != 1) return compiled;
  backend::ModelCompilation& compilation = *compiled->partitions[0].compilation;
  compiled->context = compilation.code_generator();
  compiled->state = compilation.compile_state();
  for (const Layer* layer : compiled->state->layers()) {
    if (layer->kind() == kind) compiled->layer = layer;
  }
  if (caching != Caching::kOff) {
    compiled->options.mutable_parameter_caching()->set_enabled(true);
    if (caching == Caching::kInBlocks) {
      compiled->options.mutable_parameter_caching()->set_placement_strategy(
          CachingPlacementStrategy(2));
    }
    const backend::ModelCompileEntry entry(
        &compiled->options, compiled->partitions[0].graph.get(),
        compiled->state, compiled->state->layers());
    const absl::StatusOr<model::Interval> range = backend::CachingRowRange(
        compiled->config, *compilation.tensor_graph_compiler());
    EXPECT_TRUE(range.ok()) << range.status();
    if (!range.ok()) return compiled;
    absl::StatusOr<std::unique_ptr<executable::ParameterCachingInfo>> plan =
        backend::ComputeParameterCachingInfo(compiled->config, *range,
                                             {&entry, 1});
    EXPECT_TRUE(plan.ok()) << plan.status();
    if (plan.ok()) compiled->plan = std::move(*plan);
    compiled->context->set_parameter_caching_info(compiled->plan.get());
  }
  return compiled;
}

// What the z-split layer's generator left: its instructions, and per tile
// of the first group (row-major) whether it holds data and the arrivals on
// the parameter channel's counter (14 + channel) right after the layer.
struct LayerCode {
  codegen::Program program;
  std::vector<bool> holds_data;
  std::vector<int32_t> arrivals;
};

// The table of generated kinds, with full-fence stand-ins for the tensor
// movements and fully connected layers (on two sub-units their copies do
// not verify yet); what the z-split layer's generator leaves goes to
// `code`.
codegen::LayerGeneratorTable TableWithStandIns(const SplitCompile& compiled,
                                               LayerCode* code) {
  codegen::LayerGeneratorTable table = codegen::BuiltLayerGenerators();
  for (const LayerType kind : {k::kTensorMovement, k::kFullyConnected}) {
    table.Add(kind, [](codegen::ModelCodeGenerator& c, const Layer&,
                       const LayerTileInfo&) {
      return codegen::EmitFullFence(c, false);
    });
  }
  const LayerType kind = compiled.layer->kind();
  codegen::testing::RecordLayerCode(table, kind, &code->program);
  const codegen::LayerGeneratorEntry recorded = *table.Find(kind);
  const int32_t counter = compiled.plan != nullptr ? 15 : 14;
  table.Add(
      kind,
      [recorded, code, counter](codegen::ModelCodeGenerator& c,
                                const Layer& layer,
                                const LayerTileInfo& tiles) {
        const absl::Status status = recorded.generate(c, layer, tiles);
        for (const auto& row : tiles.rows) {
          for (const TileInfo& tile : row) {
            code->holds_data.push_back(!tile.output_buffer.slice().box.empty());
            code->arrivals.push_back(
                c.sync_flags().tile_counters().At(counter, tile.y, tile.x, 0));
          }
        }
        return status;
      },
      recorded.admits);
  return table;
}

int Count(const codegen::Program& program, const std::string& name) {
  int count = 0;
  for (const isa::InstructionProto& instruction : program) {
    count += instruction.name() == name;
  }
  return count;
}

std::vector<int> Enabled(
    const ::google::protobuf::RepeatedField<bool>& enables) {
  std::vector<int> enabled;
  for (int i = 0; i < enables.size(); ++i) {
    if (enables[i]) enabled.push_back(i);
  }
  return enabled;
}

struct Generated {
  codegen::Program program;
  LayerCode layer;
};

// The model generated whole: every layer has its generator, the programs
// encode, and no wait is left for an advance that never comes.
Generated GenerateWholeInThisThread(
    const std::string& model, LayerType kind, bool cached,
    codegen::testing::OrderingCheck ordering =
        codegen::testing::OrderingCheck::kChecked) {
  Generated generated;
  std::unique_ptr<SplitCompile> compiled =
      Compile(model, kind, cached ? Caching::kInBlocks : Caching::kOff);
  if (compiled->layer == nullptr) {
    ADD_FAILURE() << "no layer of kind " << kind;
    return generated;
  }
  codegen::ModelCodeGenerator& context = *compiled->context;
  EXPECT_TRUE(codegen::OutputSplitsZ(context, *compiled->layer));
  EXPECT_TRUE(codegen::CoversConvolution(context, *compiled->layer));
  const codegen::LayerGeneratorTable table =
      TableWithStandIns(*compiled, &generated.layer);
  generated.program = codegen::testing::GenerateCheckedModelCode(
      compiled->config, context, *compiled->partitions[0].graph, table,
      compiled->plan.get(), ordering);
  return generated;
}

// In a fresh thread, which numbers the tensor graphs that code generation
// builds from 0.
Generated GenerateWhole(const std::string& model, LayerType kind, bool cached,
                        codegen::testing::OrderingCheck ordering =
                            codegen::testing::OrderingCheck::kChecked) {
  Generated generated;
  std::thread([&] {
    generated = GenerateWholeInThisThread(model, kind, cached, ordering);
  }).join();
  return generated;
}

// A 3x3 convolution over a 1x2 image into 256 channels, streamed from the
// host and cached, the same into 224 channels (the last tile's 32 channels
// take one block), and a 3x3 depthwise convolution of 256 channels over
// one position, streamed: each of the four tiles holding data receives
// its own blocks by a ring receive of its own; streamed, the
// scalar core feeds each tile in turn from the layer's one stream from the
// host, cached, the rows go from the tile caching them. The whole model
// encodes, leaves no wait open and generates the same twice; the tiles
// without data get nothing.
TEST(ZSplitConvolutionModelsTest, EachTileReceivesItsOwnBlocks) {
  const struct {
    const char* name;
    std::string model;
    LayerType kind;
    bool cached;
  } cases[] = {
      {"conv", ConvolutionModel({1, 2, 16, 3, 3, 1, 256}, false),
       k::kConvolution, false},
      {"conv cached", ConvolutionModel({1, 2, 16, 3, 3, 1, 256}, false),
       k::kConvolution, true},
      {"conv 224", ConvolutionModel({1, 2, 16, 3, 3, 1, 224}, false),
       k::kConvolution, false},
      {"depthwise",
       ConvolutionModel({1, 1, 64, 1, 1, 1, 256}, true,
                        /*depthwise_bias=*/true),
       k::kDepthwiseConvolution, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Generated first = GenerateWhole(c.model, c.kind, c.cached);
    ASSERT_FALSE(first.program.empty());
    const Generated second = GenerateWhole(c.model, c.kind, c.cached);
    ASSERT_EQ(first.program.size(), second.program.size());
    for (size_t i = 0; i < first.program.size(); ++i) {
      EXPECT_EQ(first.program[i].SerializeAsString(),
                second.program[i].SerializeAsString())
          << "instruction " << i;
    }

    // The tiles holding data (row-major ids) all take the same number of
    // arrivals on the parameter channel; the others none.
    std::vector<int> data_tiles;
    std::set<int32_t> arrivals;
    for (size_t t = 0; t < first.layer.holds_data.size(); ++t) {
      if (first.layer.holds_data[t]) {
        data_tiles.push_back(static_cast<int>(t));
        arrivals.insert(first.layer.arrivals[t]);
      } else {
        EXPECT_EQ(first.layer.arrivals[t], 0) << "tile " << t;
      }
    }
    EXPECT_EQ(data_tiles.size(), 4u);
    ASSERT_EQ(arrivals.size(), 1u);
    EXPECT_GT(*arrivals.begin(), 0);
    // Each receive fills one tile; streamed, the scalar core's infeeds feed
    // the same tiles one after the other, cached, one send per tile goes
    // from the tile caching the rows.
    std::vector<int> received;
    std::vector<int> fed;
    for (const isa::InstructionProto& instruction : first.layer.program) {
      if (instruction.name() == "::RingToWide") {
        const std::vector<int> tiles = Enabled(instruction.tile_enables());
        ASSERT_EQ(tiles.size(), 1u);
        received.push_back(tiles.front());
      } else if (instruction.name() == "::ScalarCoreToRing") {
        const std::vector<int> tiles =
            Enabled(instruction.infeed().ring_targets().tile_enables());
        ASSERT_EQ(tiles.size(), 1u);
        fed.push_back(tiles.front());
      }
    }
    EXPECT_EQ(received, data_tiles);
    if (c.cached) {
      EXPECT_EQ(Count(first.layer.program, "::HostToScalarCore"), 0);
      EXPECT_EQ(Count(first.layer.program, "::WideToRing"), 4);
    } else {
      EXPECT_EQ(Count(first.layer.program, "::HostToScalarCore"), 1);
      EXPECT_EQ(fed, data_tiles);
    }
  }
}

// The tiles of a z-split layer take the packed blocks in order, one tile
// after the other: the compiled convolution's tiles (64 channels, one
// block each, in whole parameter rows) are admitted; a layout whose tiles
// would read other tiles' blocks, or take blocks the per-tile counters or
// the stream cannot follow, is not, so its model stays on the CPU.
TEST(ZSplitConvolutionModelsTest, TilesTakeWholeBlocksInOrder) {
  using Change = std::function<void(std::vector<TileInfo*>&,
                                    tiles::PackedParameterLayout&)>;
  const auto channels = [](TileInfo* tile) -> model::Interval& {
    return tile->output_buffer.mutable_slice().box.z;
  };
  const struct {
    const char* name;
    Change change;
    bool admitted;
  } cases[] = {
      {"as compiled", [](auto&, auto&) {}, true},
      {"out of order",
       [&](std::vector<TileInfo*>& tiles, auto&) {
         std::swap(channels(tiles[0]), channels(tiles[1]));
       },
       false},
      {"from mid-block",
       [&](std::vector<TileInfo*>& tiles, auto&) {
         channels(tiles[0]).last = 31;
         channels(tiles[1]).first = 32;
       },
       false},
      {"more blocks on one tile",
       [&](std::vector<TileInfo*>& tiles, auto&) {
         channels(tiles[2]).last = 255;
         tiles[3]->output_buffer.mutable_slice().box = model::TensorBox();
       },
       false},
      {"channels left out",
       [&](std::vector<TileInfo*>& tiles, auto&) {
         tiles[3]->output_buffer.mutable_slice().box = model::TensorBox();
       },
       false},
      {"blocks loaded twice",
       [](auto&, tiles::PackedParameterLayout& layout) {
         layout.z_out_block.loading_count = 2;
       },
       false},
      {"blocks in part rows",
       [](auto&, tiles::PackedParameterLayout& layout) {
         layout.z_out_block.row_region.x = model::DenseRange(16);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<SplitCompile> compiled =
        Compile(ConvolutionModel({1, 2, 16, 3, 3, 1, 256}, false),
                k::kConvolution, Caching::kOff);
    ASSERT_NE(compiled->layer, nullptr);
    std::vector<TileInfo*> tiles;
    for (tiles::LayerTiles& records :
         compiled->state->mutable_layer_tile_infos()) {
      if (records.layer != compiled->layer) continue;
      for (TileInfo& tile : records.info.rows[0]) tiles.push_back(&tile);
    }
    ASSERT_EQ(tiles.size(), 4u);
    tiles::PackedParameterLayout layout =
        *compiled->state->Record(*compiled->layer).parameter_layout;
    c.change(tiles, layout);
    compiled->state->SetParameterLayout(*compiled->layer, layout);
    EXPECT_EQ(
        codegen::CoversZSplitConvolution(*compiled->context, *compiled->layer),
        c.admitted);
  }
}

// Caches the per-tile sends cannot cut each tile's share from are not
// generated (the model stays on the CPU) rather than failing the compile
// with "Parameters are not cached properly.": a z-split depthwise layer
// whose channels fit the scalar-core relay, planned as one block of the
// whole layer. A z-split convolution the default plan caches in place on
// its own tiles is none of the per-tile sends' business either: it reads
// its parameters where they lie, so it is generated.
TEST(ZSplitConvolutionModelsTest, CachesThatCannotBeCutPerTileStayOnTheCpu) {
  const struct {
    const char* name;
    std::string model;
    LayerType kind;
    Caching caching;
    bool in_place;
    bool generated;
  } cases[] = {
      {"relay-sized depthwise",
       ConvolutionModel({1, 1, 64, 1, 1, 1, 256}, true,
                        /*depthwise_bias=*/true),
       k::kDepthwiseConvolution, Caching::kInBlocks, false, false},
      {"in place", ConvolutionModel({1, 2, 16, 3, 3, 1, 256}, false),
       k::kConvolution, Caching::kDefault, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<SplitCompile> compiled =
        Compile(c.model, c.kind, c.caching);
    ASSERT_NE(compiled->layer, nullptr);
    ASSERT_NE(compiled->plan, nullptr);
    ASSERT_TRUE(compiled->plan->FindLayer(*compiled->layer).ok());
    EXPECT_EQ(compiled->plan->IsInPlace(*compiled->layer), c.in_place);
    EXPECT_FALSE(
        codegen::CoversZSplitConvolution(*compiled->context, *compiled->layer));
    EXPECT_EQ(codegen::CoversConvolution(*compiled->context, *compiled->layer),
              c.generated);
  }
}

// A z-split convolution the default plan caches in place on its own tiles,
// one z-out block on each of the four tiles holding data: nothing reaches
// a tile (no ring receive, no stream from the host, no send of cached
// rows); each tile's tensor operations read the compute rows of its own
// region, after the region's operand rows, and its scale/bias loads those
// operand rows; the regions, filled in the plan's order from the layer's
// stream, hold the channels in order; the model and its caching program encode,
// no wait is left open, and a second generation gives the same program.
TEST(ZSplitConvolutionModelsTest, InPlaceTilesReadTheirOwnRegions) {
  const std::string model = ConvolutionModel({1, 2, 16, 3, 3, 1, 256}, false);
  std::vector<codegen::Program> programs;
  for (int run = 0; run < 2; ++run) {
    std::thread([&] {
      std::unique_ptr<SplitCompile> compiled =
          Compile(model, k::kConvolution, Caching::kDefault);
      ASSERT_NE(compiled->layer, nullptr);
      ASSERT_NE(compiled->plan, nullptr);
      const Layer& layer = *compiled->layer;
      ASSERT_TRUE(compiled->plan->IsInPlace(layer));
      codegen::ModelCodeGenerator& context = *compiled->context;
      EXPECT_TRUE(codegen::OutputSplitsZ(context, layer));
      ASSERT_TRUE(codegen::CoversConvolution(context, layer));
      LayerCode code;
      const codegen::LayerGeneratorTable table =
          TableWithStandIns(*compiled, &code);
      programs.push_back(codegen::testing::GenerateCheckedModelCode(
          compiled->config, context, *compiled->partitions[0].graph, table,
          compiled->plan.get()));
      EXPECT_FALSE(context.caching_instructions().empty());
      EXPECT_TRUE(codegen::testing::EncodeFinishedProgram(
                      compiled->config, context.caching_instructions())
                      .ok());

      for (const char* name :
           {"::RingToWide", "::HostToScalarCore", "::WideToRing"}) {
        EXPECT_EQ(Count(code.program, name), 0) << name;
      }
      const int32_t columns = compiled->config.tile_config().tile_columns();
      const int32_t operands = ParameterOperandCount(layer);
      std::set<int> computing;
      int loads = 0;
      for (const isa::InstructionProto& instruction : code.program) {
        const bool operation =
            instruction.has_tensor_operation() && instruction.name().empty();
        const bool load = instruction.name() == "::WideToNLU";
        if (!operation && !load) continue;
        loads += load ? 1 : 0;
        // An instruction the tiles share reads the same rows of each
        // tile's region.
        for (const int tile : Enabled(instruction.tile_enables())) {
          const executable::TileCachingRegion& region =
              **compiled->plan->TileRegion(layer,
                                           {tile / columns, tile % columns});
          ASSERT_TRUE(region.in_place);
          if (operation) {
            // One block of operand rows, then its compute rows.
            computing.insert(tile);
            EXPECT_EQ(instruction.tensor_operation()
                          .wide_memory_read_for_parameters()
                          .base_address(),
                      (region.rows.first + operands) * 4);
          } else {
            EXPECT_EQ(instruction.dma().read().base_address(),
                      region.rows.first * 4);
          }
        }
      }
      EXPECT_EQ(computing.size(), 4u);
      // The caching program fills the regions in the plan's order from the
      // layer's one stream, whose blocks run in channel order: the regions'
      // tiles hold consecutive channels in that order.
      int64_t next_channel = 0;
      for (const executable::TileCachingRegion& region :
           **compiled->plan->LayerRegion(layer)) {
        const model::Interval& z =
            compiled->state->TileInfoOf(layer)
                .rows[region.tile.row][region.tile.column]
                .output_buffer.slice()
                .box.z;
        EXPECT_EQ(z.first, next_channel);
        next_channel = z.last + 1;
      }
      EXPECT_EQ(next_channel, 256);
      EXPECT_GT(loads, 0);
    }).join();
  }
  ASSERT_EQ(programs.size(), 2u);
  ASSERT_EQ(programs[0].size(), programs[1].size());
  for (size_t i = 0; i < programs[0].size(); ++i) {
    EXPECT_EQ(programs[0][i].SerializeAsString(),
              programs[1][i].SerializeAsString())
        << "instruction " << i;
  }
}

}  // namespace
}  // namespace korvex::frontend
