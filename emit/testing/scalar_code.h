#ifndef KORVEX_EMIT_TESTING_SCALAR_CODE_H_
#define KORVEX_EMIT_TESTING_SCALAR_CODE_H_

// A program, its emitter and register allocator over the embedded chip,
// for tests that write scalar code, run it on the interpreter and encode
// it.

#include <cstdint>
#include <vector>

#include "absl/status/status.h"
#include "config/compiler_options.pb.h"
#include "emit/instruction_emitter.h"
#include "emit/register_allocator.h"
#include "isa/instruction_encoder.h"
#include "isa/testing/first_generation.h"
#include "isa/testing/scalar_core_interpreter.h"
#include "support/check.h"

namespace korvex::emit::testing {

struct ScalarCode {
  ScalarCode()
      : emitter(&isa::testing::FirstGenerationChip(), &options),
        allocator(isa::testing::FirstGenerationChip()) {}

  // Verifies and encodes every instruction on the chip (the embedded one by
  // default); the first failure.
  absl::Status Encode(
      const ChipConfig& chip = isa::testing::FirstGenerationChip()) const {
    isa::InstructionEncoder encoder(chip);
    for (const isa::InstructionProto& instruction : program) {
      absl::Status status = encoder.EncodeAndPad(instruction);
      if (!status.ok()) return status;
    }
    return absl::OkStatus();
  }

  // One instruction filled through the emitter (a failure is fatal).
  template <typename Fill>
  isa::InstructionProto Built(Fill fill) const {
    isa::InstructionProto instruction;
    KORVEX_CHECK(fill(emitter, instruction).ok());
    return instruction;
  }

  CompilerOptions options;
  InstructionEmitter emitter;
  RegisterAllocator allocator;
  std::vector<isa::InstructionProto> program;
};

}  // namespace korvex::emit::testing

#endif  // KORVEX_EMIT_TESTING_SCALAR_CODE_H_
