#ifndef KORVEX_CODEGEN_CORE_MODEL_PREPARATION_H_
#define KORVEX_CODEGEN_CORE_MODEL_PREPARATION_H_

// What a model's code generation does before its first layer: the model's
// loops are validated, the first program is opened, the address registers
// of inputs, outputs and the two memory regions are set up, the inputs and
// outputs bound to a loop learn its id, and the outputs get their records.

#include <vector>

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "model/build/layer_loops.h"
#include "model/graph/layer_graph.h"

namespace korvex::codegen {

// Every failure is INTERNAL "Compiler internal error.", the failing step's
// own status dropped; the context is then abandoned with the model.
absl::Status PrepareModelRegions(ModelCodeGenerator& context,
                                 const LayerGraph& model);

// Every input and input shard of a loop of layers, and every output among
// a loop's layers, learns the loop's id.
void RecordLoopInputsOutputs(ModelCodeGenerator& context,
                             const LayerGraph& model,
                             const std::vector<Layer*>& layers,
                             const LayerLoops& loops);

// The executable's record of every output and output-shard tensor of the
// compiled model, into the context's slice layouts.
void CollectSliceLayouts(ModelCodeGenerator& context, const LayerGraph& model);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_CORE_MODEL_PREPARATION_H_
