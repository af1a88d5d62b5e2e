// Hand-built int8 models that resize an image, through the real compile and
// model code generation on the embedded chip: the resize reaches the image
// interpolation generator, and the programs complete, verify, encode and
// repeat byte for byte. Hand-built layer graphs of other source types show
// which the table keeps on the CPU, and the edge pieces of 16-bit floats.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codegen/core/model_code_generator.h"
#include "codegen/layers/movement/image_interpolation_code.h"
#include "codegen/model/layer_generator_table.h"
#include "codegen/model/model_code_generation.h"
#include "codegen/model/testing/generated_model.h"
#include "config/default_compiler_options.h"
#include "frontend/compiled_partitions.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/layers/layer_kinds.h"
#include "program/testing/ordering_expectations.h"
#include "program/wait_checker.h"
#include "tflite/testing/resize_models.h"
#include "transform/testing/test_graphs.h"

namespace korvex::frontend {
namespace {

using tflite::testing::ResizeModel;
using tflite::testing::ResizeShape;

// The model's code through model code generation with the built table, on
// `row_groups` x `column_groups` data-parallel groups; the programs must
// encode, release every wait and order every access. The image
// interpolation's own instructions go to `interpolation`.
codegen::Program GenerateModel(const std::string& model,
                               codegen::Program* interpolation = nullptr,
                               int32_t row_groups = 1,
                               int32_t column_groups = 1) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  CompilerOptions options = DefaultCompilerOptionsForChip(config);
  options.mutable_parallelism()->set_row_groups(row_groups);
  options.mutable_parallelism()->set_column_groups(column_groups);
  std::vector<test_graphs::CompiledPartition> partitions =
      test_graphs::CompilePartitions(model, config, options);
  EXPECT_EQ(partitions.size(), 1u);
  if (partitions.size() != 1) return {};
  codegen::ModelCodeGenerator& context =
      *partitions[0].compilation->code_generator();
  codegen::LayerGeneratorTable table = codegen::BuiltLayerGenerators();
  if (interpolation != nullptr) {
    codegen::testing::RecordLayerCode(table, layer_kind::kImageInterpolation,
                                      interpolation);
  }
  return codegen::testing::GenerateCheckedModelCode(
      config, context, *partitions[0].graph, table);
}

// Bilinear and nearest-neighbour growth of a single-channel image, whole
// and by half again, pooled back: every layer has its generator; the
// resize's neighbour exchanges (operation 5) follow the copies of the
// image's last column and row into its padding; the programs encode, pass
// the wait checker and repeat byte for byte.
TEST(GeneratedInterpolationModelsTest, GrownImagesGenerateEncodeAndRepeat) {
  for (const ResizeShape& shape :
       {ResizeShape{8, 8, 1, 16, 16, true}, ResizeShape{8, 8, 1, 16, 16, false},
        ResizeShape{8, 8, 1, 12, 12, true}}) {
    SCOPED_TRACE(::testing::Message()
                 << shape.y << "x" << shape.x << " -> " << shape.out_y << "x"
                 << shape.out_x << (shape.bilinear ? " bilinear" : " nearest"));
    const std::string model = ResizeModel(shape);
    codegen::Program interpolation;
    const codegen::Program first = GenerateModel(model, &interpolation);
    const codegen::Program second = GenerateModel(model);
    ASSERT_EQ(first.size(), second.size());
    for (size_t i = 0; i < first.size(); ++i) {
      EXPECT_EQ(first[i].SerializeAsString(), second[i].SerializeAsString())
          << "instruction " << i;
    }
    // The edge copies (movements and compute copies) come before the
    // first exchange; every exchange is one.
    int exchanges = 0;
    int copies_before = 0;
    for (const isa::InstructionProto& instruction : interpolation) {
      const bool exchange =
          instruction.has_tensor_operation() &&
          instruction.tensor_operation().operation().type() == 5;
      if (exchange) {
        EXPECT_TRUE(instruction.tensor_operation().has_neighbor_exchange());
        ++exchanges;
      } else if (exchanges == 0 && (instruction.has_dma() ||
                                    instruction.has_tensor_operation())) {
        ++copies_before;
      }
    }
    EXPECT_GE(exchanges, 1);
    EXPECT_GE(copies_before, 1);
  }
}

// Each tile's exchange reads four taps for a bilinear resize and one for a
// nearest-neighbour one (no inner loop), and repeats once per transfer of
// its output positions: 4 x 4 positions of one byte per tile of a 16 x 16
// output, 2 x 2 of an 8 x 8 one, each a whole transfer.
TEST(GeneratedInterpolationModelsTest, ExchangesSumTheirTapsOverEachPosition) {
  const struct {
    ResizeShape shape;
    int32_t inner;  // -1: no inner loop
    int32_t outer;
  } cases[] = {{ResizeShape{8, 8, 1, 16, 16, true}, 3, 15},
               {ResizeShape{8, 8, 1, 16, 16, false}, -1, 15},
               {ResizeShape{12, 12, 1, 8, 8, false}, -1, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.shape.out_y << (c.shape.bilinear ? " bilinear" : ""));
    codegen::Program interpolation;
    GenerateModel(ResizeModel(c.shape), &interpolation);
    int exchanges = 0;
    for (const isa::InstructionProto& instruction : interpolation) {
      if (!instruction.has_tensor_operation() ||
          instruction.tensor_operation().operation().type() != 5) {
        continue;
      }
      ++exchanges;
      const isa::TtuConfigProto& sums =
          instruction.tensor_operation().wide_memory_read_for_sums();
      ASSERT_GE(sums.loops_size(), 2);
      const int first_outer = c.inner < 0 ? 0 : 1;
      if (c.inner >= 0) {
        EXPECT_EQ(sums.loops(0).name(), "inner");
        EXPECT_EQ(sums.loops(0).limit(), c.inner);
      }
      EXPECT_EQ(sums.loops(first_outer).name(), "outer");
      EXPECT_EQ(sums.loops(first_outer).limit(), c.outer);
    }
    EXPECT_EQ(exchanges, 1);
  }
}

// Every group's input is staged in the same scalar-memory rows: each
// group's host transfer waits until the previous group's ring sends have
// taken the rows it overwrites, and each group still gets its exchange.
TEST(GeneratedInterpolationModelsTest,
     DataParallelGroupsStageTheirInputInTurn) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const int32_t columns = config.tile_config().tile_columns();
  for (const auto& [rows, cols] : {std::pair{2, 1}, std::pair{4, 1}}) {
    for (const bool bilinear : {true, false}) {
      SCOPED_TRACE(::testing::Message() << rows << " x " << cols << " groups"
                                        << (bilinear ? ", bilinear" : ""));
      codegen::Program interpolation;
      GenerateModel(ResizeModel(ResizeShape{8, 8, 1, 16, 16, bilinear}),
                    &interpolation, rows, cols);
      int exchanges = 0;
      for (const isa::InstructionProto& instruction : interpolation) {
        if (!instruction.has_tensor_operation() ||
            instruction.tensor_operation().operation().type() != 5) {
          continue;
        }
        ++exchanges;
        // Enabled on the first tile of every group.
        const int32_t group_rows = config.tile_config().tile_rows() / rows;
        for (int32_t gy = 0; gy < rows; ++gy) {
          for (int32_t gx = 0; gx < cols; ++gx) {
            const int32_t tile =
                gy * group_rows * columns + gx * (columns / cols);
            ASSERT_LT(tile, instruction.tile_enables_size());
            EXPECT_TRUE(instruction.tile_enables(tile)) << "tile " << tile;
          }
        }
      }
      EXPECT_EQ(exchanges, 1);
    }
  }
}

