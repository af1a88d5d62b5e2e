/*
 * Turns a node's memory types into a sync-flag update by looking up the (source, destination) pair
 * in two tables, global counters first and tile flags second. MakeMovePath settles compute nodes
 * at once and passes the first operands of a move to MoveKindForMemoryTypes. The pair (10, 10)
 * stands in neither table because its kind also depends on the two flags, and a pair that matches
 * nothing ends in Fatal.
 */
#include "tiles/relayout/move_path.h"

#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_format.h"
#include "support/check.h"

namespace korvex::tiles {
namespace {

using MemoryTypePair = std::pair<int32_t, int32_t>;
using KindTable = absl::flat_hash_map<MemoryTypePair, int32_t>;

// Moves that the global counters track: from the host and through the
// input paths.
const KindTable& GlobalCounterKinds() {
  // Keys are ordered, so direction matters: (5, 7) gives 2 but (7, 5) gives 7. The table is built
  // on first use and deliberately never freed, so no destructor runs at exit.
  static const KindTable* table = new KindTable{
      {{2, 5}, 0},  {{3, 6}, 1}, {{5, 7}, 2},  {{6, 7}, 3},
      {{5, 11}, 2}, {{7, 5}, 7}, {{11, 5}, 7},
  };
  return *table;
}

// Moves inside the tile array: ring, wide memory, narrow memory and the
// hops between tiles.
const KindTable& TileFlagKinds() {
  // Kind numbers are meaningful only together with their field: 7 here is the tile flag of (10,
  // 12), while 7 in the table above is a global counter.
  static const KindTable* table = new KindTable{
      {{7, 8}, 14},  {{11, 10}, 14}, {{10, 11}, 16}, {{8, 7}, 16},
      {{8, 10}, 11}, {{10, 8}, 13},  {{10, 12}, 7},  {{10, 13}, 9},
      {{10, 15}, 8}, {{10, 14}, 10}, {{12, 10}, 5},  {{13, 10}, 3},
      {{15, 10}, 6}, {{14, 10}, 4},
  };
  return *table;
}

isa::SyncFlagUpdateProto TileFlag(int32_t kind) {
  isa::SyncFlagUpdateProto update;
  update.set_tile_flag(static_cast<isa::TileSyncFlag>(kind));
  return update;
}

}  // namespace

isa::SyncFlagUpdateProto MakeMovePath(const TensorGraphNode& node,
                                      bool narrow_variant) {
  // Tested before the operand checks, so a compute node needs neither inputs nor outputs.
  if (node.IsCompute()) return TileFlag(21);
  KORVEX_CHECK(!node.inputs.empty() && !node.outputs.empty());
  const NodeOperand& input = node.inputs[0];
  const NodeOperand& output = node.outputs[0];
  KORVEX_CHECK(input.object != nullptr && output.object != nullptr);
  // This matters only for a 10 to 10 move with `narrow_variant` set; other pairs ignore it.
  const bool produces = !input.loops.LoopsWithAttribute(kProduceSlot).empty();
  return MoveKindForMemoryTypes(input.object->location.memory_type,
                                output.object->location.memory_type,
                                narrow_variant, produces);
}

isa::SyncFlagUpdateProto MoveKindForMemoryTypes(int32_t source,
                                                int32_t destination,
                                                bool narrow_variant,
                                                bool reader_produces) {
  const MemoryTypePair pair{source, destination};
  if (auto it = GlobalCounterKinds().find(pair);
      it != GlobalCounterKinds().end()) {
    isa::SyncFlagUpdateProto update;
    update.set_global_counter(static_cast<isa::GlobalSyncCounter>(it->second));
    return update;
  }
  if (auto it = TileFlagKinds().find(pair); it != TileFlagKinds().end()) {
    return TileFlag(it->second);
  }
  if (source == 10 && destination == 10) {
    if (!narrow_variant) return TileFlag(0);
    return TileFlag(reader_produces ? 19 : 20);
  }
  Fatal(absl::StrFormat("No move path from MEMORY_TYPE_%d to MEMORY_TYPE_%d",
                        source, destination));
}

}  // namespace korvex::tiles
