// The classifier program of 8- and 16-bit elements: a loop over the
// positions, each a row maximum, a sum of exponentials and a rewrite of
// every element through byte addresses.

#include "absl/strings/str_cat.h"
#include "codegen/layer_pieces/classifier_programs.h"
#include "codegen/layer_pieces/multinomial_programs.h"
#include "codegen/layer_pieces/scalar_element_access.h"
#include "emit/scalar_assembler.h"
#include "model/layers/concatenation_and_constant_layers.h"
#include "model/layers/layer_data_types.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

// The helpers take a plain Layer, so the cast is checked here before the classifier's input
// quantization is read.
const ClassifierLayer& AsClassifier(const Layer& layer) {
  return *CheckNotNull(dynamic_cast<const ClassifierLayer*>(&layer),
                       "classifier");
}

// b log2(e) in single precision: exp(b d) = 2^(d b log2 e).
int32_t ExponentFactorBits(const Layer& layer) {
  return FloatBits(
      static_cast<float>(layer.layer_proto().classifier().beta() * kLog2E));
}

// The element mask of `size` bytes.
int32_t ElementMask(int32_t size) {
  // One byte gives 0xFF and two give 0xFFFF. Four bytes are handled apart because shifting a
  // 32-bit value by 32 is undefined in C++.
  return size >= 4 ? -1 : static_cast<int32_t>((uint32_t{1} << (8 * size)) - 1);
}

}  // namespace

absl::StatusOr<int32_t> EmitExpSumQuantized(const ScalarProgramContext& context,
                                            ScalarProgram& program,
                                            const Layer& layer, int32_t input,
                                            int32_t maximum, int32_t count,
                                            int32_t step) {
  emit::RegisterAllocator& registers = context.registers();
  // Sizes are in bytes here and the pointers are byte addresses, so the stride of the loop is step
  // * size: 2 for adjacent 16-bit elements.
  const int32_t size = LayerInputElementBytes(layer, 0);
  const QuantizationParams& entry = AsClassifier(layer).classifier_inputs()[0];
  auto next = [&] { return ScalarBundle(context, program); };
  const int32_t sum = registers.AllocateScalar();
  KORVEX_ASSEMBLER_STEP(next().MoveImmediate(sum, 0));
  const int32_t value = registers.AllocateScalar();
  const int32_t pointer = registers.AllocateScalar();
  // The walk uses a copy, so the caller's input register still points at the first element when
  // EmitNormalizeQuantized reads the same elements again.
  KORVEX_ASSEMBLER_STEP(next().Move(pointer, input));
  KORVEX_ASSEMBLER_STEP(AppendLoop(context, program, count));
  KORVEX_ASSEMBLER_STEP(LoadElement(context, program, pointer, size, value));
  // The subtraction below works on real values, so the element has to be converted with input 0's
  // quantization first; the maximum must be on that same float scale.
  KORVEX_ASSEMBLER_STEP(ConvertToFloat(context, program, layer, entry, value));
  KORVEX_ASSEMBLER_STEP(
      next().AluRegisters(isa::ALU_FLOAT_SUBTRACT, value, value, maximum));
  KORVEX_ASSEMBLER_STEP(next().Alu(isa::ALU_FLOAT_MULTIPLY, value, value,
                                   ExponentFactorBits(layer)));
  KORVEX_ASSEMBLER_STEP(next().Eup(isa::EUP_POWER_OF_TWO, value, value));
  KORVEX_ASSEMBLER_STEP(
      next().Alu(isa::ALU_ADD, pointer, pointer, step * size));
  KORVEX_ASSEMBLER_STEP(
      next().AluRegisters(isa::ALU_FLOAT_ADD, sum, sum, value));
  KORVEX_ASSEMBLER_STEP(CloseLoop(context, program));
  registers.FreeScalar(value);
  registers.FreeScalar(pointer);
  // The caller owns the returned register; the value and pointer registers are already free.
  return sum;
}