// A halved image steps two source positions at a time, more than the
// chip's one integer bit of interpolation coordinates holds: the resize is
// not covered, and node selection keeps it on the CPU (no partition)
// rather than letting it reach the encoder.
TEST(GeneratedInterpolationModelsTest,
     StepsBeyondTheFixedPointFieldAreRefused) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  for (const auto& [shape, covered] :
       {std::pair{ResizeShape{16, 16, 1, 8, 8, true}, false},
        std::pair{ResizeShape{8, 8, 1, 16, 16, true}, true},
        std::pair{ResizeShape{12, 12, 1, 8, 8, false}, true}}) {
    std::vector<test_graphs::CompiledPartition> partitions =
        test_graphs::CompilePartitions(ResizeModel(shape), config, options);
    ASSERT_EQ(partitions.size(), covered ? 1u : 0u);
    if (!covered) continue;
    const codegen::ModelCodeGenerator& context =
        *partitions[0].compilation->code_generator();
    int interpolations = 0;
    for (const Layer* layer : context.compile_target().layers()) {
      if (layer->kind() != layer_kind::kImageInterpolation) continue;
      ++interpolations;
      EXPECT_EQ(codegen::HasLayerGenerator(codegen::BuiltLayerGenerators(),
                                           context, *layer),
                covered)
          << layer->ToString();
    }
    EXPECT_EQ(interpolations, 1);
  }
}

