// The input and output roads of a 49 x 10 x 1 int8 image (the keyword
// model's input) on the embedded 4 x 4 tile grid, over the tile records
// the real compile makes of a model of that input and one 3 x 3
// convolution: the whole INPUT layer (zero-pad parameter, host DMA, ring
// infeed, slicing, relocation) and, with the flexible partitioner, the
// OUTPUT layer's tile road.

#include <memory>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "codegen/core/programs.h"
#include "codegen/layers/io/input_layer_code.h"
#include "codegen/layers/io/output_layer_code.h"
#include "config/default_compiler_options.h"
#include "frontend/compiled_partitions.h"
#include "isa/testing/first_generation.h"
#include "model/layers/layer_kinds.h"
#include "support/check.h"
#include "tflite/model_builder.h"

namespace korvex::codegen {
namespace {

std::string ImageModel() {
  tflite::ModelBuilder builder;
  const auto q = tflite::Quantization::PerTensor(0.5f, 0);
  const int input = builder.AddInput(tflite::schema::TensorType::INT8,
                                     {1, 49, 10, 1}, "input", q);
  const std::vector<uint8_t> weights(8 * 3 * 3 * 1, 1);
  const int filter = builder.AddConstant(
      tflite::schema::TensorType::INT8, {8, 3, 3, 1}, weights, "filter",
      tflite::Quantization::PerTensor(0.25f, 0));
  const std::vector<int32_t> zeros(8, 0);
  const int bias = builder.AddInt32Constant(
      {8}, zeros, "bias", tflite::Quantization::PerTensor(0.125f, 0));
  const int output = builder.AddTensor(tflite::schema::TensorType::INT8,
                                       {1, 49, 10, 8}, "output", q);
  builder.AddConv2D(input, filter, bias, output, 1,
                    tflite::schema::Padding::SAME);
  builder.AddOutput(output);
  return builder.Build();
}

// Runs `generate` on the first layer of `kind` of the image model compiled
// with `options`, from a fresh program each time.
void RunRoad(benchmark::State& state, bool flexible, LayerType kind,
             absl::Status (*generate)(ModelCodeGenerator&, const Layer&,
                                      const LayerTileInfo&)) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  CompilerOptions options = DefaultCompilerOptionsForChip(config);
  options.set_use_flexible_partitioner(flexible);
  std::vector<frontend::test_graphs::CompiledPartition> partitions =
      frontend::test_graphs::CompilePartitions(ImageModel(), config, options);
  KORVEX_CHECK(partitions.size() == 1);
  ModelCodeGenerator& context = *partitions[0].compilation->code_generator();
  const tiles::ModelCompileState& compiled =
      *partitions[0].compilation->compile_state();
  const Layer* layer = nullptr;
  for (const Layer* candidate : compiled.layers()) {
    if (candidate->kind() == kind) layer = candidate;
  }
  KORVEX_CHECK(layer != nullptr);
  const LayerTileInfo& tiles = compiled.TileInfoOf(*layer);
  int64_t instructions = 0;
  for (auto _ : state) {
    state.PauseTiming();
    KORVEX_CHECK(BeginProgram(context).ok());
    KORVEX_CHECK(SetUpModelIoAddresses(context, *partitions[0].graph).ok());
    const size_t before = context.current_program().size();
    state.ResumeTiming();
    KORVEX_CHECK(generate(context, *layer, tiles).ok());
    state.PauseTiming();
    for (const Program& program : context.programs()) {
      instructions += static_cast<int64_t>(program.size());
    }
    instructions -= static_cast<int64_t>(before);
    state.ResumeTiming();
  }
  state.counters["instructions"] = benchmark::Counter(
      static_cast<double>(instructions), benchmark::Counter::kAvgIterations);
}

void BM_InputRoadOf49x10x1Image(benchmark::State& state) {
  RunRoad(state, false, layer_kind::kInput, GenerateInputCode);
}
BENCHMARK(BM_InputRoadOf49x10x1Image)->Unit(benchmark::kMicrosecond);

absl::Status TileRoadOutput(ModelCodeGenerator& context, const Layer& layer,
                            const LayerTileInfo& tiles) {
  return EmitTileOutputCode(context, layer, tiles);
}

void BM_OutputTileRoadOf49x10x8Image(benchmark::State& state) {
  RunRoad(state, true, layer_kind::kOutput, TileRoadOutput);
}
BENCHMARK(BM_OutputTileRoadOf49x10x8Image)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvex::codegen
