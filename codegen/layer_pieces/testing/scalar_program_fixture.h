#ifndef KORVEX_CODEGEN_LAYER_PIECES_TESTING_SCALAR_PROGRAM_FIXTURE_H_
#define KORVEX_CODEGEN_LAYER_PIECES_TESTING_SCALAR_PROGRAM_FIXTURE_H_

// The services a scalar-core layer program needs, over a copy of the
// embedded chip, with a program to emit into, its check on the chip's
// verifier and encoder, and its run on the scalar-core interpreter.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "codegen/layer_pieces/scalar_program_context.h"
#include "codegen/subgen/integer_multiply_code_generator.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "emit/instruction_emitter.h"
#include "emit/register_allocator.h"
#include "emit/scalar_memory_allocator.h"
#include "isa/instruction_encoder.h"
#include "isa/testing/first_generation.h"
#include "isa/testing/scalar_core_interpreter.h"
#include "support/check.h"

namespace korvex::codegen::testing {

class ScalarProgramFixture {
 public:
  explicit ScalarProgramFixture(
      const ChipConfig& chip = isa::testing::FirstGenerationChip())
      : chip_(chip),
        emitter_(&chip_, &options_),
        registers_(chip_),
        scalar_memory_(chip_),
        multiply_(MakeMultiply(chip_, emitter_, registers_)) {}

  // A context for the layer with the chip's integer multiply.
  ScalarProgramContext Context(const Layer& layer) {
    return MakeScalarProgramContext(layer, &emitter_, &registers_,
                                    &scalar_memory_, multiply_.get());
  }

  // Every instruction of the program through the chip's verifier and
  // encoder (the fixture's chip unless another is given); the first
  // failure, naming the instruction.
  absl::Status Encode() const { return EncodeOn(chip_); }
  absl::Status EncodeOn(const ChipConfig& chip) const {
    isa::InstructionEncoder encoder(chip);
    for (size_t i = 0; i < program.size(); ++i) {
      absl::Status status = encoder.EncodeAndPad(program[i]);
      if (!status.ok()) {
        return absl::Status(status.code(), "instruction " + std::to_string(i) +
                                               ": " +
                                               std::string(status.message()));
      }
    }
    return absl::OkStatus();
  }

  // The row base of a buffer the fixture allocates in scalar memory.
  int32_t Allocate(const std::string& name, int32_t rows) {
    absl::StatusOr<model::ScalarMemoryBuffer> buffer =
        scalar_memory_.AllocateNamed(name, rows, emit::kBottomPool);
    KORVEX_CHECK(buffer.ok());
    return buffer->StartRow();
  }

  // Runs the program; every scalar register taken while emitting must be
  // free again.
  absl::Status Run(isa::testing::ScalarCoreInterpreter& core) const {
    return core.Run(program);
  }

  const ChipConfig& chip() const { return chip_; }
  const emit::InstructionEmitter& emitter() const { return emitter_; }
  emit::RegisterAllocator& registers() { return registers_; }
  emit::ScalarMemoryAllocator& scalar_memory() { return scalar_memory_; }
  int32_t free_scalars() const { return registers_.FreeScalarCount(); }
  int32_t free_predicates() const { return registers_.FreePredicateCount(); }

  ScalarProgram program;

 private:
  ChipConfig chip_;
  CompilerOptions options_;
  emit::InstructionEmitter emitter_;
  emit::RegisterAllocator registers_;
  emit::ScalarMemoryAllocator scalar_memory_;
  std::unique_ptr<IntegerMultiplyCodeGenerator> multiply_;

  static std::unique_ptr<IntegerMultiplyCodeGenerator> MakeMultiply(
      const ChipConfig& chip, const emit::InstructionEmitter& emitter,
      emit::RegisterAllocator& registers) {
    if (chip.scalar_core().aux_generator_variant()) {
      return std::make_unique<NativeIntegerMultiplyCodeGenerator>(&emitter,
                                                                  &registers);
    }
    return std::make_unique<FloatIntegerMultiplyCodeGenerator>(&emitter,
                                                               &registers);
  }
};

// Elements of `size` bytes at consecutive byte addresses of the
// interpreter's memory, least significant byte first; the other bytes of
// their words keep their values.
inline void WriteElements(isa::testing::ScalarCoreInterpreter& core,
                          int32_t byte_address, int32_t size,
                          const std::vector<uint32_t>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    const int32_t address = byte_address + static_cast<int32_t>(i) * size;
    for (int32_t b = 0; b < size; ++b) {
      const int32_t byte = address + b;
      const uint32_t shift = 8 * (byte % 4);
      uint32_t& word = core.memory(byte / 4);
      word = (word & ~(0xFFu << shift)) |
             (((values[i] >> (8 * b)) & 0xFFu) << shift);
    }
  }
}

inline std::vector<uint32_t> ReadElements(
    isa::testing::ScalarCoreInterpreter& core, int32_t byte_address,
    int32_t size, int32_t count) {
  std::vector<uint32_t> values;
  for (int32_t i = 0; i < count; ++i) {
    uint32_t value = 0;
    for (int32_t b = 0; b < size; ++b) {
      const int32_t byte = byte_address + i * size + b;
      value |= ((core.memory(byte / 4) >> (8 * (byte % 4))) & 0xFFu) << (8 * b);
    }
    values.push_back(value);
  }
  return values;
}

}  // namespace korvex::codegen::testing

#endif  // KORVEX_CODEGEN_LAYER_PIECES_TESTING_SCALAR_PROGRAM_FIXTURE_H_