// in [1, 8, 8, 4] of `data_type` -> bilinear IMAGE_INTERPOLATION with
// aligned corners to 15 x 15, whose last row and column fall on integral
// source coordinates.
std::unique_ptr<LayerGraph> AlignedCornersGraph(int data_type) {
  const model::TensorTypeProto type = data_type == 0 ? testing::U8()
                                      : data_type == 1
                                          ? testing::U16()
                                          : testing::FloatType(data_type);
  model::LayerProto resize;
  resize.set_name("resize");
  resize.add_input_layers("in");
  model::ImageInterpolationLayerParameters& parameters =
      *resize.mutable_image_interpolation();
  parameters.set_mode(model::ImageInterpolationLayerParameters::BILINEAR);
  parameters.set_stride_mode(
      model::ImageInterpolationLayerParameters::TENSORFLOW_ALIGN_CORNERS);
  parameters.set_y_out_dim(15);
  parameters.set_x_out_dim(15);
  *resize.mutable_output_type() = type;
  return testing::BuildGraph({testing::Input("in", 1, 8, 8, 4, type), resize});
}

// The graph transformed and compiled for the chip with its default options.
test_graphs::CompiledPartition Compile(const ChipConfig& config,
                                       const LayerGraph& graph) {
  return test_graphs::CompileLayerGraph(graph, config,
                                        DefaultCompilerOptionsForChip(config));
}

// The sources the exchange reads: bytes; 16-bit integers and floats (whose
// exchanges do not verify, even on a chip whose tensor operations take
// 16-bit floats) and float32 stay on the CPU.
TEST(GeneratedInterpolationModelsTest, SourceTypesTheExchangeReads) {
  const ChipConfig embedded = isa::testing::FirstGenerationChip();
  ChipConfig half_floats = embedded;
  half_floats.mutable_tile_config()->set_compiled_info_mode(true);
  const struct {
    int data_type;
    const ChipConfig* chip;
    bool covered;
  } cases[] = {{0, &embedded, true},
               {1, &embedded, false},
               {3, &embedded, false},
               {5, &embedded, false},
               {3, &half_floats, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "data type " << c.data_type << ", 16-bit floats "
                 << c.chip->tile_config().compiled_info_mode());
    const std::unique_ptr<LayerGraph> graph = AlignedCornersGraph(c.data_type);
    const test_graphs::CompiledPartition compiled = Compile(*c.chip, *graph);
    const codegen::ModelCodeGenerator& context =
        *compiled.compilation->code_generator();
    int interpolations = 0;
    for (const Layer* layer : context.compile_target().layers()) {
      if (layer->kind() != layer_kind::kImageInterpolation) continue;
      ++interpolations;
      EXPECT_EQ(codegen::HasLayerGenerator(codegen::BuiltLayerGenerators(),
                                           context, *layer),
                c.covered);
    }
    EXPECT_EQ(interpolations, 1);
  }
}

