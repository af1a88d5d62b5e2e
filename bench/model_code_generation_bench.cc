// GenerateModelCode with the built table of generated kinds over the real
// compile states of the integer models beside the checkout and of the
// 100-operator model (50 blocks of a 1x1 convolution and a residual add)
// and of a 99-layer chain of convolutions and depthwise convolutions ending
// in a fully connected layer, per layer. Kinds without a
// generator for their form get a stand-in that closes the layer with a
// full fence, as in the model code test; the compile before the generation
// is not timed.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/hundred_operator_model.h"
#include "benchmark/benchmark.h"
#include "codegen/core/fences.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/model/layer_generator_table.h"
#include "codegen/model/model_code_generation.h"
#include "config/default_compiler_options.h"
#include "frontend/compiled_partitions.h"
#include "isa/testing/first_generation.h"
#include "support/testing/shared_files.h"
#include "tflite/model_builder.h"

namespace korvex::frontend {
namespace {

// Takes the place of a missing layer generator. It ignores the layer and its tiles, so it costs
// the same small amount whatever layer it stands for, and the fence's status becomes the layer's
// status.
absl::Status StandIn(codegen::ModelCodeGenerator& context, const Layer&,
                     const LayerTileInfo&) {
  return codegen::EmitFullFence(context, false);
}

// Copies the built table and fills its gaps for the layers of this one compile target. The check
// runs against the table as it grows, and a kind that already has a generator for the layer keeps
// it, so real generators are still what is timed wherever they exist.
codegen::LayerGeneratorTable TableFor(
    const codegen::ModelCodeGenerator& context) {
  codegen::LayerGeneratorTable table = codegen::BuiltLayerGenerators();
  for (const Layer* layer : context.compile_target().layers()) {
    if (codegen::HasLayerGenerator(table, context, *layer)) continue;
    table.Add(codegen::GeneratorKind(context, *layer), StandIn);
  }
  return table;
}

// Generates every partition's code once per iteration, each over a fresh
// compile state; `compile` makes the partitions.
template <typename Compile>
void GenerateModels(benchmark::State& state, Compile compile) {
  // Sums over all partitions and all iterations, because the counter at the end divides the whole
  // measured time by it.
  int64_t layers = 0;
  for (auto _ : state) {
    // Generation writes into the compile state, so each iteration needs newly compiled partitions.
    // Compiling them and building their tables happens while the clock is stopped.
    state.PauseTiming();
    std::vector<test_graphs::CompiledPartition> partitions = compile();
    // Kept in step with `partitions`: tables[i] was built from the generator of partitions[i], and
    // the timed loop pairs them by that index.
    std::vector<codegen::LayerGeneratorTable> tables;
    for (test_graphs::CompiledPartition& one : partitions) {
      tables.push_back(TableFor(*one.compilation->code_generator()));
    }
    state.ResumeTiming();
    // Starts at zero in each iteration and is shared by the calls for all partitions of that
    // iteration.
    int32_t preemption_count = 0;
    for (size_t i = 0; i < partitions.size(); ++i) {
      codegen::ModelCodeGenerator& context =
          *partitions[i].compilation->code_generator();
      const absl::Status status = codegen::GenerateModelCode(
          context, *partitions[i].graph, nullptr, preemption_count, tables[i]);
      // SkipWithError only marks the run as failed, so the return is needed to leave the loop. No
      // per_layer figure is then reported.
      if (!status.ok()) {
        state.SkipWithError(std::string(status.message()).c_str());
        return;
      }
      layers += static_cast<int64_t>(context.compile_target().layers().size());
    }
    // Without this clear the compile states would be destroyed at the end of the loop body with
    // the clock running. The clock must run again before the body ends, since the next iteration
    // opens with PauseTiming.
    state.PauseTiming();
    partitions.clear();
    state.ResumeTiming();
  }
  // A rate divides the count by the elapsed time and the inversion turns that into seconds per
  // layer. For example, 1,000 layers generated in 0.05 s are reported as 50 microseconds.
  state.counters["per_layer"] = benchmark::Counter(
      static_cast<double>(layers),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_GenerateModelCode(benchmark::State& state, const char* file) {
  // Checked before any compile, so a checkout without the models reports a skipped benchmark with
  // a reason.
  if (korvex::testing::SharedDir().empty()) {
    state.SkipWithError("no shared folder beside the checkout");
    return;
  }
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  // The lambda holds references to locals of this function. That is sound because GenerateModels
  // calls it only before it returns.
  GenerateModels(state, [&] {
    return test_graphs::CompileSharedPartitions(file, config, options);
  });
}
// The second argument becomes the suffix of the benchmark's name, as in
// BM_GenerateModelCode/hello_world, and the string is passed on as `file`.
BENCHMARK_CAPTURE(BM_GenerateModelCode, hello_world, "hello_world_int8.tflite")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GenerateModelCode, anomaly_fc, "anomaly_fc_int8.tflite")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GenerateModelCode, add, "add_int8.tflite")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GenerateModelCode, micro_speech,
                  "micro_speech_int8.tflite")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GenerateModelCode, kws_dscnn, "kws_dscnn_int8.tflite")
    ->Unit(benchmark::kMillisecond);

