#include "program/copy_propagation.h"

#include "isa/operand_visitors.h"
#include "program/register_definitions.h"
#include "support/check.h"

namespace korvex::program {
namespace {

// Value source 3 of a tile-register access reads a scalar register and the
// one after it.
bool ReadsRegisterPair(const isa::InstructionProto& instruction) {
  return instruction.has_tile_register_access() &&
         instruction.tile_register_access().value_source() == 3;
}

}  // namespace

CopyPropagation::CopyPropagation(
    std::vector<isa::InstructionProto>* instructions)
    : instructions_(KORVEX_CHECK_NOTNULL(instructions)) {
  std::vector<isa::InstructionProto>& chunk = *instructions_;
  if (chunk.empty()) return;
  const RegisterDefinitions definitions(chunk);
  const int32_t n = static_cast<int32_t>(chunk.size());
  for (int32_t i = 0; i < n; ++i) {
    if (!chunk[i].has_scalar_bundle() || !chunk[i].scalar_bundle().has_alu()) {
      continue;
    }
    const isa::AluSlotProto& alu = chunk[i].scalar_bundle().alu();
    if (alu.opcode() != isa::ALU_MOVE || alu.y_is_immediate()) continue;
    const int32_t source =
        alu.y_case() == isa::AluSlotProto::kYRegister ? alu.y_register() : 0;
    if (alu.destination() == source) {
      chunk[i].mutable_scalar_bundle()->clear_alu();
      continue;
    }
    copies_[i] = {definitions.ReachingDefinitions(kScalarRegister, i, source),
                  source, alu.destination()};
  }
  if (copies_.empty()) return;
  for (int32_t j = 0; j < n; ++j) {
    // A register pair names its second register as the first plus one, so
    // renaming the first alone would read another second register.
    if (ReadsRegisterPair(chunk[j])) continue;
    isa::MapInstructionOperandsC(
        [&](int32_t reg) {
          // Only a move that is the one write of the register reaching the
          // read can stand for it.
          const RegisterDefinitions::Definitions reaching =
              definitions.ReachingDefinitions(kScalarRegister, j, reg);
          if (reaching.size() != 1) return reg;
          auto copy = copies_.find(*reaching.begin());
          if (copy == copies_.end() || copy->second.destination != reg) {
            return reg;
          }
          if (definitions.ReachingDefinitions(kScalarRegister, j,
                                              copy->second.source) !=
              copy->second.source_definitions) {
            return reg;
          }
          return copy->second.source;
        },
        chunk[j]);
  }
}

}  // namespace korvex::program
