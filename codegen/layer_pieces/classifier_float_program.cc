// The classifier program of 32-bit and single-precision inputs: three
// loops over one row of values, one a scalar-memory row each.

#include <string>

#include "absl/strings/str_cat.h"
#include "codegen/layer_pieces/classifier_programs.h"
#include "codegen/layer_pieces/scalar_element_access.h"
#include "emit/scalar_assembler.h"
#include "model/layers/concatenation_and_constant_layers.h"
#include "model/layers/layer_data_types.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

// This type decides both the bias stream and the integer-to-float step; input of any other type is
// processed as if it already held single-precision bits.
constexpr int32_t kInteger32 = 2;

// A stream of values read a row at a time: its row register, when the
// program reads it at all.
struct Stream {
  // -1 means no register. The emitters test present, not this value, before loading through the
  // pointer.
  int32_t pointer = -1;
  bool present = false;
};

// x := value (+ bias) scaled, stored back; returns the maximum's register.
absl::StatusOr<int32_t> EmitScaledRowMaximum(
    const ScalarProgramContext& context, ScalarProgram& program,
    const ClassifierLayer& layer, int32_t input, Stream scale, Stream bias,
    int32_t output) {
  emit::RegisterAllocator& registers = context.registers();
  const int32_t z =
      static_cast<int32_t>(RangeValidSize(layer.output_region().z));
  auto next = [&] { return ScalarBundle(context, program); };
  const int32_t maximum = registers.AllocateScalar();
  // Starting at minus infinity lets the first value win even in a row of negative values; starting
  // at 0 would give such a row a maximum of 0.
  KORVEX_ASSEMBLER_STEP(next().MoveImmediate(maximum, kMinusInfinityBits));
  const int32_t value = registers.AllocateScalar();
  const int32_t factor = registers.AllocateScalar();
  // Registers for the factor and the bias are taken even if the layer needs neither, so one list
  // can free them at the end.
  const int32_t bias_value = registers.AllocateScalar();
  // No body size is passed because the branches below change how many instructions the body has;
  // CloseLoop ends the loop once they are emitted. The branches are settled while emitting, so the
  // core never tests them.
  KORVEX_ASSEMBLER_STEP(AppendLoop(context, program, z));
  KORVEX_ASSEMBLER_STEP(next().LoadPostIncrement(value, input, 1));
  if (bias.present) {
    KORVEX_ASSEMBLER_STEP(
        next().LoadPostIncrement(bias_value, bias.pointer, 1));
  }
  if (scale.present) {
    KORVEX_ASSEMBLER_STEP(next().LoadPostIncrement(factor, scale.pointer, 1));
  }
  // The bias is added while the value is still an integer. An accumulator of 10 with a bias of 3
  // becomes 13, then 13.0, and a scale of 0.25 makes it 3.25. The caller opens the bias stream
  // under the same type test, so bias_value is loaded by this point.
  if (LayerInputDataType(layer, 0) == kInteger32) {
    KORVEX_ASSEMBLER_STEP(
        next().AluRegisters(isa::ALU_ADD, value, value, bias_value));
    KORVEX_ASSEMBLER_STEP(next().Unary(isa::ALU_INT_TO_FLOAT, value, value));
  }
  const std::vector<QuantizationParams>& scales = layer.classifier_inputs();
  // A single scale is known while emitting and goes into the instruction as an immediate, or is
  // left out when it is 1. With any other number of scales the caller has opened the scale stream
  // under the same size test, so factor holds this element's scale.
  if (scales.size() == 1) {
    if (scales[0].scale != 1.0f) {
      KORVEX_ASSEMBLER_STEP(next().Alu(isa::ALU_FLOAT_MULTIPLY, value, value,
                                       FloatBits(scales[0].scale)));
    }
  } else {
    KORVEX_ASSEMBLER_STEP(
        next().AluRegisters(isa::ALU_FLOAT_MULTIPLY, value, value, factor));
  }
  // The output pointer starts at the same row as the input pointer and both move one row per pass,
  // so this overwrites the row just read. EmitExpSum then finds scaled floats there, not raw
  // accumulators.
  KORVEX_ASSEMBLER_STEP(next().StorePostIncrement(output, value, 1));
  KORVEX_ASSEMBLER_STEP(
      next().AluRegisters(isa::ALU_FLOAT_MAX, maximum, maximum, value));
  KORVEX_ASSEMBLER_STEP(CloseLoop(context, program));
  for (int32_t reg : {value, factor, bias_value}) registers.FreeScalar(reg);
  // The maximum stays allocated; the caller frees it after EmitExpSum has used it.
  return maximum;
}

