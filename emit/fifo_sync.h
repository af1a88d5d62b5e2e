#ifndef KORVEX_EMIT_FIFO_SYNC_H_
#define KORVEX_EMIT_FIFO_SYNC_H_

#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "isa/instruction.pb.h"
#include "loops/sync/sync_flags.h"
#include "model/graph/generic_graph.h"
#include "tiles/tensor_graph/tensor_graph.h"

// The two halves of the handshake over a memory object that one node of a
// layer's tensor graph writes and others read while it is being written,
// the object used as a first-in first-out buffer: the reader waits until
// the writer's counter shows the entries it is about to read, the writer
// until each reader's counter shows the entries it is about to overwrite
// consumed. Both read the counters' current values from the sync-flag
// mirror; broken preconditions are fatal.

namespace korvex::emit {

// The condition the reading node carries for object `object_id`: none for
// objects of memory type 7 or without a writer; a second writer is fatal.
// With `mark_side` the configuration says it waits on the read side.
std::vector<isa::SyncFlagConfigProto> FifoSync(
    const tiles::TensorGraph& graph, const GenericGraph<int32_t>& dependencies,
    const tiles::SyncFlags& sync_flags, const tiles::TensorGraphNode& reader,
    int32_t object_id, bool mark_side);

// Which nodes write where, found once per graph: a node other than a
// writer writes where an object lies when it writes that object or another
// placed at the same start of the same memory of the same tile and unit.
class PlaceWriters {
 public:
  explicit PlaceWriters(const tiles::TensorGraph& graph);
  bool WrittenByAnother(const tiles::TensorGraphNode& writer,
                        int32_t object_id) const;

 private:
  using Place =
      std::tuple<bool, int32_t, int32_t, bool, int32_t, int32_t, int32_t>;
  static Place PlaceOf(const tiles::MemoryLocation& location);

  const tiles::TensorGraph* graph_;
  // The first two nodes, in node order, that write at each place.
  absl::flat_hash_map<Place, std::pair<const tiles::TensorGraphNode*,
                                       const tiles::TensorGraphNode*>>
      writers_;
};

// The conditions the writing node of object `object_id` carries, one per
// distinct reader counter; none when its write has no FIFO entry loop or
// nobody reads it. With `mark_side` they say they wait on the write side.
std::vector<isa::SyncFlagConfigProto> SyncFlagsForTileGraph(
    const tiles::TensorGraph& graph, const GenericGraph<int32_t>& dependencies,
    const tiles::SyncFlags& sync_flags, const tiles::TensorGraphNode& writer,
    int32_t object_id, bool mark_side);
// As above, with the graph's writers found once by the caller.
std::vector<isa::SyncFlagConfigProto> SyncFlagsForTileGraph(
    const tiles::TensorGraph& graph, const GenericGraph<int32_t>& dependencies,
    const PlaceWriters& place_writers, const tiles::SyncFlags& sync_flags,
    const tiles::TensorGraphNode& writer, int32_t object_id, bool mark_side);

// Entries a reader waits for: floor(distance / entry size) + 1.
int64_t FifoEntriesToWait(int64_t distance, int64_t entry_size);

}  // namespace korvex::emit

#endif  // KORVEX_EMIT_FIFO_SYNC_H_
