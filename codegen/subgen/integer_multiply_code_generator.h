#ifndef KORVEX_CODEGEN_SUBGEN_INTEGER_MULTIPLY_CODE_GENERATOR_H_
#define KORVEX_CODEGEN_SUBGEN_INTEGER_MULTIPLY_CODE_GENERATOR_H_

// 32-bit integer products on the scalar core. Chips with an integer
// multiplier take one instruction; the others shift by powers of two and
// multiply everything else in single-precision float, converting back.
// Every instruction carries the empty name.

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "emit/instruction_emitter.h"
#include "emit/register_allocator.h"
#include "isa/instruction.pb.h"

namespace korvex::codegen {

class IntegerMultiplyCodeGenerator {
 public:
  // Both services are required (fatal when null).
  IntegerMultiplyCodeGenerator(const emit::InstructionEmitter* emitter,
                               emit::RegisterAllocator* registers);
  virtual ~IntegerMultiplyCodeGenerator() = default;

  // destination := source x constant.
  virtual absl::Status MultiplyImmediate(
      const std::string& name, int32_t destination, int32_t source,
      int32_t constant, std::vector<isa::InstructionProto>& list) = 0;
  // destination := source x the value of `operand`.
  virtual absl::Status MultiplyRegister(
      const std::string& name, int32_t destination, int32_t source,
      int32_t operand, std::vector<isa::InstructionProto>& list) = 0;

  // The largest product magnitude that comes out exact (powers of two are
  // always exact: they shift).
  virtual int64_t ExactProductLimit() const;
  // Whether every operand from `smallest` to `largest` enters the product
  // as it is.
  virtual bool TakesOperandsWhole(int64_t smallest, int64_t largest) const;

 protected:
  const emit::InstructionEmitter& emitter() const { return *emitter_; }
  emit::RegisterAllocator& registers() { return *registers_; }

 private:
  const emit::InstructionEmitter* emitter_;
  emit::RegisterAllocator* registers_;
};

// The multiplier reads only the low 16 bits of each operand, unsigned.
class NativeIntegerMultiplyCodeGenerator : public IntegerMultiplyCodeGenerator {
 public:
  using IntegerMultiplyCodeGenerator::IntegerMultiplyCodeGenerator;

  absl::Status MultiplyImmediate(
      const std::string& name, int32_t destination, int32_t source,
      int32_t constant, std::vector<isa::InstructionProto>& list) override;
  absl::Status MultiplyRegister(
      const std::string& name, int32_t destination, int32_t source,
      int32_t operand, std::vector<isa::InstructionProto>& list) override;
  bool TakesOperandsWhole(int64_t smallest, int64_t largest) const override;
};

// Products are exact while they fit the 24-bit significand of a float.
class FloatIntegerMultiplyCodeGenerator : public IntegerMultiplyCodeGenerator {
 public:
  using IntegerMultiplyCodeGenerator::IntegerMultiplyCodeGenerator;

  absl::Status MultiplyImmediate(
      const std::string& name, int32_t destination, int32_t source,
      int32_t constant, std::vector<isa::InstructionProto>& list) override;
  absl::Status MultiplyRegister(
      const std::string& name, int32_t destination, int32_t source,
      int32_t operand, std::vector<isa::InstructionProto>& list) override;
  int64_t ExactProductLimit() const override;
};

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_SUBGEN_INTEGER_MULTIPLY_CODE_GENERATOR_H_
