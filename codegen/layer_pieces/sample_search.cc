/*
 * Emits the scalar code that draws the samples of one position, one loop pass per output element.
 * EmitSampleSearch turns a random value into a target, has the linear or the bisecting search
 * leave an index in `result`, then merges that result into its output word. The searches get their
 * registers through SearchRegisters and rely on EmitSampleSearch for the starting values. Jump
 * distances count bundles from the jump itself, so adding or removing a bundle inside a search
 * means recounting them.
 */
#include "codegen/layer_pieces/sample_search.h"

#include "absl/strings/str_cat.h"
#include "codegen/layer_pieces/scalar_element_access.h"
#include "emit/scalar_assembler.h"
#include "model/layers/layer_data_types.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

constexpr int32_t kUnsigned16 = 1;
constexpr int32_t kSingle = 5;
constexpr int32_t kOneBits = 0x3F800000;  // 1.0f

// The bytes a random value of the data type takes (bfloat16 values are
// read as whole words).
int32_t RandomValueBytes(int32_t data_type) {
  // The same size also steps `random` from one sample to the next, so it has to match the spacing
  // of the stored values.
  switch (data_type) {
    case 0:
      return 1;
    case 1:
    case 4:
      return 2;
    case 2:
    case 3:
    case 5:
      return 4;
    default:
      return 0;
  }
}

// The registers of the search, the caller's and its own.
struct SearchRegisters {
  // A byte address; shifting it right by 2 gives the row that holds c[0].
  int32_t sums;
  // Scratch for the linear search, which overwrites it with the row of the sum being read.
  int32_t word;
  int32_t target;
  // Used by the linear search only, and must enter as -1.
  int32_t index;
  // The linear search writes this only on a hit, so it must enter holding z; the bisection sets it
  // in any case.
  int32_t result;
};

// result := the smallest i in [0, z] with c[i] > target (z when none), by
// bisection.
absl::Status EmitBinarySearch(const ScalarProgramContext& context,
                              ScalarProgram& program, int32_t z,
                              const SearchRegisters& r) {
  // The emitted loop keeps every sum below `lo` at or under the target and every sum from `hi` on
  // above it. With sums 1, 3, 6 and target 3, mid 1 moves lo to 2, then mid 2 moves hi to 2, and
  // the result is 2.
  emit::RegisterAllocator& registers = context.registers();
  const int32_t lo = registers.AllocateScalar();
  const int32_t hi = registers.AllocateScalar();
  const int32_t mid = registers.AllocateScalar();
  const int32_t first_row = registers.AllocateScalar();
  const int32_t row = registers.AllocateScalar();
  const int32_t value = registers.AllocateScalar();
  const int32_t p = registers.AllocatePredicate();
  auto next = [&] { return ScalarBundle(context, program); };
  KORVEX_ASSEMBLER_STEP(
      next().Alu(isa::ALU_SHIFT_RIGHT_LOGICAL, first_row, r.sums, 2));
  KORVEX_ASSEMBLER_STEP(next().MoveImmediate(lo, 0));
  // Starting at z rather than z - 1 lets the search end at z when no sum exceeds the target.
  KORVEX_ASSEMBLER_STEP(next().MoveImmediate(hi, z));
  KORVEX_ASSEMBLER_STEP(next().AluRegisters(isa::ALU_ADD, mid, lo, hi));
  KORVEX_ASSEMBLER_STEP(next().Alu(isa::ALU_SHIFT_RIGHT_LOGICAL, mid, mid, 1));
  KORVEX_ASSEMBLER_STEP(next().AluRegisters(isa::ALU_ADD, row, first_row, mid));
  {
    // The load shares its bundle with the exit test, so a value is also fetched on the last pass,
    // where it goes unused.
    ScalarBundle probe = next();
    KORVEX_ASSEMBLER_STEP(probe.Load(value, row));
    KORVEX_RETURN_IF_ERROR(
        probe.AluRegisters(isa::ALU_GREATER_EQUAL, p, lo, hi));
  }
  // Leaves the loop once lo meets hi, landing five bundles on, at the move into `result`.
  KORVEX_RETURN_IF_ERROR(AppendJumpIf(context, program, p, 5));
  // An equal sum also moves `lo` up, since the wanted sum must be strictly greater than the
  // target.
  KORVEX_RETURN_IF_ERROR(
      next().AluRegisters(isa::ALU_FLOAT_LESS_EQUAL, p, value, r.target));
  {
    // This bundle and the next are predicated on opposite values of `p`, so exactly one bound
    // moves in each pass. Both narrow the range, which is what ends the loop.
    ScalarBundle up = next();
    KORVEX_ASSEMBLER_STEP(up.Alu(isa::ALU_ADD, lo, mid, 1));
    KORVEX_RETURN_IF_ERROR(up.Predicate(p, true));
  }
  {
    ScalarBundle down = next();
    KORVEX_ASSEMBLER_STEP(down.Move(hi, mid));
    KORVEX_RETURN_IF_ERROR(down.Predicate(p, false));
  }
  // Goes back eight bundles to the addition that starts the next midpoint; the setup of first_row,
  // lo and hi is not repeated.
  KORVEX_RETURN_IF_ERROR(AppendJump(context, program, -8));
  KORVEX_ASSEMBLER_STEP(next().Move(r.result, lo));
  registers.FreePredicate(p);
  for (int32_t reg : {value, row, first_row, mid, hi, lo}) {
    registers.FreeScalar(reg);
  }
  return absl::OkStatus();
}

