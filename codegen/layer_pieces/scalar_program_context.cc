#include "codegen/layer_pieces/scalar_program_context.h"

#include <string>

#include "support/check.h"
#include "support/internal_errors.h"

namespace korvex::codegen {
namespace {

// The index of the program's last instruction of the kind, or -1.
int32_t FindLast(const ScalarProgram& program,
                 isa::InstructionProto::KindCase kind) {
  for (int32_t i = ProgramSize(program) - 1; i >= 0; --i) {
    if (program[i].kind_case() == kind) return i;
  }
  return -1;
}

}  // namespace

ScalarProgramContext MakeScalarProgramContext(
    const Layer& layer, const emit::InstructionEmitter* instruction_emitter,
    emit::RegisterAllocator* register_allocator,
    emit::ScalarMemoryAllocator* scalar_memory_allocator,
    IntegerMultiplyCodeGenerator* integer_multiply_code_generator) {
  ScalarProgramContext context;
  context.layer = &layer;
  context.instruction_emitter =
      CheckNotNull(instruction_emitter, "instruction_emitter");
  context.register_allocator =
      CheckNotNull(register_allocator, "register_allocator");
  context.scalar_memory_allocator =
      CheckNotNull(scalar_memory_allocator, "scalar_memory_allocator");
  const ChipConfig& config = instruction_emitter->config();
  context.loop_jump_margin = config.scalar_core().chunk_reserved_instructions();
  context.load_store_code_generator = emit::MakeLoadStoreCodeGenerator(
      config, instruction_emitter, register_allocator);
  context.integer_multiply_code_generator = integer_multiply_code_generator;
  return context;
}

isa::InstructionProto& AppendInstruction(ScalarProgram& program) {
  return program.emplace_back();
}

absl::Status MakeEmptyBundle(const ScalarProgramContext& context,
                             isa::InstructionProto& instruction) {
  return context.emitter().EmptyScalarBundle("", instruction);
}

absl::Status CloseLoop(const ScalarProgramContext& context,
                       ScalarProgram& program) {
  const int32_t margin = context.loop_jump_margin;
  const int32_t loop = FindLast(program, isa::InstructionProto::kLoop);
  if (loop < 0) return absl::InternalError("Loop instruction not found");
  if (program[loop].loop().body_length() != 0) {
    return absl::InternalError("Loop instruction already has non-zero size");
  }
  const int32_t count = ProgramSize(program) - loop - 1;
  // The search runs over the whole program: a jump before the loop counts.
  const int32_t jump = FindLast(program, isa::InstructionProto::kJump);
  if (jump >= 0) {
    if (!program[jump].jump().relative()) {
      return absl::InternalError("only relative jump is supported");
    }
    const int32_t after_jump = ProgramSize(program) - jump - 1;
    if (program[jump].jump().target() > after_jump) {
      // The jump leaves the loop forward: a short body grows to margin + 1
      // instructions, the filler going before the jump.
      if (count <= margin) {
        for (int32_t i = 0; i < margin + 1 - count; ++i) {
          isa::InstructionProto filler;
          if (!MakeEmptyBundle(context, filler).ok()) {
            return CompilerInternalError();
          }
          program.insert(program.begin() + loop + 1, std::move(filler));
        }
      } else if (after_jump > margin + 1) {
        return absl::UnimplementedError(
            "Forward jump outside of a large loop.");
      }
    } else if (after_jump <= margin) {
      for (int32_t i = 0; i < margin + 1 - after_jump; ++i) {
        if (!AppendEmptyBundle(context, program).ok()) {
          return CompilerInternalError();
        }
      }
    }
  }
  const int32_t closed = FindLast(program, isa::InstructionProto::kLoop);
  program[closed].mutable_loop()->set_body_length(ProgramSize(program) -
                                                  closed - 1);
  return absl::OkStatus();
}

ScalarBundle::ScalarBundle(const ScalarProgramContext& context,
                           ScalarProgram& program)
    : context_(context), program_(program), index_(ProgramSize(program)) {
  program.emplace_back();
}

ScalarBundle::ScalarBundle(const ScalarProgramContext& context,
                           ScalarProgram& program, int32_t index)
    : context_(context), program_(program), index_(index) {
  KORVEX_CHECK(index >= 0 && index < ProgramSize(program));
}

absl::Status ScalarBundle::Alu(int32_t opcode, int32_t destination, int32_t x,
                               int32_t immediate, absl::string_view name) {
  if (opcode == 15) {
    return context_.emitter().AluImmediate15(name, destination, immediate,
                                             instruction());
  }
  return context_.emitter().AluOperation(opcode, name, destination, x,
                                         immediate, instruction());
}

absl::Status ScalarBundle::AluRegisters(int32_t opcode, int32_t destination,
                                        int32_t x, int32_t y,
                                        absl::string_view name) {
  return context_.emitter().AluRegisterOperation(opcode, name, destination, x,
                                                 y, instruction());
}

absl::Status ScalarBundle::Unary(int32_t opcode, int32_t destination,
                                 int32_t source, absl::string_view name) {
  return context_.emitter().AluOperationChecked(opcode, name, destination,
                                                source, instruction());
}

absl::Status ScalarBundle::MoveImmediate(int32_t destination, int32_t value,
                                         absl::string_view name) {
  return context_.emitter().AluImmediate15(name, destination, value,
                                           instruction());
}

absl::Status ScalarBundle::Move(int32_t destination, int32_t source,
                                absl::string_view name) {
  return context_.emitter().AluRegister15(name, destination, source,
                                          instruction());
}

absl::Status ScalarBundle::Load(int32_t destination, int32_t address,
                                absl::string_view name) {
  return context_.emitter().LoadScalar(name, destination, address,
                                       instruction());
}

absl::Status ScalarBundle::LoadPostIncrement(int32_t destination,
                                             int32_t address, int32_t increment,
                                             absl::string_view name) {
  return context_.emitter().LoadScalarPostIncrement(name, destination, address,
                                                    increment, instruction());
}

absl::Status ScalarBundle::Store(int32_t address, int32_t source,
                                 absl::string_view name) {
  return context_.emitter().StoreScalar(name, address, source, instruction());
}

absl::Status ScalarBundle::StorePostIncrement(int32_t address, int32_t source,
                                              int32_t increment,
                                              absl::string_view name) {
  return context_.emitter().StoreScalarPostIncrement(name, address, increment,
                                                     source, instruction());
}

absl::Status ScalarBundle::Eup(int32_t opcode, int32_t destination,
                               int32_t source, absl::string_view name) {
  return context_.emitter().EupOperation(opcode, name, destination, source,
                                         instruction());
}

absl::Status ScalarBundle::Predicate(int32_t predicate, bool when_set) {
  return context_.emitter().SetPredicate(predicate, when_set, instruction());
}

absl::Status AppendLoop(const ScalarProgramContext& context,
                        ScalarProgram& program, int32_t count,
                        int32_t body_size, absl::string_view name) {
  return context.emitter().LoopInstruction(name, count, body_size,
                                           AppendInstruction(program));
}

absl::Status AppendJump(const ScalarProgramContext& context,
                        ScalarProgram& program, int32_t offset,
                        absl::string_view name) {
  return context.emitter().JumpTo(name, offset, AppendInstruction(program));
}

absl::Status AppendJumpIf(const ScalarProgramContext& context,
                          ScalarProgram& program, int32_t predicate,
                          int32_t offset, absl::string_view name) {
  return context.emitter().JumpInstruction(name, predicate, offset,
                                           /*flag=*/false,
                                           AppendInstruction(program));
}

absl::Status AppendEmptyBundle(const ScalarProgramContext& context,
                               ScalarProgram& program) {
  return MakeEmptyBundle(context, AppendInstruction(program));
}

}  // namespace korvex::codegen
