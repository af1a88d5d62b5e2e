#ifndef KORVEX_CODEGEN_LAYER_PIECES_SCALAR_PROGRAM_CONTEXT_H_
#define KORVEX_CODEGEN_LAYER_PIECES_SCALAR_PROGRAM_CONTEXT_H_

// What the scalar-core programs of single layers (classifier, multinomial,
// top-k, scalar operations, branch and jump copies) share: the context a
// layer generator hands them, the way they append instructions, and the
// closing of a hardware loop once its body is emitted.
//
// The scalar core repeats a loop body by counting at its last
// instruction, and needs its loops to keep a margin (loop_jump_margin)
// from the jumps near their end; CloseLoop pads a body with empty bundles
// to keep that margin.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "codegen/subgen/integer_multiply_code_generator.h"
#include "emit/instruction_emitter.h"
#include "emit/load_store_code_generator.h"
#include "emit/register_allocator.h"
#include "emit/scalar_memory_allocator.h"
#include "isa/instruction.pb.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// Instructions in execution order; an instruction's index is its position.
using ScalarProgram = std::vector<isa::InstructionProto>;

// Built by a layer generator for one layer; lives while that layer's
// programs are emitted.
struct ScalarProgramContext {
  const Layer* layer = nullptr;
  const emit::InstructionEmitter* instruction_emitter = nullptr;
  emit::RegisterAllocator* register_allocator = nullptr;
  emit::ScalarMemoryAllocator* scalar_memory_allocator = nullptr;
  // The number of instructions a loop body must keep after its last jump.
  int32_t loop_jump_margin = 2;
  // Row loads and stores at addresses that may not fit an immediate.
  std::unique_ptr<emit::LoadStoreCodeGenerator> load_store_code_generator;
  // The chip's integer multiply; the programs that multiply require it.
  IntegerMultiplyCodeGenerator* integer_multiply_code_generator = nullptr;

  const emit::InstructionEmitter& emitter() const {
    return *instruction_emitter;
  }
  emit::RegisterAllocator& registers() const { return *register_allocator; }
};

// A context over the chip of `instruction_emitter`, with its own load-store
// generator; the emitter and both allocators are required (fatal when
// null) and borrowed, as is the multiply generator.
ScalarProgramContext MakeScalarProgramContext(
    const Layer& layer, const emit::InstructionEmitter* instruction_emitter,
    emit::RegisterAllocator* register_allocator,
    emit::ScalarMemoryAllocator* scalar_memory_allocator,
    IntegerMultiplyCodeGenerator* integer_multiply_code_generator = nullptr);

// A default instruction appended to the program; the reference holds until
// the program grows again.
isa::InstructionProto& AppendInstruction(ScalarProgram& program);

// Turns the instruction into a scalar bundle without any slot, with the
// empty name: the filler of loops and the landing place of jumps.
absl::Status MakeEmptyBundle(const ScalarProgramContext& context,
                             isa::InstructionProto& instruction);

// Sets the body size of the program's last loop instruction, which must
// still be 0, to the instructions after it, first padding the body with
// empty bundles so that the loop keeps clear of the program's last jump:
// a jump that leaves the loop forward gets a body of at least margin + 1
// instructions, and a jump inside the program is followed by at least
// margin + 1 instructions. INTERNAL "Loop instruction not found", "Loop
// instruction already has non-zero size", "only relative jump is
// supported"; UNIMPLEMENTED "Forward jump outside of a large loop." when
// such a jump lies more than margin + 1 instructions before the end.
absl::Status CloseLoop(const ScalarProgramContext& context,
                       ScalarProgram& program);

// The slots of one instruction of a program, filled through the emitter;
// each call fills one slot and names the instruction (the empty name by
// default), so the last call's name stays. Several slots may share the
// instruction.
class ScalarBundle {
 public:
  // A new instruction at the end of the program.
  ScalarBundle(const ScalarProgramContext& context, ScalarProgram& program);
  // The instruction at `index`.
  ScalarBundle(const ScalarProgramContext& context, ScalarProgram& program,
               int32_t index);

  int32_t index() const { return index_; }
  isa::InstructionProto& instruction() const { return program_[index_]; }

  // destination := x <opcode> immediate.
  absl::Status Alu(int32_t opcode, int32_t destination, int32_t x,
                   int32_t immediate, absl::string_view name = "");
  // destination := x <opcode> y.
  absl::Status AluRegisters(int32_t opcode, int32_t destination, int32_t x,
                            int32_t y, absl::string_view name = "");
  // destination := <opcode>(source) for the one-operand opcodes 15 (move),
  // 16 (integer to float), 17 (float to integer) and 29.
  absl::Status Unary(int32_t opcode, int32_t destination, int32_t source,
                     absl::string_view name = "");
  absl::Status MoveImmediate(int32_t destination, int32_t value,
                             absl::string_view name = "");
  absl::Status Move(int32_t destination, int32_t source,
                    absl::string_view name = "");
  // destination := the row whose address the register holds.
  absl::Status Load(int32_t destination, int32_t address,
                    absl::string_view name = "");
  // The same, then address += increment.
  absl::Status LoadPostIncrement(int32_t destination, int32_t address,
                                 int32_t increment,
                                 absl::string_view name = "");
  absl::Status Store(int32_t address, int32_t source,
                     absl::string_view name = "");
  absl::Status StorePostIncrement(int32_t address, int32_t source,
                                  int32_t increment,
                                  absl::string_view name = "");
  absl::Status Eup(int32_t opcode, int32_t destination, int32_t source,
                   absl::string_view name = "");
  // The whole instruction acts only when the predicate register holds
  // `when_set`.
  absl::Status Predicate(int32_t predicate, bool when_set);

 private:
  const ScalarProgramContext& context_;
  ScalarProgram& program_;
  int32_t index_;
};

// Control instructions, each one new instruction at the end of the
// program: a loop of `count` iterations whose body size CloseLoop (or the
// caller) sets, and relative jumps (offset k lands k instructions after
// the jump), taken always or when the predicate register is set.
absl::Status AppendLoop(const ScalarProgramContext& context,
                        ScalarProgram& program, int32_t count,
                        int32_t body_size = 0, absl::string_view name = "");
absl::Status AppendJump(const ScalarProgramContext& context,
                        ScalarProgram& program, int32_t offset,
                        absl::string_view name = "");
absl::Status AppendJumpIf(const ScalarProgramContext& context,
                          ScalarProgram& program, int32_t predicate,
                          int32_t offset, absl::string_view name = "");
// An empty bundle at the end of the program.
absl::Status AppendEmptyBundle(const ScalarProgramContext& context,
                               ScalarProgram& program);

// The size of the program as an index.
inline int32_t ProgramSize(const ScalarProgram& program) {
  return static_cast<int32_t>(program.size());
}

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYER_PIECES_SCALAR_PROGRAM_CONTEXT_H_