// A byte image of four channels, with aligned corners, generates and
// encodes (its input stood in for) and releases every wait.
TEST(GeneratedInterpolationModelsTest, FourChannelBytesEncode) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const std::unique_ptr<LayerGraph> graph = AlignedCornersGraph(0);
  const test_graphs::CompiledPartition compiled = Compile(config, *graph);
  codegen::LayerGeneratorTable table =
      codegen::testing::BuiltGeneratorsWithFencedInputs();
  codegen::Program interpolation;
  codegen::testing::RecordLayerCode(table, layer_kind::kImageInterpolation,
                                    &interpolation);
  codegen::testing::GenerateCheckedModelCode(
      config, *compiled.compilation->code_generator(), *compiled.graph, table);
  EXPECT_FALSE(interpolation.empty());
}

// A bilinear resize of 16-bit floats whose last row and column fall on
// integral source coordinates, on a 4 x 4 tile array, generated although
// the table keeps it out: the tiles of the last column add a right piece,
// those of the last row a bottom piece, the corner tile all four; the
// programs release every wait (they do not verify: see above).
TEST(GeneratedInterpolationModelsTest, EdgeTilesSplitOffTheirLastRowAndColumn) {
  ChipConfig config = isa::testing::FirstGenerationChip();
  config.mutable_tile_config()->set_compiled_info_mode(true);
  const std::unique_ptr<LayerGraph> graph = AlignedCornersGraph(3);
  const test_graphs::CompiledPartition compiled = Compile(config, *graph);
  codegen::ModelCodeGenerator& context =
      *compiled.compilation->code_generator();
  // A 4-channel input has no input generator yet.
  codegen::LayerGeneratorTable table =
      codegen::testing::BuiltGeneratorsWithFencedInputs();
  table.Add(layer_kind::kImageInterpolation,
            codegen::GenerateImageInterpolationCode);
  codegen::Program interpolation;
  codegen::testing::RecordLayerCode(table, layer_kind::kImageInterpolation,
                                    &interpolation);
  int32_t preemptions = 0;
  ASSERT_TRUE(codegen::GenerateModelCode(context, *compiled.graph, nullptr,
                                         preemptions, table)
                  .ok());
  const tiles::SyncFlags start(&context.config(),
                               &context.config().interconnect(),
                               &context.parallelism(), &context.id_manager());
  EXPECT_TRUE(program::FindUnsatisfiedWaits({context.instructions()},
                                            context.id_manager(), start)
                  .empty());
  program::testing::ExpectAccessesOrdered({context.instructions()},
                                          context.config(), &start);
  // Exchanges per tile (tile id = 4 row + column), from the replicated
  // instructions' tile enables.
  std::vector<int> per_tile(16, 0);
  std::vector<uint32_t> corner_reads;
  for (const isa::InstructionProto& instruction : interpolation) {
    if (!instruction.has_tensor_operation() ||
        instruction.tensor_operation().operation().type() != 5) {
      continue;
    }
    for (int t = 0; t < instruction.tile_enables_size() && t < 16; ++t) {
      if (instruction.tile_enables(t)) ++per_tile[t];
    }
    if (instruction.tile_enables_size() > 15 && instruction.tile_enables(15)) {
      corner_reads.push_back(
          instruction.tensor_operation().read().base_address());
    }
  }
  EXPECT_EQ(per_tile,
            (std::vector<int>{1, 1, 1, 2, 1, 1, 1, 2, 1, 1, 1, 2, 2, 2, 2, 4}));
  // The corner tile's main, right, bottom and corner pieces: the last two
  // start reading at the last source row, not the first's.
  EXPECT_EQ(corner_reads, (std::vector<uint32_t>{512, 520, 528, 536}));
}

}  // namespace
}  // namespace korvex::frontend
