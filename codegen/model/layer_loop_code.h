#ifndef KORVEX_CODEGEN_MODEL_LAYER_LOOP_CODE_H_
#define KORVEX_CODEGEN_MODEL_LAYER_LOOP_CODE_H_

// Loops of layers: a run of consecutive layers that the model repeats a
// fixed number of times (LayerLoops) becomes scalar-core control flow
// around their programs. The loop counter C and an offset register O are
// scalar registers allocated once per model; the loop-start program, which
// the back edge jumps to, resets the sync counters; a loop's parameters
// that the caching program does not load are loaded before it; and the
// last layer's program ends with the compare, the increment and the jump
// back:
//
//   (once per model) C := 0
//   (when the loop loads parameters) their DMAs, transfers and fills
//   loop start: the sync-counter reset
//   the loop's layers
//   P := C < count - 1 (ALU 12); C := C + 1 (ALU 1); if P jump to the loop
//   start; C := 0
//
// Loops do not nest.

#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/model/layer_generator_table.h"
#include "memory/tile_info.h"
#include "model/build/layer_loops.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// Before the header's code: the loop output stride and size (once per
// model, from the largest loop input), the loop start, and every member's
// iteration count by name. A failure of the loop start is INTERNAL
// "Compiler internal error.".
absl::Status StartLayerLoop(ModelCodeGenerator& context,
                            const LayerLoops& loops, const Layer& header,
                            const ModelCodeOperations& operations);

// C and O (and C := 0 in a program of its own) at the model's first loop;
// the loop's parameters; the loop-start program with its counter resets,
// and on mesh chips its channels released. INTERNAL "Nested loop is not
// supported." while a loop is open; the parameter loads' and resets'
// failures are returned unchanged, the others INTERNAL "Compiler internal
// error.".
absl::Status EmitLoopStart(ModelCodeGenerator& context, const LoopRecord& loop,
                           const ModelCodeOperations& operations);

// Loads, in a program of their own closed by a full fence, the parameters
// of the layers whose caching entry leaves them to the main program.
// Returns whether every parameter-carrying layer among `layers` has a
// caching entry (nothing to load for the layers without one). Failures
// are returned unchanged.
absl::StatusOr<bool> LoadParametersForLoop(
    ModelCodeGenerator& context, const std::vector<const Layer*>& layers,
    const ModelCodeOperations& operations);

// After a loop layer's code: a CONCATENATION still waiting for an input
// does nothing; the layer that writes the loop's output shards transfers
// them; the last layer closes the loop. Failures are INTERNAL "Compiler
// internal error.".
absl::Status FinishLayerInLoop(ModelCodeGenerator& context,
                               const LayerLoops& loops, const Layer& layer,
                               const LayerTileInfo& tiles,
                               const ModelCodeOperations& operations);

// The compare, increment and jump back after the loop's last layer; OK at
// once for any other layer. Emitter failures are returned unchanged,
// broken expectations (registers, count, open loop) are INTERNAL
// "Compiler internal error.".
absl::Status EmitLoopBackEdge(ModelCodeGenerator& context, const Layer& layer,
                              const LoopRecord& loop);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_MODEL_LAYER_LOOP_CODE_H_
