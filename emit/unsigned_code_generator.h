#ifndef KORVEX_EMIT_UNSIGNED_CODE_GENERATOR_H_
#define KORVEX_EMIT_UNSIGNED_CODE_GENERATOR_H_

// 64-bit unsigned arithmetic on the scalar core, the values held in
// register pairs (element 0 the high word, element 1 the low word). The
// transfer generators compute DMA addresses with it. The variants differ in
// how they find the carry out of the low words (codegen/subgen/).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "isa/instruction.pb.h"

namespace korvex::emit {

using RegisterPair = std::array<int32_t, 2>;  // {high, low}

class UnsignedCodeGenerator {
 public:
  virtual ~UnsignedCodeGenerator() = default;
  // destination := source + addend, the carry of the low words passing
  // through a predicate register.
  virtual absl::Status AddImmediate(
      const std::string& name, const RegisterPair& destination,
      const RegisterPair& source, uint64_t addend,
      std::vector<isa::InstructionProto>& list) = 0;
  // destination := source + the 32-bit value of `addend_register`.
  virtual absl::Status AddRegister(
      const std::string& name, const RegisterPair& destination,
      const RegisterPair& source, int32_t addend_register,
      std::vector<isa::InstructionProto>& list) = 0;
};

}  // namespace korvex::emit

#endif  // KORVEX_EMIT_UNSIGNED_CODE_GENERATOR_H_