// x := 2^((x - max) b log2 e) in place, and their sum.
absl::StatusOr<int32_t> EmitExpSum(const ScalarProgramContext& context,
                                   ScalarProgram& program, const Layer& layer,
                                   int32_t pointer, int32_t maximum) {
  emit::RegisterAllocator& registers = context.registers();
  const int32_t z =
      static_cast<int32_t>(RangeValidSize(layer.output_region().z));
  const float beta = layer.layer_proto().classifier().beta();
  auto next = [&] { return ScalarBundle(context, program); };
  const int32_t sum = registers.AllocateScalar();
  // An integer 0 has the same bits as 0.0f, so the sum needs no float conversion.
  KORVEX_ASSEMBLER_STEP(next().MoveImmediate(sum, 0));
  const int32_t value = registers.AllocateScalar();
  // The body size must equal the number of instructions emitted below: load, subtract, multiply,
  // power, add and store make 6. Adding or dropping one means changing this number too, as no
  // CloseLoop follows.
  KORVEX_ASSEMBLER_STEP(AppendLoop(context, program, z, /*body_size=*/6));
  KORVEX_ASSEMBLER_STEP(next().Load(value, pointer));
  KORVEX_ASSEMBLER_STEP(
      next().AluRegisters(isa::ALU_FLOAT_SUBTRACT, value, value, maximum));
  // With a beta of 1 the factor is about 1.4427, so a value 1 below the maximum gives 2^-1.4427,
  // about 0.368, which is e^-1.
  KORVEX_ASSEMBLER_STEP(
      next().Alu(isa::ALU_FLOAT_MULTIPLY, value, value,
                 FloatBits(static_cast<float>(beta * kLog2E))));
  KORVEX_ASSEMBLER_STEP(next().Eup(isa::EUP_POWER_OF_TWO, value, value));
  // The maximum itself adds 2^0 = 1, so for finite values the sum is at least 1 and EmitNormalize
  // can take its reciprocal.
  KORVEX_ASSEMBLER_STEP(
      next().AluRegisters(isa::ALU_FLOAT_ADD, sum, sum, value));
  // The load left the pointer where it was, so the store hits the same row and only then steps to
  // the next.
  KORVEX_ASSEMBLER_STEP(next().StorePostIncrement(pointer, value, 1));
  registers.FreeScalar(value);
  return sum;
}

// x := x / sum in place.
absl::Status EmitNormalize(const ScalarProgramContext& context,
                           ScalarProgram& program, const Layer& layer,
                           int32_t pointer, int32_t sum) {
  const int32_t z =
      static_cast<int32_t>(RangeValidSize(layer.output_region().z));
  auto next = [&] { return ScalarBundle(context, program); };
  const int32_t value = context.registers().AllocateScalar();
  // The division is done once, ahead of the loop; from here on the register holds 1 / sum and each
  // element needs just a multiply.
  KORVEX_ASSEMBLER_STEP(next().Eup(isa::EUP_RECIPROCAL, sum, sum));
  // Three instructions again counted by hand: load, multiply and store.
  KORVEX_ASSEMBLER_STEP(AppendLoop(context, program, z, /*body_size=*/3));
  KORVEX_ASSEMBLER_STEP(next().Load(value, pointer));
  KORVEX_ASSEMBLER_STEP(
      next().AluRegisters(isa::ALU_FLOAT_MULTIPLY, value, value, sum));
  KORVEX_ASSEMBLER_STEP(next().StorePostIncrement(pointer, value, 1));
  context.registers().FreeScalar(value);
  return absl::OkStatus();
}

}  // namespace

absl::Status EmitClassifierFloatProgram(const ScalarProgramContext& context,
                                        ScalarProgram& program) {
  const auto& layer = *CheckNotNull(
      dynamic_cast<const ClassifierLayer*>(context.layer), "classifier");
  if (RangeSize(layer.output_region().batch) != 1) {
    return absl::UnimplementedError(
        absl::StrCat(layer.name(),
                     ": a classifier over 32-bit or float values takes a "
                     "batch of 1"));
  }
  emit::RegisterAllocator& registers = context.registers();
  // Compared with the count at the end, to catch a register that this function or a helper fails
  // to give back.
  const int32_t free_at_start = registers.FreeScalarCount();
  const emit::ScalarMemoryAllocator& memory = *context.scalar_memory_allocator;
  const int32_t input =
      InputBuffer(memory, layer, 0, emit::ScalarBufferKind::kOutput).StartRow();
  const bool has_bias = LayerInputDataType(layer, 0) == kInteger32;
  // Results overwrite the inputs row for row, which works only if both have the same element size.
  KORVEX_CHECK(LayerInputElementBytes(layer, 0) ==
               OutputElementSizeBytes(layer));
  auto next = [&] { return ScalarBundle(context, program); };
  auto stream = [&](const std::string& suffix) -> absl::StatusOr<Stream> {
    const int32_t row = memory.Find(layer.name() + suffix).StartRow();
    Stream s{registers.AllocateScalar(), true};
    KORVEX_ASSEMBLER_STEP(next().MoveImmediate(s.pointer, row));
    return s;
  };

  // The first loop advances its reading and writing pointers separately, so they need two
  // registers although both begin at the input's first row.
  const int32_t read = registers.AllocateScalar();
  KORVEX_ASSEMBLER_STEP(next().MoveImmediate(read, input));
  Stream scale;
  if (layer.classifier_inputs().size() != 1) {
    KORVEX_ASSIGN_OR_RETURN(scale, stream("::sf"));
  }
  Stream bias;
  if (has_bias) {
    KORVEX_ASSIGN_OR_RETURN(bias, stream("::bias"));
  }
  const int32_t write = registers.AllocateScalar();
  KORVEX_ASSEMBLER_STEP(next().MoveImmediate(write, input));
  KORVEX_ASSIGN_OR_RETURN(
      const int32_t maximum,
      EmitScaledRowMaximum(context, program, layer, read, scale, bias, write));
  // The loop before left this pointer z rows further on, so it is set back to the first row ahead
  // of each later pass.
  KORVEX_ASSEMBLER_STEP(next().MoveImmediate(write, input));
  KORVEX_ASSIGN_OR_RETURN(const int32_t sum,
                          EmitExpSum(context, program, layer, write, maximum));
  KORVEX_ASSEMBLER_STEP(next().MoveImmediate(write, input));
  KORVEX_RETURN_IF_ERROR(EmitNormalize(context, program, layer, write, sum));
  registers.FreeScalar(read);
  if (scale.present) registers.FreeScalar(scale.pointer);
  if (bias.present) registers.FreeScalar(bias.pointer);
  for (int32_t reg : {write, maximum, sum}) registers.FreeScalar(reg);
  KORVEX_CHECK(registers.FreeScalarCount() == free_at_start);
  return absl::OkStatus();
}

}  // namespace korvex::codegen
