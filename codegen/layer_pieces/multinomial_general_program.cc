// The general multinomial program, and the row loops it shares with the
// classifier.

#include "absl/strings/str_cat.h"
#include "codegen/layer_pieces/multinomial_programs.h"
#include "codegen/layer_pieces/sample_search.h"
#include "codegen/layer_pieces/scalar_element_access.h"
#include "emit/scalar_assembler.h"
#include "model/layers/layer_data_types.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

// Emits a scalar-core program that turns logits into draws one position at a time: a first pass
// finds the position's maximum, a second writes running sums of exponentials to scratch, and a
// search then picks categories against those sums. The row loops hand the maximum and the total on
// in newly allocated registers, which the caller frees. Scratch is overwritten at each position,
// so the search has to come before the loop moves on. The input, random and output addresses live
// across positions and advance by fixed strides.
constexpr int32_t kSingle = 5;

// Integer division drops the remainder, so a value of 0 or more goes up to the next multiple of a
// positive unit: 6 with unit 4 gives 9 / 4 * 4 = 8, while 8 stays 8.
int64_t RoundUp(int64_t value, int64_t unit) {
  return (value + unit - 1) / unit * unit;
}

int32_t BufferRow(const emit::ScalarMemoryAllocator& memory, const Layer& layer,
                  emit::ScalarBufferKind kind) {
  return memory.Find(emit::ScalarMemoryAllocator::BufferName(layer, kind))
      .StartRow();
}

}  // namespace

// The logits and random values are looked up as the output buffers of the two inputs, scratch and
// draws under this layer itself. The results are row numbers; a caller that needs byte addresses
// multiplies them by the row width.
MultinomialBufferRows FindMultinomialBuffers(
    const emit::ScalarMemoryAllocator& memory, const Layer& layer) {
  using emit::ScalarBufferKind;
  MultinomialBufferRows rows;
  rows.logits =
      InputBuffer(memory, layer, 0, ScalarBufferKind::kOutput).StartRow();
  rows.random =
      InputBuffer(memory, layer, 1, ScalarBufferKind::kOutput).StartRow();
  rows.scratch = BufferRow(memory, layer, ScalarBufferKind::kScratch);
  rows.draws = BufferRow(memory, layer, ScalarBufferKind::kOutput);
  return rows;
}

absl::StatusOr<int32_t> EmitRowMaximum(const ScalarProgramContext& context,
                                       ScalarProgram& program,
                                       const Layer& layer,
                                       const QuantizationParams& entry,
                                       int32_t address, int32_t count,
                                       int32_t step) {
  emit::RegisterAllocator& registers = context.registers();
  const int32_t size = LayerInputElementBytes(layer, 0);
  auto next = [&] { return ScalarBundle(context, program); };
  const int32_t maximum = registers.AllocateScalar();
  // Starting from minus infinity lets the first logit replace the start value. With 0 instead, a
  // row of logits all near -200 would report 0 and its exponentials would vanish.
  KORVEX_ASSEMBLER_STEP(next().MoveImmediate(maximum, kMinusInfinityBits));
  const int32_t value = registers.AllocateScalar();
  const int32_t pointer = registers.AllocateScalar();
  // The loop advances a copy, because the caller reads the same row again for the running sums and
  // then adds its stride to the original address.
  KORVEX_ASSEMBLER_STEP(next().Move(pointer, address));
  KORVEX_ASSEMBLER_STEP(AppendLoop(context, program, count));
  KORVEX_ASSEMBLER_STEP(LoadElement(context, program, pointer, size, value));
  KORVEX_ASSEMBLER_STEP(ConvertToFloat(context, program, layer, entry, value));
  KORVEX_ASSEMBLER_STEP(
      next().AluRegisters(isa::ALU_FLOAT_MAX, maximum, maximum, value));
  // Addresses count bytes, so a step of 1 over 16-bit logits adds 2. The product is worked out
  // while emitting and becomes an immediate.
  KORVEX_ASSEMBLER_STEP(
      next().Alu(isa::ALU_ADD, pointer, pointer, step * size));
  KORVEX_ASSEMBLER_STEP(CloseLoop(context, program));
  registers.FreeScalar(value);
  registers.FreeScalar(pointer);
  return maximum;
}

