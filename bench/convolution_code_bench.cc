// The convolution generator on the embedded 4 x 4 chip, over the tile
// tables the real compile makes: a 3x3 convolution of a 16x16x8 image into
// 16 channels, and a 1x1 convolution of 64 into 64 channels and a 3x3
// depthwise convolution of 64 channels (sixteen weight blocks) over the
// 25x5 map of the keyword-spotting model. Each iteration generates the
// layer's code after its program's opening (untimed).

#include <memory>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/core/programs.h"
#include "codegen/layers/convolution/convolution_code.h"
#include "config/default_compiler_options.h"
#include "frontend/compiled_partitions.h"
#include "isa/testing/first_generation.h"
#include "model/layers/layer_kinds.h"
#include "support/check.h"
#include "tflite/model_builder.h"
#include "tflite/schema_generated.h"

namespace korvex {
namespace {

using tflite::ModelBuilder;
using tflite::Quantization;
using tflite::schema::ActivationFunctionType;
using tflite::schema::Padding;
using tflite::schema::TensorType;

// in [1, y, x, z] -> CONV_2D k x k SAME (RELU) -> [1, y, x, out_z].
std::string ConvolutionModel(int y, int x, int z, int k, int out_z) {
  ModelBuilder b;
  const Quantization q = Quantization::PerTensor(0.05f, -3);
  const int in = b.AddInput(TensorType::INT8, {1, y, x, z}, "in", q);
  std::vector<uint8_t> weights(out_z * k * k * z);
  for (size_t i = 0; i < weights.size(); ++i) weights[i] = (i * 7) % 5;
  const int filter = b.AddConstant(TensorType::INT8, {out_z, k, k, z}, weights,
                                   "filter", Quantization::PerTensor(0.02f, 0));
  const int bias =
      b.AddInt32Constant({out_z}, std::vector<int32_t>(out_z, 3), "bias");
  const int out = b.AddTensor(TensorType::INT8, {1, y, x, out_z}, "out", q);
  b.AddConv2D(in, filter, bias, out, 1, Padding::SAME,
              ActivationFunctionType::RELU);
  b.AddOutput(out);
  return b.Build();
}

// in [1, y, x, z] -> DEPTHWISE_CONV_2D 3x3 SAME -> [1, y, x, z].
std::string DepthwiseModel(int y, int x, int z) {
  ModelBuilder b;
  const Quantization q = Quantization::PerTensor(0.05f, -3);
  const int in = b.AddInput(TensorType::INT8, {1, y, x, z}, "in", q);
  std::vector<uint8_t> weights(3 * 3 * z);
  for (size_t i = 0; i < weights.size(); ++i) weights[i] = (i * 3) % 5;
  const int filter = b.AddConstant(TensorType::INT8, {1, 3, 3, z}, weights,
                                   "filter", Quantization::PerTensor(0.02f, 0));
  const int bias = b.AddInt32Constant({z}, std::vector<int32_t>(z, 3), "bias");
  const int out = b.AddTensor(TensorType::INT8, {1, y, x, z}, "out", q);
  b.AddDepthwiseConv2D(in, filter, bias, out, 1, 1, Padding::SAME);
  b.AddOutput(out);
  return b.Build();
}

void GenerateConvolution(benchmark::State& state, const std::string& model,
                         LayerType kind = layer_kind::kConvolution) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  std::vector<frontend::test_graphs::CompiledPartition> partitions =
      frontend::test_graphs::CompilePartitions(model, config, options);
  KORVEX_CHECK(partitions.size() == 1);
  codegen::ModelCodeGenerator& context =
      *partitions[0].compilation->code_generator();
  const tiles::ModelCompileState& state_of_model =
      *partitions[0].compilation->compile_state();
  const Layer* convolution = nullptr;
  for (const Layer* layer : state_of_model.layers()) {
    if (layer->kind() == kind) convolution = layer;
  }
  KORVEX_CHECK(convolution != nullptr &&
               codegen::CoversConvolution(context, *convolution));
  const LayerTileInfo& tiles = state_of_model.TileInfoOf(*convolution);
  int64_t instructions = 0;
  for (auto _ : state) {
    state.PauseTiming();
    context.parameter_stream_names().transfer_done().clear();
    context.parameter_stream_names().dma_done().clear();
    KORVEX_CHECK(codegen::BeginProgram(context).ok());
    KORVEX_CHECK(
        codegen::MakeParameterRegion(context, context.parameter_region()).ok());
    state.ResumeTiming();
    KORVEX_CHECK(
        codegen::GenerateConvolutionCode(context, *convolution, tiles).ok());
    state.PauseTiming();
    for (const codegen::Program& program : context.programs()) {
      instructions += static_cast<int64_t>(program.size());
    }
    // Closed and flattened as model code generation does, which hands the
    // registers back.
    codegen::AppendEmptyProgram(context);
    KORVEX_CHECK(codegen::MakeInterruptRegion(context).ok());
    KORVEX_CHECK(codegen::RunScalarAssembler(context).ok());
    codegen::ReleaseProgramRegisters(context, context.instructions());
    context.instructions().clear();
    state.ResumeTiming();
  }
  state.counters["instructions"] = benchmark::Counter(
      static_cast<double>(instructions), benchmark::Counter::kAvgIterations);
}

void BM_ThreeByThreeConvolution16x16x8To16(benchmark::State& state) {
  GenerateConvolution(state, ConvolutionModel(16, 16, 8, 3, 16));
}
BENCHMARK(BM_ThreeByThreeConvolution16x16x8To16)->Unit(benchmark::kMicrosecond);

void BM_PointwiseConvolution25x5x64To64(benchmark::State& state) {
  GenerateConvolution(state, ConvolutionModel(25, 5, 64, 1, 64));
}
BENCHMARK(BM_PointwiseConvolution25x5x64To64)->Unit(benchmark::kMicrosecond);

void BM_ThreeByThreeDepthwise25x5x64(benchmark::State& state) {
  GenerateConvolution(state, DepthwiseModel(25, 5, 64),
                      layer_kind::kDepthwiseConvolution);
}
BENCHMARK(BM_ThreeByThreeDepthwise25x5x64)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvex
