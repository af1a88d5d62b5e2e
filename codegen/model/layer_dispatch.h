#ifndef KORVEX_CODEGEN_MODEL_LAYER_DISPATCH_H_
#define KORVEX_CODEGEN_MODEL_LAYER_DISPATCH_H_

// One layer's code: the layer gets a program of its own (unless it needs
// no code, or is an output the scalar core feeds), the common prologue,
// its kind's generator from the table, the copy of its output to the
// scalar core when a control or scalar layer reads it, the common epilogue
// and, inside a loop of layers, the loop's epilogue.
//
// Every failure leaves as INTERNAL "Compiler internal error."; a kind
// generator's own status is dropped after one line on standard error that
// names the layer.

#include <vector>

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/model/layer_generator_table.h"
#include "memory/tile_info.h"
#include "model/build/layer_loops.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// `outputs` are the graph's output layers, handed through for the
// generators' use. A layer with a program of its own gets, before each of
// its tiles' ring sends into a queue earlier infeeds fed, a token that
// waits for those infeeds (WaitForInfeedsBeforeRingSends). A layer its
// generator refuses (AsLayerRefusal) returns
// that refusal unchanged; the generator's other failures are INTERNAL
// "Compiler internal error.".
absl::Status GenerateLayerCode(ModelCodeGenerator& context, const Layer& layer,
                               const LayerTileInfo& tiles,
                               const LayerLoops& loops,
                               const std::vector<Layer*>& outputs,
                               const LayerGeneratorTable& table);

// A layer barrier after a layer that leaves some tile without data, when a
// consumer needs it: a CONCATENATION, or any consumer with the flexible
// partitioner (option 37), under which a TENSOR_MOVEMENT needs none.
absl::Status FinishLayerCode(ModelCodeGenerator& context, const Layer& layer,
                             const LayerTileInfo& tiles);

// Whether any tile's output slice has an empty interval.
bool LeavesSomeTileEmpty(const LayerTileInfo& tiles);

// The kind generator's step alone: the REDUCTION rule (UNIMPLEMENTED
// "Unsupported reduction layer config" without z, and with z together
// with y or x), else the table's generator, else UNIMPLEMENTED
// "Unsupported layer %s.".
absl::Status RunKindGenerator(ModelCodeGenerator& context, const Layer& layer,
                              const LayerTileInfo& tiles,
                              const LayerGeneratorTable& table);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_MODEL_LAYER_DISPATCH_H_
