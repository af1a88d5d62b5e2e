#ifndef KORVEX_CODEGEN_MOVEMENT_STAGING_BUFFERS_H_
#define KORVEX_CODEGEN_MOVEMENT_STAGING_BUFFERS_H_

// The wide-memory buffers through which a first-generation tile meets the
// ring, and the sizes of the pieces that pass through them.

#include <cstdint>

#include "loops/buffers/memory_geometry.h"
#include "loops/nests/loop_nest.h"
#include "loops/sync/sync_flag_access.h"
#include "memory/tile_info.h"
#include "model/shapes/memory_buffer.h"

namespace korvex::codegen {

// The loop position of a staging copy's "double_buffer" loop.
inline constexpr int kDoubleBufferPosition = 2;

// The tile's ring staging buffer (memory type 13: the first buffer of its
// "ring_double_buffered" kind), through which it sends and takes data from
// the scalar core, and the buffer it receives into from other tiles
// (memory type 14: "ring_double_buffered_consume_a"). A tile without one
// is fatal.
const model::TensorMemoryBuffer& RingStagingBuffer(const TileInfo& tile);
const model::TensorMemoryBuffer& RingReceiveBuffer(const TileInfo& tile);

// A row buffer of scalar-core memory as the scalar core's transfers take
// it: the same rows at the same address.
model::ScalarMemoryBuffer AsScalarBuffer(const model::RowMemoryBuffer& rows);

// A piece of wide memory as a view hands it (whole rows of the tile's
// cells from its start row) in the parameter layout the narrow-wide copies
// walk: the same rows, one z line of a whole row of cells each. A piece
// whose rows are not the wide memory's is fatal.
model::TensorMemoryBuffer WideRowsLayout(const tiles::MemoryGeometry& geometry,
                                         const model::MemoryBuffer& piece);

// No interval of the piece's slice is empty.
bool HoldsPiece(const model::MemoryBuffer& piece);
// The elements of the piece's slice times its element bytes.
int64_t PieceBytes(const model::MemoryBuffer& piece);
// Whether the tile holds data of its layer: its output slice (as consumers
// read it) has no empty interval.
bool HoldsData(const TileInfo& tile);
// Moves the ring token's sync point (the second sync-produce marker, where
// a send to the ring counts its transfers) to a loop position.
void MoveRingTokenPoint(tiles::LoopNest& nest, int position);

// The kind that marks a transfer's nest itself, outside all its loops,
// where a wait made once before the transfer's first pass is tied: no loop
// of a ring or narrow-wide transfer carries it.
inline constexpr int kBeforeAllLoopsKind = tiles::kNarrowToNarrowKind;
// Marks the nest so; a loop of it carrying the kind is fatal.
void MarkBeforeAllLoops(tiles::LoopNest& nest);

// A wait of a per-tile flag, on the tile's own bank, for its current value
// plus `delta`, advancing by `count` per pass of the loop that carries
// `kind`.
tiles::SyncFlagRef RelativeWait(int32_t flag, int32_t delta, int32_t count,
                                int kind);

// `value` rounded up to a multiple of `alignment`, which must be a power of
// two (fatal otherwise).
int64_t AlignUp(int64_t value, int64_t alignment);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_MOVEMENT_STAGING_BUFFERS_H_
