/*
 * Bundles a chip, its options and the services built from them, so a test can construct code
 * generators without wiring each one by hand. The constructor builds every service over the
 * struct's own chip and options, and Make hands those same objects to each generator. Generators
 * from one instance therefore share the emitter, ids and sync-flag counters, and must not outlive
 * it. A program they produce can then go through Encode.
 */
#ifndef KORVEX_EMIT_TESTING_GENERATOR_SERVICES_H_
#define KORVEX_EMIT_TESTING_GENERATOR_SERVICES_H_

// The six per-model services of the code generators over a chip, for tests.

#include <vector>

#include "absl/status/status.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "emit/instruction_emitter.h"
#include "emit/instruction_list.h"
#include "isa/id_manager.h"
#include "isa/instruction_encoder.h"
#include "isa/testing/first_generation.h"
#include "loops/sync/parallelism.h"
#include "loops/sync/sync_flags.h"

namespace korvex::emit::testing {

struct GeneratorServices {
  // Both arguments are copied into members first; the services are then built from the copies, so
  // temporaries such as the default options are fine here.
  explicit GeneratorServices(
      const ChipConfig& chip_config = isa::testing::FirstGenerationChip(),
      const CompilerOptions& compiler_options = CompilerOptions())
      : chip(chip_config),
        options(compiler_options),
        parallelism(chip, options.parallelism()),
        id_manager(chip),
        emitter(&chip, &options),
        sync_flags(&chip, &chip.interconnect(), &parallelism, &id_manager) {}

  // Builds a generator of type G over the services.
  template <typename G>
  G Make() {
    return G(&chip, &options, &parallelism, &emitter, &sync_flags, &id_manager);
  }

  // Numbers a copy of the program's tile instructions and encodes it.
  absl::Status Encode(std::vector<isa::InstructionProto> program) const {
    // NumberTileInstructions takes a list of programs, so the single copy is wrapped in an array
    // of one.
    std::vector<isa::InstructionProto>* programs[] = {&program};
    NumberTileInstructions(chip, false, programs);
    isa::InstructionEncoder encoder(chip);
    for (const isa::InstructionProto& instruction : program) {
      absl::Status status = encoder.EncodeAndPad(instruction);
      if (!status.ok()) return status;
    }
    return absl::OkStatus();
  }

  // Returns a reference into the live counters, so a test can preset a flag as well as read it.
  int32_t& Flag(int32_t flag, int32_t row, int32_t column, int32_t bank = 0) {
    return sync_flags.mutable_tile_counters().At(flag, row, column, bank);
  }

  // Members initialize in declaration order: chip and options must stay ahead of the services that
  // use them, and sync_flags after parallelism and id_manager.
  ChipConfig chip;
  CompilerOptions options;
  Parallelism parallelism;
  isa::IdManager id_manager;
  InstructionEmitter emitter;
  tiles::SyncFlags sync_flags;
};

}  // namespace korvex::emit::testing

#endif  // KORVEX_EMIT_TESTING_GENERATOR_SERVICES_H_
