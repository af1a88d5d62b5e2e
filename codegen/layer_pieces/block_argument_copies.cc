/*
 * Emits the scalar code that moves operands into a target block's argument buffers: load a row,
 * mask it to the value's width, store it. EmitBlockArgumentCopies does this for a range of inputs,
 * and the jump variant calls it once over all of them. EmitConditionalJumps calls it twice, laying
 * out condition test, jump if zero, taken copies, jump to merge, other copies. Both jumps go
 * forward over code of unknown length, so they are appended with a zero offset and patched once
 * their landing point is reached.
 */
#include "codegen/layer_pieces/block_argument_copies.h"

#include <string>

#include "absl/strings/str_cat.h"
#include "codegen/layer_pieces/scalar_element_access.h"
#include "model/layers/argument_resolution.h"
#include "model/layers/layer_data_types.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

// The bytes of input `index` as the layer sees it.
int64_t OperandBytes(const Layer& layer, int32_t index) {
  const model::Region& shape = layer.InputShape(index);
  return LayerInputElementBytes(layer, index) * RangeSize(shape.z) *
         RangeSize(shape.x) * RangeSize(shape.y) * RangeSize(shape.batch);
}

// The bits of a value of 1 to 4 bytes.
int32_t ValueMask(int64_t bytes) {
  // Four bytes need their own case because shifting a 32-bit value by 32 is undefined; -1 sets all
  // bits. Below that, 1 byte gives 0xFF and 2 bytes give 0xFFFF.
  if (bytes >= 4) return -1;
  return static_cast<int32_t>((uint32_t{1} << (8 * bytes)) - 1);
}

// Sets the offset of the jump at `index` so that it lands on the next
// instruction to be appended; the jump must carry `name`.
void PatchJump(ScalarProgram& program, int32_t index, const std::string& name) {
  isa::InstructionProto& jump = program[index];
  // The index was recorded before the jump was appended; the name check catches an index that
  // points at some other instruction.
  if (jump.name() != name) Fatal(absl::StrCat("Jump ", name, " not found"));
  // The offset is relative to the jump itself: a jump at 5 in a program of 9 instructions gets 4
  // and lands on index 9, the next one appended.
  jump.mutable_jump()->set_target(ProgramSize(program) - index);
}

}  // namespace

absl::Status EmitBlockArgumentCopies(const ScalarProgramContext& context,
                                     ScalarProgram& program, const Layer& layer,
                                     int32_t first, int32_t last,
                                     const Layer& target) {
  emit::ScalarMemoryAllocator& memory = *context.scalar_memory_allocator;
  const auto& arguments = target.layer_proto().block_entrance().arguments();
  for (int32_t k = first; k <= last; ++k) {
    const Layer* operand = layer.inputs().at(k);
    // An operand that is itself a block argument is traced to its source, only to decide below
    // where the data lives. Size and source row are still taken from input k of the layer.
    if (operand->kind() == layer_kind::kArgumentCopy) {
      KORVEX_CHECK(operand->inputs().size() == 1);
      operand = GetArgumentSource(*operand->inputs()[0],
                                  operand->layer_proto().input_layers(0));
    }
    // Data the tiles made is not in scalar memory.
    if (!IsFedByControlOrScalarLayer(*operand)) continue;
    const int64_t bytes = OperandBytes(layer, k);
    // Rounds up to whole rows: with 4-byte rows, 1 byte takes one row and 5 bytes take two.
    const int32_t rows = static_cast<int32_t>((bytes + memory.row_width() - 1) /
                                              memory.row_width());
    // Arguments count from 0 whatever the first operand is, so operand `first` goes to argument 0.
    const Layer& copy = *FindArgumentCopy(target, arguments.at(k - first));
    KORVEX_ASSIGN_OR_RETURN(
        const model::ScalarMemoryBuffer destination,
        memory.AllocateNamed(copy.name(), rows, emit::kBottomPool));
    const int32_t to = destination.StartRow();
    const int32_t from =
        InputBuffer(memory, layer, k, emit::ScalarBufferKind::kOutput)
            .StartRow();
    // Tested before the row limit, so an operand of several rows that is already in place
    // succeeds. The destination buffer has been allocated by then either way.
    if (from == to) continue;
    if (rows != 1) return absl::UnimplementedError("Not implemented yet");
    const int32_t value = context.registers().AllocateScalar();
    KORVEX_RETURN_IF_ERROR(
        context.load_store_code_generator->Load(value, from, program));
    // Clears what lies above the value in its row: a 1-byte operand loaded as 0x1234 is stored as
    // 0x34.
    KORVEX_RETURN_IF_ERROR(
        ScalarBundle(context, program)
            .Alu(isa::ALU_AND, value, value, ValueMask(bytes)));
    KORVEX_RETURN_IF_ERROR(
        context.load_store_code_generator->Store(value, to, program));
    context.registers().FreeScalar(value);
  }
  return absl::OkStatus();
}

