/*
 * Supplies what a test needs to run the tensor-graph compiler without its real planner, policies
 * and solvers. The graph builder maps a layer's kind to a compute type, and that number then
 * decides which operand objects the single compute node receives. The service factories are
 * lambdas that run later, when the holder of the struct calls them, so what they need is captured
 * by value. The small models are plain layer lists whose layers find their inputs by name.
 */
#include "tiles/compiler/testing/stand_ins.h"

#include <optional>
#include <vector>

#include "loops/compute/compute_loops.h"
#include "loops/compute/parameter_window_sizes.h"
#include "loops/compute/testing/shaped_layers.h"
#include "model/layers/layer_data_types.h"
#include "model/layers/layer_kinds.h"
#include "tiles/compile_state/testing/plan_double.h"
#include "tiles/tensor_graph/object_queries.h"

namespace korvex::tiles::testing {
namespace {

namespace k = layer_kind;

// Answers no whatever the layer or distribution, so a caller that asks this policy gets no layer
// selected for a Z split.
class NeverSplit : public MemoryFitterPolicy {
 public:
  bool ShouldSplitZForDistribution(
      const Layer&, const model::TensorDistribution&) const override {
    return false;
  }
};

// Inherits the constructors of Base, so it is built from the same arguments as the policy it
// replaces. Only the OutputMode hook is fixed; the rest of Base runs unchanged.
template <typename Base>
class ModeZero : public Base {
 public:
  using Base::Base;

