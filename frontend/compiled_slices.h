#ifndef KORVEX_FRONTEND_COMPILED_SLICES_H_
#define KORVEX_FRONTEND_COMPILED_SLICES_H_

// Hand-built models of a dynamic slice or update for the front end's
// tests: a 1 x 8 x 4 x 16 tensor "data" in the tiles, an index "begin" in
// scalar memory and the layer under test, transformed and compiled up to
// its code-generation context with the model's programs begun.

#include <memory>
#include <thread>
#include <vector>

#include "backend/model_compilation.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/core/programs.h"
#include "codegen/core/spill_layout.h"
#include "config/chip_config.pb.h"
#include "config/default_compiler_options.h"
#include "isa/testing/first_generation.h"
#include "model/builders/data_layer_builders.h"
#include "model/graph/layer_graph.h"
#include "model/layers/layer_kinds.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"
#include "support/check.h"
#include "transform/model_transformer.h"

namespace korvex::frontend::test_graphs {

struct CompiledSlice {
  std::unique_ptr<LayerGraph> graph;
  std::unique_ptr<backend::ModelCompilation> compilation;
};

// `slice` (DYNAMIC_SLICE or DYNAMIC_UPDATE_SLICE with its index in
// "begin", or INDEXED_SLICE) over "data" (or over a layer of
// `before_slice`), its output a y x x x z "out";
// `thread_groups` groups of tiles along each axis; with `spilled` the
// layer reads the scratch copy a SPILL "spill" wrote of "data" (the
// scratch blocks laid out and the scratch region made, as the code stage
// does). `before_slice` comes between "begin" and the layer.
inline CompiledSlice CompileSlice(
    const model::LayerProto& slice, int x, int z, int y = 8,
    int thread_groups = 1, bool spilled = false,
    const std::vector<model::LayerProto>& before_slice = {},
    const ChipConfig& config = isa::testing::FirstGenerationChip()) {
  CompilerOptions options = DefaultCompilerOptionsForChip(config);
  options.mutable_parallelism()->set_row_groups(thread_groups);
  options.mutable_parallelism()->set_column_groups(thread_groups);
  model::LayerProto out =
      korvex::testing::MakeLayer("out", layer_kind::kOutput, {slice.name()});
  korvex::testing::FillRegion(out.mutable_output()->mutable_output_region(), 1,
                              y, x, z);
  std::vector<model::LayerProto> layers = {
      korvex::testing::MakeInputLayer("data", 8, 4, 16),
      korvex::testing::MakeInputLayer("begin", 1, 1, 1, 2), slice, out};
  if (spilled) {
    // The layer reads the scratch copy a spill wrote (or a layer of
    // `before_slice` that reads it does).
    layers.insert(layers.begin() + 1,
                  model::MakeSpillLayer("spill", model::DRAM, "data"));
    if (layers[3].input_layers(0) == "data") {
      layers[3].set_input_layers(0, "spill");
    }
  }
  layers.insert(layers.end() - 2, before_slice.begin(), before_slice.end());
  const std::unique_ptr<LayerGraph> source = korvex::testing::GraphOf(layers);
  CompiledSlice compiled;
  compiled.graph =
      ModelTransformer(&config, options).Transform(*source, "slices").value();
  // A fresh thread numbers the graphs from 0.
  std::thread([&] {
    compiled.compilation =
        backend::ModelCompilation::Create(config, options, compiled.graph.get())
            .value();
  }).join();
  codegen::ModelCodeGenerator& context =
      *compiled.compilation->code_generator();
  KORVEX_CHECK(codegen::BeginProgram(context).ok());
  KORVEX_CHECK(codegen::SetUpModelIoAddresses(context, *compiled.graph).ok());
  if (spilled) {
    // As the code stage places the scratch blocks before the layers.
    context.spill_memory_layout() =
        codegen::LayOutSpillMemory(*compiled.compilation->compile_state(),
                                   options)
            .value();
    KORVEX_CHECK(
        codegen::MakeScratchRegion(context, context.scratch_region()).ok());
  }
  return compiled;
}

}  // namespace korvex::frontend::test_graphs

#endif  // KORVEX_FRONTEND_COMPILED_SLICES_H_