absl::Status EmitConditionalJumps(const ScalarProgramContext& context,
                                  ScalarProgram& program, const Layer& taken,
                                  const Layer& other) {
  const Layer& layer = *context.layer;
  const int64_t condition_bytes = OperandBytes(layer, 0);
  // Only the first row of a wider condition would be tested.
  if (condition_bytes > 4) {
    return absl::UnimplementedError(
        absl::StrCat(layer.name(), ": a branch condition of ", condition_bytes,
                     " bytes is not implemented"));
  }
  const int32_t condition_row =
      InputBuffer(*context.scalar_memory_allocator, layer, 0,
                  emit::ScalarBufferKind::kOutput)
          .StartRow();
  const int32_t condition = context.registers().AllocateScalar();
  KORVEX_RETURN_IF_ERROR(context.load_store_code_generator->Load(
      condition, condition_row, program));
  // Without the mask, leftover bits above a narrow condition would make a zero condition look
  // non-zero.
  KORVEX_RETURN_IF_ERROR(
      ScalarBundle(context, program)
          .Alu(isa::ALU_AND, condition, condition, ValueMask(condition_bytes)));
  // The predicate is true when the condition is zero, so the jump it guards skips the taken
  // block's copies.
  const int32_t zero = context.registers().AllocatePredicate();
  KORVEX_RETURN_IF_ERROR(
      ScalarBundle(context, program).Alu(isa::ALU_EQUAL, zero, condition, 0));

  const std::string to_other = absl::StrCat(layer.name(), "::jmp_to_non_taken");
  const std::string to_merge = absl::StrCat(layer.name(), "::jmp_to_merge");
  // Input 0 is the condition, the taken block's operands follow, and the rest belong to the other
  // block. With 2 taken operands out of 6 inputs, 1 to 2 are taken and 3 to 5 are the other's.
  const int32_t taken_operands =
      layer.layer_proto().branch_op().num_taken_branch_inputs();
  const int32_t jump_to_other = ProgramSize(program);
  KORVEX_RETURN_IF_ERROR(AppendJumpIf(context, program, zero, 0, to_other));
  KORVEX_RETURN_IF_ERROR(EmitBlockArgumentCopies(context, program, layer, 1,
                                                 taken_operands, taken));
  const int32_t jump_to_merge = ProgramSize(program);
  KORVEX_RETURN_IF_ERROR(AppendJump(context, program, 0, to_merge));
  // Patched only after the merge jump is appended, so that it lands on the other block's copies.
  // Any earlier and it would land on the merge jump, skipping those copies.
  PatchJump(program, jump_to_other, to_other);
  KORVEX_RETURN_IF_ERROR(EmitBlockArgumentCopies(
      context, program, layer, taken_operands + 1,
      layer.layer_proto().input_layers_size() - 1, other));
  // Lands on whatever the caller appends next. If the other block has no operands to copy, both
  // jumps end up at this same place.
  PatchJump(program, jump_to_merge, to_merge);
  context.registers().FreePredicate(zero);
  context.registers().FreeScalar(condition);
  return absl::OkStatus();
}

absl::Status EmitJumpArgumentCopies(const ScalarProgramContext& context,
                                    ScalarProgram& program,
                                    const Layer& target) {
  const Layer& layer = *context.layer;
  // A jump has no condition, so its operands start at input 0. With no inputs the last index is -1
  // and nothing is copied.
  return EmitBlockArgumentCopies(
      context, program, layer, 0,
      static_cast<int32_t>(layer.inputs().size()) - 1, target);
}

}  // namespace korvex::codegen
