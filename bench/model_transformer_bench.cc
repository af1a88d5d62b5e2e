// The model transformer on generated models: a chain of units of four
// layers (convolution, depthwise convolution, ADD of the two, reshape), the
// reshapes alternating between two layouts of the same tensor.

#include <memory>
#include <string>

#include "absl/strings/str_cat.h"
#include "benchmark/benchmark.h"
#include "config/chip_config_loader.h"
#include "config/default_compiler_options.h"
#include "model/build/model_builder.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/builders/tensor_type_builders.h"
#include "model/graph/layer_graph.h"
#include "support/check.h"
#include "transform/model_transformer.h"

namespace korvex {
namespace {

// The scale comes first here but after the zero point in the call below. With scale 0.5 and zero
// point 128, a stored 130 stands for 0.5 * (130 - 128) = 1.0.
model::TensorTypeProto EightBit(double scale, int zero_point) {
  return model::MakeQuantizedTensorType(model::UFIXED_INT8, zero_point, 256,
                                        scale);
}

// `layers` layers (a multiple of 4) after one input.
std::unique_ptr<LayerGraph> ChainModel(int layers) {
  ModelBuilder builder;
  builder.mutable_model().set_name("chain");
  builder.AddLayer(model::MakeInputLayer("in", EightBit(0.5, 128),
                                         model::DenseRegion(1, 16, 16, 16)));
  // Layers are connected by name, so this string carries the chain from one unit to the next, and
  // the unit number in each name keeps the names unique.
  std::string previous = "in";
  const model::KernelAndStrides pointwise{1, 1, 1, 1};
  const model::KernelAndStrides window{3, 3, 1, 1};
  // Integer division drops a remainder: 200 layers give 50 units, while 6 would give one unit of
  // four layers.
  for (int unit = 0; unit < layers / 4; ++unit) {
    const std::string conv = absl::StrCat("conv", unit);
    const std::string depthwise = absl::StrCat("dw", unit);
    const std::string sum = absl::StrCat("add", unit);
    const std::string reshape = absl::StrCat("reshape", unit);
    // The 1x1 kernel at stride 1 with SAME padding and 16 outputs keeps the shape of `previous`.
    // The depthwise layer keeps it as well, which the ADD needs for its two inputs to match.
    builder.AddLayer(model::MakeConvolutionLayerDefault(
        conv, EightBit(0.25, 0), EightBit(0.5, 128), model::RELU, model::SAME,
        16, pointwise, previous));
    builder.AddLayer(model::MakeDepthwiseConvolutionLayerDefault(
        depthwise, EightBit(0.25, 0), EightBit(0.5, 128), model::RELU,
        model::SAME, window, 1, conv));
    // The convolution is read twice, by the depthwise layer and here, so each unit has a branch
    // that joins again and is not a plain line.
    builder.AddLayer(model::MakeVectorLayerForActivationKind(
        sum, EightBit(0.5, 128), model::VectorLayerParameters::ADD, model::NONE,
        {conv, depthwise}));
    // Both layouts hold 4,096 elements: 8 * 32 * 16 and 16 * 16 * 16. Since the input is 16 x 16,
    // unit 0 changes it to 8 x 32 and unit 1 changes it back, so no reshape leaves its shape as it
    // was.
    builder.AddLayer(
        unit % 2 == 0 ? model::MakeReshapeLayer(reshape, 1, 8, 32, 16, sum)
                      : model::MakeReshapeLayer(reshape, 1, 16, 16, 16, sum));
    previous = reshape;
  }
  return BuildLayerGraph(builder);
}

void BM_Transform(benchmark::State& state) {
  // Built once outside the timed loop, and every iteration transforms this same graph. The result
  // is a graph of its own, whose destruction at the end of the loop body is timed too.
  const std::unique_ptr<LayerGraph> graph =
      ChainModel(static_cast<int>(state.range(0)));
  const ChipConfig chip = LoadChipConfig(kFirstGenerationChipKind);
  const ModelTransformer transformer(&chip,
                                     DefaultCompilerOptionsForChip(chip));
  for (auto _ : state) {
    absl::StatusOr<std::unique_ptr<LayerGraph>> result =
        transformer.Transform(*graph, "chain");
    if (!result.ok()) Fatal(result.status().ToString());
    benchmark::DoNotOptimize(result->get());
  }
  // Gives Complexity() its N, the number of layers requested. From 200 to 400, linear work doubles
  // in time and quadratic work takes four times as long.
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Transform)
    ->Arg(200)
    ->Arg(400)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
}  // namespace korvex
