#ifndef KORVEX_CODEGEN_LAYERS_FULLY_CONNECTED_FULLY_CONNECTED_TILE_PLAN_H_
#define KORVEX_CODEGEN_LAYERS_FULLY_CONNECTED_FULLY_CONNECTED_TILE_PLAN_H_

// What the tile code of a fully connected layer decides before it emits:
// which counter signals its parameters' arrival, which work items it
// computes, the waits of its tensor operations, and how a region cached
// for in-place use lays out its rows.

#include <cstdint>
#include <optional>
#include <vector>

#include "emit/instruction_list.h"
#include "loops/nests/loop_nest.h"
#include "loops/sync/sync_flag_access.h"
#include "loops/sync/sync_flags.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"
#include "model/shapes/memory_buffer.h"

namespace korvex::codegen {

// Per-tile counters of the parameters' arrival.
inline constexpr int32_t kCachedParameterCounter = 13;
inline constexpr int32_t kStreamedParameterCounter = 14;
inline constexpr int32_t kDeliveredParameterCounter = 15;

// The counter the operations wait on: cached in place on a chip with ring
// channels, delivered over the ring from a cache elsewhere, or streamed
// from the host.
int32_t FullyConnectedParameterCounter(bool cached, bool in_plan);

// The positions of the tile's work items that hold data, in list order: an
// empty item is skipped and the walk goes on, every item keeping its
// position as flag index and group key. None without a list.
std::vector<int32_t> ComputedWorkItems(const TileInfo& tile);
// Whether some tile computes more than one work item.
bool ComputesSeveralWorkItems(const LayerTileInfo& tiles);

// A wait on per-tile `counter` of `tile` at flag index `index` (none: the
// wait names no index), `delta` from its current value, attached at the
// loop carrying the loop-nest attribute kind `attribute`. Fatal beyond a wait's
// reach.
tiles::SyncFlagAccess TileCounterWait(const tiles::SyncFlags& flags,
                                      int32_t counter,
                                      const emit::TileCoord& tile,
                                      std::optional<int32_t> index,
                                      int64_t delta, int32_t attribute);

// The operation's wait for its parameters at flag index `index`: the
// arrival after `pending` ones already counted.
tiles::SyncFlagAccess ParameterArrivalWait(const tiles::SyncFlags& flags,
                                           int32_t counter,
                                           const emit::TileCoord& tile,
                                           int32_t index, int32_t pending);
// The one wait for all tiles' parameters when the loads share it: the
// streamed counter `loads` - 1 behind.
tiles::SyncFlagAccess MergedParameterWait(const tiles::SyncFlags& flags,
                                          const emit::TileCoord& tile,
                                          int32_t loads);
// What a parameter load waits for: the operation at flag index `index` has
// finished the parameters `delta` + 1 loads back (-1: those two loads
// back, for a buffer the loads alternate between; 0: the previous ones,
// for a buffer each load overwrites).
tiles::SyncFlagAccess ParameterReadWait(const tiles::SyncFlags& flags,
                                        const emit::TileCoord& tile,
                                        int32_t index, int32_t delta = -1);
// A wait of the movement generator's receives, relative to the receiving
// tile's flags: the operation at bank `index` `delta` away from where it
// stands.
tiles::SyncFlagRef ParameterReadReference(int32_t index, int32_t delta);
// A wait of the movement generator's receives that holds every pass until
// the operation at bank `index` has finished all its parameter loads (its
// progress counter where it stands).
tiles::SyncFlagRef OperationFinishedReference(int32_t index);

// Marks the nest's sync point at the loop of `position_kind`, or on the
// nest when no loop carries it.
void MarkSyncPointAt(tiles::LoopNest& nest, int32_t position_kind);

// Where every computing tile reads the layer's whole input: tile (0, 0)'s
// merged input buffer (its first input buffer without one; fatal without
// either), sliced to what the layer reads.
model::MemoryBuffer SharedInputBuffer(const Layer& layer,
                                      const LayerTileInfo& tiles);
// Tile (0, 0)'s first scale and bias buffer, when it has one (values are
// loaded from it only when its layout is complete).
std::optional<model::TensorMemoryBuffer> SharedScaleBiasBuffer(
    const LayerTileInfo& tiles);

// After an operation of work item `item` on `tile`, replicated to the
// tile's place in every tile group: its progress counter (0) advances by
// its parameter loads, its done counter (1) by the trips of the compute
// loop that syncs the parameters, on each of those tiles.
void AdvanceOperationCounters(tiles::SyncFlags& flags, const TileInfo& tile,
                              int32_t item, int32_t loads, int32_t trips);

// A tile's region cached for in-place use: `blocks` blocks of `operand_rows`
// operand rows each, all of them first, then `rows_per_z` parameter rows
// per block.
struct InPlaceRegionLayout {
  int32_t rows_per_z = 0;
  int32_t blocks = 0;
  // Rows of the operands, from the region's first row; the parameter
  // matrix starts right after.
  int32_t operand_rows = 0;
  int32_t matrix_first_row = 0;
};
// The layout of `region_rows` rows from `first_row` for an input of
// `input_z` elements of `element_bytes` in rows of `row_bytes`, `operands`
// operand rows per block, and a tile computing `output_z` channels in
// blocks of `block`. Fatal when the rows are no whole number of blocks or
// the blocks do not cover the tile's channels.
InPlaceRegionLayout LayOutInPlaceRegion(int32_t first_row, int32_t region_rows,
                                        int32_t operands, int32_t input_z,
                                        int32_t element_bytes,
                                        int32_t row_bytes, int32_t output_z,
                                        int32_t block);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_FULLY_CONNECTED_FULLY_CONNECTED_TILE_PLAN_H_
