#ifndef KORVEX_PROGRAM_FORWARD_TRANSFERS_H_
#define KORVEX_PROGRAM_FORWARD_TRANSFERS_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "emit/code_generator.h"
#include "isa/instruction.pb.h"
#include "loops/sync/sync_flags.h"
#include "model/shapes/memory_buffer.h"

namespace korvex::program {

using TileBufferFunction =
    std::function<model::MemoryBuffer(const tiles::TileCoord&)>;

// On every tile of the generator's partition, forwards the tile's buffer to
// the neighbour in ring direction `direction` (0..3), files the transfers
// in the generator's instruction list, replicates them over the tile
// groups and merges them into `program`. Returns the sync-flag increments
// the transfers will make (the iterations from the loop at `sync_position`
// on, a loop-nest position; 0 for none), for the caller to apply. Tiles
// whose buffer is empty get nothing. The emitter's status comes back
// unchanged; the transfers filed before it stay in the list, unmerged.
absl::StatusOr<tiles::SyncFlagDelta> EmitForwardTransfers(
    emit::CodeGenerator& generator, int32_t direction,
    absl::Span<const uint8_t> bytes, const TileBufferFunction& buffer_of,
    int32_t sync_position, std::vector<isa::InstructionProto>& program);

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_FORWARD_TRANSFERS_H_
