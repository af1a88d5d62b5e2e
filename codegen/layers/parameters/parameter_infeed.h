#ifndef KORVEX_CODEGEN_LAYERS_PARAMETERS_PARAMETER_INFEED_H_
#define KORVEX_CODEGEN_LAYERS_PARAMETERS_PARAMETER_INFEED_H_

// The infeed of a layer's streamed parameters: its packed parameter block
// lies in the rows of the scalar core's parameter memory (filled by the
// parameter DMA or the host transfer), and an infeed sends those rows over
// the ring to the receiving tiles. Global counter 1 holds the next parameter
// row (counter 3 follows it), counter 5 the consumed parameter space; with
// counting on, the context's counted increments are the row cursor instead.
// On chips with the tile mesh each infeed also follows the sends of rows
// cached for channel 1 that the scalar core has counted on counter 6 (a
// token before it), as they may share its virtual channels.
//
// The movement generator's failures of the infeed itself are returned
// unchanged and leave the counters as they were; a failure of the
// pipeline checks before and after it is INTERNAL "Compiler internal
// error.". Broken preconditions are fatal.

#include <cstdint>

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "emit/instruction_emitter.h"
#include "loops/compute/packed_parameter_layout.h"
#include "loops/nests/loop_nest.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

using tiles::SyncFlagAccess;

// The layer's packed parameter layout; a layer without one is fatal.
const tiles::PackedParameterLayout& LayerParameterLayout(
    const ModelCodeGenerator& context, const Layer& layer);

// ceil(parameter bytes / parameter row bytes).
int32_t LayerParameterRows(const ModelCodeGenerator& context,
                           const Layer& layer);

// Whether a stream of `rows` parameter rows in one infeed stays within the
// range of the global counters that count them (1 and 3): a scalar-core
// token waiting for the end of a longer one cannot tell it from a wrap, and
// passes while rows are still to come.
bool ParameterStreamFitsTheCounters(const ModelCodeGenerator& context,
                                    int64_t rows);

// The bytes one infeed step moves for the layer (the fill step of its
// layout, with its caching entry and whether it is loaded once).
int32_t ParameterChunkBytes(const ModelCodeGenerator& context,
                            const Layer& layer);

// The movement generator's checks around an infeed: before it (a single
// infeed pipeline on chips without the tile mesh) and after it (the
// pipelines' advance by `rows`). Failures are INTERNAL "Compiler internal
// error.".
absl::Status PrepareInfeed(ModelCodeGenerator& context, const Layer& layer);
absl::Status AdvanceMultiInfeed(ModelCodeGenerator& context, const Layer& layer,
                                int64_t rows);

// Puts the sync-produce marker on the loop at LoopPosition `position` (1
// the innermost), or on the nest itself when no loop is there.
void MarkSyncProduceAt(tiles::LoopNest& nest, int position);

// From the counted row cursor, without waits; the cursor then moves by the
// layer's parameter rows. Counting must be on.
absl::Status InfeedParametersFromCursor(ModelCodeGenerator& context,
                                        const Layer& layer,
                                        const emit::TileSet& tiles);

// The whole block in one double-buffered infeed from the row of global
// counter 1, each step waiting for its row and for the parameter space;
// counters 1 and 3 (and the cursor while counting) move by the steps made.
absl::Status InfeedParametersWhole(ModelCodeGenerator& context,
                                   const Layer& layer,
                                   const emit::TileSet& tiles);

// The block in z-in passes: loaded `repeat` times, each pass waiting for
// the rows of one z-out block (one row at a time when the block-wise host
// DMA refills them, which then moves the counters itself). Counting must be
// off, and the layer must have a z-in decision with a repeat count other
// than 1 and more input channels than its z-in block.
absl::Status InfeedParametersByZInBlock(ModelCodeGenerator& context,
                                        const Layer& layer,
                                        const emit::TileSet& tiles);

// After InfeedParametersByZInBlock with the block-wise flag: the host
// streams the layer's parameters again for every load. Unless the layer's
// DMA was already emitted, the scalar core takes the whole stream (the
// packed parameters and the parameter rows of every further load) into its
// parameter memory, and per z-out block one DMA of the block followed by a
// loop that repeats the DMA of the block's parameter rows once per further
// load; the rows-filled counters and the pipelines then advance by the
// stream's rows (0 when the DMA was emitted before). Failures of the steps
// are returned unchanged (the pipelines' advance: INTERNAL "Compiler
// internal error."); a stream or block that does not divide into whole
// parameter rows is fatal.
absl::Status EmitBlockwiseParameterDma(ModelCodeGenerator& context,
                                       const Layer& layer);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_PARAMETERS_PARAMETER_INFEED_H_