absl::Status EmitNormalizeQuantized(const ScalarProgramContext& context,
                                    ScalarProgram& program, const Layer& layer,
                                    int32_t output, int32_t input, int32_t sum,
                                    int32_t maximum, int32_t count,
                                    int32_t step) {
  emit::RegisterAllocator& registers = context.registers();
  const int32_t size = LayerInputElementBytes(layer, 0);
  // A single quantization entry is used for all elements; unlike the float program, this path has
  // no factor per channel.
  const QuantizationParams& entry = AsClassifier(layer).classifier_inputs()[0];
  const int32_t output_type = layer.layer_proto().output_type().data_type();
  auto next = [&] { return ScalarBundle(context, program); };
  const int32_t value = registers.AllocateScalar();
  const int32_t word = registers.AllocateScalar();
  const int32_t write = registers.AllocateScalar();
  const int32_t row = registers.AllocateScalar();
  const int32_t shift = registers.AllocateScalar();
  const int32_t mask = registers.AllocateScalar();
  const int32_t read = registers.AllocateScalar();
  // Copies again, so the caller's input and output registers keep their values while the loop
  // advances.
  KORVEX_ASSEMBLER_STEP(next().Move(read, input));
  KORVEX_ASSEMBLER_STEP(next().Move(write, output));
  // Done before the loop so that the reciprocal is computed once. The register no longer holds the
  // sum afterwards, so a second call needs a freshly computed one.
  KORVEX_ASSEMBLER_STEP(next().Eup(isa::EUP_RECIPROCAL, sum, sum));
  KORVEX_ASSEMBLER_STEP(AppendLoop(context, program, count));
  // Byte address to word: the upper bits select the row and the lower two bits, times 8, give the
  // element's bit offset. Address 6 with 16-bit elements means row 1, shift 16 and mask
  // 0xFFFF0000.
  KORVEX_ASSEMBLER_STEP(next().Alu(isa::ALU_SHIFT_RIGHT_LOGICAL, row, read, 2));
  KORVEX_ASSEMBLER_STEP(next().Load(value, row));
  KORVEX_ASSEMBLER_STEP(next().Alu(isa::ALU_AND, shift, read, 3));
  KORVEX_ASSEMBLER_STEP(next().Alu(isa::ALU_SHIFT_LEFT, shift, shift, 3));
  KORVEX_ASSEMBLER_STEP(next().MoveImmediate(mask, ElementMask(size)));
  KORVEX_ASSEMBLER_STEP(
      next().AluRegisters(isa::ALU_SHIFT_LEFT, mask, mask, shift));
  // word := the word with the element cleared.
  KORVEX_ASSEMBLER_STEP(next().Move(word, value));
  // With the word 0x1234ABCD and that mask, value becomes 0x12340000. The XOR then leaves word as
  // 0x0000ABCD without needing an inverted mask, and the right shift brings value down to 0x1234.
  KORVEX_ASSEMBLER_STEP(next().AluRegisters(isa::ALU_AND, value, value, mask));
  KORVEX_ASSEMBLER_STEP(next().AluRegisters(isa::ALU_XOR, word, word, value));
  KORVEX_ASSEMBLER_STEP(
      next().AluRegisters(isa::ALU_SHIFT_RIGHT_LOGICAL, value, value, shift));
  // From here the element is recomputed from its stored input, because EmitExpSumQuantized keeps
  // only the sum and writes no exponentials back.
  KORVEX_ASSEMBLER_STEP(ConvertToFloat(context, program, layer, entry, value));
  KORVEX_ASSEMBLER_STEP(
      next().AluRegisters(isa::ALU_FLOAT_SUBTRACT, value, value, maximum));
  KORVEX_ASSEMBLER_STEP(next().Alu(isa::ALU_FLOAT_MULTIPLY, value, value,
                                   ExponentFactorBits(layer)));
  KORVEX_ASSEMBLER_STEP(next().Eup(isa::EUP_POWER_OF_TWO, value, value));
  // The read address may move on already: shift still holds the current element's bit offset,
  // which the write below needs.
  KORVEX_ASSEMBLER_STEP(next().Alu(isa::ALU_ADD, read, read, step * size));
  // The row register is reused for the store. The shift and the neighbouring bytes in word come
  // from the read address, so read and write have to name the same element, as they do in the
  // in-place call below.
  KORVEX_ASSEMBLER_STEP(
      next().Alu(isa::ALU_SHIFT_RIGHT_LOGICAL, row, write, 2));
  KORVEX_ASSEMBLER_STEP(
      next().AluRegisters(isa::ALU_FLOAT_MULTIPLY, value, value, sum));
  // The result is packed with the layer's output quantization and type, not with the input entry
  // used for reading.
  KORVEX_ASSEMBLER_STEP(ConvertFromFloat(context, program, layer,
                                         layer.output_quantization(),
                                         output_type, value));
  // The OR merges cleanly only if the converted value has no bits above the element's width; extra
  // bits would spill into the next element of the word.
  KORVEX_ASSEMBLER_STEP(
      next().AluRegisters(isa::ALU_SHIFT_LEFT, value, value, shift));
  KORVEX_ASSEMBLER_STEP(next().AluRegisters(isa::ALU_OR, word, word, value));
  KORVEX_ASSEMBLER_STEP(next().Store(row, word));
  KORVEX_ASSEMBLER_STEP(next().Alu(isa::ALU_ADD, write, write, step * size));
  KORVEX_ASSEMBLER_STEP(CloseLoop(context, program));
  for (int32_t reg : {value, word, write, row, shift, mask, read}) {
    registers.FreeScalar(reg);
  }
  return absl::OkStatus();
}

