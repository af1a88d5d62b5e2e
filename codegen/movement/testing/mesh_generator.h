#ifndef KORVEX_CODEGEN_MOVEMENT_TESTING_MESH_GENERATOR_H_
#define KORVEX_CODEGEN_MOVEMENT_TESTING_MESH_GENERATOR_H_

// The mesh movement generator over a copy of the embedded chip with
// virtual channels (interconnect option 70), the staged narrow-to-narrow
// copies (tile option 116) and their per-tile flags 19 and 20, with the channel
// manager and sub-generators it works through, for tests and benchmarks. The
// same checks as the first generation's apply (sync_replay.h).

#include <vector>

#include "codegen/movement/mesh_tensor_movement_code_generator.h"
#include "codegen/movement/testing/v1_generator.h"
#include "codegen/subgen/narrow_to_narrow_code_generator_v2.h"
#include "codegen/subgen/narrow_wide_code_generator_v2.h"
#include "emit/virtual_channel_manager.h"

namespace korvex::codegen::testing {

inline ChipConfig MeshChip() {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_interconnect()->set_mesh_enabled(true);
  chip.mutable_tile_config()->set_narrow_to_narrow_variant(true);
  // Flags 19 and 20 pace the staged copies; the copies run on pipeline 10,
  // the one those flags count for, which a full fence drains only when the
  // chip declares it.
  chip.mutable_tile_config()->set_sync_wait_units(11);
  chip.mutable_sync_flags()->set_sync_flags_per_tile(21);
  return chip;
}

struct MeshGenerator {
  explicit MeshGenerator(const ChipConfig& chip = MeshChip(),
                         const CompilerOptions& options = CompilerOptions())
      : base(chip, options),
        channels(base.services.Make<emit::VirtualChannelManager>()),
        narrow_to_narrow(base.services.Make<NarrowToNarrowCodeGeneratorV2>()),
        parallel_narrow_wide(base.services.Make<NarrowWideCodeGeneratorV2>()),
        movement(
            &base.services.chip, &base.services.options,
            &base.services.parallelism, &base.services.emitter,
            &base.services.sync_flags, &base.services.id_manager, base.spill,
            &base.streams, &channels, &base.hib, &base.scalar,
            &base.unsigned_code, &narrow_to_narrow,
            chip.tile_config().narrow_wide_parallelism() >= 2
                ? static_cast<NarrowWideCodeGenerator*>(&parallel_narrow_wide)
                : &base.narrow_wide,
            &base.geometry) {}

  absl::Status Encode(const std::vector<isa::InstructionProto>& program) const {
    return base.Encode(program);
  }
  tiles::SyncFlags Replay(
      const tiles::SyncFlags& before,
      const std::vector<isa::InstructionProto>& program) const {
    return base.Replay(before, program);
  }
  const tiles::SyncFlags& Model() const { return base.Model(); }

  // The first generation's set, of which this one borrows all but the
  // movement generator.
  V1Generator base;
  emit::VirtualChannelManager channels;
  NarrowToNarrowCodeGeneratorV2 narrow_to_narrow;
  // The narrow-wide generator of chips with the parallel narrow-wide path
  // (tile option 129 of 2 or more), used on those as the factory does.
  NarrowWideCodeGeneratorV2 parallel_narrow_wide;
  MeshTensorMovementCodeGenerator movement;
};

}  // namespace korvex::codegen::testing

#endif  // KORVEX_CODEGEN_MOVEMENT_TESTING_MESH_GENERATOR_H_
