// Hand-built layer graphs of a matrix multiply of two inputs, through the
// transformer, the real compile and model code generation on the embedded
// chip. No TensorFlow Lite operator reaches MATRIX_MULTIPLY in the direct
// translation, so the graphs start at the layer model. The inputs' own
// code is stood in for by a full fence (images of several channels have no
// input generator yet); everything after them is the built table's.

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "codegen/core/model_code_generator.h"
#include "codegen/layers/fully_connected/matrix_multiply_code.h"
#include "codegen/model/layer_generator_table.h"
#include "codegen/model/testing/generated_model.h"
#include "config/default_compiler_options.h"
#include "frontend/compiled_partitions.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "loops/sync/sync_flags.h"
#include "model/layers/layer_kinds.h"
#include "model/numeric/integer_helpers.h"
#include "model/shapes/memory_buffer.h"
#include "program/traversal_walk.h"
#include "support/error_context.h"
#include "transform/testing/test_graphs.h"

namespace korvex::frontend {
namespace {

// left [1, 1, rows, depth] times right [1, 1, depth, columns].
struct MatmulShape {
  int rows, depth, columns;
  bool transposed = false;
};

std::unique_ptr<LayerGraph> MatmulGraph(const MatmulShape& s) {
  model::LayerProto product;
  product.set_name("product");
  product.add_input_layers("left");
  product.add_input_layers("right");
  product.mutable_matrix_multiply()->set_transpose_rhs(s.transposed);
  *product.mutable_output_type() = testing::U8();
  return testing::BuildGraph(
      {testing::Input("left", 1, 1, s.rows, s.depth),
       s.transposed ? testing::Input("right", 1, 1, s.columns, s.depth)
                    : testing::Input("right", 1, 1, s.depth, s.columns),
       product});
}

struct Generated {
  codegen::Program program;
  codegen::Program matmul;  // What the matrix multiply emitted.
  // Tile (0, 0)'s "matmul_temp" buffer, and the bytes of the unit a tensor
  // operation addresses wide memory in (a row holds row_width / unit).
  model::TensorMemoryBuffer temp{0, 0, 0, model::ParameterTensorLayout()};
  int32_t unit_bytes = 1;
  // Flags 1 and 13 of every tile and bank right after it.
  std::vector<int32_t> pair_flags;
};

Generated Generate(const MatmulShape& shape) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const test_graphs::CompiledPartition compiled =
      test_graphs::CompileLayerGraph(*MatmulGraph(shape), config,
                                     DefaultCompilerOptionsForChip(config));
  codegen::ModelCodeGenerator& context =
      *compiled.compilation->code_generator();

