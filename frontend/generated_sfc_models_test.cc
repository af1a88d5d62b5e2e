// Hand-built graphs of a fully connected layer whose weights pack well, on
// copies of the embedded chip with sparse multiplication: the transformer
// makes the layer SFC, and it goes through the real compile and model code
// generation. No chip we ship multiplies sparsely, so no real model takes
// this road.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "absl/strings/match.h"
#include "backend/backend_session.h"
#include "backend/executable_builder.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/layers/fully_connected/sfc_code.h"
#include "codegen/layers/fully_connected/sparse_multiplication_code.h"
#include "codegen/model/layer_generator_table.h"
#include "codegen/model/testing/generated_model.h"
#include "config/default_compiler_options.h"
#include "frontend/compiled_partitions.h"
#include "frontend/streamed_parameter_channels.h"
#include "gtest/gtest.h"
#include "isa/instruction_verifier.h"
#include "isa/testing/first_generation.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/layers/layer_kinds.h"
#include "program/testing/counter_use.h"
#include "support/check.h"
#include "transform/model_transformer.h"
#include "transform/recipes/sparse_fully_connected_conversion.h"
#include "transform/testing/test_graphs.h"

namespace korvex::frontend {
namespace {

struct SparseGraph {
  int depth, outputs;
  int non_zero;  // leading non-zero weights of every output's row
  model::LayerActivationFunction activation = model::NONE;
};

TypedArray Weights(const SparseGraph& g) {
  TypedArray weights(0, {g.outputs, g.depth});
  for (int row = 0; row < g.outputs; ++row) {
    for (int i = 0; i < g.non_zero; ++i) {
      weights.SetBits(row * g.depth + i, 7);
    }
  }
  return weights;
}

std::unique_ptr<LayerGraph> FullyConnectedGraph(const SparseGraph& g) {
  auto graph = testing::BuildGraph(
      {testing::Input("in", 1, 1, 1, g.depth),
       model::MakeFullyConnectedLayerDefault("fc", testing::U8(0.5, 0),
                                             testing::U8(), g.activation,
                                             g.outputs, "in"),
       model::MakeOutputLayerFromExtents("out", 1, 1, 1, g.outputs, "fc")});
  testing::StoreWeights(*graph, "fc", Weights(g),
                        std::vector<int32_t>(g.outputs, 1));
  return graph;
}

// The graph with its layer converted by hand, its weights kept in blocks of
// `block` (the fitter keeps the smallest block of the best gain, which
// leading runs of non-zero weights always give to 1).
std::unique_ptr<LayerGraph> SparseGraphInBlocks(const SparseGraph& g,
                                                int32_t block) {
  const auto dense = FullyConnectedGraph(g);
  const Layer& fc = dense->LayerByName("fc");
  auto converted = ConvertFullyConnectedToSparse(*dense, fc, 1);
  KORVEX_CHECK(converted != nullptr);
  converted->store()->InsertBitmap(
      converted->LayerByName("fc").parameter_key(),
      std::make_unique<RowBitmap>(Weights(g), block,
                                  fc.parameter_quantization(), 0));
  return converted;
}

// The embedded chip with sparse multiplication; a narrow transfer wider
// than a narrow row (16) puts SFC layers in cell groups, whose block counts
// need tile option 112.
ChipConfig SparseChip(int transfer = 4, bool sparse = true) {
  ChipConfig config = isa::testing::FirstGenerationChip();
  config.mutable_tile_config()->set_sparse_matmul_supported(sparse);
  config.mutable_tile_config()->set_narrow_transfer_bytes(transfer);
  config.mutable_tile_config()->set_tensor_op_option_112(transfer > 4);
  return config;
}

// The sparse chip with the tile mesh (virtual channels).
ChipConfig MeshSparseChip() {
  ChipConfig config = SparseChip();
  config.mutable_interconnect()->set_mesh_enabled(true);
  config.mutable_tile_config()->set_narrow_to_narrow_variant(true);
  config.mutable_sync_flags()->set_sync_flags_per_tile(21);
  return config;
}

CompilerOptions RewritingOptions(const ChipConfig& config) {
  CompilerOptions options = DefaultCompilerOptionsForChip(config);
  options.set_fully_connected_rewrite(true);
  return options;
}

test_graphs::CompiledPartition Compile(const ChipConfig& config,
                                       const LayerGraph& graph) {
  return test_graphs::CompileLayerGraph(graph, config,
                                        RewritingOptions(config));
}

const Layer& SfcLayerOf(const codegen::ModelCodeGenerator& context) {
  for (const Layer* layer : context.compile_target().layers()) {
    if (layer->kind() == layer_kind::kSfc) return *layer;
  }
  ADD_FAILURE() << "no SFC layer";
  return *context.compile_target().layers().front();
}

struct Generated {
  codegen::Program program;
  codegen::Program sfc;  // What the SFC layer emitted.
  // Where the source tile holds the input, which the broadcast copies to
  // the same place of every other tile.
  int64_t input_byte = -1;
  // Where tile (0, 0)'s weights are.
  int32_t parameter_row = -1;
};

// In a fresh thread, as a compile of its own numbers its graphs.
Generated Generate(const ChipConfig& config, const LayerGraph& graph) {
  const test_graphs::CompiledPartition compiled = Compile(config, graph);
  codegen::ModelCodeGenerator& context =
      *compiled.compilation->code_generator();
  const Layer& sfc = SfcLayerOf(context);
  EXPECT_TRUE(codegen::CoversSfc(context, sfc));
  Generated generated;
  const TileInfo& first = context.compile_target().TileInfoOf(sfc).rows[0][0];
  EXPECT_EQ(
      first.narrow_buffers.count(NarrowMemoryBufferKind::kMergedInputBuffer),
      0u);
  generated.input_byte = first.input_buffers.front().byte_address.value_or(-1);
  generated.parameter_row =
      first.wide_buffers.at(WideMemoryBufferKind::kParameter)
          .front()
          .StartRow();
  std::thread([&] {
    codegen::LayerGeneratorTable table =
        codegen::testing::BuiltGeneratorsWithFencedInputs();
    codegen::testing::RecordLayerCode(table, layer_kind::kSfc, &generated.sfc);
    generated.program = codegen::testing::GenerateCheckedModelCode(
        config, context, *compiled.graph, table);
  }).join();
  return generated;
}

int TileCount(const isa::InstructionProto& instruction) {
  int count = 0;
  for (const bool enabled : instruction.tile_enables()) count += enabled;
  return count;
}

// Vectors on one tile and spread over 5 and 16 tiles, an activation with a
// spline, and the cell-group form of a chip whose narrow transfer is 16
// bytes: one sparse product per tile holding output (scaled by the cell
// groups in that form), each reading the whole input where the broadcast
// put it; the programs encode, pass the wait checker and repeat byte for
// byte.
TEST(GeneratedSfcModelsTest, ProductsGenerateEncodeAndRepeat) {
  struct Case {
    SparseGraph graph;
    int transfer;
    int tiles;  // holding output
  };
  for (const Case& c :
       {Case{{64, 16, 4}, 4, 1}, Case{{32, 300, 2}, 4, 5},
        Case{{64, 1024, 8}, 4, 16}, Case{{64, 16, 4, model::TANH}, 4, 1},
        Case{{64, 1024, 8}, 16, 16}, Case{{48, 40, 3}, 16, 3}}) {
    const SparseGraph& g = c.graph;
    SCOPED_TRACE(::testing::Message()
                 << g.depth << " -> " << g.outputs << " activation "
                 << g.activation << " transfer " << c.transfer);
    const ChipConfig config = SparseChip(c.transfer);
    const Generated first = Generate(config, *FullyConnectedGraph(g));
    const Generated second = Generate(config, *FullyConnectedGraph(g));
    ASSERT_EQ(first.program.size(), second.program.size());
    for (size_t i = 0; i < first.program.size(); ++i) {
      EXPECT_EQ(first.program[i].SerializeAsString(),
                second.program[i].SerializeAsString())
          << "instruction " << i;
    }
    // The layer opens with a full fence; a spline activation loads its
    // coefficients, any other none.
    ASSERT_FALSE(first.sfc.empty());
    EXPECT_TRUE(first.sfc.front().has_sync_flag_operation());
    int splines = 0;
    int products = 0;
    for (const isa::InstructionProto& instruction : first.sfc) {
      splines += instruction.has_spline_coefficients();
      if (instruction.has_tensor_operation()) {
        products += TileCount(instruction);
        const isa::TensorOperationProto& op = instruction.tensor_operation();
        EXPECT_EQ(op.operation().mode_39(), 1);  // one weight per bitmap bit
        EXPECT_EQ(op.operation().z_alignment_scaled(), c.transfer > 4);
        EXPECT_EQ(op.read().base_address(), first.input_byte);
      }
    }
    EXPECT_EQ(products, c.tiles);
    EXPECT_EQ(splines > 0, g.activation == model::TANH);
  }
}

// The first instruction of `code` whose name ends in `name`: the layer's
// code takes the tiles in order, tile (0, 0) first.
const isa::InstructionProto* FirstNamed(const codegen::Program& code,
                                        const std::string& name) {
  for (const isa::InstructionProto& instruction : code) {
    if (absl::EndsWith(instruction.name(), name)) return &instruction;
  }
  return nullptr;
}

// A tile's parameters arrive once per z-out block of the sparse layout its
// outputs span (one block of 16 outputs; four on a tile of 64 outputs in
// the cell-group form): the receive takes the lines the host's stream
// sends the tile, one a row, in as many passes as the product and the
// unit's scale and bias load take, and every pass waits until the product
// is done with the one before, as the weights and the scale and bias row
// have one buffer each.
TEST(GeneratedSfcModelsTest, ParametersArriveOncePerZOutBlock) {
  using program::testing::CounterUse;
  using program::testing::TileCounterUse;
  struct Case {
    SparseGraph graph;
    ChipConfig config;
    int blocks;  // of tile (0, 0)
  };
  for (const Case& c : {Case{{64, 16, 4}, SparseChip(4), 1},
                        Case{{64, 1024, 8}, SparseChip(16), 4},
                        Case{{64, 16, 4}, MeshSparseChip(), 1}}) {
    const SparseGraph& g = c.graph;
    const ChipConfig& config = c.config;
    SCOPED_TRACE(::testing::Message()
                 << g.depth << " -> " << g.outputs << " transfer "
                 << config.tile_config().narrow_transfer_bytes() << " mesh "
                 << config.interconnect().mesh_enabled());
    const Generated generated = Generate(config, *FullyConnectedGraph(g));
    const isa::InstructionProto* stream =
        FirstNamed(generated.sfc, "::ScalarCoreToRing");
    const isa::InstructionProto* load =
        FirstNamed(generated.sfc, "::WideToNLU");
    const isa::InstructionProto* product = nullptr;
    const isa::InstructionProto* receive = nullptr;
    for (const isa::InstructionProto& instruction : generated.sfc) {
      if (product == nullptr && instruction.has_tensor_operation()) {
        product = &instruction;
      }
      // The parameters' receive waits for the product (counter 1).
      if (absl::EndsWith(instruction.name(), "::RingToWide") &&
          TileCounterUse(config, instruction, 1).waits > 0) {
        receive = &instruction;
      }
    }
    ASSERT_NE(stream, nullptr);
    ASSERT_NE(receive, nullptr);
    ASSERT_NE(load, nullptr);
    ASSERT_NE(product, nullptr);
    const uint32_t blocks = static_cast<uint32_t>(c.blocks);
    const CounterUse arrivals = TileCounterUse(config, *receive, 14);
    EXPECT_EQ(arrivals.signals, c.blocks);
    // (Over the mesh's channels a receive into wide memory counts no lines.)
    if (!config.interconnect().mesh_enabled()) {
      EXPECT_EQ(arrivals.lines_taken,
                TileCounterUse(config, *stream, 14).lines_sent);
    }
    const CounterUse freed = TileCounterUse(config, *receive, 1);
    EXPECT_EQ(freed.waits, c.blocks);
    EXPECT_EQ(freed.highest, blocks - 1);
    const CounterUse loaded = TileCounterUse(config, *load, 14);
    EXPECT_EQ(loaded.waits, c.blocks);
    EXPECT_EQ(loaded.highest, blocks);
    const CounterUse taken = TileCounterUse(config, *product, 14);
    EXPECT_EQ(taken.waits, c.blocks);
    EXPECT_EQ(taken.highest, blocks);
    EXPECT_EQ(TileCounterUse(config, *product, 1).signals, c.blocks);
    // The product names no buffer base: it reads its weights at the row
    // the wide allocation fixed for them, where the receive writes them.
    const int64_t cell_bytes =
        config.tile_config().wide_memory_bytes_per_cell();
    EXPECT_EQ(product->tensor_operation()
                      .wide_memory_read_for_parameters()
                      .base_address() /
                  cell_bytes,
              receive->dma().write().base_address());
    EXPECT_EQ(generated.parameter_row, receive->dma().write().base_address());
  }
}

// The instructions of the context's one program, opened empty when it has
// none (no model code generation ran).
size_t Emitted(codegen::ModelCodeGenerator& context) {
  if (context.programs().empty()) context.programs().emplace_back();
  return context.current_program().size();
}

// The shape checks come first, the y check before the x one, and emit
// nothing; a product asked for with a caching entry on a chip without the
// tile mesh, or on a chip without sparse multiplication, is refused before
// anything is emitted, and the generator turns that into the internal
// error.
TEST(GeneratedSfcModelsTest, RefusalsComeBeforeAnyInstruction) {
  {
    const auto graph = testing::BuildGraph(
        {testing::Input("in", 1, 2, 3, 16),
         model::MakeOutputLayerFromExtents("out", 1, 2, 3, 16, "in")});
    const ChipConfig config = SparseChip();
    test_graphs::CompiledPartition compiled = Compile(config, *graph);
    codegen::ModelCodeGenerator& context =
        *compiled.compilation->code_generator();
    const Layer& input = *context.compile_target().layers().front();
    const size_t before = Emitted(context);
    EXPECT_EQ(codegen::GenerateSfcCode(
                  context, input, context.compile_target().TileInfoOf(input))
                  .message(),
              "Fully connected layer should have y_dim == 1.");
    EXPECT_EQ(Emitted(context), before);
  }
  const SparseGraph vector{64, 16, 4};
  {
    test_graphs::CompiledPartition compiled =
        Compile(SparseChip(), *FullyConnectedGraph(vector));
    codegen::ModelCodeGenerator& context =
        *compiled.compilation->code_generator();
    const Layer& sfc = SfcLayerOf(context);
    const size_t before = Emitted(context);
    const absl::Status status = codegen::PerformSparseMatrixMultiplication(
        context, sfc, context.compile_target().TileInfoOf(sfc),
        /*in_plan=*/true, true);
    EXPECT_EQ(status, absl::InternalError("Not supported"));
    EXPECT_EQ(Emitted(context), before);
  }
  {
    // The fitter converts only on sparse chips: convert by hand.
    const auto dense = FullyConnectedGraph(vector);
    const auto converted =
        ConvertFullyConnectedToSparse(*dense, dense->LayerByName("fc"), 1);
    ASSERT_NE(converted, nullptr);
    const ChipConfig config = SparseChip(4, /*sparse=*/false);
    test_graphs::CompiledPartition compiled = Compile(config, *converted);
    codegen::ModelCodeGenerator& context =
        *compiled.compilation->code_generator();
    const Layer& sfc = SfcLayerOf(context);
    const LayerTileInfo& tiles = context.compile_target().TileInfoOf(sfc);
    EXPECT_FALSE(codegen::CoversSfc(context, sfc));
    const size_t before = Emitted(context);
    EXPECT_EQ(codegen::PerformSparseMatrixMultiplication(context, sfc, tiles,
                                                         false, true),
              absl::InternalError(
                  "PerformSparseMatrixMultiplication: not supported by HW"));
    EXPECT_EQ(Emitted(context), before);
    EXPECT_EQ(codegen::GenerateSfcCode(context, sfc, tiles),
              absl::InternalError("Compiler internal error."));
  }
}

// Layers without a road are refused (not generated), where the search for
// the one tile holding the input, or the product's block counts, ended the
// process: an input vector held in pieces by several tiles (no road moves
// it on chips without ring channels yet), and cell groups over a narrow
// transfer of 16 bytes on a chip without tile option 112.
TEST(GeneratedSfcModelsTest, LayersWithoutARoadAreRefused) {
  ChipConfig without_112 = SparseChip(16);
  without_112.mutable_tile_config()->set_tensor_op_option_112(false);
  struct Case {
    ChipConfig config;
    SparseGraph graph;
  };
  for (const Case& c :
       {Case{SparseChip(), {256, 1024, 8}}, Case{without_112, {64, 16, 4}}}) {
    test_graphs::CompiledPartition compiled =
        Compile(c.config, *FullyConnectedGraph(c.graph));
    codegen::ModelCodeGenerator& context =
        *compiled.compilation->code_generator();
    const Layer& sfc = SfcLayerOf(context);
    EXPECT_FALSE(codegen::CoversSfc(context, sfc)) << c.graph.depth;
    EXPECT_EQ(codegen::FirstUnsupportedLayer(
                  codegen::testing::BuiltGeneratorsWithFencedInputs(), context),
              &sfc);
  }
}

// The whole build with the model inputs' code stood in for by a fence: the
// SFC layer's code is generated, verifies and packs with its packed
// weights, streamed. With parameter caching on, the plan leaves the layer
// uncached, as its generator reads no cached weights, and the model builds
// the same way.
TEST(GeneratedSfcModelsTest, LayersBuildStreamedWithOrWithoutCaching) {
  const ChipConfig config = SparseChip();
  for (const bool caching : {false, true}) {
    SCOPED_TRACE(caching ? "caching" : "streamed");
    CompilerOptions options = RewritingOptions(config);
    options.mutable_parameter_caching()->set_enabled(caching);
    const auto graph = FullyConnectedGraph({64, 16, 4});
    const std::unique_ptr<LayerGraph> model =
        ModelTransformer(&config, options)
            .Transform(*graph, graph->model().name())
            .value();
    backend::ModelCompilationStages stages =
        backend::BuiltModelCompilationStages();
    stages.generate_model_code =
        [](backend::ModelCompilation& compilation,
           const executable::ParameterCachingInfo* info) -> absl::Status {
      const absl::Status status = codegen::GenerateModelCode(
          *compilation.code_generator(), compilation.model(), info,
          compilation.preemption_count(),
          codegen::testing::BuiltGeneratorsWithFencedInputs());
      compilation.set_model_code_generated(status.ok());
      return codegen::IsUnsupportedLayerRefusal(status) ? absl::OkStatus()
                                                        : status;
    };
    backend::ExecutableBuilder builder(config, model.get(), options, stages);
    const absl::Status built = builder.Build(nullptr).status();
    ASSERT_TRUE(built.ok()) << built;
    ASSERT_TRUE(builder.compilation()->model_code_generated());
    if (caching) {
      ASSERT_NE(builder.own_caching_plan(), nullptr);
      EXPECT_FALSE(builder.own_caching_plan()
                       ->FindLayer(SfcLayerOf(
                           *builder.mutable_compilation()->code_generator()))
                       .ok());
    }
    EXPECT_GT(builder.streamed_bytes(), 0);
    const isa::InstructionVerifier verifier(config);
    for (const isa::InstructionProto& instruction :
         builder.ProgramInstructions()) {
      EXPECT_TRUE(verifier.Verify(instruction).ok()) << instruction.name();
    }
    EXPECT_FALSE(backend::PackModelExecutables(builder).empty());
  }
}

// SFC layers on a chip with the tile mesh (virtual channels): the input
// vector, on one tile or in pieces over several (which a chip without the
// mesh cannot gather), is moved into the merged input of every tile
// holding output, and each such tile receives its streamed parameters into
// wide memory on the channels that the scalar core's infeed of its rows
// sends on, before its one product. The whole model's code encodes and
// every wait is released.
TEST(GeneratedSfcModelsTest, MeshProductsStreamInputAndParameters) {
  const ChipConfig config = MeshSparseChip();
  struct Case {
    SparseGraph graph;
    int tiles;    // holding output
    bool spread;  // the input in pieces over several tiles
  };
  for (const Case& c :
       {Case{{64, 16, 4}, 1, false}, Case{{32, 300, 2}, 5, false},
        Case{{256, 1024, 8}, 16, true}}) {
    const SparseGraph& g = c.graph;
    SCOPED_TRACE(::testing::Message() << g.depth << " -> " << g.outputs);
    const std::unique_ptr<LayerGraph> graph = FullyConnectedGraph(g);
    const test_graphs::CompiledPartition compiled = Compile(config, *graph);
    codegen::ModelCodeGenerator& context =
        *compiled.compilation->code_generator();
    const Layer& sfc = SfcLayerOf(context);
    ASSERT_TRUE(codegen::CoversSfc(context, sfc));
    const LayerTileInfo& tiles = context.compile_target().TileInfoOf(sfc);
    const codegen::testing::RecordedModelCode code =
        codegen::testing::GenerateRecordedModelCode(
            config, context, *compiled.graph, layer_kind::kSfc);
    const int32_t count = context.tile_count();
    std::set<int32_t> computing;
    for (const auto& row : tiles.rows) {
      for (const TileInfo& tile : row) {
        if (!tile.output_buffer.slice().box.empty()) {
          computing.insert(tile.y * static_cast<int32_t>(row.size()) + tile.x);
        }
      }
    }
    ASSERT_EQ(static_cast<int>(computing.size()), c.tiles);
    EXPECT_TRUE(test_graphs::EachComputingTileTakesItsOwnInfeed(
        code.layer, computing, count));
    std::set<int32_t> products;
    int32_t moved = 0;
    for (const isa::InstructionProto& instruction : code.layer) {
      if (absl::EndsWith(instruction.name(), "::RingToNarrow")) ++moved;
      if (instruction.has_tensor_operation()) {
        const std::set<int32_t> on =
            test_graphs::EnabledTileIds(instruction.tile_enables(), count);
        products.insert(on.begin(), on.end());
      }
    }
    EXPECT_EQ(products, computing);
    EXPECT_EQ(moved > 0, c.spread || c.tiles > 1);
  }
}

// Weights kept in blocks of two and four per bitmap bit: the products read
// them in sparse modes 2 and 3.
TEST(GeneratedSfcModelsTest, BlocksOfWeightsChooseTheSparseMode) {
  for (const auto [block, mode] : {std::pair{1, 1}, {2, 2}, {4, 3}}) {
    SCOPED_TRACE(block);
    const Generated generated =
        Generate(SparseChip(), *SparseGraphInBlocks({64, 16, 4}, block));
    int products = 0;
    for (const isa::InstructionProto& instruction : generated.sfc) {
      if (!instruction.has_tensor_operation()) continue;
      ++products;
      EXPECT_EQ(instruction.tensor_operation().operation().mode_39(), mode);
    }
    EXPECT_EQ(products, 1);
  }
}

}  // namespace
}  // namespace korvex::frontend
