#ifndef KORVEX_PROGRAM_MOVE_LOWERING_H_
#define KORVEX_PROGRAM_MOVE_LOWERING_H_

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "config/chip_config.pb.h"
#include "emit/fifo_sync.h"
#include "emit/virtual_channel_manager.h"
#include "isa/id_manager.h"
#include "isa/instruction.pb.h"
#include "loops/buffers/access_widths.h"
#include "loops/buffers/memory_geometry.h"
#include "loops/nests/tensor_traversal_loops.h"
#include "loops/sync/sync_flags.h"
#include "model/graph/generic_graph.h"
#include "model/shapes/tensor_distribution.h"
#include "tiles/tensor_graph/tensor_graph.h"

// The lowering of one move of a tensor graph to the one instruction that
// carries it between its two memories: a tensor operation copying inside
// narrow memory, a DMA, a sync watcher, an infeed or an outfeed, with the
// traversals of both sides, the FIFO waits on its producers and signals to
// its consumers, and the kind's own fields (opcode, ring index, constant
// fill, virtual channel, split). Broken preconditions are fatal.

namespace korvex::program {

// Per-tile traversal bases; empty when the caller has none.
using TileBaseGrid = model::TileGrid<int32_t>;

// Adds to a watcher's waits `syncs` the wait `sent`, which holds once until
// a counter reaches a count: in an entry of its own while fewer than `limit`
// are taken, else by raising the first count of an entry that waits on the
// same counter to it where that count lies behind (counts modulo `mask`,
// `half_mask` ahead at most), a wait that holds both. False when all entries
// are taken and none waits on the counter.
bool AddOnceWait(const isa::SyncFlagConfigProto& sent, int32_t limit,
                 uint32_t mask, uint32_t half_mask,
                 std::vector<isa::SyncFlagConfigProto>& syncs);

class MoveLowering {
 public:
  // Everything borrowed must outlive the object; the sync flags are only
  // read here.
  MoveLowering(const tiles::TensorGraph& graph, const TileBaseGrid& bases,
               const tiles::SyncFlags& sync_flags,
               const emit::VirtualChannelManager& channels);

  // "<graph>::<move>::MT<s>toMT<d>", as a list of one instruction.
  std::vector<isa::InstructionProto> Lower(
      const tiles::TensorGraphMove& move) const;

  // The stream of a traversal: with `unit`, its accesses (the loops from
  // the access loop outwards) with their addressed loops counted in units
  // of that many bytes.
  isa::TtuConfigProto TtuFromLoops(const tiles::TensorTraversalLoops& loops,
                                   std::optional<int32_t> unit,
                                   int32_t mode) const;
  // The executors of the move's data consumers, in successor order: a
  // tile's id, or the scalar core's for the scalar-core pipelines.
  std::vector<int32_t> ConsumerExecutorIds(
      const tiles::TensorGraphMove& move) const;
  // The first virtual channel whose subscribers are exactly the consumers.
  int32_t ConsumerChannel(const tiles::TensorGraphMove& move) const;
  // The channel of the move's one producer, and the move's iterations.
  std::pair<int32_t, int32_t> ProducerChannelAndCount(
      const tiles::TensorGraphMove& move) const;
  // The channel entry of a move into memory type 11: channel, lines, last
  // lines and the loop mask of the last pass.
  std::vector<uint32_t> LocalMemoryChannelEntry(
      const tiles::TensorGraphMove& move) const;

  const GenericGraph<int32_t>& data_dependencies() const { return g1_; }

 private:
  isa::InstructionProto LowerTensorCopy(const tiles::TensorGraphMove& move,
                                        const std::string& name) const;
  isa::InstructionProto LowerDma(const tiles::TensorGraphMove& move,
                                 const std::string& name) const;
  isa::InstructionProto LowerSyncWatcher(const tiles::TensorGraphMove& move,
                                         const std::string& name) const;
  isa::InstructionProto LowerInfeed(const tiles::TensorGraphMove& move,
                                    const std::string& name) const;
  isa::InstructionProto LowerOutfeed(const tiles::TensorGraphMove& move,
                                     const std::string& name) const;
  // The wait of a move of a constant into the scalar core's parameter
  // memory: its rows from the first there, where the layers' parameter
  // streams fill rows that their infeeds may still be sending on. Every pass
  // waits until the rows sent on (global counter 3) reach the count sent so
  // far.
  isa::SyncFlagConfigProto ParameterRowsSentWait(
      const tiles::TensorGraphMove& move) const;
  // The flag-17 (DMA) or global-counter-5 (infeed) entry that counts a
  // move's pass through its produce loop.
  isa::SyncFlagConfigProto ProducedEntry(const tiles::TensorGraphMove& move,
                                         bool dma) const;
  int32_t TileId(const tiles::TensorGraphMove& move) const;

  const tiles::TensorGraph* graph_;
  const TileBaseGrid* bases_;
  const tiles::SyncFlags* sync_flags_;
  const emit::VirtualChannelManager* channels_;
  const ChipConfig* config_;
  isa::IdManager ids_;
  tiles::MemoryGeometry geometry_;
  tiles::AccessWidthTable widths_;
  GenericGraph<int32_t> g1_;
  emit::PlaceWriters place_writers_;
};

// One move lowered with a context of its own.
std::vector<isa::InstructionProto> LowerMove(
    const tiles::TensorGraph& graph, const TileBaseGrid& bases,
    const tiles::SyncFlags& sync_flags,
    const emit::VirtualChannelManager& channels,
    const tiles::TensorGraphMove& move);

// Whether objects in `memory_type` are lines of a ring between tiles.
bool IsRing(int32_t memory_type);

// The discard window of a DMA's write stream: the rows its destination
// drops after the last loop.
void AddDiscardWindow(const tiles::TensorGraphMove& move,
                      isa::DmaInstructionProto& dma);

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_MOVE_LOWERING_H_
