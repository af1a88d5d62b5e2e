// The multinomial program of single-precision logits, four positions a
// step: the four rows' maxima and running sums in interleaved loops, then
// each row's draws by a scan of its sums.

#include <string>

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

constexpr int32_t kRows = 4;

// The registers of one of the four rows.
struct Row {
  int32_t sum;
  int32_t maximum;
  int32_t value;
  int32_t pointer;
};

}  // namespace

absl::Status EmitBatchLoop(const ScalarProgramContext& context,
                           ScalarProgram& program) {
  const Layer& layer = *context.layer;
  const emit::ScalarMemoryAllocator& memory = *context.scalar_memory_allocator;
  const MultinomialBufferRows buffers = FindMultinomialBuffers(memory, layer);
  const int32_t input = buffers.logits;
  const int32_t scratch = buffers.scratch;
  const int32_t output = buffers.draws;
  const int32_t random = buffers.random;
  const int32_t row_width = memory.row_width();
  const Layer& logits_layer = *layer.inputs().at(0);
  const Layer& random_layer = *layer.inputs().at(1);
  const int32_t z = static_cast<int32_t>(RangeValidSize(layer.InputShape(0).z));
  const int64_t row_bytes = LayerInputElementBytes(layer, 0) *
                            RangeSize(logits_layer.output_region().z);
  const int64_t batch = RangeSize(logits_layer.output_region().batch);
  const int64_t output_row_bytes =
      RangeSize(layer.output_region().z) * OutputElementSizeBytes(layer);
  const int64_t random_row_bytes = RangeSize(random_layer.output_region().z) *
                                   OutputElementSizeBytes(random_layer);
  const model::Region& logits = layer.InputShape(0);
  const int32_t positions = static_cast<int32_t>(
      RangeSize(logits.batch) * RangeSize(logits.y) * RangeSize(logits.x));
  const int32_t row_words = static_cast<int32_t>(row_bytes / 4);
  IntegerMultiplyCodeGenerator& multiply =
      *CheckNotNull(context.integer_multiply_code_generator,
                    "integer_multiply_code_generator");
  KORVEX_RETURN_IF_ERROR(CheckIndicesFitOutput(layer));

  emit::RegisterAllocator& registers = context.registers();
  auto next = [&] { return ScalarBundle(context, program); };
  auto name = [&](int32_t number) {
    return absl::StrCat(layer.name(), "::", number);
  };
  // destination := position x factor, the product's last instruction
  // named.
  auto multiply_position = [&](int32_t destination, int32_t position,
                               int64_t factor, int32_t number) -> absl::Status {
    KORVEX_ASSEMBLER_STEP(
        multiply.MultiplyImmediate(layer.name(), destination, position,
                                   static_cast<int32_t>(factor), program));
    program.back().set_name(name(number));
    return absl::OkStatus();
  };
  auto refuse = [&] {
    return absl::UnimplementedError(absl::StrCat(
        "Unimplemented 32-bit integer multiplication: ", layer.name()));
  };

  const int32_t head = ProgramSize(program);
  const int32_t more = registers.AllocatePredicate();
  const int32_t position = registers.AllocateScalar();
  KORVEX_ASSEMBLER_STEP(next().MoveImmediate(
      position, 0, absl::StrCat(layer.name(), "::loop_batch")));
  Row rows[kRows];
  for (Row& row : rows) {
    row.sum = registers.AllocateScalar();
    row.maximum = registers.AllocateScalar();
    row.value = registers.AllocateScalar();
    row.pointer = registers.AllocateScalar();
  }
  const int32_t offset = registers.AllocateScalar();
  if (row_bytes > 65535 || batch >= 65536) return refuse();

  // The four rows' maxima; each instruction loads one row's next value and
  // compares another row's.
  KORVEX_RETURN_IF_ERROR(multiply_position(offset, position, row_words, 0));
  for (int32_t k = 0; k < kRows; ++k) {
    KORVEX_ASSEMBLER_STEP(next().MoveImmediate(
        rows[k].maximum, kMinusInfinityBits, name(1 + 3 * k)));
    KORVEX_ASSEMBLER_STEP(next().MoveImmediate(
        rows[k].pointer, input + k * row_words, name(2 + 3 * k)));
    KORVEX_ASSEMBLER_STEP(next().AluRegisters(isa::ALU_ADD, rows[k].pointer,
                                              rows[k].pointer, offset,
                                              name(3 + 3 * k)));
  }
  KORVEX_ASSEMBLER_STEP(
      next().LoadPostIncrement(rows[0].value, rows[0].pointer, 1, name(13)));
  KORVEX_ASSEMBLER_STEP(
      next().LoadPostIncrement(rows[1].value, rows[1].pointer, 1, name(14)));
  KORVEX_ASSEMBLER_STEP(AppendLoop(context, program, z));
  for (int32_t i = 2; i <= 5; ++i) {
    const Row& loaded = rows[i % kRows];
    const Row& compared = rows[i - 2];
    ScalarBundle b = next();
    KORVEX_ASSEMBLER_STEP(b.LoadPostIncrement(loaded.value, loaded.pointer, 1,
                                              name(15 + 2 * (i - 2))));
    KORVEX_ASSEMBLER_STEP(b.AluRegisters(isa::ALU_FLOAT_MAX, compared.maximum,
                                         compared.maximum, compared.value,
                                         name(16 + 2 * (i - 2))));
  }
  KORVEX_ASSEMBLER_STEP(CloseLoop(context, program));

  // The four rows' running sums into the scratch buffer (its first four
  // rows, whatever the step).
  int32_t write[kRows];
  for (int32_t& reg : write) reg = registers.AllocateScalar();
  for (int32_t k = 0; k < kRows; ++k) {
    KORVEX_ASSEMBLER_STEP(next().MoveImmediate(
        rows[k].pointer, input + k * row_words, name(23 + 4 * k)));
    KORVEX_ASSEMBLER_STEP(next().AluRegisters(isa::ALU_ADD, rows[k].pointer,
                                              rows[k].pointer, offset,
                                              name(24 + 4 * k)));
    KORVEX_ASSEMBLER_STEP(next().MoveImmediate(
        write[k], scratch + k * row_words, name(25 + 4 * k)));
    KORVEX_ASSEMBLER_STEP(
        next().MoveImmediate(rows[k].sum, 0, name(26 + 4 * k)));
  }
  registers.FreeScalar(offset);
  KORVEX_ASSEMBLER_STEP(
      next().LoadPostIncrement(rows[0].value, rows[0].pointer, 1, name(39)));
  KORVEX_ASSEMBLER_STEP(
      next().LoadPostIncrement(rows[1].value, rows[1].pointer, 1, name(40)));
  {
    ScalarBundle b = next();
    KORVEX_ASSEMBLER_STEP(
        b.LoadPostIncrement(rows[2].value, rows[2].pointer, 1, name(41)));
    KORVEX_ASSEMBLER_STEP(b.AluRegisters(isa::ALU_FLOAT_SUBTRACT, rows[0].value,
                                         rows[0].value, rows[0].maximum,
                                         name(42)));
  }
  KORVEX_ASSEMBLER_STEP(AppendLoop(context, program, z));
  {
    ScalarBundle b = next();
    KORVEX_ASSEMBLER_STEP(
        b.LoadPostIncrement(rows[3].value, rows[3].pointer, 1, name(43)));
    KORVEX_ASSEMBLER_STEP(b.AluRegisters(isa::ALU_FLOAT_SUBTRACT, rows[1].value,
                                         rows[1].value, rows[1].maximum,
                                         name(44)));
  }
  for (int32_t k = 2; k < kRows; ++k) {
    KORVEX_ASSEMBLER_STEP(next().AluRegisters(isa::ALU_FLOAT_SUBTRACT,
                                              rows[k].value, rows[k].value,
                                              rows[k].maximum, name(43 + k)));
  }
  KORVEX_ASSEMBLER_STEP(next().Alu(isa::ALU_FLOAT_MULTIPLY, rows[0].value,
                                   rows[0].value, kLog2EBits, name(47)));
  for (int32_t k = 1; k < kRows; ++k) {
    ScalarBundle b = next();
    KORVEX_ASSEMBLER_STEP(b.Alu(isa::ALU_FLOAT_MULTIPLY, rows[k].value,
                                rows[k].value, kLog2EBits, name(46 + 2 * k)));
    KORVEX_ASSEMBLER_STEP(b.Eup(isa::EUP_POWER_OF_TWO, rows[k - 1].value,
                                rows[k - 1].value, name(47 + 2 * k)));
  }
  {
    ScalarBundle b = next();
    KORVEX_ASSEMBLER_STEP(b.AluRegisters(isa::ALU_FLOAT_ADD, rows[0].sum,
                                         rows[0].sum, rows[0].value, name(54)));
    KORVEX_ASSEMBLER_STEP(
        b.Eup(isa::EUP_POWER_OF_TWO, rows[3].value, rows[3].value, name(55)));
  }
  {
    ScalarBundle b = next();
    KORVEX_ASSEMBLER_STEP(
        b.StorePostIncrement(write[0], rows[0].sum, 1, name(56)));
    KORVEX_ASSEMBLER_STEP(b.AluRegisters(isa::ALU_FLOAT_ADD, rows[1].sum,
                                         rows[1].sum, rows[1].value, name(57)));
  }
  for (int32_t k = 0; k < 3; ++k) {
    ScalarBundle b = next();
    KORVEX_ASSEMBLER_STEP(b.LoadPostIncrement(rows[k].value, rows[k].pointer, 1,
                                              name(58 + 3 * k)));
    KORVEX_ASSEMBLER_STEP(b.StorePostIncrement(write[k + 1], rows[k + 1].sum, 1,
                                               name(59 + 3 * k)));
    if (k < 2) {
      KORVEX_ASSEMBLER_STEP(b.AluRegisters(isa::ALU_FLOAT_ADD, rows[k + 2].sum,
                                           rows[k + 2].sum, rows[k + 2].value,
                                           name(60 + 3 * k)));
    } else {
      KORVEX_ASSEMBLER_STEP(b.AluRegisters(isa::ALU_FLOAT_SUBTRACT,
                                           rows[0].value, rows[0].value,
                                           rows[0].maximum, name(66)));
    }
  }
  KORVEX_ASSEMBLER_STEP(CloseLoop(context, program));
  for (int32_t reg : write) registers.FreeScalar(reg);
  for (const Row& row : rows) registers.FreeScalar(row.pointer);
  for (const Row& row : rows) registers.FreeScalar(row.value);
  for (const Row& row : rows) registers.FreeScalar(row.maximum);

  // Each row's draws.
  if (output_row_bytes > 65535 || random_row_bytes >= 65536) return refuse();
  const int32_t sums_address = registers.AllocateScalar();
  const int32_t output_address = registers.AllocateScalar();
  const int32_t random_address = registers.AllocateScalar();
  for (int32_t k = 0; k < kRows; ++k) {
    const int32_t output_offset = registers.AllocateScalar();
    const int32_t random_offset = registers.AllocateScalar();
    KORVEX_RETURN_IF_ERROR(multiply_position(output_offset, position,
                                             output_row_bytes, 67 + 4 * k));
    KORVEX_RETURN_IF_ERROR(multiply_position(random_offset, position,
                                             random_row_bytes, 68 + 4 * k));
    KORVEX_ASSEMBLER_STEP(next().MoveImmediate(
        sums_address,
        static_cast<int32_t>(scratch * row_width + k * row_bytes)));
    KORVEX_ASSEMBLER_STEP(next().MoveImmediate(
        output_address,
        static_cast<int32_t>(output * row_width + k * output_row_bytes)));
    KORVEX_ASSEMBLER_STEP(next().AluRegisters(isa::ALU_ADD, output_address,
                                              output_address, output_offset,
                                              name(69 + 4 * k)));
    KORVEX_ASSEMBLER_STEP(next().MoveImmediate(
        random_address,
        static_cast<int32_t>(random * row_width + k * random_row_bytes)));
    KORVEX_ASSEMBLER_STEP(next().AluRegisters(isa::ALU_ADD, random_address,
                                              random_address, random_offset,
                                              name(70 + 4 * k)));
    registers.FreeScalar(output_offset);
    registers.FreeScalar(random_offset);
    KORVEX_ASSEMBLER_STEP(EmitSampleSearch(context, program, layer,
                                           sums_address, random_address,
                                           output_address, rows[k].sum,
                                           /*linear=*/true));
  }
  for (int32_t reg : {random_address, sums_address, output_address}) {
    registers.FreeScalar(reg);
  }
  for (const Row& row : rows) registers.FreeScalar(row.sum);

  // The next four positions.
  KORVEX_ASSEMBLER_STEP(next().Alu(isa::ALU_ADD, position, position, kRows,
                                   absl::StrCat(layer.name(), "::batch_inc")));
  KORVEX_ASSEMBLER_STEP(next().Alu(isa::ALU_LESS, more, position, positions));
  const int32_t jump = ProgramSize(program);
  KORVEX_ASSEMBLER_STEP(
      AppendJumpIf(context, program, more, head + 1 - jump,
                   absl::StrCat(layer.name(), "::batch_loop")));
  registers.FreeScalar(position);
  registers.FreePredicate(more);
  return absl::OkStatus();
}

}  // namespace korvex::codegen
