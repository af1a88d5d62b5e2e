#ifndef KORVEX_TILES_LOWERING_LOOP_SYNCHRONIZATION_H_
#define KORVEX_TILES_LOWERING_LOOP_SYNCHRONIZATION_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "loops/nests/tensor_traversal_loops.h"
#include "model/shapes/index_range.h"
#include "tiles/tensor_graph/tensor_graph.h"

// Synchronising the nests that write one memory object with the nests that
// read it. Producer and consumer run concurrently and meet once per
// iteration of a shared loop, the sync loop, which all nests have at the
// same depth (depth 0 is the outermost loop). SynchronizeLoops picks that
// depth, splits loops so that the nests agree above it and marks "sync";
// InsertFifoLoops then decides whether the object fits a two-entry FIFO of
// sync blocks and, if so, marks the FIFO entry loops. Both change the nests
// in place; broken preconditions are fatal.
//
// "Level attributes" means that the addressed loops carry tensor attributes
// (element indices); without them the nests are byte-addressed.

namespace korvex::tiles {

// `allow_partial_reads`: readers may run fewer iterations than the writer
// at a synchronised level. `min_sync_block_size`: the smallest sync block,
// in elements with level attributes, in bytes without. `object_bound`: the
// object's byte addresses.
void SynchronizeLoops(bool allow_partial_reads, int32_t min_sync_block_size,
                      const model::Interval& object_bound,
                      std::vector<TensorTraversalLoops*>& writers,
                      std::vector<TensorTraversalLoops*>& readers);

// A two-entry FIFO of sync blocks.
struct Fifo {
  int32_t num_entries = 0;
  // Sync blocks per entry.
  int32_t entry_size = 0;
  int32_t base = 0;
};

// "[num_entries %d, entry_size %d]".
std::string FifoToString(const Fifo& fifo);

// Memory types 8, 9 and 10 do not count a read that repeats the bounds
// read so far.
void InsertFifoLoops(const TensorGraphObject& object,
                     std::vector<TensorTraversalLoops*>& writers,
                     std::vector<TensorTraversalLoops*>& readers);

// The FIFO the nests allow, or none; the nests must already be synchronised.
std::optional<Fifo> ChooseFifo(
    int32_t memory_type, const std::vector<TensorTraversalLoops*>& writers,
    const std::vector<TensorTraversalLoops*>& readers);

// Makes the sync loop (or, for entries of several blocks, a new loop just
// outside it) the FIFO entry loop, and keeps the loops outside it from
// advancing their addresses.
void InsertFifoLoop(const Fifo& fifo, bool is_reader, bool level_attributes,
                    TensorTraversalLoops& nest);

// The product of the trips of loop `index` and every loop outside it.
int64_t OuterTripProduct(const TensorTraversalLoops& loops, int index);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_LOWERING_LOOP_SYNCHRONIZATION_H_
