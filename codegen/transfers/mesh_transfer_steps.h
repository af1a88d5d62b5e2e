#ifndef KORVEX_CODEGEN_TRANSFERS_MESH_TRANSFER_STEPS_H_
#define KORVEX_CODEGEN_TRANSFERS_MESH_TRANSFER_STEPS_H_

// The steps of the neighbour-to-neighbour transfers (relocation halos and
// broadcasts): each tile's instruction receives from one neighbour and/or
// sends on to the next over the same buffer, walked in z chunks; a receive
// signals once per chunk pass and a relaying send waits for it.

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "codegen/core/model_code_generator.h"
#include "loops/nests/loop_nest.h"
#include "loops/sync/sync_flag_access.h"
#include "model/shapes/memory_buffer.h"

namespace korvex::codegen {

// The nest over the buffer's slice, by rows, z in chunks of `z_chunk`
// elements per pass of its chunk loop; no level signals. Of the boxes it
// reads only where the slice starts within the allocation and the extents
// (MeshNestCache relies on it).
tiles::LoopNest MeshTransferNest(const model::MemoryBuffer& buffer,
                                 int32_t z_chunk);
// The same nest signalling once per pass of its chunk loop (once per run
// when there is none).
tiles::LoopNest ReceivingNest(tiles::LoopNest nest);

// The nests of MeshTransferNest and ReceivingNest for the buffers of one
// run of transfers. The nest reads of its buffer only the address, the row
// and element geometry and, per dimension, the slice's start within the
// allocation and both extents: buffers equal in all of these (tiles at
// different places with the same halo) share one nest, built the first
// time it is asked for.
class MeshNestCache {
 public:
  explicit MeshNestCache(int32_t z_chunk) : z_chunk_(z_chunk) {}

  // The nests stay valid as long as the cache.
  const tiles::LoopNest& Sending(const model::MemoryBuffer& buffer);
  const tiles::LoopNest& Receiving(const model::MemoryBuffer& buffer);

 private:
  // What the nest reads of the buffer; the five dimensions z, x, y, batch
  // and thread.
  struct Geometry {
    std::optional<int32_t> address;
    int32_t row_width = 0;
    int32_t data_type = 0;
    int32_t element_bytes = 0;
    std::array<int64_t, 5> slice_start = {};
    std::array<int64_t, 5> slice_extent = {};
    std::array<int64_t, 5> allocated_extent = {};
  };
  static Geometry GeometryOf(const model::MemoryBuffer& buffer);
  static bool Same(const Geometry& a, const Geometry& b);

  struct Entry {
    Geometry geometry;
    tiles::LoopNest sending;
    std::optional<tiles::LoopNest> receiving;
  };
  Entry& Find(const model::MemoryBuffer& buffer);

  int32_t z_chunk_;
  // Few buffers per run: a linear search is the cheapest lookup. A deque
  // keeps the nests handed out in place as entries are added.
  std::deque<Entry> entries_;
};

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
