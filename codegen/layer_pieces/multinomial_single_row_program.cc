// The multinomial program of one row of 16-bit logits. Its two loops take
// four logits an iteration and are software-pipelined: the loads of the
// next iteration are issued in the current one, and independent
// operations share instructions.

#include "codegen/layer_pieces/multinomial_programs.h"
#include "codegen/layer_pieces/sample_search.h"
#include "codegen/layer_pieces/scalar_element_access.h"
#include "emit/scalar_assembler.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::codegen {

// Emits straight-line setup and two pipelined loops for a single position, then the search that
// makes the draws. The first loop unpacks and dequantizes the logits into scratch while tracking
// their maximum; the second reads them back and replaces them, in place, with running sums of
// their exponentials. Each loop relies on values loaded before it starts, and its tail prepares
// the same values for the next group, so a change to one must be matched in the other. The final
// sum is the total that the search scales its random values by.
absl::Status EmitMultinomialScalarProgram(const ScalarProgramContext& context,
                                          ScalarProgram& program) {
  const Layer& layer = *context.layer;
  const emit::ScalarMemoryAllocator& memory = *context.scalar_memory_allocator;
  const MultinomialBufferRows buffers = FindMultinomialBuffers(memory, layer);
  const int32_t input = buffers.logits;
  const int32_t scratch = buffers.scratch;
  const int32_t output = buffers.draws;
  const int32_t random = buffers.random;
  const QuantizationParams& entry = layer.input_quantization().at(0);
  const int32_t z = static_cast<int32_t>(RangeValidSize(layer.InputShape(0).z));
  // The loops run z / 4 times and have no remainder pass: z = 6 would run once and leave two
  // logits out of the sums.
  KORVEX_CHECK(z % 4 == 0);
  KORVEX_RETURN_IF_ERROR(CheckIndicesFitOutput(layer));

  emit::RegisterAllocator& registers = context.registers();
  const int32_t maximum = registers.AllocateScalar();
  int32_t e[4];
  // These four registers hold one group at a time: dequantized logits in the first loop,
  // exponential terms in the second.
  for (int32_t& reg : e) reg = registers.AllocateScalar();
  const int32_t scratch_pointer = registers.AllocateScalar();
  const int32_t input_pointer = registers.AllocateScalar();
  const int32_t word0 = registers.AllocateScalar();
  const int32_t word1 = registers.AllocateScalar();
  auto next = [&] { return ScalarBundle(context, program); };

  // Dequantize the logits into the scratch buffer and find their maximum.
  KORVEX_ASSEMBLER_STEP(next().MoveImmediate(maximum, kMinusInfinityBits));
  KORVEX_ASSEMBLER_STEP(next().MoveImmediate(input_pointer, input));
  KORVEX_ASSEMBLER_STEP(next().MoveImmediate(scratch_pointer, scratch));
  // Both loops address memory by row number, so an increment of 1 moves one word, or two logits.
  // These two loads fetch the whole first group.
  KORVEX_ASSEMBLER_STEP(next().LoadPostIncrement(word0, input_pointer, 1));
  KORVEX_ASSEMBLER_STEP(next().LoadPostIncrement(word1, input_pointer, 1));
  KORVEX_ASSEMBLER_STEP(next().Alu(isa::ALU_AND, e[0], word0, 0xFFFF));
  // On entry to each pass, word0 and word1 hold the group's four logits and e[0] is already
  // unpacked. The low half of a word is the earlier logit: 0x044C03E8 gives e[0] = 1000 and e[1] =
  // 1100.
  KORVEX_ASSEMBLER_STEP(AppendLoop(context, program, z / 4));
  KORVEX_ASSEMBLER_STEP(
      next().Alu(isa::ALU_SHIFT_RIGHT_LOGICAL, e[1], word0, 16));
  KORVEX_ASSEMBLER_STEP(next().Alu(isa::ALU_AND, e[2], word1, 0xFFFF));
  KORVEX_ASSEMBLER_STEP(
      next().Alu(isa::ALU_SHIFT_RIGHT_LOGICAL, e[3], word1, 16));
  for (int32_t reg : e) {
    KORVEX_ASSEMBLER_STEP(DequantizeRegister(context, program, entry, reg));
  }
  KORVEX_ASSEMBLER_STEP(
      next().AluRegisters(isa::ALU_FLOAT_MAX, maximum, maximum, e[0]));
  {
    // From here each value is stored one bundle after it is compared, so one bundle can store e[0]
    // and compare e[1].
    ScalarBundle b = next();
    KORVEX_ASSEMBLER_STEP(b.StorePostIncrement(scratch_pointer, e[0], 1));
    KORVEX_ASSEMBLER_STEP(
        b.AluRegisters(isa::ALU_FLOAT_MAX, maximum, maximum, e[1]));
  }
  // The words can be overwritten because all four halves are already in e. With z = 8 the logits
  // fill words 0 to 3: the setup reads 0 and 1, the first pass 2 and 3, and the last pass 4 and 5,
  // whose contents go unused.
  for (const auto& [word, stored, compared] :
       {std::tuple{word0, e[1], e[2]}, std::tuple{word1, e[2], e[3]}}) {
    ScalarBundle b = next();
    KORVEX_ASSEMBLER_STEP(b.LoadPostIncrement(word, input_pointer, 1));
    KORVEX_ASSEMBLER_STEP(b.StorePostIncrement(scratch_pointer, stored, 1));
    KORVEX_ASSEMBLER_STEP(
        b.AluRegisters(isa::ALU_FLOAT_MAX, maximum, maximum, compared));
  }
  {
    ScalarBundle b = next();
    KORVEX_ASSEMBLER_STEP(b.StorePostIncrement(scratch_pointer, e[3], 1));
    // Unpacks the first logit of the next group from the word just loaded. The old e[0] was stored
    // three bundles earlier, so nothing is lost.
    KORVEX_ASSEMBLER_STEP(b.Alu(isa::ALU_AND, e[0], word0, 0xFFFF));
  }
  KORVEX_ASSEMBLER_STEP(CloseLoop(context, program));

  // Running sums of 2^((x - max) log2 e) over the logits, written behind
  // the read pointer.
  registers.FreeScalar(input_pointer);
  registers.FreeScalar(word0);
  registers.FreeScalar(word1);
  const int32_t sum = registers.AllocateScalar();
  const int32_t sum_pointer = registers.AllocateScalar();
  KORVEX_ASSEMBLER_STEP(next().MoveImmediate(scratch_pointer, scratch));
  // Both pointers start on the same row. Reading stays ahead: row 0 is overwritten only after rows
  // 0 to 3 have been loaded, and at the end of each pass the read pointer is three rows ahead.
  KORVEX_ASSEMBLER_STEP(next().MoveImmediate(sum_pointer, scratch));
  KORVEX_ASSEMBLER_STEP(next().MoveImmediate(sum, 0));
  KORVEX_ASSEMBLER_STEP(next().LoadPostIncrement(e[0], scratch_pointer, 1));
  KORVEX_ASSEMBLER_STEP(next().LoadPostIncrement(e[1], scratch_pointer, 1));
  {
    // Sets up the state each pass expects: e[0] with the maximum subtracted, e[1] and e[2] loaded
    // but untouched, and e[3] still to be loaded at the top of the loop.
    ScalarBundle b = next();
    KORVEX_ASSEMBLER_STEP(b.LoadPostIncrement(e[2], scratch_pointer, 1));
    KORVEX_ASSEMBLER_STEP(
        b.AluRegisters(isa::ALU_FLOAT_SUBTRACT, e[0], e[0], maximum));
  }
  KORVEX_ASSEMBLER_STEP(AppendLoop(context, program, z / 4));
  {
    ScalarBundle b = next();
    KORVEX_ASSEMBLER_STEP(b.LoadPostIncrement(e[3], scratch_pointer, 1));
    KORVEX_ASSEMBLER_STEP(
        b.AluRegisters(isa::ALU_FLOAT_SUBTRACT, e[1], e[1], maximum));
  }
  for (int32_t reg : {e[2], e[3]}) {
    KORVEX_ASSEMBLER_STEP(
        next().AluRegisters(isa::ALU_FLOAT_SUBTRACT, reg, reg, maximum));
  }
  KORVEX_ASSEMBLER_STEP(
      next().Alu(isa::ALU_FLOAT_MULTIPLY, e[0], e[0], kLog2EBits));
  // The multiplications run one value ahead of the powers: while e[1] is scaled, e[0] is raised,
  // and so on. The power of e[3] is left over and shares the next bundle with the first addition.
  for (int32_t k = 1; k < 4; ++k) {
    ScalarBundle b = next();
    KORVEX_ASSEMBLER_STEP(
        b.Alu(isa::ALU_FLOAT_MULTIPLY, e[k], e[k], kLog2EBits));
    KORVEX_ASSEMBLER_STEP(b.Eup(isa::EUP_POWER_OF_TWO, e[k - 1], e[k - 1]));
  }
  {
    ScalarBundle b = next();
    KORVEX_ASSEMBLER_STEP(b.AluRegisters(isa::ALU_FLOAT_ADD, sum, sum, e[0]));
    KORVEX_ASSEMBLER_STEP(b.Eup(isa::EUP_POWER_OF_TWO, e[3], e[3]));
  }
  // The store has to take the sum as it stood before the addition in its own bundle. With four
  // equal logits each term is 1, so the group's rows receive 1, 2, 3 and 4.
  for (int32_t k = 1; k < 3; ++k) {
    ScalarBundle b = next();
    KORVEX_ASSEMBLER_STEP(b.StorePostIncrement(sum_pointer, sum, 1));
    KORVEX_ASSEMBLER_STEP(b.AluRegisters(isa::ALU_FLOAT_ADD, sum, sum, e[k]));
  }
  // A register is reloaded for the next group only after its term has been added: e[0] here, then
  // e[1] and e[2] below. Moving a load up past its addition would put a raw logit into the sum.
  KORVEX_ASSEMBLER_STEP(next().LoadPostIncrement(e[0], scratch_pointer, 1));
  {
    ScalarBundle b = next();
    KORVEX_ASSEMBLER_STEP(b.StorePostIncrement(sum_pointer, sum, 1));
    KORVEX_ASSEMBLER_STEP(b.AluRegisters(isa::ALU_FLOAT_ADD, sum, sum, e[3]));
  }
  KORVEX_ASSEMBLER_STEP(next().LoadPostIncrement(e[1], scratch_pointer, 1));
  {
    // Stores the group's fourth sum and brings the next e[0] to the state the loop top expects. In
    // the last pass this works on a row past the logits, and the sum is unaffected.
    ScalarBundle b = next();
    KORVEX_ASSEMBLER_STEP(b.StorePostIncrement(sum_pointer, sum, 1));
    KORVEX_ASSEMBLER_STEP(
        b.AluRegisters(isa::ALU_FLOAT_SUBTRACT, e[0], e[0], maximum));
  }
  KORVEX_ASSEMBLER_STEP(next().LoadPostIncrement(e[2], scratch_pointer, 1));
  KORVEX_ASSEMBLER_STEP(CloseLoop(context, program));

  // The draws.
  registers.FreeScalar(sum_pointer);
  // Only the sum stays allocated, since it now holds the total; the rest are released before the
  // search takes registers of its own.
  registers.FreeScalar(maximum);
  for (int32_t reg : e) registers.FreeScalar(reg);
  registers.FreeScalar(scratch_pointer);
  const int32_t row_width = memory.row_width();
  const int32_t sums_address = registers.AllocateScalar();
  // The search takes byte addresses, unlike the loops above, so each row number is multiplied by
  // the row width: row 100 of 4-byte rows becomes 400.
  KORVEX_ASSEMBLER_STEP(
      next().MoveImmediate(sums_address, scratch * row_width));
  const int32_t output_address = registers.AllocateScalar();
  KORVEX_ASSEMBLER_STEP(
      next().MoveImmediate(output_address, output * row_width));
  const int32_t random_address = registers.AllocateScalar();
  KORVEX_ASSEMBLER_STEP(
      next().MoveImmediate(random_address, random * row_width));
  // The rows from sums_address now hold running sums in place of logits. A 16-bit random value of
  // 65535 scales to the whole total, which no sum exceeds, so that draw is z.
  KORVEX_ASSEMBLER_STEP(EmitSampleSearch(context, program, layer, sums_address,
                                         random_address, output_address, sum,
                                         /*linear=*/false));
  for (int32_t reg : {random_address, sums_address, output_address, sum}) {
    registers.FreeScalar(reg);
  }
  return absl::OkStatus();
}

}  // namespace korvex::codegen
