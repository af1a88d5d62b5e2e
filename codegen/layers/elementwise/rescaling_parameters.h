#ifndef KORVEX_CODEGEN_LAYERS_ELEMENTWISE_RESCALING_PARAMETERS_H_
#define KORVEX_CODEGEN_LAYERS_ELEMENTWISE_RESCALING_PARAMETERS_H_

// The per-channel scale and bias rows of a RESCALING layer with parameter
// operands. On the streamed road the scalar core feeds the layer's packed
// rows onto the ring, each tile holding output receives its rows into the
// halves of its wide "scale_bias_zero_point" buffer, and the non-linear
// unit takes them from there before each operation. Rows cached in place
// in wide memory are loaded into the unit where they lie, those cached in
// place in narrow memory (chips with virtual channels) are first copied
// into the same halves on their tile; rows cached on other tiles reach the
// same halves over the ring from the tiles holding them, on ring channel 1
// (out of narrow memory on chips with virtual channels, paced on ring
// token b, which the scalar core's increments answer).

#include <cstdint>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "codegen/core/model_code_generator.h"
#include "loops/sync/sync_flags.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// Whether a built road serves the layer: one thread per tile, a packed
// parameter layout
// with a scale or a bias row, and either rows cached in place in wide
// memory, one row per parameter operand, or rows cached in place in narrow
// memory, one piece per tile holding output with exactly the blocks its
// halves take, or every tile holding output keeping its scale and
// bias rows in a wide buffer whose halves each take one z-out block,
// receiving exactly what the scalar core sends it (no caching entry) or
// what the ring brings it from the cache (an entry elsewhere, for a layer
// whose producer gives a single-element result, whose pieces the tiles use
// up exactly).
bool CoversRescalingParameters(const ModelCodeGenerator& context,
                               const Layer& layer, const LayerTileInfo& tiles);

// The ring receives of the rows into the tiles' "scale_bias_zero_point"
// halves on ring channel `channel`: each tile alone (its own z range) when
// the layer's output splits z between tiles, else one receive for every
// tile holding output. Each half waits until the unit has taken the rows
// it held (counter 12 one behind). Returns the receives' delta (the
// channel's counter, 14 + channel); a failed receive is returned
// unchanged.
absl::StatusOr<tiles::SyncFlagDelta> StreamRescalingScaleBias(
    ModelCodeGenerator& context, const Layer& layer, int32_t channel,
    const LayerTileInfo& tiles);

// The rows into each work item's non-linear unit, block by block as they
// arrive on channel `channel` (from the cache when cached in place, with
// nothing to wait for), each load after the item's previous operation.
// Returns the loads' delta (counter 12); failures are returned unchanged.
absl::StatusOr<tiles::SyncFlagDelta> LoadRescalingScaleBiasToNlu(
    ModelCodeGenerator& context, const Layer& layer, int32_t channel,
    const LayerTileInfo& tiles);

// The copies of rows cached in place in narrow memory into the halves of
// each holding tile's "scale_bias_zero_point" buffer, one per cached piece
// on its tile, each half refilled once the unit has taken the block it held
// (counter 12 one behind). Returns their delta (counter 13). INTERNAL
// "Prologue must be cached in narrow memory for in-place use" without such
// an entry; a failed copy is INTERNAL "Compiler internal error.".
absl::StatusOr<tiles::SyncFlagDelta> LoadInPlaceCachedPrologue(
    ModelCodeGenerator& context, const Layer& layer,
    const LayerTileInfo& tiles);

// The sending side: with a caching entry, the cached pieces over the ring
// to the first group's tiles holding output (UNIMPLEMENTED "Broadcast
// cached parameters for rescaling layer." unless the layer's producer
// gives a single-element result); else the layer's parameter rows from the
// host into the scalar core and on to the ring, tile by tile when the
// output splits z, else to every tile holding output at once. Other
// failures are INTERNAL "Compiler internal error.".
absl::Status LoadRescalingParameters(ModelCodeGenerator& context,
                                     const Layer& layer, int32_t channel,
                                     const LayerTileInfo& tiles);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_ELEMENTWISE_RESCALING_PARAMETERS_H_
