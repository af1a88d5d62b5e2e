// Hand-built graphs of a fully connected layer whose weights pack well, on
// a copy of the embedded chip with sparse multiplication: the transformer
// makes the layer SFC, and it goes through the real compile and model code
// generation.

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "codegen/core/model_code_generator.h"
#include "codegen/model/layer_generator_table.h"
#include "codegen/model/testing/generated_model.h"
#include "config/default_compiler_options.h"
#include "frontend/compiled_partitions.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/layers/layer_kinds.h"
#include "transform/testing/test_graphs.h"

namespace korvex::frontend {
namespace {

std::unique_ptr<LayerGraph> SparseGraph(int depth, int outputs, int non_zero) {
  auto graph = testing::BuildGraph(
      {testing::Input("in", 1, 1, 1, depth),
       model::MakeFullyConnectedLayerDefault("fc", testing::U8(0.5, 0),
                                             testing::U8(), model::NONE,
                                             outputs, "in"),
       model::MakeOutputLayerFromExtents("out", 1, 1, 1, outputs, "fc")});
  TypedArray weights(0, {outputs, depth});
  for (int row = 0; row < outputs; ++row) {
    for (int i = 0; i < non_zero; ++i) weights.SetBits(row * depth + i, 7);
  }
  testing::StoreWeights(*graph, "fc", weights,
                        std::vector<int32_t>(outputs, 1));
  return graph;
}

TEST(GeneratedSfcModelsTest, Explore) {
  ChipConfig config = isa::testing::FirstGenerationChip();
  config.mutable_tile_config()->set_sparse_matmul_supported(true);
  CompilerOptions options = DefaultCompilerOptionsForChip(config);
  options.set_fully_connected_rewrite(true);
  auto compiled =
      test_graphs::CompileLayerGraph(*SparseGraph(64, 16, 4), config, options);
  codegen::ModelCodeGenerator& context = *compiled.compilation->code_generator();
  codegen::Program sfc;
  std::thread([&] {
    codegen::LayerGeneratorTable table =
        codegen::testing::BuiltGeneratorsWithFencedInputs();
    codegen::testing::RecordLayerCode(table, layer_kind::kSfc, &sfc);
    codegen::testing::GenerateCheckedModelCode(config, context,
                                               *compiled.graph, table);
  }).join();
  for (const auto& i : sfc) {
    int tiles = 0;
    for (bool b : i.tile_enables()) tiles += b;
    std::cerr << i.kind_case() << " tiles " << tiles << " name " << i.name();
    if (i.has_tensor_operation()) {
      const auto& op = i.tensor_operation();
      std::cerr << " read base " << op.read().base_address() << " mode "
                << op.operation().mode_39() << " arith "
                << op.operation().arithmetic_mode();
    }
    std::cerr << "\n";
  }
}

}  // namespace
}  // namespace korvex::frontend
