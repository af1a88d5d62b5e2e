// Hand-built graphs of a fully connected layer whose weights pack well, on
// copies of the embedded chip with sparse multiplication: the transformer
// makes the layer SFC, and it goes through the real compile and model code
// generation. No chip we ship multiplies sparsely, so no real model takes
// this road.

#include <algorithm>
#include <cstdint>
#include <functional>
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
#include "backend/parameter_caching_plan.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/layers/fully_connected/sfc_code.h"
#include "codegen/layers/fully_connected/sparse_multiplication_code.h"
#include "codegen/layers/parameters/work_item_parameters.h"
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
#include "model/numeric/integer_helpers.h"
#include "model/shapes/index_range.h"
#include "program/testing/counter_use.h"
#include "program/testing/ordering_expectations.h"
#include "program/wait_checker.h"
#include "support/check.h"
#include "support/error_context.h"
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
  // The rows of the layout's first sync block less its bitmap rows.
  int32_t sync_rows_less_bitmap = -1;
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
  const tiles::ZOutBlockLayout& block = context.compile_target()
                                            .Record(sfc)
                                            .thread_parameter_layouts->front()
                                            .z_out_block;
  EXPECT_GT(block.bitmap_rows, 0);
  generated.sync_rows_less_bitmap =
      static_cast<int32_t>(model::RangeSize(block.row_region.y)) -
      block.bitmap_rows;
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

// The embedded chip's cell-group form with groups of eight cells: eight
// bytes a cell (the layout's z-in blocks and the product's agree only when
// a cell holds a byte per cell of its group), a narrow transfer of 64
// bytes (eight runs of eight columns, one per cell of a group) over narrow
// rows of 16 (block counts of four).
ChipConfig EightCellGroupChip() {
  ChipConfig config = SparseChip(64);
  TileArrayConfig& tiles = *config.mutable_tile_config();
  tiles.set_cells_per_group(8);
  tiles.set_wide_memory_bytes_per_cell(8);
  tiles.set_narrow_memory_row_bytes(16);
  return config;
}

// The loop limits of a stream, in order.
std::vector<int32_t> Limits(const isa::TtuConfigProto& stream) {
  std::vector<int32_t> limits;
  for (const isa::TtuLoopProto& loop : stream.loops()) {
    limits.push_back(loop.limit());
  }
  return limits;
}

