// Hand-built layer graphs of a matrix multiply of two inputs, through the
// transformer, the real compile and model code generation on the embedded
// chip. No TensorFlow Lite operator reaches MATRIX_MULTIPLY in the direct
// translation, so the graphs start at the layer model. The inputs' own
// code is stood in for by a full fence (images of several channels have no
// input generator yet); everything after them is the built table's.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "codegen/core/model_code_generator.h"
#include "codegen/layers/fully_connected/matrix_multiply_code.h"
#include "codegen/model/layer_generator_table.h"
#include "codegen/model/testing/generated_model.h"
#include "config/default_compiler_options.h"
#include "frontend/compiled_partitions.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "loops/sync/sync_flags.h"
#include "model/layers/layer_kinds.h"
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

// A right operand of 64 x 256 bytes per tile does not fit the 4096-byte
// "matmul_temp" buffer the plan gives it: the layer is not covered (it
// stays on the CPU) and a direct call refuses it before emitting anything.
TEST(GeneratedMatrixMultiplyModelsTest,
     OperandsLargerThanTheirBufferAreRefused) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const test_graphs::CompiledPartition compiled =
      test_graphs::CompileLayerGraph(*MatmulGraph({64, 256, 64}), config,
                                     DefaultCompilerOptionsForChip(config));
  codegen::ModelCodeGenerator& context =
      *compiled.compilation->code_generator();
  int products = 0;
  for (const Layer* layer : context.compile_target().layers()) {
    if (layer->kind() != layer_kind::kMatrixMultiply) continue;
    ++products;
    EXPECT_FALSE(codegen::HasLayerGenerator(codegen::BuiltLayerGenerators(),
                                            context, *layer));
    // No program is open yet: any emission would end the process.
    EXPECT_EQ(codegen::GenerateMatrixMultiplyCode(
                  context, *layer, context.compile_target().TileInfoOf(*layer))
                  .code(),
              absl::StatusCode::kUnimplemented);
  }
  EXPECT_EQ(products, 1);
}

}  // namespace
}  // namespace korvex::frontend
