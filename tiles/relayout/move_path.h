#ifndef KORVEX_TILES_RELAYOUT_MOVE_PATH_H_
#define KORVEX_TILES_RELAYOUT_MOVE_PATH_H_

#include <cstdint>

#include "isa/instruction.pb.h"
#include "tiles/tensor_graph/tensor_graph.h"

// The hardware path over which a tensor-graph node moves its data, as the
// sync-flag bookkeeping records it: a movement kind in the tile flag field
// (1) or the global counter field (2) of a sync-flag update, derived from
// the memory types the node reads and writes.

namespace korvex::tiles {

// The path of a node: 21 for a compute node; for a move, the kind of its
// first input's and first output's memory types, the reader producing when
// a loop of the first input carries "produce". `narrow_variant` is tile
// configuration flag 116. A move without an input or an output is fatal.
isa::SyncFlagUpdateProto MakeMovePath(const TensorGraphNode& node,
                                      bool narrow_variant);

// The kind of a move from memory type `source` to `destination`. Host and
// input paths give a global counter; paths inside the tile array a tile
// flag. Narrow to narrow memory is kind 0 unless `narrow_variant` (a tile
// configuration flag) selects 20, or 19 when the move's reader produces.
// Any other pair is fatal.
isa::SyncFlagUpdateProto MoveKindForMemoryTypes(int32_t source,
                                                int32_t destination,
                                                bool narrow_variant,
                                                bool reader_produces);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_RELAYOUT_MOVE_PATH_H_
