#include "program/constant_propagation.h"

#include <set>

#include "isa/instruction_queries.h"
#include "program/alu_evaluation.h"
#include "program/register_definitions.h"
#include "support/check.h"

namespace korvex::program {
namespace {

bool IsFloatOpcode(int32_t opcode) { return opcode >= 16 && opcode <= 29; }

bool IsUnaryOpcode(int32_t opcode) {
  return opcode == isa::ALU_MOVE || opcode == isa::ALU_INT_TO_FLOAT ||
         opcode == isa::ALU_FLOAT_TO_INT || opcode == isa::ALU_UINT_TO_FLOAT;
}

void SetImmediateB(int32_t value, isa::AluSlotProto& alu) {
  alu.set_y_immediate(value);
  alu.set_y_is_immediate(true);
}

void MakeMoveImmediate(int32_t value, isa::AluSlotProto& alu) {
  alu.set_opcode(isa::ALU_MOVE);
  alu.clear_x_register();
  SetImmediateB(value, alu);
}

// Operand B holds the register, or no register and the register is 0.
bool BReads(const isa::AluSlotProto& alu, int32_t reg) {
  return alu.y_case() == isa::AluSlotProto::kYRegister
             ? alu.y_register() == reg
             : alu.y_case() == isa::AluSlotProto::Y_NOT_SET && reg == 0;
}

int32_t ImmediateB(const isa::AluSlotProto& alu) {
  return alu.y_case() == isa::AluSlotProto::kYImmediate ? alu.y_immediate() : 0;
}

void Propagate(int32_t reg, int32_t constant, isa::AluSlotProto& alu) {
  if (!alu.y_is_immediate() && BReads(alu, reg)) SetImmediateB(constant, alu);
  if (!alu.has_x_register() || alu.x_register() != reg) return;
  if (alu.y_is_immediate() && !IsFloatOpcode(alu.opcode()) &&
      !isa::AluOpcodeInClassA(alu.opcode())) {
    MakeMoveImmediate(static_cast<int32_t>(EvaluateAluOp(
                          alu.opcode(), static_cast<uint32_t>(constant),
                          static_cast<uint32_t>(ImmediateB(alu)))),
                      alu);
  } else if (isa::SwapAluOperands(alu)) {
    if (!BReads(alu, reg)) Fatal("Swapped ALU operands lost the register");
    SetImmediateB(constant, alu);
  }
}

// Operations that leave A unchanged with B = 0 become register moves; AND
// with 0 becomes a move of 0.
void Simplify(isa::AluSlotProto& alu) {
  if (!alu.y_is_immediate() || IsUnaryOpcode(alu.opcode()) ||
      ImmediateB(alu) != 0) {
    return;
  }
  switch (alu.opcode()) {
    case isa::ALU_ADD:
    case isa::ALU_SUBTRACT:
    case isa::ALU_OR:
    case isa::ALU_XOR:
    case isa::ALU_SHIFT_LEFT:
    case isa::ALU_SHIFT_RIGHT_LOGICAL:
    case isa::ALU_SHIFT_RIGHT_ARITHMETIC: {
      const int32_t source = alu.x_register();
      alu.set_opcode(isa::ALU_MOVE);
      alu.set_y_is_immediate(false);
      alu.set_y_register(source);
      alu.clear_x_register();
      break;
    }
    case isa::ALU_AND:
      MakeMoveImmediate(0, alu);
      break;
    default:
      break;
  }
}

}  // namespace

ConstantPropagation::ConstantPropagation(
    std::vector<isa::InstructionProto>* instructions)
    : instructions_(KORVEX_CHECK_NOTNULL(instructions)) {
  std::vector<isa::InstructionProto>& chunk = *instructions_;
  const int32_t n = static_cast<int32_t>(chunk.size());
  for (int32_t d = 0; d < n; ++d) {
    if (!chunk[d].has_predicate() && !chunk[d].has_patch() &&
        isa::BundleSlotIsKind15Set(chunk[d])) {
      constant_definitions_[d] = chunk[d].scalar_bundle().alu().destination();
    }
  }
  if (constant_definitions_.empty()) return;
  // Rewrites never change which instruction writes which register.
  const RegisterDefinitions definitions(chunk);
  const int32_t first_definition = constant_definitions_.begin()->first;
  // Definition by definition, every instruction gets the propagation of
  // that definition and then the simplification. Rewriting one instruction
  // never changes another, and a definition only acts on an instruction
  // where it is the one write of its register that reaches it, so each
  // instruction is taken in turn with just those definitions, in the same
  // order.
  for (int32_t i = 0; i < n; ++i) {
    if (!chunk[i].has_scalar_bundle() || !chunk[i].scalar_bundle().has_alu()) {
      continue;
    }
    isa::AluSlotProto& alu = *chunk[i].mutable_scalar_bundle()->mutable_alu();
    std::map<int32_t, int32_t> sources;  // definition -> register
    auto consider = [&](int32_t reg) {
      const RegisterDefinitions::Definitions reaching =
          definitions.ReachingDefinitions(kScalarRegister, i, reg);
      if (reaching.size() != 1) return;
      auto it = constant_definitions_.find(*reaching.begin());
      if (it != constant_definitions_.end() && it->second == reg) {
        sources.insert(*it);
      }
    };
    if (alu.has_x_register()) consider(alu.x_register());
    if (alu.y_case() == isa::AluSlotProto::kYRegister) {
      consider(alu.y_register());
    }
    // The simplification of every earlier definition comes first.
    if (sources.empty() || sources.begin()->first != first_definition) {
      Simplify(alu);
    }
    for (const auto& [d, reg] : sources) {
      const bool reads = (alu.has_x_register() && alu.x_register() == reg) ||
                         (alu.y_case() == isa::AluSlotProto::kYRegister &&
                          alu.y_register() == reg);
      if (reads)
        Propagate(reg, ImmediateB(chunk[d].scalar_bundle().alu()), alu);
      Simplify(alu);
    }
  }
}

}  // namespace korvex::program
