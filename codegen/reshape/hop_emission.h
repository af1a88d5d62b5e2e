#ifndef KORVEX_CODEGEN_RESHAPE_HOP_EMISSION_H_
#define KORVEX_CODEGEN_RESHAPE_HOP_EMISSION_H_

// One scheduled hop of a chunk as a mesh move. A chunk starts in the input
// buffer of its source tile, rests on each intermediate tile in that
// tile's staging buffer and ends in the output buffer of its destination.
// A chunk of several intervals moves one interval per sub-step on its
// direct, first and last hops (into and out of its staging area at the
// interval's offset in the chunk); a hop between two intermediate tiles
// moves the whole staged chunk.

#include <cstdint>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "codegen/reshape/movement_schedule.h"
#include "codegen/reshape/staging_allocation.h"
#include "codegen/subgen/mesh_code_generator.h"
#include "isa/instruction.pb.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"
#include "model/shapes/memory_buffer.h"
#include "model/shapes/region.h"

namespace korvex::codegen {

// Per chunk index of the schedule: (source tile, destination tile).
using ChunkEndpoints = absl::flat_hash_map<int32_t, TilePair>;

// A view of `n` elements of the buffer from element `offset` on, flat
// along z (an empty view for n = 0).
model::MemoryBuffer FlatBufferView(const model::MemoryBuffer& buffer,
                                   int32_t offset, int32_t n);
// The run `interval` of the dense order as a view of the tile buffer that
// holds it. INTERNAL when the run does not lie in one contiguous stretch
// of the buffer's allocation.
absl::StatusOr<model::MemoryBuffer> ChunkBufferView(
    const model::Region& dense, const model::MemoryBuffer& buffer,
    const model::Interval& interval);
// The staging area of chunk `chunk` on the record's tile at `timestep`:
// the stay that began at or before it. A record without a
// "reshape_temporary" buffer is fatal; a chunk without a stay is INTERNAL.
absl::StatusOr<model::MemoryBuffer> StagingBufferView(
    const ReshapeStagingContext& context, const TileInfo& record,
    int32_t timestep, int32_t chunk);

struct HopViews {
  model::MemoryBuffer source;
  model::MemoryBuffer destination;
};
// What the hop of `chunk` (index `c`) from tile a to tile b at timestep t,
// sub-step s reads and writes.
absl::StatusOr<HopViews> HopBuffers(const LayerTileInfo& tiles,
                                    const ReshapeStagingContext& staging,
                                    const TilePair& endpoints, int32_t a,
                                    int32_t b, int32_t t, int32_t s, int32_t c,
                                    const MovementChunk& chunk);

// Everything the hops of one timestep's sub-step share.
struct ReshapeHopContext {
  int32_t timestep = 0;
  int32_t substep = 0;
  const LayerTileInfo* tiles = nullptr;
  const MovementSchedule* schedule = nullptr;
  const ChunkEndpoints* endpoints = nullptr;
  const ReshapeStagingContext* staging = nullptr;
  const Layer* layer = nullptr;
  std::vector<isa::InstructionProto>* program = nullptr;
  MeshCodeGenerator* mesh = nullptr;
};

// Emits the hop of chunk `c` from tile a to its neighbour b: a move
// between columns when both tiles share a row, else between rows, every
// other tile taking no part. OK without emitting anything when the chunk
// has no interval for the sub-step; the mesh generator's failure
// otherwise.
absl::Status EmitReshapeHop(const ReshapeHopContext& context, int32_t a,
                            int32_t b, int32_t c);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_RESHAPE_HOP_EMISSION_H_