 protected:
  int32_t OutputMode(const Layer&) const override { return 0; }
};

// Takes the region by value, so the layer's own shape stays as it was and only the returned copy
// carries the box.
model::Region Boxed(model::Region region) {
  region.box = model::MakeStridedBox(region);
  return region;
}

// Puts an object on tile [0][0]; the memory type is the only part that varies between the objects
// built here.
MemoryLocation At(int32_t memory_type) {
  return MemoryLocation{TileCoord{0, 0}, std::nullopt, memory_type, 0, 0};
}

// An empty result means the kind gets no graph. The builder below also tests the numbers
// themselves: up to 3 adds parameters and 10 adds a second input, so a new number has to fit those
// tests.
std::optional<int32_t> ComputeTypeOf(LayerType kind) {
  switch (kind) {
    case k::kConvolution:
      return 1;
    case k::kDepthwiseConvolution:
      return 2;
    case k::kFullyConnected:
      return 3;
    case k::kPooling:
      return 4;
    case k::kVector:
      return 10;
    default:
      return std::nullopt;
  }
}

TensorTraversalLoops MainLoops(const Layer& layer,
                               const ModelCompileState& state) {
  const ChipConfig& config = state.config();
  const model::Region& in = layer.InputShape(0);
  const model::Region& out = layer.output_region();
  const int32_t cells = config.tile_config().cells_per_tile();
  // The conditional picks the divisor. With 64 cells per tile and 16 per group, a fitter-selected
  // layer gets 64 / 16 = 4 groups and another layer gets 64 / 1 = 64.
  const int32_t groups = cells / (state.IsFitterSelectedLayer(layer)
                                      ? config.tile_config().cells_per_group()
                                      : 1);
  switch (layer.kind()) {
    case k::kConvolution:
      return BuildBlockedConvLoops(layer, in, out, state.ValueForLayer(layer),
                                   1, groups);
    case k::kDepthwiseConvolution:
      return BuildBlockedWindowLoops(layer, in, out,
                                     UsesParameterCaching(layer, config),
                                     std::nullopt, config);
    case k::kFullyConnected:
      return BuildBlockedComputeLoopsWithDummy(
          layer, in, out, state.ValueForLayer(layer), groups, config);
    case k::kPooling:
      return BuildBlockedPoolingLoops(layer, in, out, true, config);
    default:
      // Reached from the builder by kVector alone, since kinds without a compute type return
      // before the loops are built. It takes the cell count itself, not the group count.
      return BuildBlockedOperandLoops(out, cells);
  }
}

}  // namespace

LayerGraphBuilder StandInLayerGraphs() {
  // Captures nothing: a graph depends only on the arguments of the call, so one builder can serve
  // many layers and compile states.
  return [](const Layer& layer, const model::TensorDistribution&,
            const std::vector<int32_t>& input_ids, int32_t output_id,
            ModelCompileState& state) {
    std::vector<std::unique_ptr<TensorGraph>> graphs;
    const std::optional<int32_t> type = ComputeTypeOf(layer.kind());
    // Input and output layers, among others, end here with an empty list, which is not an error.
    if (!type.has_value()) return graphs;
    auto graph = std::make_unique<TensorGraph>("ComputeGraph");
    TensorGraphCompute* compute = graph->AddCompute(*type, false, false);
    compute->main_loops = MainLoops(layer, state);
    // The at(0) lookup requires at least one input id, whatever the compute type.
    compute->inputs[kComputeInputSlot].object = graph->AddObject(
        LayerInputElementBytes(layer, 0), Boxed(layer.InputShape(0)),
        At(kNarrowMemoryType), input_ids.at(0));
    compute->outputs[0].object = graph->AddObject(
        OutputElementSizeBytes(layer), Boxed(layer.output_region()),
        At(kNarrowMemoryType), output_id);
    // Shares the output's region but gets no allocation id, unlike the input and output objects in
    // narrow memory.
    compute->inputs[kComputePartialSlot].object = graph->AddObject(
        4, Boxed(layer.output_region()), At(kAbstractMemoryType));
    compute->inputs[kComputePartialSlot].data_type = 2;
    // Types 1 to 3 are the kinds with weights. The region is output depth, kernel y, kernel x,
    // input depth: the small convolution from 8 to 16 channels with a 3x3 kernel gives 16, 3, 3,
    // 8.
    if (*type <= 3) {
      const model::LayerProto& proto = layer.layer_proto();
      compute->inputs[kComputeParamSlot].object = graph->AddObject(
          ParameterElementSizeBytes(layer),
          Boxed(model::DenseRegion(model::RangeSize(layer.output_region().z),
                                   proto.kernel_y_dim(), proto.kernel_x_dim(),
                                   model::RangeSize(layer.InputShape(0).z))),
          At(kAbstractMemoryType));
    }
    // Needs a second input id. Ids 5 and 5 reuse the first object, while 5 and 6 add another one.
    if (*type == 10) {
      // A layer that reads one tensor twice reads one object twice.
      compute->inputs[kComputeSecondInputSlot].object =
          input_ids.at(1) == input_ids.at(0)
              ? compute->inputs[kComputeInputSlot].object
              : graph->AddObject(LayerInputElementBytes(layer, 1),
                                 Boxed(layer.InputShape(1)),
                                 At(kNarrowMemoryType), input_ids.at(1));
    }
    // Has to follow the last operand, because an object attached after this call would not be seen
    // by it.
    CollectLiveInOut(*graph);
    graphs.push_back(std::move(graph));
    return graphs;
  };
}

// The names must match between neighbours, and the sizes given to the output layer repeat the
// shape its input produces: the pooling model goes from 16x16 to 8x8 and keeps its depth of 16.
std::vector<std::vector<model::LayerProto>> SmallModels() {
  return {{InputLayer("in", 16, 16, 8), ConvolutionLayer("conv", "in", 16),
           OutputLayer("out", "conv", 16, 16, 16)},
          {InputLayer("in", 16, 16, 16), DepthwiseLayer("dw", "in"),
           OutputLayer("out", "dw", 16, 16, 16)},
          {InputLayer("in", 1, 1, 640), FullyConnectedLayer("fc", "in", 128),
           OutputLayer("out", "fc", 1, 1, 128)},
          {InputLayer("in", 16, 16, 16), PoolingLayer("pool", "in"),
           OutputLayer("out", "pool", 8, 8, 16)},
          {InputLayer("a", 16, 16, 16), InputLayer("b", 16, 16, 16),
           AddLayer("add", "a", "b"), OutputLayer("out", "add", 16, 16, 16)}};
}

// The planner factory holds its own copy of the adjustment, so it stays usable after this function
// has returned.
TensorGraphCompilerServices TestServices(FakeSolverScript* script,
                                         PlanDouble::Adjustment adjust) {
  TensorGraphCompilerServices services;
  // The chip configuration and options are accepted only to fit the factory's signature; the plan
  // is built from the parallelism, the two pools and the adjustment.
  services.make_planner = [adjust](const ChipConfig*, const CompilerOptions*,
                                   const Parallelism* parallelism,
                                   NarrowMemoryBufferPool* buffers,
                                   NarrowMemorySlicePool* slices) {
    return std::make_unique<PlanDouble>(parallelism, buffers, slices, adjust);
  };
  services.make_memory_fitter_policy = [](const ChipConfig*,
                                          const CompilerOptions*) {
    return std::make_unique<NeverSplit>();
  };
  services.make_fitter_policies = [](const ChipConfig* config,
                                     const CompilerOptions* options) {
    FitterPolicies policies;
    policies.first =
        std::make_unique<ModeZero<OutputLayoutPolicy>>(config, options);
    policies.second =
        std::make_unique<ModeZero<OutputShapePolicy>>(config, options);
    policies.third =
        std::make_unique<ModeZero<OutputFitterPolicy>>(config, options);
    return policies;
  };
  services.solvers = FakeSolverAllocators(script);
  return services;
}

}  // namespace korvex::tiles::testing
