#ifndef KORVEX_CODEGEN_CORE_TESTING_PROGRAM_ENCODING_H_
#define KORVEX_CODEGEN_CORE_TESTING_PROGRAM_ENCODING_H_

// The check every test of emitted programs makes: the programs, run one
// after the other, verify and encode once their virtual registers have
// physical ones and their tile instructions are numbered, as the program
// passes leave them.

#include <string>
#include <vector>

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "config/chip_config.pb.h"
#include "emit/instruction_list.h"
#include "emit/register_allocator.h"
#include "isa/instruction_encoder.h"
#include "tiles/instructions/instruction_liveness.h"

namespace korvex::codegen::testing {

// Each instruction of a finished program (registers assigned, tile
// instructions numbered) verifies and encodes; the first failure names its
// instruction.
inline absl::Status EncodeFinishedProgram(const ChipConfig& chip,
                                          const Program& flat) {
  isa::InstructionEncoder encoder(chip);
  for (size_t i = 0; i < flat.size(); ++i) {
    absl::Status status = encoder.EncodeAndPad(flat[i]);
    if (!status.ok()) {
      return absl::Status(status.code(), "instruction " + std::to_string(i) +
                                             " (" + flat[i].name() + "): " +
                                             std::string(status.message()));
    }
  }
  return absl::OkStatus();
}

// The programs, one after the other, as the program passes leave them.
inline absl::Status EncodePrograms(const ChipConfig& chip,
                                   const std::vector<Program>& programs) {
  Program flat;
  for (const Program& program : programs) {
    flat.insert(flat.end(), program.begin(), program.end());
  }
  const tiles::InstructionLiveness liveness(flat, {}, {}, {});
  emit::RegisterAllocator registers(chip);
  registers.AssignRegisters(liveness, flat);
  Program* numbered[] = {&flat};
  emit::NumberTileInstructions(chip, false, numbered);
  return EncodeFinishedProgram(chip, flat);
}

}  // namespace korvex::codegen::testing

#endif  // KORVEX_CODEGEN_CORE_TESTING_PROGRAM_ENCODING_H_
