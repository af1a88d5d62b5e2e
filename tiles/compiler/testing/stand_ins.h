#ifndef KORVEX_TILES_COMPILER_TESTING_STAND_INS_H_
#define KORVEX_TILES_COMPILER_TESTING_STAND_INS_H_

#include <memory>
#include <vector>

#include "memory/policies/fitting_policies.h"
#include "model/schema/layer_model.pb.h"
#include "tiles/compile_state/layer_graph_builder.h"
#include "tiles/compile_state/testing/plan_double.h"
#include "tiles/compiler/tensor_graph_compiler.h"
#include "tiles/wide_memory/testing/fake_solver_allocator.h"

// Stand-ins for the parts the tensor-graph compiler builds on, for tests.

namespace korvex::tiles::testing {

// One graph per computing layer ("ComputeGraph::tg<id>"): a compute node
// over its first input and its output in narrow memory of tile [0][0] under
// their allocation ids, a second input for element-wise layers, abstract
// parameter (for the kinds with weights) and partial-sum objects, and the
// main loops of the layer's loop builder. Compute types: 1 convolution,
// 2 depthwise, 3 fully connected, 4 pooling, 10 element-wise.
LayerGraphBuilder StandInLayerGraphs();

// The five small models: a 3x3 convolution 16x16x8 -> 16x16x16, a 3x3
// depthwise convolution, a fully connected layer 640 -> 128, a 2x2 pooling
// and an int8 addition, each from its inputs to an output layer.
std::vector<std::vector<model::LayerProto>> SmallModels();

// A memory-fitter policy that never selects, fitter policies that answer
// mode 0, the single-tile plan (changed by `adjust` when given) and the
// scripted solver allocators.
TensorGraphCompilerServices TestServices(
    FakeSolverScript* script, PlanDouble::Adjustment adjust = nullptr);

}  // namespace korvex::tiles::testing

#endif  // KORVEX_TILES_COMPILER_TESTING_STAND_INS_H_
