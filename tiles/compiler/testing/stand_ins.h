#ifndef KORVEX_TILES_COMPILER_TESTING_STAND_INS_H_
#define KORVEX_TILES_COMPILER_TESTING_STAND_INS_H_

#include <functional>
#include <memory>

#include "tiles/compile_state/layer_graph_builder.h"
#include "tiles/compile_state/testing/plan_double.h"
#include "tiles/compiler/tensor_graph_compiler.h"
#include "tiles/memory/testing/fake_solver_allocator.h"
#include "transform/policies/fitting_policies.h"

// Stand-ins for the parts the tensor-graph compiler builds on, for tests.

namespace korvex::tiles::testing {

// One graph per computing layer ("ComputeGraph::tg<id>"): a compute node
// over its first input and its output in narrow memory of tile [0][0] under
// their allocation ids, a second input for element-wise layers, abstract
// parameter (for the kinds with weights) and partial-sum objects, and the
// main loops of the layer's loop builder. Compute types: 1 convolution,
// 2 depthwise, 3 fully connected, 4 pooling, 10 element-wise.
LayerGraphBuilder StandInLayerGraphs();

// In place of the loop lowering: every abstract object (memory type 1)
// that has an allocation id goes to wide memory as compute nodes read it,
// so that the allocation results reach it.
std::function<void(ModelCompileState&, const MemoryOwnership&)>
StandInWidePlacement();

// A memory-fitter policy that never selects, fitter policies that answer
// mode 0, the single-tile plan (changed by `adjust` when given) and the
// scripted solver allocators.
TensorGraphCompilerServices TestServices(
    FakeSolverScript* script, PlanDouble::Adjustment adjust = nullptr);

}  // namespace korvex::tiles::testing

#endif  // KORVEX_TILES_COMPILER_TESTING_STAND_INS_H_
