#ifndef KORVEX_CODEGEN_LAYERS_MOVEMENT_SPILL_FETCH_LAYERS_H_
#define KORVEX_CODEGEN_LAYERS_MOVEMENT_SPILL_FETCH_LAYERS_H_

// SPILL moves a tensor out of narrow memory so that its rows can be
// reused, and the matching FETCH brings it back: into each tile's wide
// "spill" buffer ("WIDE_MEMORY"), or into the layer's block of the
// off-chip scratch region ("DRAM"), addressed from the scratch base
// registers. Batch 1 only.

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "emit/spill_memory_layout.h"
#include "emit/tensor_movement_code_generator.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// The spill and fetch code moves one batch: a spill or fetch of a batched
// tensor is refused before anything is emitted.
bool SpillOrFetchCodeCovers(const ModelCodeGenerator& context,
                            const Layer& layer);

// A full fence, then the moves; nothing follows. A batched output or a
// failed fence is INTERNAL "Compiler internal error."; the moves' and the
// address arithmetic's failures are returned unchanged (the delta then
// stays unapplied).
absl::Status GenerateSpillCode(ModelCodeGenerator& context, const Layer& layer,
                               const LayerTileInfo& tiles);

// A fence, the moves (from DRAM after the spill's writes have landed, on
// global counter 6), then a fence, the relocation into the consumers'
// boxes and a full fence. Failures as for the spill; a block that is no
// whole number of elements is fatal.
absl::Status GenerateFetchCode(ModelCodeGenerator& context, const Layer& layer,
                               const LayerTileInfo& tiles);

// The host side of a fetch from DRAM: the layer's block as one run of its
// elements (fatal when the block is no whole number of them), at the
// address in `address`.
emit::HostTensorRecord FetchHostRecord(const Layer& layer,
                                       const emit::SpillMemoryEntry& block,
                                       const RegisterPair& address);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_MOVEMENT_SPILL_FETCH_LAYERS_H_
