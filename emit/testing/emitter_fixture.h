#ifndef KORVEX_EMIT_TESTING_EMITTER_FIXTURE_H_
#define KORVEX_EMIT_TESTING_EMITTER_FIXTURE_H_

// An emitter over the embedded chip (or an edited copy) and the last steps
// an emitted instruction takes before it is encoded.

#include <memory>
#include <utility>

#include "absl/status/status.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "emit/instruction_emitter.h"
#include "isa/instruction.pb.h"
#include "isa/instruction_encoder.h"
#include "isa/testing/first_generation.h"

namespace korvex::emit::testing {

// Owns the chip and the options its emitter points at.
class EmitterOver {
 public:
  explicit EmitterOver(ChipConfig chip = isa::testing::FirstGenerationChip())
      : chip_(std::make_unique<ChipConfig>(std::move(chip))),
        options_(std::make_unique<CompilerOptions>()),
        emitter_(std::make_unique<InstructionEmitter>(chip_.get(),
                                                      options_.get())) {}

  const InstructionEmitter& operator*() const { return *emitter_; }
  const InstructionEmitter* operator->() const { return emitter_.get(); }
  const ChipConfig& chip() const { return *chip_; }

 private:
  std::unique_ptr<ChipConfig> chip_;
  std::unique_ptr<CompilerOptions> options_;
  std::unique_ptr<InstructionEmitter> emitter_;
};

// Verifies and encodes a copy of the instruction, first giving a tile
// instruction what the per-tile lists and the numbering pass add: every
// tile enabled and sequence number 0.
inline absl::Status VerifyAndEncode(const ChipConfig& chip,
                                    isa::InstructionProto instruction) {
  const int kind = instruction.kind_case();
  if (kind >= 20 && kind <= 25) {
    if (instruction.tile_enables_size() == 0) {
      const int tiles =
          chip.tile_config().tile_rows() * chip.tile_config().tile_columns();
      for (int i = 0; i < tiles; ++i) instruction.add_tile_enables(true);
    }
    if (!instruction.has_sequence_number()) instruction.set_sequence_number(0);
  }
  isa::InstructionEncoder encoder(chip);
  return encoder.EncodeAndPad(instruction);
}

}  // namespace korvex::emit::testing

#endif  // KORVEX_EMIT_TESTING_EMITTER_FIXTURE_H_
