// Relayout of the weights of a 3x3 convolution with 256 input and 256
// output channels (589,824 bytes) into z-out block images.

#include <memory>
#include <vector>

#include "benchmark/benchmark.h"
#include "config/chip_config_loader.h"
#include "loops/compute/compute_loops.h"
#include "loops/compute/packed_parameter_layout.h"
#include "model/build/model_builder.h"
#include "model/graph/layer_graph.h"
#include "model/shapes/region.h"
#include "model/testing/layer_protos.h"
#include "tiles/relayout/parameter_relayout.h"

namespace korvex::tiles {
namespace {

using korvex::testing::AddQuantization;

// Builds a graph of an input layer and the convolution that reads it. The convolution finds its
// input by the name "in", so the two strings must stay the same, and the benchmark later looks up
// "conv" by name.
std::unique_ptr<LayerGraph> Convolution256() {
  ModelBuilder builder;
  model::LayerProto input = korvex::testing::MakeInputLayer("in", 16, 16, 256);
  AddQuantization(input.mutable_output_type(), 0.5, 0);
  builder.AddLayer(input);
  model::LayerProto conv;
  conv.set_name("conv");
  conv.add_input_layers("in");
  conv.set_kernel_y_dim(3);
  conv.set_kernel_x_dim(3);
  conv.set_y_stride(1);
  conv.set_x_stride(1);
  AddQuantization(conv.mutable_output_type(), 0.5, 0);
  AddQuantization(conv.mutable_parameter_type(), 0.25, 0);
  conv.mutable_convolution()->set_z_out_dim(256);
  conv.mutable_convolution()->mutable_window()->set_padding(model::SAME);
  conv.mutable_convolution()
      ->mutable_flexible_activation_function()
      ->mutable_none();
  builder.AddLayer(conv);
  return BuildLayerGraph(builder);
}

void BM_RelayoutConvolution256(benchmark::State& state) {
  const std::unique_ptr<LayerGraph> graph = Convolution256();
  const Layer& conv = graph->LayerByName("conv");
  const ChipConfig chip = LoadChipConfig(kFirstGenerationChipKind);
  // Interval ends are inclusive. With SAME padding, a 3x3 window at stride 1 reaches one position
  // past each edge, so 16 outputs (0 to 15) need 16 + 2 = 18 inputs (0 to 17).
  const TensorTraversalLoops loops = BuildBlockedConvLoops(
      conv, model::RegionFromIntervals({0, 0}, {0, 17}, {0, 17}, {0, 255}),
      model::RegionFromIntervals({0, 0}, {0, 15}, {0, 15}, {0, 255}), 64, 1,
      64);
  const std::vector<PackedParameterLayout> layouts = {
      BuildComputeParameterLayout(loops, chip, false, 0, 1)};
  TypedArray weights(0, {256, 3, 3, 256});
  // The mask keeps each value within one byte: element 255 gets 255 and element 256 starts again
  // at 0.
  for (int64_t n = 0; n < weights.size(); ++n) weights.SetBits(n, n & 0xff);
  // The request below carries no weights, only the layer, so they must be in its store under its
  // own key first.
  conv.parameter_store()->InsertArray(conv.parameter_key(), weights);
  // Holds plain pointers to the locals above, and conv belongs to graph, so all of them must
  // outlive the loop.
  const LayerRelayoutRequest request{&conv, &chip, &loops, &layouts, false};
  for (auto _ : state) {
    benchmark::DoNotOptimize(RelayoutForLayer(request));
  }
  // Counts the bytes of the source weights, not of the block images produced.
  state.SetBytesProcessed(state.iterations() * weights.byte_size());
}
BENCHMARK(BM_RelayoutConvolution256);

}  // namespace
}  // namespace korvex::tiles