void BM_GenerateModelCodeHundredOperators(benchmark::State& state) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  // The model's bytes are built once and reused, while the compile from them is repeated for each
  // iteration.
  const std::string model = tflite::HundredOperatorModel();
  GenerateModels(state, [&] {
    return test_graphs::CompilePartitions(model, config, options);
  });
}
BENCHMARK(BM_GenerateModelCodeHundredOperators)->Unit(benchmark::kMillisecond);

// 99 layers on an 8 x 8 x 16 image: 3x3 convolutions and 3x3 depthwise
// convolutions in turn, then a reshape into a vector and a fully connected
// layer of 16 outputs.
std::string ConvolutionChainModel() {
  tflite::ModelBuilder builder;
  // Shared by the input, every feature map and the output, so no layer has to change scale between
  // its neighbours. A stored 17 stands for 0.05 * (17 + 3) = 1.0.
  const auto q = tflite::Quantization::PerTensor(0.05f, -3);
  const auto per_axis = [](int channels) {
    return tflite::Quantization::PerAxis(std::vector<float>(channels, 0.01f),
                                         std::vector<int64_t>(channels, 0), 0);
  };
  // TFLite expects a bias scale equal to input scale times filter scale, here 0.05 * 0.01 =
  // 0.0005. Changing either of those scales means changing this one too.
  const auto bias_q = [](int channels) {
    return tflite::Quantization::PerAxis(std::vector<float>(channels, 0.0005f),
                                         std::vector<int64_t>(channels, 0), 0);
  };
  int tensor = builder.AddInput(tflite::schema::TensorType::INT8, {1, 8, 8, 16},
                                "input", q);
  for (int i = 0; i < 96; ++i) {
    const std::string name = "layer" + std::to_string(i);
    // Even indices are convolutions and odd ones depthwise, so the 96 layers split into 48 of
    // each, starting with a convolution.
    const bool depthwise = i % 2 == 1;
    // TFLite puts the output channels of a convolution filter first, but those of a depthwise
    // filter last.
    const std::vector<int32_t> shape = depthwise
                                           ? std::vector<int32_t>{1, 3, 3, 16}
                                           : std::vector<int32_t>{16, 3, 3, 16};
    // The byte count must match the shape: 1 * 3 * 3 * 16 = 144 or 16 * 3 * 3 * 16 = 2304. The
    // quantized axis follows the channels, so it is 3 for depthwise and 0 otherwise.
    const int filter = builder.AddConstant(
        tflite::schema::TensorType::INT8, shape,
        std::vector<uint8_t>(depthwise ? 144 : 2304, 3), name + "/filter",
        depthwise
            ? tflite::Quantization::PerAxis(std::vector<float>(16, 0.01f),
                                            std::vector<int64_t>(16, 0), 3)
            : per_axis(16));
    const int bias = builder.AddInt32Constant(
        {16}, std::vector<int32_t>(16, 100), name + "/bias", bias_q(16));
    // SAME padding at stride 1 keeps the 8 x 8 positions, and both kinds give 16 channels, so each
    // output can be the next layer's input.
    const int out = builder.AddTensor(tflite::schema::TensorType::INT8,
                                      {1, 8, 8, 16}, name, q);
    if (depthwise) {
      builder.AddDepthwiseConv2D(tensor, filter, bias, out, 1, 1,
                                 tflite::schema::Padding::SAME);
    } else {
      builder.AddConv2D(tensor, filter, bias, out, 1,
                        tflite::schema::Padding::SAME);
    }
    tensor = out;
  }
  // 8 * 8 * 16 = 1024 elements, which is also the input width of the weights below.
  const int flat =
      builder.AddTensor(tflite::schema::TensorType::INT8, {1, 1024}, "flat", q);
  builder.AddReshape(tensor, flat, {1, 1024});
  const int weights =
      builder.AddConstant(tflite::schema::TensorType::INT8, {16, 1024},
                          std::vector<uint8_t>(16 * 1024, 3), "fc/weights",
                          tflite::Quantization::PerTensor(0.01f, 0));
  const int out =
      builder.AddTensor(tflite::schema::TensorType::INT8, {1, 16}, "fc", q);
  // The index -1 is TFLite's mark for an optional input left out, so this layer has no bias.
  builder.AddFullyConnected(flat, weights, -1, out);
  builder.AddOutput(out);
  return builder.Build();
}

void BM_GenerateModelCodeConvolutionChain(benchmark::State& state) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  const std::string model = ConvolutionChainModel();
  GenerateModels(state, [&] {
    return test_graphs::CompilePartitions(model, config, options);
  });
}
BENCHMARK(BM_GenerateModelCodeConvolutionChain)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvex::frontend