absl::Status EmitClassifierScalarProgram(const ScalarProgramContext& context,
                                         ScalarProgram& program) {
  const ClassifierLayer& layer = AsClassifier(*context.layer);
  const emit::ScalarMemoryAllocator& memory = *context.scalar_memory_allocator;
  const int32_t row_width = memory.row_width();
  // Rows are turned into a byte address here, since elements narrower than a row need one.
  const int32_t base =
      InputBuffer(memory, layer, 0, emit::ScalarBufferKind::kOutput)
          .StartRow() *
      row_width;
  const int32_t element = OutputElementSizeBytes(layer);
  const model::Region& region = layer.output_region();
  // Each combination of batch, y and x is one independent softmax over z.
  const int64_t positions =
      RangeSize(region.batch) * RangeSize(region.y) * RangeSize(region.x);
  const int64_t total = element * positions * RangeSize(region.z);
  // The stride uses the full size of z while the loops below use its valid size, so elements
  // beyond the valid ones are stepped over. Three positions of five 16-bit elements give a total
  // of 30 bytes and 10 per position.
  const int64_t per = total / positions;
  const int32_t z = static_cast<int32_t>(RangeValidSize(region.z));
  // The rewrite puts each result back into the bits its input came from, so the two element sizes
  // have to match.
  KORVEX_CHECK(element == LayerInputElementBytes(layer, 0));
  KORVEX_CHECK(per * positions == total);
  // Positions of a batch are read row by row.
  if (RangeSize(region.batch) > 1 && per % row_width != 0) {
    return absl::UnimplementedError(absl::StrCat(
        layer.name(), ": with a batch of ", RangeSize(region.batch),
        ", positions of ", per, " bytes do not fill whole rows"));
  }

  emit::RegisterAllocator& registers = context.registers();
  auto next = [&] { return ScalarBundle(context, program); };
  const int32_t input_position = registers.AllocateScalar();
  KORVEX_ASSEMBLER_STEP(next().MoveImmediate(input_position, base));
  const int32_t output_position = registers.AllocateScalar();
  KORVEX_ASSEMBLER_STEP(next().MoveImmediate(output_position, base));
  // The loop over positions starts here. The two position registers are set above it, as setting
  // them inside would restart at the first position on every pass.
  const int32_t head = ProgramSize(program);
  const int32_t more = registers.AllocatePredicate();
  // Registers are allocated once while emitting, but the moves into them run for every position.
  const int32_t input = registers.AllocateScalar();
  KORVEX_ASSEMBLER_STEP(next().Move(input, input_position));
  const int32_t output = registers.AllocateScalar();
  KORVEX_ASSEMBLER_STEP(next().Move(output, output_position));
  KORVEX_ASSIGN_OR_RETURN(
      const int32_t maximum,
      EmitRowMaximum(context, program, layer, layer.classifier_inputs()[0],
                     input, z, 1));
  // The sum is cleared and built anew on each pass, which matters because EmitNormalizeQuantized
  // turns it into its reciprocal.
  KORVEX_ASSIGN_OR_RETURN(
      const int32_t sum,
      EmitExpSumQuantized(context, program, layer, input, maximum, z, 1));
  KORVEX_ASSEMBLER_STEP(EmitNormalizeQuantized(context, program, layer, output,
                                               input, sum, maximum, z, 1));
  KORVEX_ASSEMBLER_STEP(next().Alu(isa::ALU_ADD, input_position, input_position,
                                   static_cast<int32_t>(per)));
  KORVEX_ASSEMBLER_STEP(next().Alu(isa::ALU_ADD, output_position,
                                   output_position, static_cast<int32_t>(per)));
  // The test comes after the advance, so the body runs at least once. With a base of 64, 10 bytes
  // per position and a total of 30, the position becomes 74, 84 and then 94, which is not below 94
  // and ends the loop.
  KORVEX_ASSEMBLER_STEP(next().Alu(isa::ALU_LESS, more, output_position,
                                   static_cast<int32_t>(base + total)));
  // The jump distance is relative to the jump's own index, which is the program size before it is
  // appended: a head at 2 and a jump at 40 give -38.
  KORVEX_ASSEMBLER_STEP(
      AppendJumpIf(context, program, more, head - ProgramSize(program)));
  // The maximum and the sum were allocated inside the helpers but are owned here, so they are
  // freed with the rest.
  for (int32_t reg :
       {input_position, output_position, input, output, maximum, sum}) {
    registers.FreeScalar(reg);
  }
  registers.FreePredicate(more);
  return absl::OkStatus();
}

}  // namespace korvex::codegen