// With the maximum subtracted, the largest logit contributes exactly 1 and the others at most 1,
// so the total lies between 1 and z for finite logits. Logits 5, 5 and 4 give terms 1, 1 and about
// 0.368, and sums 1, 2 and 2.368.
absl::StatusOr<int32_t> EmitExpCumulativeSum(
    const ScalarProgramContext& context, ScalarProgram& program,
    const Layer& layer, int32_t scratch, int32_t input, int32_t maximum) {
  emit::RegisterAllocator& registers = context.registers();
  const int32_t size = LayerInputElementBytes(layer, 0);
  const int32_t z = static_cast<int32_t>(RangeValidSize(layer.InputShape(0).z));
  auto next = [&] { return ScalarBundle(context, program); };
  const int32_t sum = registers.AllocateScalar();
  KORVEX_ASSEMBLER_STEP(next().MoveImmediate(sum, 0));
  const int32_t write = registers.AllocateScalar();
  const int32_t row = registers.AllocateScalar();
  const int32_t value = registers.AllocateScalar();
  KORVEX_ASSEMBLER_STEP(next().Move(write, scratch));
  const int32_t read = registers.AllocateScalar();
  KORVEX_ASSEMBLER_STEP(next().Move(read, input));
  KORVEX_ASSEMBLER_STEP(AppendLoop(context, program, z));
  KORVEX_ASSEMBLER_STEP(LoadElement(context, program, read, size, value));
  // Single-precision logits are already floats. The others need the same quantization that
  // produced the maximum, or the difference below would mix two scales.
  if (LayerInputDataType(layer, 0) != kSingle) {
    KORVEX_ASSEMBLER_STEP(DequantizeRegister(
        context, program, layer.input_quantization().at(0), value));
  }
  KORVEX_ASSEMBLER_STEP(
      next().AluRegisters(isa::ALU_FLOAT_SUBTRACT, value, value, maximum));
  // The power unit works in base 2, so exp(d) is computed as 2^(d * log2 e): d = -1 becomes about
  // -1.443, and its power about 0.368.
  KORVEX_ASSEMBLER_STEP(
      next().Alu(isa::ALU_FLOAT_MULTIPLY, value, value, kLog2EBits));
  KORVEX_ASSEMBLER_STEP(next().Eup(isa::EUP_POWER_OF_TWO, value, value));
  KORVEX_ASSEMBLER_STEP(next().Alu(isa::ALU_ADD, read, read, size));
  KORVEX_ASSEMBLER_STEP(
      next().AluRegisters(isa::ALU_FLOAT_ADD, sum, sum, value));
  // The store takes a row number while the write pointer counts bytes, hence the shift: byte
  // address 400 is row 100. The pointer then moves 4 bytes, one float per row.
  KORVEX_ASSEMBLER_STEP(
      next().Alu(isa::ALU_SHIFT_RIGHT_LOGICAL, row, write, 2));
  // Storing after the addition makes each row include its own logit, so the last row equals the
  // returned total.
  KORVEX_ASSEMBLER_STEP(next().Store(row, sum));
  KORVEX_ASSEMBLER_STEP(next().Alu(isa::ALU_ADD, write, write, 4));
  KORVEX_ASSEMBLER_STEP(CloseLoop(context, program));
  for (int32_t reg : {value, row, write, read}) registers.FreeScalar(reg);
  return sum;
}

