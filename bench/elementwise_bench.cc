// The element-wise generator over add_int8's real compile state (one
// addition of two inputs), per layer generated.

#include <vector>

#include "benchmark/benchmark.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/core/programs.h"
#include "codegen/layers/vector_layer_code.h"
#include "config/default_compiler_options.h"
#include "frontend/compiled_partitions.h"
#include "isa/testing/first_generation.h"
#include "model/layers/layer_kinds.h"
#include "support/testing/shared_files.h"

namespace korvex::frontend {
namespace {

// Compiles the file's partitions once, up to prepared regions, then generates the vector layers'
// code again and again from that same state.
void BM_GenerateVector(benchmark::State& state, const char* file) {
  if (korvex::testing::SharedDir().empty()) {
    state.SkipWithError("no shared folder beside the checkout");
    return;
  }
  const ChipConfig config = isa::testing::FirstGenerationChip();
  CompilerOptions options = DefaultCompilerOptionsForChip(config);
  // Has to be set before the partitions are compiled, since the options are passed to that call.
  options.set_prepare_regions_only(true);
  std::vector<test_graphs::CompiledPartition> partitions =
      test_graphs::CompileSharedPartitions(file, config, options);
  for (test_graphs::CompiledPartition& one : partitions) {
    // Done once ahead of the timed loop, so region preparation isn't part of the measurement.
    if (!one.compilation->PrepareRegions().ok()) {
      state.SkipWithError("regions not prepared");
      return;
    }
  }
  // Counts layers over all iterations and partitions, so the total is reported as it is, without
  // multiplying by the iteration count.
  int64_t layers = 0;
  for (auto _ : state) {
    for (test_graphs::CompiledPartition& one : partitions) {
      codegen::ModelCodeGenerator& context = *one.compilation->code_generator();
      // Every vector layer appends a program below; without this reset they would pile up from one
      // iteration to the next.
      context.programs().clear();
      for (const Layer* layer : context.compile_target().layers()) {
        if (layer->kind() != layer_kind::kVector) continue;
        // Appended before the generator is called, so that each layer starts with an empty
        // program.
        codegen::AppendEmptyProgram(context);
        if (!codegen::GenerateVectorCode(
                 context, *layer, context.compile_target().TileInfoOf(*layer))
                 .ok()) {
          state.SkipWithError("generation failed");
          return;
        }
        ++layers;
      }
    }
  }
  state.SetItemsProcessed(layers);
}
BENCHMARK_CAPTURE(BM_GenerateVector, add, "add_int8.tflite")
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvex::frontend
