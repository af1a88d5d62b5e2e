/*
 * Emits scalar-core instructions that scan a row for its first largest non-zero byte and store
 * position and value as one word. EmitTopKScalarProgram finds the buffers and sets the starting
 * values, EmitByteArgmax emits the word scan, and EmitByteArgmaxStep the comparison of one byte.
 * They share the position and maximum registers, which must be set before the scan runs.
 */
#include "codegen/layer_pieces/top_k_program.h"

#include "codegen/layer_pieces/scalar_element_access.h"
#include "emit/scalar_assembler.h"
#include "model/layers/layer_data_types.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

// EmitByteArgmax works out its jumps from this length, so it must match what EmitByteArgmaxStep
// appends.
constexpr int32_t kStepInstructions = 6;
constexpr int32_t kBytesPerWord = 4;

}  // namespace

absl::Status EmitByteArgmaxStep(const ScalarProgramContext& context,
                                ScalarProgram& program, int32_t word,
                                int32_t byte, int32_t position,
                                int32_t maximum) {
  emit::RegisterAllocator& registers = context.registers();
  const int32_t value = registers.AllocateScalar();
  const int32_t greater = registers.AllocatePredicate();
  auto next = [&] { return ScalarBundle(context, program); };
  KORVEX_RETURN_IF_ERROR(next().Alu(isa::ALU_AND, value, word, 0xFF));
  // Strictly greater: the first of equal bytes stays, and bytes equal to
  // the starting maximum never count.
  KORVEX_RETURN_IF_ERROR(
      next().AluRegisters(isa::ALU_GREATER, greater, value, maximum));
  {
    // The predicate is already settled, so overwriting the maximum here does not disturb the
    // position's move below, which tests the same predicate.
    ScalarBundle take = next();
    KORVEX_RETURN_IF_ERROR(take.Move(maximum, value));
    KORVEX_RETURN_IF_ERROR(take.Predicate(greater, true));
  }
  {
    ScalarBundle take = next();
    KORVEX_RETURN_IF_ERROR(take.Move(position, byte));
    KORVEX_RETURN_IF_ERROR(take.Predicate(greater, true));
  }
  // The caller's word is used up: 0x00001005 compares 0x05 now and leaves 0x10 for the next step.
  KORVEX_RETURN_IF_ERROR(
      next().Alu(isa::ALU_SHIFT_RIGHT_LOGICAL, word, word, 8));
  KORVEX_RETURN_IF_ERROR(next().Alu(isa::ALU_ADD, byte, byte, 1));
  registers.FreePredicate(greater);
  registers.FreeScalar(value);
  return absl::OkStatus();
}

