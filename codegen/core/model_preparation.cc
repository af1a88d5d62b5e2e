/*
 * Runs the steps that must succeed before layers can be generated, then fills two tables of the
 * context. The layer order comes from the context's compile target, while the outputs come from
 * the model. The loops are built from that order once and serve both the validation and the
 * recording of loop ids.
 */
#include "codegen/core/model_preparation.h"

#include <vector>

#include "absl/container/flat_hash_set.h"
#include "codegen/core/layer_counts.h"
#include "codegen/core/programs.h"
#include "codegen/layer_pieces/model_output_records.h"
#include "model/build/layer_loops.h"
#include "model/layers/layer_kinds.h"
#include "support/internal_errors.h"

namespace korvex::codegen {

absl::Status PrepareModelRegions(ModelCodeGenerator& context,
                                 const LayerGraph& model) {
  model.LogLayers(1);
  const std::vector<Layer*>& layers = context.compile_target().layers();
  const LayerLoops loops(layers);
  // The chain stops at the first failure, so its order counts: loops that fail validation leave no
  // program opened, and neither table below is written.
  if (!ValidateLoops(layers, loops).ok() || !BeginProgram(context).ok() ||
      !SetUpModelIoAddresses(context, model).ok() ||
      !MakeParameterRegion(context, context.parameter_region()).ok() ||
      !MakeScratchRegion(context, context.scratch_region()).ok()) {
    return CompilerInternalError();
  }

  RecordLoopInputsOutputs(context, model, layers, loops);
  CollectSliceLayouts(context, model);
  return absl::OkStatus();
}

void RecordLoopInputsOutputs(ModelCodeGenerator& context,
                             const LayerGraph& model,
                             const std::vector<Layer*>& layers,
                             const LayerLoops& loops) {
  const std::vector<Layer*> outputs = model.OutputLayers();
  const absl::flat_hash_set<const Layer*> is_output(outputs.begin(),
                                                    outputs.end());
  for (const Layer* layer : layers) {
    // Loop records are looked up from headers alone; the other members are reached through the
    // record's own list.
    if (!loops.IsHeader(layer)) continue;
    const LoopRecord& loop = loops.LoopOf(layer);
    for (const Layer* member : loop.layers) {
      if (member->kind() == layer_kind::kInput ||
          member->kind() == layer_kind::kInputShard ||
          is_output.contains(member)) {
        // The key is the layer's name, so a layer met in a second loop would keep the later loop's
        // id.
        context.loop_id_by_layer_name()[member->name()] = loop.id;
      }
    }
  }
}

void CollectSliceLayouts(ModelCodeGenerator& context, const LayerGraph& model) {
  // The assignment replaces whatever records the context held before.
  context.slice_layouts() = ComputeOutputRecords(
      context.compile_target(), context.compiler_options(),
      model.OutputLayers(), [&context](const Layer& output) {
        return LayerIntByNameOrGraph(context, output);
      });
}

}  // namespace korvex::codegen
