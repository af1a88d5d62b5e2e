#ifndef KORVEX_EMIT_INSTRUCTION_LIST_H_
#define KORVEX_EMIT_INSTRUCTION_LIST_H_

// Per-tile tile instructions merged into one instruction stream. Generators
// add instructions tile by tile into numbered buckets; identical ones (same
// predicate, tile control and kind message) collapse into one record that
// remembers, per tile, the banks it was added for. Finalize writes one
// instruction per distinct bank set with its tile enables, bucket by
// bucket, and empties the list.

#include <cstdint>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/types/span.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "isa/id_manager.h"
#include "isa/instruction.pb.h"
#include "loops/sync/parallelism.h"
#include "tiles/tensor_graph/tensor_graph.h"

namespace korvex::emit {

using tiles::TileCoord;

class InstructionList {
 public:
  // Grid and bank count from the chip; the partition of the grid from the
  // options (its default when absent).
  InstructionList(const ChipConfig& config,
                  const ParallelismOptions& parallelism);

  int32_t bank_count() const { return bank_count_; }
  const std::vector<TileCoord>& base_tiles() const { return base_tiles_; }
  bool empty() const { return buckets_.empty(); }

  // Adds `instruction` for `tile` with the banks it runs on; an empty bank
  // list records the instruction without one. Only kinds 20-24 may enter,
  // and banks must be below the bank count (fatal otherwise).
  void Add(int32_t bucket, const TileCoord& tile,
           absl::Span<const int32_t> banks,
           const isa::InstructionProto& instruction);
  // The same, taking the instruction when it is new rather than copying it.
  void Add(int32_t bucket, const TileCoord& tile,
           absl::Span<const int32_t> banks,
           isa::InstructionProto&& instruction);
  // Copies every partition-0 tile's assignment to the same tile of the
  // other partitions.
  void ReplicateToTiles();
  // Appends the merged instructions to `out` and empties the list.
  void Finalize(std::vector<isa::InstructionProto>& out);

 private:
  // One bit per bank, and bit `bank_count_` for an add without banks.
  using BankSet = uint64_t;
  struct Record {
    isa::InstructionProto instruction;
    std::vector<BankSet> tile_banks;  // by flat tile index
  };
  // Add; a new instruction is moved from `movable` when that is not null
  // (it is then `instruction` itself).
  void AddTaking(int32_t bucket, const TileCoord& tile,
                 absl::Span<const int32_t> banks,
                 const isa::InstructionProto& instruction,
                 isa::InstructionProto* movable);
  struct Bucket {
    std::vector<Record> records;
    absl::flat_hash_map<std::string, int32_t> index;
  };

  void ApplyBanks(BankSet banks, isa::InstructionProto& instruction) const;

  std::vector<Bucket> buckets_;
  isa::IdManager grid_;
  int32_t bank_count_;
  Parallelism replication_;
  std::vector<TileCoord> base_tiles_;
  std::string key_;  // reused key buffer
};

// Marks the instruction's id part present with `kind`.
isa::InstructionIdProto& SetInstructionId(int32_t kind,
                                          isa::InstructionProto& instruction);

// Gives every tile instruction of the programs its running sequence number,
// wrapping at half the sequence-number range; the parameter-caching
// programs carry the top bit. A tile instruction already numbered is
// fatal.
void NumberTileInstructions(
    const ChipConfig& config, bool parameter_caching,
    absl::Span<std::vector<isa::InstructionProto>* const> programs);

}  // namespace korvex::emit

#endif  // KORVEX_EMIT_INSTRUCTION_LIST_H_
