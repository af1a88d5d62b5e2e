// Activation padding (phase 9) and its postpass (phase 10) on a generated
// chain of units of four layers: a 1 x 1 convolution to 30 channels, a
// reshape into two groups of 30 (the convolution's padding goes with them,
// and a padding layer after the reshape makes them dense again), a second
// convolution to 30 channels, padded as two groups of 15 for the reshape to
// 15 channels that ends the unit. The postpass turns each padding layer into
// an identity convolution.

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "benchmark/benchmark.h"
#include "config/chip_config_loader.h"
#include "model/build/model_builder.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/builders/tensor_type_builders.h"
#include "model/graph/layer_graph.h"
#include "support/check.h"
#include "transform/padding/activation_padding.h"
#include "transform/padding/activation_padding_postpass.h"

namespace korvex {
namespace {

model::TensorTypeProto EightBit() {
  return model::MakeTensorTypeForDataType(model::UFIXED_INT8, 0, 1.0);
}

void AddConvolution(ModelBuilder& builder,
                    std::vector<std::string>& convolutions,
                    const std::string& name, const std::string& input) {
  builder.AddLayer(model::MakeConvolutionLayerDefault(
      name, EightBit(), EightBit(), model::RELU, model::SAME, 30,
      model::KernelAndStrides{1, 1, 1, 1}, input));
  convolutions.push_back(name);
}

// `layers` layers (a multiple of 4) after one input, with weights.
std::unique_ptr<LayerGraph> ChainModel(int layers) {
  ModelBuilder builder;
  builder.mutable_model().set_name("chain");
  builder.AddLayer(
      model::MakeInputLayer("in", EightBit(), model::DenseRegion(1, 4, 4, 8)));
  std::vector<std::string> convolutions;
  std::string previous = "in";
  for (int unit = 0; unit < layers / 4; ++unit) {
    const std::string first = absl::StrCat("conv", unit);
    const std::string grouped = absl::StrCat("grouped", unit);
    const std::string second = absl::StrCat("conv_b", unit);
    const std::string narrow = absl::StrCat("narrow", unit);
    AddConvolution(builder, convolutions, first, previous);
    builder.AddLayer(model::MakeReshapeLayer(grouped, 1, 4, 2, 60, first));
    AddConvolution(builder, convolutions, second, grouped);
    builder.AddLayer(model::MakeReshapeLayer(narrow, 1, 4, 4, 15, second));
    previous = narrow;
  }
  std::unique_ptr<LayerGraph> graph = BuildLayerGraph(builder);
  for (const std::string& name : convolutions) {
    const Layer& layer = graph->LayerByName(name);
    const int32_t inputs =
        static_cast<int32_t>(model::RangeSize(layer.InputShape(0).z));
    graph->store()->InsertArray(layer.parameter_key(),
                                TypedArray(0, {30, 1, 1, inputs}));
    graph->store()->InsertValueList(layer.int_values_key(),
                                    std::vector<int32_t>(30, 1));
  }
  return graph;
}

const TileArrayConfig& Tile() {
  static const ChipConfig* chip =
      new ChipConfig(LoadChipConfig(kFirstGenerationChipKind));
  return chip->tile_config();
}

void BM_ActivationPadding(benchmark::State& state) {
  const std::unique_ptr<LayerGraph> graph =
      ChainModel(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    ActivationPadding padding(*graph, &Tile(), false);
    if (!padding.Run().ok()) Fatal("activation padding failed");
    std::unique_ptr<LayerGraph> padded = padding.Finalize();
    benchmark::DoNotOptimize(padded.get());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ActivationPadding)
    ->Arg(1000)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void BM_ActivationPaddingPostpass(benchmark::State& state) {
  const std::unique_ptr<LayerGraph> graph =
      ChainModel(static_cast<int>(state.range(0)));
  ActivationPadding padding(*graph, &Tile(), false);
  if (!padding.Run().ok()) Fatal("activation padding failed");
  const std::unique_ptr<LayerGraph> padded = padding.Finalize();
  state.counters["layers_in"] = static_cast<double>(padded->layers().size());
  for (auto _ : state) {
    ActivationPaddingPostpass postpass(*padded, &Tile(), false);
    if (!postpass.Run().ok()) Fatal("postpass failed");
    std::unique_ptr<LayerGraph> rewritten = postpass.Finalize();
    benchmark::DoNotOptimize(rewritten.get());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ActivationPaddingPostpass)
    ->Arg(1000)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
}  // namespace korvex
