#ifndef KORVEX_CODEGEN_TRANSFERS_MESH_TRANSFER_STEPS_H_
#define KORVEX_CODEGEN_TRANSFERS_MESH_TRANSFER_STEPS_H_

// The steps of the neighbour-to-neighbour transfers (relocation halos and
// broadcasts): each tile's instruction receives from one neighbour and/or
// sends on to the next over the same buffer, walked in z chunks; a receive
// signals once per chunk pass and a relaying send waits for it.

#include <cstdint>
#include <optional>
#include <vector>

#include "codegen/core/model_code_generator.h"
#include "loops/nests/loop_nest.h"
#include "loops/sync/sync_flag_access.h"
#include "model/shapes/memory_buffer.h"

namespace korvex::codegen {

// The nest over the buffer's slice, by rows, z in chunks of `z_chunk`
// elements per pass of its chunk loop; no level signals.
tiles::LoopNest MeshTransferNest(const model::MemoryBuffer& buffer,
                                 int32_t z_chunk);
// The same nest signalling once per pass of its chunk loop (once per run
// when there is none).
tiles::LoopNest ReceivingNest(tiles::LoopNest nest);

// A wait of `tile` on its counter, at the value the mirror holds now plus
// one, advancing by one per pass of the chunk loop; `sub_unit` names a
// sub-unit (the first one's counter is read when none is named).
tiles::SyncFlagAccess ChunkWait(const ModelCodeGenerator& context,
                                const TileCoord& tile, int32_t counter,
                                std::optional<int32_t> sub_unit = std::nullopt);

// The 32-bit fill word as the four bytes of a mesh receive, low byte first.
std::vector<uint8_t> FillBytes(int32_t word);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_TRANSFERS_MESH_TRANSFER_STEPS_H_