// In cell groups a product reads rows of cells-per-group x 16 channels: 64
// on the embedded chip, 128 with groups of eight. The z-in blocks of its
// parameters, sums and main loop (the third loop) are the input depth over
// cells-per-group such rows, 2 blocks of 384 inputs in groups of four and 1
// in groups of eight (rows of 16 channels would make 6 and 3). A tile's 16
// outputs (256 over 16 tiles) fill one z-out block of 16 lanes in groups
// of four and two of 8 lanes in groups of eight, a block's valid channels
// being its lanes times the group's cells. Each program passes the wait
// and ordering checkers.
TEST(GeneratedSfcModelsTest, CellGroupRowsScaleWithTheGroup) {
  struct Case {
    ChipConfig config;
    int depth;
    int z_in_blocks;
    int z_out_blocks;
  };
  for (const Case& c :
       {Case{SparseChip(16), 384, 2, 1}, Case{EightCellGroupChip(), 384, 1, 2},
        Case{EightCellGroupChip(), 1024, 1, 2}}) {
    const int32_t cells = c.config.tile_config().cells_per_group();
    SCOPED_TRACE(::testing::Message()
                 << "groups of " << cells << ", depth " << c.depth);
    const Generated generated =
        Generate(c.config, *FullyConnectedGraph({c.depth, 256, 8}));
    int products = 0;
    for (const isa::InstructionProto& instruction : generated.sfc) {
      if (!instruction.has_tensor_operation()) continue;
      ++products;
      const isa::TensorOperationProto& op = instruction.tensor_operation();
      EXPECT_EQ(op.operation().z_alignment_scaled(), 1);
      for (const isa::TtuConfigProto* stream :
           {&op.main_operation(), &op.wide_memory_read_for_sums(),
            &op.wide_memory_read_for_parameters()}) {
        const std::vector<int32_t> limits = Limits(*stream);
        ASSERT_GE(limits.size(), 4u);
        EXPECT_EQ(limits[2], c.z_in_blocks - 1);
        EXPECT_EQ(limits[3], c.z_out_blocks - 1);
      }
      EXPECT_EQ(op.default_z_out_block_valid_count(),
                static_cast<uint32_t>(16 * cells / c.z_out_blocks));
    }
    EXPECT_EQ(products, 16);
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
    // the wide allocation fixed for them, where the receive writes them,
    // from the sync block's rows less the bitmap's on.
    const int64_t cell_bytes =
        config.tile_config().wide_memory_bytes_per_cell();
    EXPECT_EQ(product->tensor_operation()
                  .wide_memory_read_for_parameters()
                  .base_address(),
              receive->dma().write().base_address() * cell_bytes +
                  generated.sync_rows_less_bitmap);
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

// Layers without a road are refused (not generated), where the product's
// block counts ended the process: cell groups over a narrow transfer of 16
// bytes on a chip without tile option 112, and tiles of two
// threads computing two work items each (4096 outputs): generated, their
// parameter receives wait for progress of bank 0 that never comes and land
// unordered with the products that read them. So do those of groups of
// eight cells of four bytes outside cell groups: the layout cuts 384
// inputs into 6 blocks of 16 cells of 4 bytes, the product walks 3 rows of
// 16 channels per cell of a group, and the receives wait for products of
// blocks it never computes. And so do cell groups of eight over a
// transfer of 64 bytes in narrow rows of 4: the product's 16 blocks a
// transfer do not fit the field that counts up to a group's 8 cells.
TEST(GeneratedSfcModelsTest, LayersWithoutARoadAreRefused) {
  ChipConfig without_112 = SparseChip(16);
  without_112.mutable_tile_config()->set_tensor_op_option_112(false);
  ChipConfig two_threads = SparseChip();
  two_threads.mutable_tile_config()->set_threads_per_tile(2);
  ChipConfig groups_of_eight = SparseChip();
  groups_of_eight.mutable_tile_config()->set_cells_per_group(8);
  ChipConfig narrow_rows_of_4 = EightCellGroupChip();
  narrow_rows_of_4.mutable_tile_config()->set_narrow_memory_row_bytes(4);
  struct Case {
    ChipConfig config;
    SparseGraph graph;
  };
  for (const Case& c :
       {Case{without_112, {64, 16, 4}}, Case{two_threads, {64, 4096, 4}},
        Case{groups_of_eight, {384, 256, 8}},
        Case{narrow_rows_of_4, {384, 256, 8}}}) {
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

// In cell groups the sparse weights go to the cells of a group in runs
// that repeat every narrow transfer, one run per cell: groups of eight
// over a transfer of 16 bytes, or of four over 64, leave cells without
// runs or runs without cells. The compile refuses the layer, naming it,
// where laying out its weights ended the process.
TEST(GeneratedSfcModelsTest, CellGroupsATransferCannotSpreadAreRefused) {
  for (const auto& [cells, transfer] : {std::pair{8, 16}, {4, 64}}) {
    SCOPED_TRACE(::testing::Message()
                 << "groups of " << cells << ", transfer " << transfer);
    ChipConfig config = SparseChip(transfer);
    config.mutable_tile_config()->set_cells_per_group(cells);
    const CompilerOptions options = RewritingOptions(config);
    const auto graph = FullyConnectedGraph({384, 256, 8});
    const std::unique_ptr<LayerGraph> model =
        ModelTransformer(&config, options)
            .Transform(*graph, graph->model().name())
            .value();
    const Layer* sfc = nullptr;
    for (const Layer* layer : model->layers()) {
      if (layer->kind() == layer_kind::kSfc) sfc = layer;
    }
    ASSERT_NE(sfc, nullptr);
    absl::Status status;
    std::thread([&] {
      status = backend::ModelCompilation::Create(config, options, model.get())
                   .status();
    }).join();
    EXPECT_TRUE(IsLayerRefusal(status)) << status;
    EXPECT_EQ(ErrorLayerOf(status), sfc->name());
  }
}

// The whole build with the model inputs' code stood in for by a fence: the
// SFC layer's code is generated, verifies and packs with its packed
// weights, streamed. With parameter caching on, the plan leaves the layer
// uncached, as its generator reads cached weights on chips with the tile
// mesh only, and the model builds the same way.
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

// The sparse chip with the tile mesh as the parameter cache needs it: a
// parameter row as wide as the interconnect's, and the staged copies'
// eleventh pipeline, which a full fence drains.
ChipConfig MeshCachingSparseChip() {
  ChipConfig config = MeshSparseChip();
  config.mutable_tile_config()->set_sync_wait_units(11);
  config.mutable_interconnect()->set_data_width_bits(
      config.scalar_core().parameter_memory_row_bits());
  return config;
}

struct CachedBuild {
  std::unique_ptr<LayerGraph> model;
  std::unique_ptr<backend::ExecutableBuilder> builder;
  codegen::Program sfc;  // What the SFC layer emitted.
  absl::Status status;   // The build's.
};

// Moves the SFC layer's cached rows in the plan before the build.
using PlanChange =
    std::function<void(const Layer&, executable::ParameterCachingInfo&)>;

// The whole build of the graph, the model inputs' code stood in for by a
// fence, with parameter caching on or off; with `change`, on the plan
// changed so. A failed build (a test failure unless `may_fail`) leaves no
// builder.
CachedBuild BuildWithCaching(const ChipConfig& config, const LayerGraph& graph,
                             bool caching, const PlanChange& change = nullptr,
                             bool may_fail = false) {
  CompilerOptions options = RewritingOptions(config);
  options.mutable_parameter_caching()->set_enabled(caching);
  CachedBuild built;
  built.model = ModelTransformer(&config, options)
                    .Transform(graph, graph.model().name())
                    .value();
  backend::ModelCompilationStages stages =
      backend::BuiltModelCompilationStages();
  codegen::Program* sfc = &built.sfc;
  stages.generate_model_code =
      [sfc](backend::ModelCompilation& compilation,
            const executable::ParameterCachingInfo* info) -> absl::Status {
    codegen::LayerGeneratorTable table =
        codegen::testing::BuiltGeneratorsWithFencedInputs();
    codegen::testing::RecordLayerCode(table, layer_kind::kSfc, sfc);
    const absl::Status status = codegen::GenerateModelCode(
        *compilation.code_generator(), compilation.model(), info,
        compilation.preemption_count(), table);
    compilation.set_model_code_generated(status.ok());
    return status;
  };
  built.builder = std::make_unique<backend::ExecutableBuilder>(
      config, built.model.get(), options, stages);
  std::unique_ptr<executable::ParameterCachingInfo> plan;
  if (change != nullptr) {
    EXPECT_TRUE(built.builder->EnsureModelCompilation().ok());
    const absl::StatusOr<backend::ModelCompileEntry> entry =
        built.builder->ParameterCachingEntry();
    const absl::StatusOr<backend::CachingRange> range =
        built.builder->ParameterCachingAddressRange();
    EXPECT_TRUE(entry.ok() && range.ok());
    if (!entry.ok() || !range.ok()) return {};
    auto computed =
        backend::ComputeParameterCachingInfo(config, *range, {&*entry, 1});
    EXPECT_TRUE(computed.ok()) << computed.status();
    if (!computed.ok()) return {};
    plan = std::move(*computed);
    for (const Layer* layer : built.model->layers()) {
      if (layer->kind() == layer_kind::kSfc) change(*layer, *plan);
    }
  }
  built.status = built.builder->Build(plan.get()).status();
  EXPECT_TRUE(may_fail || built.status.ok()) << built.status;
  if (!built.status.ok()) built.builder.reset();
  return built;
}

// Every instruction of the build passes the chip's verifier, every wait of
// its main program is released and every access is ordered.
void ExpectBuildChecked(const ChipConfig& config,
                        backend::ExecutableBuilder& builder) {
  codegen::ModelCodeGenerator& context =
      *builder.mutable_compilation()->code_generator();
  const isa::InstructionVerifier verifier(config);
  for (const isa::InstructionProto& instruction :
       builder.ProgramInstructions()) {
    EXPECT_TRUE(verifier.Verify(instruction).ok()) << instruction.name();
  }
  const tiles::SyncFlags start(&context.config(),
                               &context.config().interconnect(),
                               &context.parallelism(), &context.id_manager());
  for (const program::UnsatisfiedWait& wait : program::FindUnsatisfiedWaits(
           {context.instructions()}, context.id_manager(), start)) {
    ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
  }
  program::testing::ExpectAccessesOrdered({context.instructions()},
                                          context.config(), &start);
}

// With parameter caching on, on a chip with the tile mesh, the plan caches
// an SFC layer's parameters in place, in the narrow memory of the tiles
// computing it, each piece its tile's z-out blocks times the plan's rows
// per block. Each tile copies its piece into wide memory and its product
// waits for the copy's arrivals; nothing is streamed. Every instruction
// passes the chip's verifier, every wait is released, every access is
// ordered, and the executables pack.
TEST(GeneratedSfcModelsTest, MeshProductsReadCachedParameters) {
  using program::testing::CounterUse;
  using program::testing::TileCounterUse;
  const ChipConfig config = MeshCachingSparseChip();
  struct Case {
    SparseGraph graph;
    int tiles;  // holding output
  };
  for (const Case& c :
       {Case{{64, 16, 4}, 1}, Case{{32, 300, 2}, 5}, Case{{64, 1024, 8}, 16}}) {
    const SparseGraph& g = c.graph;
    SCOPED_TRACE(::testing::Message() << g.depth << " -> " << g.outputs);
    const auto graph = FullyConnectedGraph(g);
    const CachedBuild cached = BuildWithCaching(config, *graph, true);
    ASSERT_NE(cached.builder, nullptr);
    const backend::ExecutableBuilder& builder = *cached.builder;
    ASSERT_TRUE(builder.compilation()->model_code_generated());
    const executable::ParameterCachingInfo* plan = builder.own_caching_plan();
    ASSERT_NE(plan, nullptr);
    codegen::ModelCodeGenerator& context =
        *cached.builder->mutable_compilation()->code_generator();
    const Layer& sfc = SfcLayerOf(context);
    const auto entry = plan->FindLayer(sfc);
    ASSERT_TRUE(entry.ok());
    EXPECT_TRUE(plan->IsInPlace(sfc));
    EXPECT_EQ(builder.streamed_bytes(), 0);
    const LayerTileInfo& tiles = context.compile_target().TileInfoOf(sfc);
    const int32_t columns = config.tile_config().tile_columns();
    const int32_t z_block =
        codegen::FirstZOutBlockLayout(context, sfc).z_out_elements;
    // Per computing tile: its piece's first row and its z-out blocks; the
    // piece holds the plan's rows per block for each of them.
    std::map<int, std::pair<int64_t, int>> expected;
    for (const executable::TileCachingRegion& piece : (*entry)->tile_regions) {
      const TileInfo& tile = tiles.rows[piece.tile.row][piece.tile.column];
      const int blocks = static_cast<int>(model::CeilDivide<int64_t>(
          model::Extent(tile.output_buffer.slice().box.z), z_block));
      const auto per_block = plan->RowsPerZOutBlock(sfc, piece.tile);
      ASSERT_TRUE(per_block.ok());
      EXPECT_EQ(model::Extent(piece.rows), int64_t{*per_block} * blocks);
      expected[piece.tile.row * columns + piece.tile.column] = {
          piece.rows.first, blocks};
    }
    EXPECT_EQ(static_cast<int>(expected.size()), c.tiles);
    // Each computing tile copies its piece into wide memory, signalling
    // flag 13 once per z-out block after the product before it has read
    // the buffer (flag 1); its product waits for them all; nothing comes
    // off the ring or from the host for the layer.
    std::map<int, std::pair<int64_t, int>> copies;
    std::map<int, uint32_t> awaited;
    for (const isa::InstructionProto& instruction :
         builder.ProgramInstructions()) {
      const std::set<int32_t> on = test_graphs::EnabledTileIds(
          instruction.tile_enables(), context.tile_count());
      const CounterUse copied = TileCounterUse(config, instruction, 13);
      if (copied.signals > 0) {
        EXPECT_GT(TileCounterUse(config, instruction, 1).waits, 0);
        for (const int32_t t : on) {
          copies[t] = {instruction.dma().read().base_address(), copied.signals};
        }
      }
      if (instruction.has_tensor_operation()) {
        for (const int32_t t : on) {
          awaited[t] = TileCounterUse(config, instruction, 13).highest;
        }
      }
      EXPECT_FALSE(absl::EndsWith(instruction.name(), "::HostToScalarCore"));
      EXPECT_EQ(TileCounterUse(config, instruction, 14).signals +
                    TileCounterUse(config, instruction, 15).signals,
                0)
          << instruction.name();
    }
    EXPECT_EQ(copies, expected);
    int most = 0;
    for (const auto& [tile, first_and_blocks] : expected) {
      EXPECT_EQ(awaited[tile], static_cast<uint32_t>(first_and_blocks.second))
          << tile;
      most = std::max(most, first_and_blocks.second);
    }
    // The layer ends with the tiles whose arrivals lag the most blocks'
    // (those computing fewer blocks, or none) waiting until theirs level.
    std::set<int32_t> lagging;
    for (int32_t t = 0; t < context.tile_count(); ++t) {
      const auto found = expected.find(t);
      if (found == expected.end() || found->second.second < most) {
        lagging.insert(t);
      }
    }
    std::set<int32_t> levelled;
    size_t last_product = 0;
    for (size_t i = 0; i < cached.sfc.size(); ++i) {
      if (cached.sfc[i].has_tensor_operation()) last_product = i;
    }
    for (size_t i = last_product + 1; i < cached.sfc.size(); ++i) {
      const isa::InstructionProto& instruction = cached.sfc[i];
      const auto& mask = instruction.sync_flag_operation().flag_mask();
      if (instruction.has_sync_flag_operation() && mask.size() > 13 &&
          mask[13] && mask[1]) {
        const std::set<int32_t> on = test_graphs::EnabledTileIds(
            instruction.tile_enables(), context.tile_count());
        levelled.insert(on.begin(), on.end());
      }
    }
    EXPECT_EQ(levelled, lagging);
    ExpectBuildChecked(config, *cached.builder);
    EXPECT_FALSE(backend::PackModelExecutables(builder).empty());
  }
}

// The plan's in-place rows of the SFC layer kept instead in one piece in the
// narrow memory of tile (3, 3), which computes nothing: each computing tile
// receives its rows off the ring on the cache's channel (flag 15), sent out
// of the holder's narrow memory one share after the other in tile order,
// and its product waits for them; nothing comes from the host. The build
// checks as the in-place one does. A piece a row short of what the tiles
// take leaves the layer to the CPU, refused as unsupported with its name
// before any code is generated.
TEST(GeneratedSfcModelsTest, MeshProductsReceiveRowsCachedElsewhere) {
  using program::testing::TileCounterUse;
  const ChipConfig config = MeshCachingSparseChip();
  const int32_t columns = config.tile_config().tile_columns();
  const int holder = 3 * columns + 3;
  struct Case {
    SparseGraph graph;
    int32_t short_by;
  };
  for (const Case& c :
       {Case{{64, 16, 4}, 0}, Case{{32, 300, 2}, 0}, Case{{32, 300, 2}, 1}}) {
    const SparseGraph& g = c.graph;
    SCOPED_TRACE(::testing::Message() << g.depth << " -> " << g.outputs
                                      << ", short by " << c.short_by);
    // The rows each computing tile takes, in tile order.
    std::map<int, int64_t> shares;
    int64_t first = 0;
    std::string sfc_name;
    const CachedBuild cached = BuildWithCaching(
        config, *FullyConnectedGraph(g), true,
        [&](const Layer& layer, executable::ParameterCachingInfo& plan) {
          sfc_name = layer.name();
          const auto found = plan.FindLayer(layer);
          ASSERT_TRUE(found.ok() && plan.IsInPlace(layer));
          int64_t total = 0;
          first = (*found)->tile_regions.front().rows.first;
          for (const executable::TileCachingRegion& region :
               (*found)->tile_regions) {
            shares[region.tile.row * columns + region.tile.column] =
                model::Extent(region.rows);
            total += model::Extent(region.rows);
            first = std::min<int64_t>(first, region.rows.first);
          }
          executable::TileCachingRegion piece;
          piece.tile = {3, 3};
          piece.rows = {static_cast<int32_t>(first),
                        static_cast<int32_t>(first + total - 1 - c.short_by)};
          ASSERT_TRUE(plan.UpdateMemoryRegions(layer, {piece}).ok());
        },
        /*may_fail=*/c.short_by > 0);
    if (c.short_by > 0) {
      EXPECT_TRUE(codegen::IsUnsupportedLayerRefusal(cached.status))
          << cached.status;
      EXPECT_TRUE(absl::StrContains(cached.status.message(), sfc_name))
          << cached.status;
      continue;
    }
    ASSERT_NE(cached.builder, nullptr);
    const backend::ExecutableBuilder& builder = *cached.builder;
    ASSERT_TRUE(builder.compilation()->model_code_generated());
    EXPECT_EQ(builder.streamed_bytes(), 0);
    ASSERT_FALSE(shares.empty());
    EXPECT_EQ(shares.count(holder), 0u);
    codegen::ModelCodeGenerator& context =
        *cached.builder->mutable_compilation()->code_generator();
    // The holder's sends of the layer's rows: taker and first row, in
    // program order; the receives' arrivals and the products' waits on
    // them per tile.
    std::vector<std::pair<int, int64_t>> sends;
    std::map<int, int> arrivals;
    std::map<int, uint32_t> awaited;
    for (const isa::InstructionProto& instruction : cached.sfc) {
      const std::set<int32_t> on = test_graphs::EnabledTileIds(
          instruction.tile_enables(), context.tile_count());
      EXPECT_FALSE(absl::EndsWith(instruction.name(), "::HostToScalarCore"));
      if (absl::EndsWith(instruction.name(), "::NarrowToRing") &&
          on == std::set<int32_t>{holder}) {
        const isa::InfeedPart5Proto& part =
            instruction.dma().to_ring().infeed_part5();
        const std::set<int32_t> takers = test_graphs::EnabledTileIds(
            part.tile_enables(), context.tile_count());
        ASSERT_EQ(takers.size(), 1u);
        sends.emplace_back(*takers.begin(),
                           instruction.dma().read().base_address());
      }
      if (absl::EndsWith(instruction.name(), "::RingToWide")) {
        for (const int32_t t : on) {
          arrivals[t] += TileCounterUse(config, instruction, 15).signals;
        }
      }
      if (instruction.has_tensor_operation()) {
        for (const int32_t t : on) {
          awaited[t] = TileCounterUse(config, instruction, 15).highest;
        }
      }
    }
    std::vector<std::pair<int, int64_t>> expected;
    int64_t next = first;
    for (const auto& [tile, rows] : shares) {
      expected.emplace_back(tile, next);
      next += rows;
      EXPECT_GT(arrivals[tile], 0) << tile;
      EXPECT_EQ(awaited[tile], static_cast<uint32_t>(arrivals[tile])) << tile;
    }
    EXPECT_EQ(sends, expected);
    ExpectBuildChecked(config, *cached.builder);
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
    EXPECT_THAT(test_graphs::ParameterLineMismatches(config, code.layer),
                ::testing::IsEmpty());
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

// On a chip without ring channels, an input vector of 256 held in pieces
// of 64 by the first four tiles: the movement generator gathers the pieces
// through the tiles' ring staging buffers, each computing tile taking every
// piece it does not hold into the place the whole input has on tile
// (0, 0), before the products, each of which reads the whole input there.
// The program passes the wait and ordering checkers.
TEST(GeneratedSfcModelsTest, InputPiecesOnSeveralTilesAreGathered) {
  const ChipConfig config = SparseChip();
  const std::unique_ptr<LayerGraph> graph = FullyConnectedGraph({256, 1024, 8});
  const test_graphs::CompiledPartition compiled = Compile(config, *graph);
  codegen::ModelCodeGenerator& context =
      *compiled.compilation->code_generator();
  const Layer& sfc = SfcLayerOf(context);
  ASSERT_TRUE(codegen::CoversSfc(context, sfc));
  const LayerTileInfo& tiles = context.compile_target().TileInfoOf(sfc);
  const int32_t columns = config.tile_config().tile_columns();
  std::set<int> holders;
  for (const auto& row : tiles.rows) {
    for (const TileInfo& tile : row) {
      if (!tile.input_buffers.front().slice().box.empty()) {
        holders.insert(tile.y * columns + tile.x);
      }
    }
  }
  ASSERT_EQ(holders, (std::set<int>{0, 1, 2, 3}));
  const int64_t whole =
      tiles.rows[0][0].input_buffers.front().byte_address.value_or(-1);

  const codegen::testing::RecordedModelCode code =
      codegen::testing::GenerateRecordedModelCode(
          config, context, *compiled.graph, layer_kind::kSfc);
  const int32_t count = context.tile_count();
  // The gather lies between the layer's opening fence and the one after
  // it (the parameters' receives come later).
  std::map<int, int> received;  // receiving tile -> pieces
  std::multiset<int> senders;
  int fences = 0;
  int products = 0;
  for (const isa::InstructionProto& instruction : code.layer) {
    const std::set<int32_t> on =
        test_graphs::EnabledTileIds(instruction.tile_enables(), count);
    if (absl::EndsWith(instruction.name(), "::fence")) {
      ++fences;
    } else if (instruction.has_tensor_operation()) {
      EXPECT_GE(fences, 2) << "a product inside the gather";
      EXPECT_EQ(instruction.tensor_operation().read().base_address(), whole);
      products += static_cast<int>(on.size());
    } else if (fences == 1 &&
               absl::EndsWith(instruction.name(), "::RingToWide")) {
      for (const int32_t tile : on) ++received[tile];
    } else if (fences == 1 &&
               absl::EndsWith(instruction.name(), "::WideToRing")) {
      senders.insert(on.begin(), on.end());
    }
  }
  EXPECT_EQ(products, 16);
  ASSERT_EQ(received.size(), 16u);
  for (const auto& [tile, pieces] : received) {
    EXPECT_EQ(pieces, holders.count(tile) > 0 ? 3 : 4) << "tile " << tile;
  }
  // Each holder sends its piece to the 15 other tiles.
  for (const int holder : holders) EXPECT_EQ(senders.count(holder), 15u);
  EXPECT_EQ(senders.size(), 60u);
}

// The gather stages the pieces through every tile's ring staging buffers,
// which the wide planner gives each tile of an SFC layer whose input has
// several holders: records that lack them (no chip's plan leaves them out)
// keep the layer from the movement generator.
TEST(GeneratedSfcModelsTest, AGatherWithoutStagingBuffersIsNotCovered) {
  const ChipConfig config = SparseChip();
  const std::unique_ptr<LayerGraph> graph = FullyConnectedGraph({256, 1024, 8});
  const test_graphs::CompiledPartition compiled = Compile(config, *graph);
  codegen::ModelCodeGenerator& context =
      *compiled.compilation->code_generator();
  const Layer& sfc = SfcLayerOf(context);
  ASSERT_TRUE(codegen::CoversSfc(context, sfc));
  for (tiles::LayerTiles& layer :
       compiled.compilation->compile_state()->mutable_layer_tile_infos()) {
    if (layer.layer != &sfc) continue;
    layer.info.rows[1][2].wide_buffers.erase(
        WideMemoryBufferKind::kRingDoubleBufferedConsumeA);
  }
  EXPECT_FALSE(codegen::CoversSfc(context, sfc));
}

// With every virtual channel bound to all the tiles before the layer, an
// input vector in pieces over several tiles comes over channels to pairs of
// tiles, and the tiles computing the product find too few left for one
// each: the layer is refused, naming itself, never an internal error.
TEST(GeneratedSfcModelsTest, MeshTilesNoFreeChannelCanReachAreRefused) {
  const ChipConfig config = MeshSparseChip();
  const std::unique_ptr<LayerGraph> graph =
      FullyConnectedGraph({1024, 1024, 8});
  const test_graphs::CompiledPartition compiled = Compile(config, *graph);
  codegen::ModelCodeGenerator& context =
      *compiled.compilation->code_generator();
  const Layer& sfc = SfcLayerOf(context);
  absl::Status status;
  std::thread([&] {
    codegen::LayerGeneratorTable table =
        codegen::testing::BuiltGeneratorsWithFencedInputs();
    codegen::testing::OccupyChannelsBefore(table, layer_kind::kSfc);
    int32_t preemptions = 0;
    status = codegen::GenerateModelCode(context, *compiled.graph, nullptr,
                                        preemptions, table);
  }).join();
  EXPECT_TRUE(IsLayerRefusal(status)) << status;
  EXPECT_EQ(status.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(ErrorLayerOf(status), sfc.name());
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
