#ifndef KORVEX_CODEGEN_LAYERS_ELEMENTWISE_BROADCAST_INPUT_RESHAPING_H_
#define KORVEX_CODEGEN_LAYERS_ELEMENTWISE_BROADCAST_INPUT_RESHAPING_H_

// The transfers that feed an element-wise ADD or SUBTRACT with an operand
// broadcast other than along the batch: its tensor operations read the
// other (non-broadcast) input from the tile's narrow
// "vector_broadcast_scratch" buffer, two x positions at a time, and these
// transfers fill it. On chips with the narrow-to-narrow DMA and one thread
// per tile one such copy per tile fills the scratch's two x positions as
// the halves of a double buffer: the operations wait for flag 20, which
// counts the filled halves, and each half waits for the operations'
// output (flag 0). Elsewhere they go through the two halves of the tile's
// wide "vector_broadcast_scratch" buffer, work item by work item: the
// operations wait for flag 11, which the copies out of wide memory signal;
// those wait for the operations to leave the scratch (flag 0) and for the
// copy into wide memory (flag 13), which waits for its half to be read
// (flag 11).

#include <cstdint>
#include <string>

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// Whether the chip takes the wide-memory form: not the narrow-to-narrow
// copy of chips with that variant and one thread per tile.
bool ReshapesThroughWideMemory(const ModelCodeGenerator& context);

// The rows one copy into the narrow scratch moves at once: the smaller of
// the counts the narrow-wide pair allows at the scratch view's first and
// last x position, halved until it divides the reshaped input's `rows`
// (never below 1).
int32_t ScratchCopyRows(int32_t first_x_rows, int32_t last_x_rows,
                        int64_t rows);

// Emits the transfers for movement input `broadcast` (the other input is
// the one reshaped) and applies their signals: the narrow-to-narrow copy,
// or for each of the first `work_items` work items of every tile (at most
// the threads per tile) the copy into wide memory before the copy back
// out, into that item's thread of the scratch. Through wide memory,
// INVALID_ARGUMENT "Unexpected dimension for scratch buffer" when the
// first tile's narrow scratch is not two x positions by one y row; the
// movements' failures unchanged.
absl::Status EmitNonBroadcastInputReshaping(ModelCodeGenerator& context,
                                            const std::string& name,
                                            const LayerTileInfo& tiles,
                                            int32_t broadcast,
                                            int32_t work_items);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_ELEMENTWISE_BROADCAST_INPUT_RESHAPING_H_
