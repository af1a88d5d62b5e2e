/*
 * Shapes the parameter objects of compute nodes, then takes the model through three passes over
 * its layers. The first lowers graphs with a compute node and compresses their layouts between the
 * two phases. The second lowers graphs not yet marked lowered, so movement graphs still have their
 * unlowered loops while compression clips constant fills in them. The last gives immediates their
 * final memory types.
 */
#include "tiles/stages/loop_lowering_stage.h"

#include <optional>

#include "absl/strings/str_format.h"
#include "loops/buffers/access_widths.h"
#include "loops/nests/traversal_regions.h"
#include "support/check.h"
#include "support/error_context.h"
#include "support/logging.h"
#include "tiles/lowering/abstract_memory.h"
#include "tiles/lowering/compute_loop_lowering.h"
#include "tiles/lowering/tensor_graph_lowering.h"
#include "tiles/stages/layout_compression.h"
#include "tiles/tensor_graph/execution_pipelines.h"
#include "tiles/tensor_graph/object_queries.h"

namespace korvex::tiles {
namespace {

void UpdateParameterShape(bool double_buffer, TensorGraph& graph,
                          TensorGraphCompute& node) {
  TensorTraversalLoops& loops = node.main_loops;
  const std::optional<int> sync = loops.FindLoopWithAttribute(kParamSyncSlot);
  if (!sync.has_value()) return;
  // A copy of the name, because the calls below are handed the same loops to change.
  const std::string name = loops.At(*sync).name;
  if (double_buffer) {
    DoubleBufferByName(name, kParamSlot, loops);
  } else {
    FreezeTensorFromLoop(name, kParamSlot, loops);
  }
  // The operand is only read here; the object to reshape is fetched from the graph by id.
  const TensorGraphObject* held = node.inputs.at(kComputeParamSlot).object;
  KORVEX_CHECK(held != nullptr && held->IsValid());
  TensorGraphObject& parameters = graph.ObjectById(held->id());
  // Must follow the loop change above, as the shape is read off the changed loops. Four output
  // blocks with double buffering thus need a batch range of 2.
  model::Region region = PerDimensionLoops(loops, kParamSlot);
  region.box = model::MakeStridedBox(region);
  KORVEX_VLOG(5) << absl::StrFormat(
      "  Updating parameter shape from %s to %s: %s",
      model::RegionToString(parameters.region), model::RegionToString(region),
      parameters.ToString());
  parameters.region = region;
}

// A lowered graph stays with its layer to the end of the compile: its loop
// vectors give back the room the lowering's inserts left spare.
void ReleaseSpareLoopRoom(TensorGraph& graph) {
  for (const auto& node : graph.nodes()) {
    node->main_loops.loops.shrink_to_fit();
    for (auto* operands : {&node->inputs, &node->outputs}) {
      for (NodeOperand& operand : *operands) {
        operand.loops.loops.shrink_to_fit();
      }
    }
  }
}

}  // namespace

void UpdateParameterShapes(ModelCompileState& state) {
  for (const Layer* layer : state.layers()) {
    const ZInTilingInfo* tiling = state.ZInTiling(*layer);
    // A layer without tiling information counts as double buffered.
    const bool double_buffer = tiling == nullptr || tiling->double_buffer;
    for (auto& graph : state.Record(*layer).graphs) {
      for (const auto& node : graph->nodes()) {
        if (!node->IsCompute()) continue;
        UpdateParameterShape(double_buffer, *graph, *node->AsCompute());
      }
    }
  }
}

void AssignImmediateMemoryTypes(TensorGraph& graph) {
  static constexpr int32_t kCycle[] = {13, 12, 14, 13};
  int k = 0;
  for (const auto& object : graph.objects()) {
    if (!object->IsImmediate()) continue;
    if (object->location.memory_type != kImmediateMemoryType) {
      Fatal(MemoryTypeName(object->location.memory_type));
    }
    // Only immediates advance k, so other objects in between do not shift the cycle. The fifth
    // immediate has k = 4 and takes 13 again.
    object->location.memory_type = kCycle[k % 4];
    ++k;
  }
}

void LowerLoops(const MemoryOwnership& ownership, ModelCompileState& state) {
  const ChipConfig& config = state.config();
  // Read once for every graph of the compile.
  const AccessWidthTable widths(config);
  const LoopCounterWidths counters = LoopCounterWidthsOf(config);
  // Shared by all graphs. The first Compress indexes every graph of the state, so none may be
  // added or removed after that.
  ObjectLayoutCompression compression(state, ownership);
  for (const Layer* layer : state.layers()) {
    ScopedErrorLayer in_layer(layer->name());
    for (auto& graph : state.Record(*layer).graphs) {
      if (!HasComputeNode(*graph)) continue;
      for (const auto& node : graph->nodes()) {
        if (node->IsCompute()) LowerComputeLevels(config, *node->AsCompute());
      }
      LowerAbstractMemory(config, widths, *graph);
      LowerTensorGraphFirstPhase(config, widths, graph.get());
      compression.Compress(*graph);
      LowerTensorGraphSecondPhase(config, widths, counters, graph.get());
      // Compress skips the graph's own index entry, so that entry may lag until here. It has to be
      // right before the next graph is compressed.
      compression.Update(*graph);
      ReleaseSpareLoopRoom(*graph);
    }
  }
  for (const Layer* layer : state.layers()) {
    ScopedErrorLayer in_layer(layer->name());
    for (auto& graph : state.Record(*layer).graphs) {
      if (!graph->lowered) {
        LowerTensorGraph(config, widths, counters, graph.get());
        ReleaseSpareLoopRoom(*graph);
      }
    }
  }
  // Runs once per graph: a second run would find an immediate with its type already replaced and
  // end in Fatal.
  for (const Layer* layer : state.layers()) {
    for (auto& graph : state.Record(*layer).graphs) {
      AssignImmediateMemoryTypes(*graph);
    }
  }
}

void LowerModelLoops(ModelCompileState& state,
                     const MemoryOwnership& ownership) {
  UpdateParameterShapes(state);
  LowerLoops(ownership, state);
}

}  // namespace korvex::tiles
