#include "tiles/stages/testing/lowerable_graphs.h"

#include <memory>
#include <vector>

#include "tiles/compiler/testing/stand_ins.h"

namespace korvex::tiles::testing {

TensorTraversalLoops StreamedElementWiseLoops(const model::Region& region) {
  TensorTraversalLoops loops;
  auto add = [&](const char* name, int32_t end, int32_t step, int dimension) {
    loops.AddLoop(name, 0, end, step, true);
    // The loop just appended is the last one, and all three operands walk the same dimension with
    // it: 0 for z, 1 for x, 2 for y.
    for (int slot : {kInputSlot, kSecondInputSlot, kOutputSlot}) {
      loops.At(loops.size() - 1).SetTensorAttribute(slot, Walks(dimension));
    }
  };
  add("z", 4, 1, 0);
  // Steps by the 4 elements the inner loop covers, so a z size of 8 gives two blocks, at 0 and 4.
  // It has to be the second loop added, because the block attribute is set on index 1.
  add("z.block", static_cast<int32_t>(model::RangeSize(region.z)), 4, 0);
  loops.At(1).SetIntAttribute(kZOutBlockSlot, 4);
  add("x", static_cast<int32_t>(model::RangeSize(region.x)), 1, 1);
  add("y", static_cast<int32_t>(model::RangeSize(region.y)), 1, 2);
  return loops;
}

LayerGraphBuilder LowerableStandInGraphs() {
  return [](const Layer& layer, const model::TensorDistribution& distribution,
            const std::vector<int32_t>& inputs, int32_t output,
            ModelCompileState& state) {
    std::vector<std::unique_ptr<TensorGraph>> graphs =
        StandInLayerGraphs()(layer, distribution, inputs, output, state);
    for (auto& graph : graphs) {
      for (const auto& node : graph->nodes()) {
        if (!node->IsCompute()) continue;
        TensorGraphCompute& compute = *node->AsCompute();
        if (compute.compute_type <= 3) compute.compute_type = 1;
        if (compute.compute_type != 10) continue;
        compute.compute_type = 6;
        compute.main_loops = StreamedElementWiseLoops(layer.output_region());
        // The partial operand is detached before the cleanup, so that this node no longer counts
        // as a user of its object.
        compute.inputs[kComputePartialSlot].object = nullptr;
        graph->RemoveUnusedObjects();
      }
    }
    return graphs;
  };
}

}  // namespace korvex::tiles::testing