// The same result by a scan in order; `sum_address` and `sum` are the
// search's own registers, the first already a copy of the sums' address.
absl::Status EmitLinearSearch(const ScalarProgramContext& context,
                              ScalarProgram& program, int32_t z,
                              const SearchRegisters& r, int32_t sum_address,
                              int32_t sum) {
  emit::RegisterAllocator& registers = context.registers();
  const int32_t more = registers.AllocatePredicate();
  const int32_t found = registers.AllocatePredicate();
  auto next = [&] { return ScalarBundle(context, program); };
  // The increment comes before the load, so an index entering as -1 names category 0 on the first
  // pass.
  KORVEX_ASSEMBLER_STEP(next().Alu(isa::ALU_ADD, r.index, r.index, 1));
  KORVEX_ASSEMBLER_STEP(
      next().Alu(isa::ALU_SHIFT_RIGHT_LOGICAL, r.word, sum_address, 2));
  KORVEX_ASSEMBLER_STEP(next().Load(sum, r.word));
  KORVEX_ASSEMBLER_STEP(next().Alu(isa::ALU_ADD, sum_address, sum_address, 4));
  KORVEX_RETURN_IF_ERROR(
      next().AluRegisters(isa::ALU_FLOAT_GREATER, found, sum, r.target));
  {
    ScalarBundle take = next();
    KORVEX_ASSEMBLER_STEP(take.Move(r.result, r.index));
    KORVEX_RETURN_IF_ERROR(take.Predicate(found, true));
  }
  // On a hit, skips the two bundles of the loop test and lands on the first bundle the caller
  // emits after the search.
  KORVEX_RETURN_IF_ERROR(AppendJumpIf(context, program, found, 3));
  // After category z - 1 the loop falls through without a hit, and `result` keeps the z it was
  // given.
  KORVEX_RETURN_IF_ERROR(next().Alu(isa::ALU_LESS, more, r.index, z - 1));
  KORVEX_RETURN_IF_ERROR(AppendJumpIf(context, program, more, -8));
  registers.FreePredicate(found);
  registers.FreePredicate(more);
  return absl::OkStatus();
}

bool IsNormalized(const Layer& layer) {
  return layer.layer_proto().has_multinomial() &&
         layer.layer_proto().multinomial().is_normalized();
}

}  // namespace

absl::Status CheckIndicesFitOutput(const Layer& layer) {
  const int64_t z = RangeValidSize(layer.InputShape(0).z);
  const int32_t output_bytes = OutputElementSizeBytes(layer);
  // The index is or-ed into its word unmasked.
  if (!IsNormalized(layer) && output_bytes < 4 &&
      z >= (int64_t{1} << (8 * output_bytes))) {
    return absl::UnimplementedError(absl::StrCat(
        layer.name(), ": ", z, " categories do not fit an output element of ",
        output_bytes, " bytes"));
  }
  return absl::OkStatus();
}

