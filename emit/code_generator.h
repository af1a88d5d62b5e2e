#ifndef KORVEX_EMIT_CODE_GENERATOR_H_
#define KORVEX_EMIT_CODE_GENERATOR_H_

// The base of every generator of tile and scalar-core instructions: the six
// per-model services they share, the tile lists they iterate over, one
// per-tile instruction list, and the waits that make tiles settle their
// sync flags. Each wait emits a fence and then sets the modelled flags to
// the values the hardware holds once the fence has passed, so that later
// waits compute from the right baseline.

#include <cstdint>
#include <functional>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "absl/types/span.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "emit/instruction_emitter.h"
#include "emit/instruction_list.h"
#include "isa/id_manager.h"
#include "isa/instruction.pb.h"
#include "loops/sync/parallelism.h"
#include "loops/sync/sync_flags.h"
#include "model/shapes/memory_buffer.h"

namespace korvex::emit {

class CodeGenerator {
 public:
  // All six services are required (fatal when null, checked in this order)
  // and outlive the generator.
  CodeGenerator(const ChipConfig* config, const CompilerOptions* options,
                const Parallelism* parallelism,
                const InstructionEmitter* instruction_emitter,
                tiles::SyncFlags* sync_flags, const isa::IdManager* id_manager);
  CodeGenerator(const CodeGenerator&) = delete;
  CodeGenerator& operator=(const CodeGenerator&) = delete;
  virtual ~CodeGenerator() = default;

  // Called at the start of every program.
  virtual void Reset() {}

  // A fence on the flags of `flag_mask` (at `target`) and the pipelines of
  // `pipeline_mask`, run on every partition-0 tile not excluded (and its
  // replicas); those flags then hold `target` on bank 0. A flag mask of 0
  // is a pure pipeline fence. Emitter failures are returned, nothing
  // emitted.
  absl::Status WaitSyncFlags(
      absl::string_view name,
      const std::function<bool(const TileCoord&)>& exclude, uint32_t flag_mask,
      int32_t target, uint32_t pipeline_mask,
      std::vector<isa::InstructionProto>& out);
  // Every tile waits for all its pipelines to drain; `clearing` writes 0
  // into the fence's modes. The fence is appended even when filling it
  // fails.
  absl::Status WaitForAllPipelines(bool clearing,
                                   std::vector<isa::InstructionProto>& out);
  // Every tile waits for all pipelines, then a global token passes all
  // tiles. `flag` is the fence's mode switch and the token's preemption
  // request (made only on chips that support preemption).
  absl::Status EmitFullFenceAndToken(bool flag,
                                     std::vector<isa::InstructionProto>& out);
  // Brings the listed flags to their common maximum on the listed tiles;
  // only lagging tiles run the fence. INTERNAL "Cannot handle too large
  // sync flag difference" when the values are too far apart to wait for.
  absl::Status WaitSyncFlagDifference(absl::string_view name,
                                      absl::Span<const int32_t> flags,
                                      std::vector<isa::InstructionProto>& out,
                                      absl::Span<const TileCoord> tiles);
  // WaitSyncFlagDifference over every tile of the chip, rows outer.
  absl::Status WaitSyncFlagsOnAllTiles(
      absl::string_view name, absl::Span<const int32_t> flags,
      std::vector<isa::InstructionProto>& out) {
    return WaitSyncFlagDifference(name, flags, out, all_tiles_);
  }
  // The same for the flags behind the pipelines of the mask, on all tiles.
  absl::Status WaitSyncFlagDifferenceWithFence(
      absl::string_view name, uint32_t pipeline_mask,
      std::vector<isa::InstructionProto>& out);
  // Whether partition 0's code may be copied to the other partitions: each
  // replica's buffer is empty exactly when its partition-0 tile's is, and
  // otherwise has the same layout.
  bool ReplicasShareLayout(
      const std::function<model::MemoryBuffer(const TileCoord&)>&
          buffer_of_tile) const;

  const ChipConfig& config() const { return *config_; }
  const CompilerOptions& options() const { return *options_; }
  const Parallelism& parallelism() const { return *parallelism_; }
  const InstructionEmitter& instruction_emitter() const {
    return *instruction_emitter_;
  }
  tiles::SyncFlags& sync_flags() { return *sync_flags_; }
  const isa::IdManager& id_manager() const { return *id_manager_; }
  const std::vector<TileCoord>& partition_tiles() const {
    return partition_tiles_;
  }
  const std::vector<TileCoord>& all_tiles() const { return all_tiles_; }
  int32_t tile_count() const { return tile_count_; }
  int32_t geometry_product() const { return geometry_product_; }
  InstructionList& instruction_list() { return instruction_list_; }

  // Tile (row + i x partition rows, column + j x partition columns) for
  // every partition (i, j), the tile itself first.
  std::vector<TileCoord> Replicas(const TileCoord& tile) const;
  int32_t FlatIndex(const TileCoord& tile) const {
    return tile.first * id_manager_->columns() + tile.second;
  }

 private:
  // A fence's settings with every bank set and no token pipeline.
  FenceSettings DefaultFence(uint32_t flag_mask, int32_t flag_value,
                             uint32_t pipeline_mask) const;
  // The fence of a difference wait that brings flags from `low` up to
  // `high`; INTERNAL when the distance is more than a wait can express.
  absl::StatusOr<isa::InstructionProto> DifferenceFence(
      uint32_t flag_mask, int32_t low, int32_t high,
      uint32_t pipeline_mask) const;
  int32_t Value(int32_t flag, const TileCoord& tile) const;
  // After a difference wait: every flag of the mask holds `value` (masked)
  // on every bank it has, on each tile.
  void SetWaitedFlags(uint32_t flag_mask, absl::Span<const TileCoord> tiles,
                      int32_t value);

  const ChipConfig* config_;
  const CompilerOptions* options_;
  const Parallelism* parallelism_;
  const InstructionEmitter* instruction_emitter_;
  tiles::SyncFlags* sync_flags_;
  const isa::IdManager* id_manager_;
  std::vector<TileCoord> partition_tiles_;
  std::vector<TileCoord> all_tiles_;
  int32_t tile_count_;
  int32_t geometry_product_;
  InstructionList instruction_list_;
};

// The generator of plain tile code: the base alone.
class TileCodeGenerator : public CodeGenerator {
 public:
  using CodeGenerator::CodeGenerator;
};

}  // namespace korvex::emit

#endif  // KORVEX_EMIT_CODE_GENERATOR_H_
