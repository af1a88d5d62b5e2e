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

void Explore(int depth, int outputs, int non_zero, int transfer) {
  ChipConfig config = isa::testing::FirstGenerationChip();
  config.mutable_tile_config()->set_sparse_matmul_supported(true);
  config.mutable_tile_config()->set_narrow_transfer_bytes(transfer);
  config.mutable_tile_config()->set_tensor_op_option_112(transfer > 4);
  CompilerOptions options = DefaultCompilerOptionsForChip(config);
  options.set_fully_connected_rewrite(true);
  auto compiled = test_graphs::CompileLayerGraph(
      *SparseGraph(depth, outputs, non_zero), config, options);
  codegen::ModelCodeGenerator& context = *compiled.compilation->code_generator();
  for (const Layer* l : compiled.graph->layers()) std::cerr << l->ToString() << "\n";
  for (const Layer* l : compiled.graph->layers()) {
    if (l->kind() != layer_kind::kSfc) continue;
    const LayerTileInfo& t = context.compile_target().TileInfoOf(*l);
    for (const auto& row : t.rows) for (const TileInfo& tile : row) {
      if (tile.input_buffers.empty()) continue;
      const auto& in = tile.input_buffers.front();
      std::cerr << "tile " << tile.y << "," << tile.x << " input addr " << in.StartRow() << " slice " << model::TensorBoxToString(in.slice().box) << " alloc " << model::TensorBoxToString(in.allocated().box);
      auto m = tile.narrow_buffers.find(NarrowMemoryBufferKind::kMergedInputBuffer);
      if (m != tile.narrow_buffers.end()) std::cerr << " merged " << m->second.StartRow() << " " << model::TensorBoxToString(m->second.allocated().box);
      std::cerr << " out " << model::TensorBoxToString(tile.output_buffer.slice().box) << " items " << (tile.input_regions ? tile.input_regions->size() : 0) << "\n";
    }
  }
  codegen::Program sfc;
  std::thread([&] {
    codegen::LayerGeneratorTable table =
        codegen::testing::BuiltGeneratorsWithFencedInputs();
    codegen::testing::RecordLayerCode(table, layer_kind::kSfc, &sfc);
    codegen::testing::GenerateCheckedModelCode(config, context,
                                               *compiled.graph, table);
  }).join();
  for (const auto& i : sfc) {
    if (i.kind_case() == 30) continue;
    int tiles = 0;
    for (bool b : i.tile_enables()) tiles += b;
    std::cerr << i.kind_case() << " tiles " << tiles << " name " << i.name();
    if (i.has_tensor_operation()) {
      const auto& op = i.tensor_operation();
      std::cerr << " read base " << op.read().base_address() << " mode "
                << op.operation().mode_39() << " arith "
                << op.operation().arithmetic_mode() << " scaled " << op.operation().z_alignment_scaled();
    }
    std::cerr << "\n";
  }
}

TEST(GeneratedSfcModelsTest, Explore) {
  Explore(64, 16, 4, 4);
  Explore(64, 1024, 8, 16);
  Explore(64, 1024, 8, 4);
  Explore(32, 300, 2, 4);
  Explore(1000, 100, 10, 4);
  Explore(64, 16, 4, 16);
  Explore(256, 1024, 8, 16);
}

}  // namespace
}  // namespace korvex::frontend
