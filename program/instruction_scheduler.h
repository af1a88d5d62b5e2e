#ifndef KORVEX_PROGRAM_INSTRUCTION_SCHEDULER_H_
#define KORVEX_PROGRAM_INSTRUCTION_SCHEDULER_H_

#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/container/node_hash_map.h"
#include "absl/status/statusor.h"
#include "emit/virtual_channel_manager.h"
#include "isa/id_manager.h"
#include "isa/instruction.pb.h"
#include "loops/sync/sync_flags.h"
#include "model/graph/generic_graph.h"
#include "model/graph/graph_algorithms.h"
#include "model/shapes/index_range.h"
#include "program/move_lowering.h"
#include "tiles/tensor_graph/graph_dependencies.h"
#include "tiles/tensor_graph/tensor_graph.h"

// The instructions of one tensor graph in issue order: every move lowered
// to its instruction, every compute node to its tensor operation (all moves
// first, each group in creation order), global-token increments for moves
// that leave data in the ring's local memory, sync-flag bump-ups after
// partially valid wide-to-narrow moves, there-and-back moves folded into one
// DMA, and equivalent work of several tiles shared by one instruction. The
// model's sync-flag mirror advances node by node, as soon as a node's data
// consumers are issued, so that every wait names the value the flag will
// have.

namespace korvex::program {

// A compute node without a tensor operation comes back as the emitter's
// status; every other broken precondition is fatal.
absl::StatusOr<std::vector<isa::InstructionProto>> ScheduleInstructions(
    const tiles::TensorGraph& graph, bool moves_only, const TileBaseGrid& bases,
    tiles::SyncFlags* sync_flags, const emit::VirtualChannelManager* channels);

class InstructionScheduler {
 public:
  // Both pointers are required ("sync_flag_manager", "vc_manager").
  InstructionScheduler(const tiles::TensorGraph& graph, bool moves_only,
                       const TileBaseGrid& bases, tiles::SyncFlags* sync_flags,
                       const emit::VirtualChannelManager* channels);

  absl::StatusOr<std::vector<isa::InstructionProto>> Run();

  // Applies the sync effects of a node's instructions to the mirror.
  void UpdateSyncFlagsForNode(int32_t node);
  // Every full-dependency predecessor of `a` is at or before `b` in issue
  // order, leaving out a's data ancestors when asked.
  bool DependenciesScheduledBefore(int32_t a, int32_t b,
                                   bool skip_data_ancestors) const;

 private:
  void Analyse();
  void InitialOrder();
  absl::Status Generate();
  absl::Status Lower(const tiles::TensorGraphNode& node);
  void WaitForEarlierSends(const tiles::TensorGraphNode& node,
                           isa::InstructionProto& instruction);
  // The moves that send from a place of `location`'s memory type and tile
  // into a ring, in issue order: what a ring receive staging its lines
  // there may overwrite. Indexed once, when first asked (the issue order is
  // fixed until instructions are reused).
  struct RingSend {
    int32_t id;
    int32_t position;
    const tiles::TensorGraphObject* read;
    model::Interval range;
  };
  const std::vector<RingSend>& RingSendsReading(
      const tiles::MemoryLocation& location);
  // The index in `send_counters_` of the counter a ring receive waits on for
  // a send; sends of one counter on one tile and unit share an index.
  int32_t SendCounterOf(int32_t sender);
  void AddTokenIncrement(const tiles::TensorGraphNode& node);
  // A partial move's bump-up; a difference beyond what a tile's flag counts
  // refuses the layer in scope.
  absl::Status AddBumpUp(const tiles::TensorGraphNode& node);
  void MergeThereAndBack();
  void ReuseInstructions();
  bool CanReuse(int32_t earlier, int32_t candidate);
  bool ListsEquivalent(int32_t a, int32_t b);
  const std::vector<std::string>& Keys(int32_t node);
  std::vector<isa::InstructionProto> Output() const;

  bool IsDummy(int32_t node) const;
  int32_t FlatTile(const tiles::TileCoord& tile) const;

  const tiles::TensorGraph* graph_;
  bool moves_only_;
  tiles::SyncFlags* sync_flags_;
  const emit::VirtualChannelManager* channels_;
  const ChipConfig* config_;
  isa::IdManager ids_;
  MoveLowering lowering_;

  GenericGraph<int32_t> g1_;
  tiles::OrderingDependencies ordering_;  // the full dependency graph, folded
  GenericGraph<int32_t> g3_;
  AncestorIndex a1_;
  AncestorIndex a2_;
  // By node of g3_: the node waiting on it (itself included) that issues
  // last; found once, when the first token increment needs it.
  std::optional<absl::flat_hash_map<int32_t, int32_t>> last_waiters_;
  // Memory type, whether there is a tile, its row and column.
  using PlaceKey = std::tuple<int32_t, bool, int32_t, int32_t>;
  std::optional<absl::flat_hash_map<PlaceKey, std::vector<RingSend>>>
      ring_sends_;
  struct SendCounter {
    isa::SyncFlagUpdateProto counter;
    const tiles::NodePlacement* placement;
  };
  std::vector<SendCounter> send_counters_;
  absl::flat_hash_map<std::string, int32_t> send_counter_index_;
  absl::flat_hash_map<int32_t, int32_t> send_counter_of_;

  std::list<int32_t> order_;
  absl::flat_hash_map<int32_t, std::list<int32_t>::iterator> where_;
  absl::flat_hash_map<int32_t, int32_t> position_;
  absl::flat_hash_map<int32_t, std::vector<isa::InstructionProto>> lists_;
  absl::flat_hash_map<int32_t, std::vector<isa::InstructionProto>> pending_;
  absl::flat_hash_set<int32_t> processed_;
  absl::flat_hash_set<int32_t> updated_;
  // By issue position: the lowered nodes, dummies aside, whose effects the
  // sync-flag mirror does not hold yet.
  std::map<int32_t, int32_t> lowered_not_updated_;
  // Equivalence keys of the instructions of a node, computed once (a node
  // map: the keys of two nodes are compared by reference).
  absl::node_hash_map<int32_t, std::vector<std::string>> keys_;
};

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_INSTRUCTION_SCHEDULER_H_