absl::Status EmitByteArgmax(const ScalarProgramContext& context,
                            ScalarProgram& program, const Layer& layer,
                            int32_t base_row, int32_t position,
                            int32_t maximum) {
  const int32_t row_width = context.scalar_memory_allocator->row_width();
  const int64_t bytes =
      LayerInputElementBytes(layer, 0) * RangeValidSize(layer.InputShape(0).z);
  // A remainder would be lost in the division below, leaving the row's last bytes unscanned.
  KORVEX_CHECK(bytes % row_width == 0);
  const int32_t words = static_cast<int32_t>(bytes / row_width);
  emit::RegisterAllocator& registers = context.registers();
  const int32_t word = registers.AllocateScalar();
  const int32_t byte = registers.AllocateScalar();
  const int32_t pointer = registers.AllocateScalar();
  auto next = [&] { return ScalarBundle(context, program); };
  KORVEX_ASSEMBLER_STEP(next().MoveImmediate(pointer, base_row));
  KORVEX_ASSEMBLER_STEP(next().MoveImmediate(byte, 0));

  // Skip zero words; a non-zero one leaves the loop, which resumes when
  // the scan jumps back into its body.
  KORVEX_ASSEMBLER_STEP(AppendLoop(context, program, words));
  const int32_t non_zero = registers.AllocatePredicate();
  KORVEX_ASSEMBLER_STEP(next().LoadPostIncrement(word, pointer, 1));
  KORVEX_ASSEMBLER_STEP(next().Alu(isa::ALU_NOT_EQUAL, non_zero, word, 0));
  KORVEX_ASSEMBLER_STEP(AppendJumpIf(context, program, non_zero, 2));
  registers.FreePredicate(non_zero);
  KORVEX_ASSEMBLER_STEP(CloseLoop(context, program));
  // The body length varies with the context's loop jump margin (5 at margin 4, 3 at margin 2), so
  // it is read back from the program. Searching from the end finds the loop just closed, not an
  // earlier one.
  int32_t body = 0;
  for (int32_t i = ProgramSize(program) - 1; i >= 0; --i) {
    if (program[i].has_loop()) {
      body = program[i].loop().body_length();
      break;
    }
  }
  // The exit once no non-zero word is left: past the byte steps and the
  // jump back.
  constexpr int32_t kExit = 5 + kBytesPerWord * kStepInstructions;
  // Lands 29 instructions on, at the closing empty bundle: two for the position, 24 of byte steps,
  // the comparison and the jump back lie between.
  KORVEX_ASSEMBLER_STEP(AppendJump(context, program, kExit));
  // The position of the word just loaded's first byte.
  KORVEX_ASSEMBLER_STEP(
      next().Alu(isa::ALU_SUBTRACT, byte, pointer, base_row + 1));
  // The load has already moved the pointer on: with base row 10 and word 2 just loaded it is 13,
  // so 13 - 11 = 2 and the first byte is 8.
  KORVEX_ASSEMBLER_STEP(next().Alu(isa::ALU_SHIFT_LEFT, byte, byte, 2));
  const int32_t steps_start = ProgramSize(program);
  for (int32_t b = 0; b < kBytesPerWord; ++b) {
    KORVEX_ASSEMBLER_STEP(
        EmitByteArgmaxStep(context, program, word, byte, position, maximum));
  }
  KORVEX_CHECK(ProgramSize(program) - steps_start ==
               kBytesPerWord * kStepInstructions);
  // Back to the first instruction of the loop body while words remain.
  const int32_t more = registers.AllocatePredicate();
  KORVEX_ASSEMBLER_STEP(
      next().Alu(isa::ALU_LESS, more, pointer, base_row + words));
  // This jump sits 28 instructions after the exit jump, which directly follows the body, so a body
  // of 5 gives -33, the body's first instruction.
  KORVEX_ASSEMBLER_STEP(
      AppendJumpIf(context, program, more, -body - (kExit - 1)));
  registers.FreePredicate(more);
  // Gives the exit jump an instruction to land on even when the caller emits nothing more.
  KORVEX_ASSEMBLER_STEP(AppendEmptyBundle(context, program));
  for (int32_t reg : {word, byte, pointer}) registers.FreeScalar(reg);
  return absl::OkStatus();
}

absl::Status EmitTopKScalarProgram(const ScalarProgramContext& context,
                                   int32_t index, int32_t stride,
                                   std::optional<int32_t> offset,
                                   ScalarProgram& program) {
  const Layer& layer = *context.layer;
  const emit::ScalarMemoryAllocator& memory = *context.scalar_memory_allocator;
  const int32_t input =
      InputBuffer(memory, layer, 0, emit::ScalarBufferKind::kOutput).StartRow();
  KORVEX_CHECK(input != 0);
  const int32_t output = memory
                             .Find(emit::ScalarMemoryAllocator::BufferName(
                                 layer, emit::ScalarBufferKind::kOutput))
                             .StartRow();
  KORVEX_CHECK(LayerInputElementBytes(layer, 0) <= 2);

  emit::RegisterAllocator& registers = context.registers();
  auto next = [&] { return ScalarBundle(context, program); };
  const int32_t row = registers.AllocateScalar();
  const int32_t position = registers.AllocateScalar();
  const int32_t maximum = registers.AllocateScalar();
  // The starting values double as the all-zero answer: -1 shifted left by 16 is 0xFFFF0000, and OR
  // with 0 keeps it.
  KORVEX_ASSEMBLER_STEP(next().MoveImmediate(position, -1));
  KORVEX_ASSEMBLER_STEP(next().MoveImmediate(maximum, 0));
  KORVEX_RETURN_IF_ERROR(
      EmitByteArgmax(context, program, layer, input, position, maximum));
  KORVEX_ASSEMBLER_STEP(next().MoveImmediate(row, output + index * stride));
  // The offset register stays the caller's: it is read here and not freed. Index 2, stride 3 and
  // an offset of 1 give row output + 7.
  if (offset.has_value()) {
    KORVEX_RETURN_IF_ERROR(
        next().AluRegisters(isa::ALU_ADD, row, row, *offset));
  }
  const int32_t result = registers.AllocateScalar();
  KORVEX_ASSEMBLER_STEP(next().Alu(isa::ALU_SHIFT_LEFT, result, position, 16));
  // The maximum is at most 255, so it cannot reach the position's bits: position 3 and value 200
  // give 0x000300C8.
  KORVEX_ASSEMBLER_STEP(
      next().AluRegisters(isa::ALU_OR, result, result, maximum));
  KORVEX_ASSEMBLER_STEP(next().Store(row, result));
  for (int32_t reg : {position, maximum, result, row}) {
    registers.FreeScalar(reg);
  }
  return absl::OkStatus();
}

}  // namespace korvex::codegen
