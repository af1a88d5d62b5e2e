#ifndef KORVEX_CODEGEN_SUBGEN_UNSIGNED_CODE_GENERATORS_H_
#define KORVEX_CODEGEN_SUBGEN_UNSIGNED_CODE_GENERATORS_H_

// The two ways of adding 64-bit unsigned values on the scalar core. Chips
// whose ALU compares unsigned take the carry of the low words from one
// unsigned comparison; the others derive it from sign tests made before
// the low word is overwritten. Every instruction carries the empty name;
// temporaries are taken lowest free first and given back at the end.

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "emit/instruction_emitter.h"
#include "emit/register_allocator.h"
#include "emit/unsigned_code_generator.h"
#include "isa/instruction.pb.h"

namespace korvex::codegen {

using emit::RegisterPair;

class NativeCarryUnsignedCodeGenerator : public emit::UnsignedCodeGenerator {
 public:
  // Both services are required (fatal when null).
  NativeCarryUnsignedCodeGenerator(const emit::InstructionEmitter* emitter,
                                   emit::RegisterAllocator* registers);

  absl::Status AddImmediate(const std::string& name,
                            const RegisterPair& destination,
                            const RegisterPair& source, uint64_t addend,
                            std::vector<isa::InstructionProto>& list) override;
  absl::Status AddRegister(const std::string& name,
                           const RegisterPair& destination,
                           const RegisterPair& source, int32_t addend_register,
                           std::vector<isa::InstructionProto>& list) override;

 private:
  const emit::InstructionEmitter* emitter_;
  emit::RegisterAllocator* registers_;
};

class SignTestUnsignedCodeGenerator : public emit::UnsignedCodeGenerator {
 public:
  // Both services are required (fatal when null).
  SignTestUnsignedCodeGenerator(const emit::InstructionEmitter* emitter,
                                emit::RegisterAllocator* registers);

  absl::Status AddImmediate(const std::string& name,
                            const RegisterPair& destination,
                            const RegisterPair& source, uint64_t addend,
                            std::vector<isa::InstructionProto>& list) override;
  // The register must hold a value below 2^31: the sign tests find the
  // carry only for such addends (the caller's contract).
  absl::Status AddRegister(const std::string& name,
                           const RegisterPair& destination,
                           const RegisterPair& source, int32_t addend_register,
                           std::vector<isa::InstructionProto>& list) override;

 private:
  const emit::InstructionEmitter* emitter_;
  emit::RegisterAllocator* registers_;
};

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_SUBGEN_UNSIGNED_CODE_GENERATORS_H_