absl::Status EmitMultinomial(const ScalarProgramContext& context,
                             ScalarProgram& program) {
  const Layer& layer = *context.layer;
  const emit::ScalarMemoryAllocator& memory = *context.scalar_memory_allocator;
  const int32_t logits_type = LayerInputDataType(layer, 0);
  // Type codes from 3 up have to pass all three checks, the shape first, which leaves kSingle as
  // the one such type accepted. Lower codes skip the checks and are dequantized in the row loops.
  if (logits_type >= 3) {
    if (!(layer.output_region() == layer.InputShape(1))) {
      return absl::InternalError(
          "Random input and output must have same shape.");
    }
    if (logits_type != kSingle) {
      return absl::InternalError(
          "Multinomial expected kSingle type for input activations");
    }
    if (LayerInputDataType(layer, 1) != kSingle) {
      return absl::InternalError(
          "Multinomial expected kSingle type for random input values");
    }
  }
  // Runs before any instruction is emitted. A draw that finds no sum above its target yields z
  // itself, so z must fit the output element: 255 categories fit one byte, 256 do not.
  KORVEX_RETURN_IF_ERROR(CheckIndicesFitOutput(layer));
  const int32_t row_width = memory.row_width();
  const model::Region& logits = layer.InputShape(0);
  // Each position's logits start on a new row: three one-byte logits take a stride of 4 with
  // 4-byte rows. The random values below follow the same rule.
  const int32_t input_stride = static_cast<int32_t>(RoundUp(
      RangeSize(logits.z) * LayerInputElementBytes(layer, 0), row_width));
  const int32_t random_stride = static_cast<int32_t>(RoundUp(
      RangeSize(layer.InputShape(1).z) * LayerInputElementBytes(layer, 1),
      row_width));
  // Not rounded to a row: the draws of successive positions are packed, so three 2-byte draws put
  // the next position 6 bytes on, in the middle of a row.
  const int32_t output_stride = static_cast<int32_t>(
      RangeSize(layer.output_region().z) * OutputElementSizeBytes(layer));
  const int32_t positions = static_cast<int32_t>(
      RangeSize(logits.batch) * RangeSize(logits.y) * RangeSize(logits.x));
  const int32_t z = static_cast<int32_t>(RangeValidSize(logits.z));

  emit::RegisterAllocator& registers = context.registers();
  auto next = [&] { return ScalarBundle(context, program); };
  // Emits one instruction that loads the byte address of a buffer's first row into a new register.
  // All four calls come before the loop head, so the addresses are set once.
  auto set = [&](int32_t row) -> absl::StatusOr<int32_t> {
    const int32_t reg = registers.AllocateScalar();
    KORVEX_ASSEMBLER_STEP(next().MoveImmediate(reg, row * row_width));
    return reg;
  };
  const MultinomialBufferRows rows = FindMultinomialBuffers(memory, layer);
  KORVEX_ASSIGN_OR_RETURN(const int32_t input, set(rows.logits));
  KORVEX_ASSIGN_OR_RETURN(const int32_t scratch, set(rows.scratch));
  KORVEX_ASSIGN_OR_RETURN(const int32_t random, set(rows.random));
  KORVEX_ASSIGN_OR_RETURN(const int32_t output, set(rows.draws));

  // Index of the instruction that zeroes the position counter, which the jump at the end has to
  // skip.
  const int32_t head = ProgramSize(program);
  const int32_t more = registers.AllocatePredicate();
  const int32_t position = registers.AllocateScalar();
  KORVEX_ASSEMBLER_STEP(next().MoveImmediate(
      position, 0, absl::StrCat(layer.name(), "::loop_batch")));
  KORVEX_ASSIGN_OR_RETURN(
      const int32_t maximum,
      EmitRowMaximum(context, program, layer, layer.input_quantization().at(0),
                     input, z, 1));
  KORVEX_ASSIGN_OR_RETURN(
      const int32_t total,
      EmitExpCumulativeSum(context, program, layer, scratch, input, maximum));
  registers.FreeScalar(maximum);
  const int32_t random_pointer = registers.AllocateScalar();
  const int32_t output_pointer = registers.AllocateScalar();
  // The search gets copies, so the base addresses still point at this position's first elements
  // when the strides are added.
  KORVEX_ASSEMBLER_STEP(next().Move(random_pointer, random));
  KORVEX_ASSEMBLER_STEP(next().Move(output_pointer, output));
  KORVEX_ASSEMBLER_STEP(EmitSampleSearch(context, program, layer, scratch,
                                         random_pointer, output_pointer, total,
                                         /*linear=*/false));
  registers.FreeScalar(output_pointer);
  registers.FreeScalar(random_pointer);
  // The scratch address keeps its value for the next position: nothing is
  // taken from here on.
  registers.FreeScalar(scratch);
  registers.FreeScalar(total);
  // The input address can move only now, since both row loops started from it.
  KORVEX_ASSEMBLER_STEP(next().Alu(isa::ALU_ADD, input, input, input_stride));
  KORVEX_ASSEMBLER_STEP(
      next().Alu(isa::ALU_ADD, output, output, output_stride));
  KORVEX_ASSEMBLER_STEP(
      next().Alu(isa::ALU_ADD, random, random, random_stride));
  KORVEX_ASSEMBLER_STEP(next().Alu(isa::ALU_ADD, position, position, 1,
                                   absl::StrCat(layer.name(), "::batch_inc")));
  // The test follows the increment, so the body runs at least once and the layer needs at least
  // one position. With 8 positions the counter jumps back at 1 to 7 and falls through at 8.
  KORVEX_ASSEMBLER_STEP(next().Alu(isa::ALU_LESS, more, position, positions));
  const int32_t jump = ProgramSize(program);
  // The offset is relative to the jump itself. With head at 4 and the jump at 60 it is -55, which
  // lands on instruction 5, just after the counter is zeroed; landing on head would restart the
  // count forever.
  KORVEX_ASSEMBLER_STEP(
      AppendJumpIf(context, program, more, head + 1 - jump,
                   absl::StrCat(layer.name(), "::batch_loop")));
  // These registers carry values from one position to the next, so they are released only after
  // the jump has been emitted.
  for (int32_t reg : {input, random, output, position}) {
    registers.FreeScalar(reg);
  }
  registers.FreePredicate(more);
  return absl::OkStatus();
}

}  // namespace korvex::codegen