  Generated generated;
  generated.unit_bytes = config.tile_config().cells_per_tile();
  for (const Layer* layer : context.compile_target().layers()) {
    if (layer->kind() != layer_kind::kMatrixMultiply) continue;
    generated.temp = context.compile_target()
                         .TileInfoOf(*layer)
                         .rows[0][0]
                         .wide_buffers.at(WideMemoryBufferKind::kMatmulTemp)
                         .front();
  }
  codegen::LayerGeneratorTable table =
      codegen::testing::BuiltGeneratorsWithFencedInputs();
  codegen::testing::RecordLayerCode(table, layer_kind::kMatrixMultiply,
                                    &generated.matmul);
  // Flags 1 and 13 right after the layer.
  const codegen::LayerGeneratorEntry recorded =
      *table.Find(layer_kind::kMatrixMultiply);
  table.Add(
      layer_kind::kMatrixMultiply,
      [recorded, &generated](codegen::ModelCodeGenerator& c, const Layer& layer,
                             const LayerTileInfo& tiles) {
        const absl::Status status = recorded.generate(c, layer, tiles);
        const tiles::SyncFlags& flags = c.sync_flags();
        for (const std::vector<TileInfo>& row : tiles.rows) {
          for (const TileInfo& tile : row) {
            for (const int32_t flag : {1, 13}) {
              generated.pair_flags.push_back(
                  flags.tile_counters().At(flag, tile.y, tile.x, 0));
            }
          }
        }
        return status;
      },
      recorded.admits);
  generated.program = codegen::testing::GenerateCheckedModelCode(
      config, context, *compiled.graph, table);
  return generated;
}

std::vector<int> TileFlagsOf(
    const google::protobuf::RepeatedPtrField<isa::SyncFlagConfigProto>& syncs) {
  std::vector<int> flags;
  for (const isa::SyncFlagConfigProto& sync : syncs) {
    if (sync.flag().has_tile_flag()) flags.push_back(sync.flag().tile_flag());
  }
  return flags;
}

// Each work item's right operand moves into wide memory waiting on flag 1,
// then its product waits on flag 13; the movements come first (group 0
// before group 1), the layer ends with its fence, and flags 1 and 13 are 0
// afterwards. The programs encode, pass the wait checker and repeat byte
// for byte.
TEST(GeneratedMatrixMultiplyModelsTest, ProductsGenerateEncodeAndRepeat) {
  for (const MatmulShape& shape :
       {MatmulShape{16, 16, 16}, MatmulShape{32, 64, 16},
        MatmulShape{8, 32, 48}, MatmulShape{256, 64, 64},
        MatmulShape{16, 16, 16, true}, MatmulShape{32, 64, 16, true}}) {
    SCOPED_TRACE(::testing::Message()
                 << shape.rows << "x" << shape.depth << " times " << shape.depth
                 << "x" << shape.columns
                 << (shape.transposed ? " transposed" : ""));
    const Generated first = Generate(shape);
    const Generated second = Generate(shape);
    ASSERT_EQ(first.program.size(), second.program.size());
    for (size_t i = 0; i < first.program.size(); ++i) {
      EXPECT_EQ(first.program[i].SerializeAsString(),
                second.program[i].SerializeAsString())
          << "instruction " << i;
    }
    int movements = 0;
    int products = 0;
    for (const isa::InstructionProto& instruction : first.matmul) {
      if (instruction.has_dma()) {
        EXPECT_EQ(products, 0) << "a movement after the first product";
        std::vector<int> flags =
            TileFlagsOf(instruction.dma().read_sync_flags());
        for (const int flag :
             TileFlagsOf(instruction.dma().write_sync_flags())) {
          flags.push_back(flag);
        }
        EXPECT_EQ(flags, std::vector<int>{1});
        EXPECT_EQ(instruction.id().kind(), 1);
        ++movements;
      } else if (instruction.has_tensor_operation()) {
        EXPECT_EQ(TileFlagsOf(instruction.tensor_operation().sync_flags()),
                  std::vector<int>{13});
        EXPECT_EQ(instruction.id().kind(), 0);
        ++products;
      }
    }
    EXPECT_GE(movements, 1);
    EXPECT_EQ(movements, products);
    ASSERT_FALSE(first.matmul.empty());
    EXPECT_FALSE(first.matmul.back().has_tensor_operation() ||
                 first.matmul.back().has_dma());
    for (const int32_t value : first.pair_flags) EXPECT_EQ(value, 0);
  }
}

// Right operands of more z_in blocks than their "matmul_temp" buffer holds
// (64 x 256 bytes per tile, plain or transposed, against halves of 4096
// bytes; 1000 x 3 transposed, whose 4000 bytes would fit one buffer but
// whose 16 blocks do not, and whose movement wrote past its buffer; and
// operands spread unevenly over the tiles): the plan gives the buffer two
// halves, and each work item's movement passes the whole operand through
// them in turn, every row it writes inside the buffer, while the product
// reads each half as it fills. The programs encode and pass the wait and
// ordering checkers.
TEST(GeneratedMatrixMultiplyModelsTest,
     RightOperandsLargerThanTheirBufferFillItsHalvesInTurn) {
  struct Case {
    MatmulShape shape;
    bool even;  // every tile's operand as tile (0, 0)'s
  };
  for (const Case& c :
       {Case{{64, 256, 64}, true}, Case{{64, 256, 64, true}, true},
        Case{{16, 1024, 16}, true}, Case{{5, 1000, 3, true}, true},
        Case{{17, 333, 31}, false}}) {
    const MatmulShape& shape = c.shape;
    SCOPED_TRACE(::testing::Message()
                 << shape.rows << "x" << shape.depth << " times " << shape.depth
                 << "x" << shape.columns
                 << (shape.transposed ? " transposed" : ""));
    const Generated generated = Generate(shape);
    const model::TensorMemoryBuffer& temp = generated.temp;
    const model::ParameterTensorLayout& layout = temp.layout;
    EXPECT_TRUE(temp.IsDoubleBuffered());
    EXPECT_GT(temp.ZInBlockCount(), 2);
    int movements = 0;
    for (const isa::InstructionProto& instruction : generated.matmul) {
      if (instruction.has_tensor_operation() && c.even) {
        // The product reads both halves and nothing beyond.
        const program::TraversalWalk read(
            instruction.tensor_operation().wide_memory_read_for_parameters(), 0,
            1);
        program::AddressRanges lines;
        read.Footprint(0, read.iterations(), lines);
        ASSERT_FALSE(lines.empty());
        const int64_t per_row = temp.row_width / generated.unit_bytes;
        EXPECT_EQ(lines.front().begin, temp.StartRow() * per_row);
        EXPECT_EQ(lines.back().end,
                  (temp.StartRow() + temp.RequiredRows() - 1) * per_row + 1);
      }
      if (!instruction.has_dma()) continue;
      ++movements;
      if (!c.even) continue;
      const program::TraversalWalk written(instruction.dma().write(), 0, 1);
      program::AddressRanges rows;
      written.Footprint(0, written.iterations(), rows);
      EXPECT_EQ(rows,
                (program::AddressRanges{
                    {temp.StartRow(), temp.StartRow() + temp.RequiredRows()}}));
      // One row per ZInPerCell elements of the operand's z_in, the last
      // block short.
      EXPECT_EQ(
          written.iterations(),
          model::CeilDivide(model::Extent(layout.tensor.box.z),
                            model::Extent(layout.tensor.row.z_in_per_cell)));
    }
    EXPECT_GE(movements, 1);
  }
}

// Right operands of more columns than the buffer holds z-outs (it holds
// 64 of 256 or 512, plain or transposed) find no road: their movement
// would pass the buffer's z-outs by. The layer is not covered, so it
// stays on the CPU.
TEST(GeneratedMatrixMultiplyModelsTest,
     RightOperandsOfMoreZOutsThanTheirBufferHoldsAreNotCovered) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  for (const MatmulShape& shape :
       {MatmulShape{16, 16, 256}, MatmulShape{16, 64, 512},
        MatmulShape{16, 16, 256, true}}) {
    SCOPED_TRACE(::testing::Message()
                 << shape.rows << "x" << shape.depth << " times " << shape.depth
                 << "x" << shape.columns
                 << (shape.transposed ? " transposed" : ""));
    const test_graphs::CompiledPartition compiled =
        test_graphs::CompileLayerGraph(*MatmulGraph(shape), config,
                                       DefaultCompilerOptionsForChip(config));
    const codegen::ModelCodeGenerator& context =
        *compiled.compilation->code_generator();
    for (const Layer* layer : context.compile_target().layers()) {
      if (layer->kind() != layer_kind::kMatrixMultiply) continue;
      const model::ParameterTensorLayout& layout =
          context.compile_target()
              .TileInfoOf(*layer)
              .rows[0][0]
              .wide_buffers.at(WideMemoryBufferKind::kMatmulTemp)
              .front()
              .layout;
      ASSERT_LT(model::Extent(layout.memory.z_out),
                model::Extent(layout.tensor.box.batch));
      EXPECT_FALSE(codegen::CoversMatrixMultiply(context, *layer));
    }
  }
}

// On tiles of two threads a tile's work items would share its one
// "matmul_temp" buffer, each item's movement into it unordered against the
// other's and against the other's product: the compile refuses the layer
// by name (its operator stays on the CPU) instead of ending the process in
// the wide-memory plan.
TEST(GeneratedMatrixMultiplyModelsTest, TilesOfTwoThreadsRefuseTheLayerByName) {
  ChipConfig config = isa::testing::FirstGenerationChip();
  config.mutable_tile_config()->set_threads_per_tile(2);
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  const std::unique_ptr<LayerGraph> graph =
      ModelTransformer(&config, options)
          .Transform(*MatmulGraph({16, 16, 16}), "matmul")
          .value();
  absl::Status status;
  std::thread([&] {
    status = backend::ModelCompilation::Create(config, options, graph.get())
                 .status();
  }).join();
  EXPECT_TRUE(IsLayerRefusal(status)) << status;
  EXPECT_EQ(ErrorLayerOf(status), "product.compute");
  EXPECT_THAT(
      std::string(status.message()),
      ::testing::HasSubstr("Matrix multiply product.compute on tiles of 2 "
                           "threads is not planned."));
}

}  // namespace
}  // namespace korvex::frontend