absl::Status EmitSampleSearch(const ScalarProgramContext& context,
                              ScalarProgram& program, const Layer& layer,
                              int32_t sums, int32_t random, int32_t output,
                              int32_t total, bool linear) {
  const int32_t z = static_cast<int32_t>(RangeValidSize(layer.InputShape(0).z));
  const int32_t samples =
      static_cast<int32_t>(RangeSize(layer.output_region().z));
  const int32_t output_bytes = OutputElementSizeBytes(layer);
  const int32_t random_type = LayerInputDataType(layer, 1);
  const int32_t random_bytes = RandomValueBytes(random_type);
  const bool normalized = IsNormalized(layer);
  KORVEX_RETURN_IF_ERROR(CheckIndicesFitOutput(layer));

  emit::RegisterAllocator& registers = context.registers();
  const int32_t word = registers.AllocateScalar();
  const int32_t shift = registers.AllocateScalar();
  const int32_t target = registers.AllocateScalar();
  const int32_t value = registers.AllocateScalar();
  const int32_t index = registers.AllocateScalar();
  const int32_t result = registers.AllocateScalar();
  const int32_t kept = registers.AllocateScalar();
  const int32_t mask = registers.AllocateScalar();
  auto next = [&] { return ScalarBundle(context, program); };

  KORVEX_ASSEMBLER_STEP(AppendLoop(context, program, samples));
  // Bit position of the element in its 32-bit word: an address ending in byte 2 gives a shift of
  // 16, and a one-byte mask becomes 0xFF0000.
  KORVEX_ASSEMBLER_STEP(next().Alu(isa::ALU_AND, shift, output, 3));
  KORVEX_ASSEMBLER_STEP(next().Alu(isa::ALU_SHIFT_LEFT, shift, shift, 3));
  // Four-byte elements need their own case because shifting a 32-bit one by 32 bits is undefined
  // in C++.
  KORVEX_ASSEMBLER_STEP(next().MoveImmediate(
      mask, static_cast<int32_t>(
                output_bytes >= 4 ? 0xFFFFFFFFu
                                  : (uint32_t{1} << (8 * output_bytes)) - 1)));
  KORVEX_ASSEMBLER_STEP(
      next().AluRegisters(isa::ALU_SHIFT_LEFT, mask, mask, shift));
  KORVEX_ASSEMBLER_STEP(
      LoadElement(context, program, random, random_bytes, value));
  if (random_type != kSingle) {
    KORVEX_ASSEMBLER_STEP(next().Unary(isa::ALU_INT_TO_FLOAT, value, value));
  }
  KORVEX_ASSEMBLER_STEP(next().MoveImmediate(index, -1));
  if (random_type == kSingle) {
    KORVEX_ASSEMBLER_STEP(next().Move(target, value));
  } else {
    // Only 16-bit random values are scaled to [0, 1]; others give 0.
    const float scale = random_type == kUnsigned16 ? 1.0f / 65535.0f : 0.0f;
    KORVEX_ASSEMBLER_STEP(
        next().Alu(isa::ALU_FLOAT_MULTIPLY, target, value, FloatBits(scale)));
  }
  // If the scaled random value is exactly 1, the target equals the last sum, no sum exceeds it,
  // and the draw is z.
  KORVEX_ASSEMBLER_STEP(
      next().AluRegisters(isa::ALU_FLOAT_MULTIPLY, target, target, total));
  const SearchRegisters search{sums, word, target, index, result};
  if (linear) {
    // The linear search advances its address, so it works on a copy; `sums` must still point at
    // c[0] for the next sample.
    const int32_t sum_address = registers.AllocateScalar();
    KORVEX_ASSEMBLER_STEP(next().Move(sum_address, sums));
    KORVEX_ASSEMBLER_STEP(next().MoveImmediate(result, z));
    const int32_t sum = registers.AllocateScalar();
    KORVEX_RETURN_IF_ERROR(
        EmitLinearSearch(context, program, z, search, sum_address, sum));
    registers.FreeScalar(sum);
    registers.FreeScalar(sum_address);
  } else {
    KORVEX_ASSEMBLER_STEP(next().MoveImmediate(result, z));
    KORVEX_RETURN_IF_ERROR(EmitBinarySearch(context, program, z, search));
  }
  KORVEX_ASSEMBLER_STEP(next().Alu(isa::ALU_ADD, random, random, random_bytes));
  // Computed only after the search, because the linear search uses `word` as scratch.
  KORVEX_ASSEMBLER_STEP(
      next().Alu(isa::ALU_SHIFT_RIGHT_LOGICAL, word, output, 2));
  const int32_t old_word = registers.AllocateScalar();
  KORVEX_ASSEMBLER_STEP(next().Load(old_word, word));
  // Maps index i to 2i / z - 1: with z = 8, index 0 gives -1 and index 4 gives 0. The conversion
  // to float has to come first, as the next steps are float operations.
  if (normalized) {
    KORVEX_ASSEMBLER_STEP(next().Unary(isa::ALU_INT_TO_FLOAT, result, result));
    KORVEX_ASSEMBLER_STEP(next().Alu(isa::ALU_FLOAT_MULTIPLY, result, result,
                                     FloatBits(2.0f / static_cast<float>(z))));
    KORVEX_ASSEMBLER_STEP(
        next().Alu(isa::ALU_FLOAT_SUBTRACT, result, result, kOneBits));
    KORVEX_ASSEMBLER_STEP(QuantizeRegister(
        context, program, layer.output_quantization(),
        layer.layer_proto().output_type().data_type(), result));
  }
  // The AND and XOR together clear just this element's bits: old word 0x11223344 with mask 0xFF00
  // gives 0x3300, then 0x11220044. Neighbouring elements in the word survive.
  KORVEX_ASSEMBLER_STEP(
      next().AluRegisters(isa::ALU_AND, kept, old_word, mask));
  KORVEX_ASSEMBLER_STEP(
      next().AluRegisters(isa::ALU_XOR, kept, old_word, kept));
  registers.FreeScalar(old_word);
  KORVEX_ASSEMBLER_STEP(
      next().AluRegisters(isa::ALU_SHIFT_LEFT, result, result, shift));
  KORVEX_ASSEMBLER_STEP(next().AluRegisters(isa::ALU_OR, result, result, kept));
  // The store ends the pass's read-modify-write. When the next element lies in the same word, the
  // next pass loads it again with this result already in it.
  KORVEX_ASSEMBLER_STEP(next().Store(word, result));
  KORVEX_ASSEMBLER_STEP(next().Alu(isa::ALU_ADD, output, output, output_bytes));
  KORVEX_ASSEMBLER_STEP(CloseLoop(context, program));
  // Freed only after the loop is closed, since each pass of the emitted code uses these registers
  // again.
  for (int32_t reg : {mask, kept, result, index, value, target, shift, word}) {
    registers.FreeScalar(reg);
  }
  return absl::OkStatus();
}

}  // namespace korvex::codegen
