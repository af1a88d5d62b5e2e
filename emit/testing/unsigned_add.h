#ifndef KORVEX_EMIT_TESTING_UNSIGNED_ADD_H_
#define KORVEX_EMIT_TESTING_UNSIGNED_ADD_H_

// Stand-ins for the sub-generators the transfer generators call: a 64-bit
// add that ignores the carry between the words (the test addresses never
// produce one), and a hib generator whose load-time addresses are plain
// moves of the value.

#include <string>
#include <vector>

#include "emit/hib_code_generator.h"
#include "emit/instruction_emitter.h"
#include "emit/unsigned_code_generator.h"

namespace korvex::emit::testing {

class WordwiseAdd : public UnsignedCodeGenerator {
 public:
  explicit WordwiseAdd(const InstructionEmitter* emitter) : emitter_(emitter) {}

  absl::Status AddImmediate(const std::string& name,
                            const RegisterPair& destination,
                            const RegisterPair& source, uint64_t addend,
                            std::vector<isa::InstructionProto>& list) override {
    absl::Status status = emitter_->AluOperation(
        1, name, destination[1], source[1],
        static_cast<int32_t>(addend & 0xFFFFFFFFu), list.emplace_back());
    if (!status.ok()) return status;
    return emitter_->AluOperation(1, name, destination[0], source[0],
                                  static_cast<int32_t>(addend >> 32),
                                  list.emplace_back());
  }

 private:
  const InstructionEmitter* emitter_;
};

class PlainHib : public HibCodeGenerator {
 public:
  using HibCodeGenerator::HibCodeGenerator;

  absl::Status LoadAddress(const RegisterPair& pair, int32_t patch_kind,
                           int32_t value, const std::string& name,
                           std::vector<isa::InstructionProto>& list) override {
    (void)patch_kind;
    absl::Status status = instruction_emitter().AluImmediate15(
        name, pair[0], 0, list.emplace_back());
    if (!status.ok()) return status;
    return instruction_emitter().AluImmediate15(name, pair[1], value,
                                                list.emplace_back());
  }
};

}  // namespace korvex::emit::testing

#endif  // KORVEX_EMIT_TESTING_UNSIGNED_ADD_H_
