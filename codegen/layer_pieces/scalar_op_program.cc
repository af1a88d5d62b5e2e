/*
 * Generates a scalar-core loop that applies one integer operation to each element of one or two
 * tensors. CheckScalarOpProgram decides whether the layer can be done, and EmitScalarOpProgram
 * calls it before creating the assembler. In each step the operands are loaded through byte
 * addresses, EmitOperation leaves its result in "output_data", the result is stored and the
 * addresses move on. The helpers find registers by name through the one assembler they share, so a
 * name must be allocated before any step uses it.
 */
#include "codegen/layer_pieces/scalar_op_program.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "codegen/layer_pieces/scalar_element_access.h"
#include "emit/scalar_assembler.h"
#include "emit/scalar_element_routines.h"
#include "model/layers/layer_data_types.h"
#include "model/layers/scalar_op_layer.h"
#include "model/schema/enum_name.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

using Operation = model::ScalarOpLayerParameters;

// CheckOperation relies on this number's place in the order: types 0 to 2 are integers the program
// handles, and anything above is refused.
constexpr int32_t kInteger32 = 2;

// One tensor operand: its register names, where it starts and its width.
struct Operand {
  // The two names are keys for the assembler, such as "input0_byte_address" and "input0". base_row
  // counts rows and is turned into bytes when the address is set; element_bytes is both the load
  // width and the step to the next element.
  std::string address;
  std::string data;
  int32_t base_row = 0;
  int32_t element_bytes = 0;
};

// The ALU opcode of a comparison or of an addition or subtraction.
int32_t AluOpcode(int32_t operation) {
  switch (operation) {
    case Operation::NOT_EQUAL:
      return isa::ALU_NOT_EQUAL;
    case Operation::EQUAL:
      return isa::ALU_EQUAL;
    case Operation::LESS:
      return isa::ALU_LESS;
    case Operation::ADD:
      return isa::ALU_ADD;
    case Operation::SUBTRACT:
      return isa::ALU_SUBTRACT;
    // EmitOperation asks for an opcode only in its comparison, ADD and SUBTRACT cases, so this
    // value is not used there. An operation that comes to use AluOpcode needs its own case above.
    default:
      return 0;
  }
}

// What the program cannot do, found before it is written.
absl::Status CheckOperation(const Layer& layer, int32_t operation,
                            int32_t operands) {
  const model::ScalarOpLayerParameters& parameters =
      layer.layer_proto().scalar_op();
  const std::string& code =
      model::EnumName(operation, Operation::ScalarOperation_IsValid);
  const int32_t type = LayerInputDataType(layer, 0);
  // With an immediate in place of the second operand there is no second type or scale to compare.
  if (operands == 2) {
    if (LayerInputDataType(layer, 1) != type) {
      return absl::UnimplementedError(absl::StrFormat(
          "Opcode %s doesn't support different input activation types", code));
    }
    const std::vector<QuantizationParams>& entries = layer.input_quantization();
    KORVEX_CHECK(entries.size() >= 2);
    // The stored integers are combined without rescaling, so they must share one scale and zero
    // point. With scales 0.5 and 0.25, stored 10 and 20 both mean 5, yet EQUAL on the raw numbers
    // would say they differ.
    if (!(entries[0] == entries[1])) {
      return absl::UnimplementedError(absl::StrFormat(
          "Opcode %s doesn't support fixed point integer with different "
          "scaling factors",
          code));
    }
  }
  // A 32-bit multiply passes only with an immediate below 65536: 65535 goes on, 65536 is refused.
  // Negative immediates also pass here and are judged by CheckOperandsWhole. Two 32-bit tensors
  // never pass, which CheckMultiplyExact depends on.
  if (operation == Operation::MULTIPLY && type == kInteger32 &&
      !(parameters.has_immediate() && parameters.immediate() < 65536)) {
    return absl::UnimplementedError(absl::StrFormat(
        "Opcode %s doesn't support SFxp32 input activation type.", code));
  }
  if (type > kInteger32) {
    return absl::UnimplementedError(
        absl::StrFormat("Opcode %s unimplemented type", code));
  }
  // The raw integers are divided, which matches the real quotient only when a stored number is its
  // own value. Looking at the first entry is enough, because two operands were already found to
  // have equal entries. Written as a negated equality, the test refuses a NaN scale too.
  if (operation == Operation::DIVIDE) {
    KORVEX_CHECK(!layer.input_quantization().empty());
    const QuantizationParams& first = layer.input_quantization()[0];
    if (first.zero_point != 0 || !(first.scale == 1.0f)) {
      return absl::UnimplementedError(
          "DIVIDE with zp != 0 or scale != 1. is not implemented.");
    }
  }
  return absl::OkStatus();
}

// The largest value of an element of `bytes` bytes.
int64_t LargestValue(int32_t bytes) {
  // Gives 255, 65535 and 4294967295 for 1, 2 and 4 bytes. The shift is done in 64 bits because 1
  // << 32 does not fit in 32; wider elements count as 4 bytes.
  return (int64_t{1} << (8 * std::min(bytes, 4))) - 1;
}

bool IsPowerOfTwoOrZero(int64_t value) {
  // Clearing the lowest set bit leaves nothing of a power of two: 8 and 7 is 0, while 6 and 5 is
  // 4. Expects a value that is not negative.
  return value == 0 || (value & (value - 1)) == 0;
}

// The values input `index` may hold: 32-bit integers are signed.
std::pair<int64_t, int64_t> InputRange(const Layer& layer, int32_t index) {
  if (LayerInputDataType(layer, index) == kInteger32) {
    return {std::numeric_limits<int32_t>::min(),
            std::numeric_limits<int32_t>::max()};
  }
  return {0, LargestValue(LayerInputElementBytes(layer, index))};
}

// A multiply that reads only part of its operands (the native one takes
// their low 16 bits, unsigned) gives a wrong product for any operand it
// cuts, and the layer stays with the host.
absl::Status CheckOperandsWhole(const Layer& layer,
                                const IntegerMultiplyCodeGenerator& multiply) {
  const model::ScalarOpLayerParameters& parameters =
      layer.layer_proto().scalar_op();
  std::vector<std::pair<int64_t, int64_t>> ranges = {InputRange(layer, 0)};
  // An immediate is a range of a single value, so a negative one such as -1 is tested as it is,
  // with its sign.
  if (parameters.has_immediate()) {
    ranges.push_back({parameters.immediate(), parameters.immediate()});
  } else {
    ranges.push_back(InputRange(layer, 1));
  }
  for (const auto& [smallest, largest] : ranges) {
    if (!multiply.TakesOperandsWhole(smallest, largest)) {
      return absl::UnimplementedError(absl::StrFormat(
          "Opcode MULTIPLY operands from %d to %d don't fit this chip's "
          "multiply",
          smallest, largest));
    }
  }
  return absl::OkStatus();
}

// Products are clamped to the output's range: a product the chip's multiply
// rounds matters only where that range reaches past what it computes
// exactly. There a multiply whose products may pass the limit would give
// rounded values, and it stays with the host.
absl::Status CheckMultiplyExact(const Layer& layer,
                                const IntegerMultiplyCodeGenerator& multiply) {
  // A cut operand is wrong whatever the output's range: checked first.
  KORVEX_RETURN_IF_ERROR(CheckOperandsWhole(layer, multiply));
  const int64_t limit = multiply.ExactProductLimit();
  // With 16-bit output and a limit of 2^24, any rounded product lies far above 65535 and is
  // clamped anyway, so no bound on the products is needed.
  if (LargestValue(LayerOutputElementBytes(layer)) <= limit) {
    return absl::OkStatus();
  }
  const model::ScalarOpLayerParameters& parameters =
      layer.layer_proto().scalar_op();
  // Based on width alone, so a 32-bit input counts as 4294967295. That is more than the magnitude
  // of any signed 32-bit value, and the result remains an upper bound.
  const int64_t first = LargestValue(LayerInputElementBytes(layer, 0));
  int64_t largest;
  if (parameters.has_immediate()) {
    // Widened before taking the absolute value, since the magnitude of the smallest 32-bit integer
    // does not fit in 32 bits.
    const int64_t factor = std::abs(int64_t{parameters.immediate()});
    // A power of two only shifts the first operand's bits, so the product has no more significant
    // bits than that operand.
    if (IsPowerOfTwoOrZero(factor)) return absl::OkStatus();
    // With a limit of 2^24 = 16777216, a 16-bit input times 300 may reach 19660500 and is refused
    // for 32-bit output, while an 8-bit input reaches only 76500 and passes.
    largest = first * factor;
  } else {
    // Stays within 64 bits because CheckOperation has already refused two 32-bit tensors; the
    // largest case left is 65535 x 65535.
    largest = first * LargestValue(LayerInputElementBytes(layer, 1));
  }
  if (largest <= limit) return absl::OkStatus();
  return absl::UnimplementedError(absl::StrFormat(
      "Opcode MULTIPLY products up to %d exceed the %d this chip's multiply "
      "computes exactly",
      largest, limit));
}

// output_data := input0 x (the immediate or input1), through the chip's
// integer multiply.
absl::Status Multiply(const ScalarProgramContext& context,
                      ScalarProgram& program, emit::ScalarAssembler& a,
                      const std::vector<Operand>& operands,
                      const model::ScalarOpLayerParameters& parameters) {
  // Needed only for MULTIPLY, so a context for other operations may leave it null.
  IntegerMultiplyCodeGenerator& multiply =
      *CheckNotNull(context.integer_multiply_code_generator,
                    "integer_multiply_code_generator");
  const int32_t result = a.Register("output_data");
  const int32_t x = a.Register(operands[0].data);
  const std::string& name = context.layer->name();
  // The second operand is looked up only without an immediate, as the list may hold just one entry
  // otherwise.
  KORVEX_ASSEMBLER_STEP(
      parameters.has_immediate()
          ? multiply.MultiplyImmediate(name, result, x, parameters.immediate(),
                                       program)
          : multiply.MultiplyRegister(name, result, x,
                                      a.Register(operands[1].data), program));
  // The multiply wrote the register behind the assembler's back.
  a.Unbind("output_data");
  // Binding the same number again keeps the name valid for the limit and the store that follow.
  a.BindRegister("output_data", result);
  return absl::OkStatus();
}

// The operation into "output_data".
absl::Status EmitOperation(const ScalarProgramContext& context,
                           ScalarProgram& program, emit::ScalarAssembler& a,
                           const std::vector<Operand>& operands,
                           int32_t output_type) {
  const model::ScalarOpLayerParameters& parameters =
      context.layer->layer_proto().scalar_op();
  const int32_t operation = parameters.op();
  const bool immediate = parameters.has_immediate();
  const int32_t k = parameters.immediate();
  const std::string out = "output_data";
  switch (operation) {
    case Operation::NOT_EQUAL:
    case Operation::EQUAL:
    case Operation::LESS:
      // Returned directly, without the unsigned limit that the arithmetic cases end with.
      return immediate ? emit::CompareIntegerWithImmediate(
                             &a, out, operands[0].data, k, AluOpcode(operation))
                       : emit::CompareIntegers(&a, out, operands[0].data,
                                               operands[1].data,
                                               AluOpcode(operation));
    case Operation::ADD:
    case Operation::SUBTRACT:
      KORVEX_ASSEMBLER_STEP(
          immediate ? emit::ArithmeticWithImmediate(&a, out, operands[0].data,
                                                    k, AluOpcode(operation))
                    : emit::IntegerArithmetic(&a, out, operands[0].data,
                                              operands[1].data,
                                              AluOpcode(operation)));
      // The sum may not fit the output type: 200 + 100 = 300 is too large for one byte and would
      // lose its upper bits when stored.
      return emit::EmitUnsignedLimit(&a, out, output_type);
    case Operation::MULTIPLY:
      KORVEX_ASSEMBLER_STEP(
          Multiply(context, program, a, operands, parameters));
      return emit::EmitUnsignedLimit(&a, out, output_type);
    case Operation::DIVIDE:
      KORVEX_ASSEMBLER_STEP(
          immediate
              ? emit::DivideIntegerByConstant(&a, out, operands[0].data, k)
              : emit::DivideIntegers(&a, out, operands[0].data,
                                     operands[1].data));
      return emit::EmitUnsignedLimit(&a, out, output_type);
    case Operation::IDENTITY:
      // With an immediate every output element becomes k and the loaded input is not used.
      return immediate ? a.MoveImmediate(out, k)
                       : a.Move(out, operands[0].data);
    default:
      // An operation newly added to the schema needs a case above, since CheckOperation does not
      // test whether the operation is one this switch knows.
      Fatal(absl::StrCat("Scalar operation ", operation));
  }
}

}  // namespace

absl::Status CheckScalarOpProgram(
    const Layer& layer, const IntegerMultiplyCodeGenerator* multiply) {
  // Calling this for any other kind of layer is fatal rather than a refusal.
  const auto& scalar_op = *CheckNotNull(
      dynamic_cast<const ScalarOpLayer*>(&layer), "scalar_op_layer");
  const int32_t operation = layer.layer_proto().scalar_op().op();
  // Must come before the multiply check, whose 64-bit bounds count on the types already being
  // limited.
  KORVEX_RETURN_IF_ERROR(
      CheckOperation(layer, operation, scalar_op.OperandCount()));
  if (operation == Operation::MULTIPLY) {
    // The multiplier is required just for this operation; callers may pass null for the rest.
    KORVEX_RETURN_IF_ERROR(CheckMultiplyExact(
        layer, *CheckNotNull(multiply, "integer_multiply_code_generator")));
  }
  return absl::OkStatus();
}

absl::Status EmitScalarOpProgram(const ScalarProgramContext& context,
                                 ScalarProgram& program) {
  const Layer& layer = *context.layer;
  const auto& scalar_op = *CheckNotNull(
      dynamic_cast<const ScalarOpLayer*>(&layer), "scalar_op_layer");
  const emit::ScalarMemoryAllocator& memory = *context.scalar_memory_allocator;
  const int32_t row_width = memory.row_width();
  const int32_t count = scalar_op.OperandCount();

  std::vector<Operand> operands;
  for (int32_t i = 0; i < count; ++i) {
    // The start row comes from the buffer of the layer that really produces the input, found by
    // InputBuffer.
    operands.push_back(
        {absl::StrFormat("input%d_byte_address", i),
         absl::StrFormat("input%d", i),
         InputBuffer(memory, layer, i, emit::ScalarBufferKind::kOutput)
             .StartRow(),
         LayerInputElementBytes(layer, i)});
  }
  // Converted from rows to bytes, the unit used by every address register in the program.
  const int32_t output = memory
                             .Find(emit::ScalarMemoryAllocator::BufferName(
                                 layer, emit::ScalarBufferKind::kOutput))
                             .StartRow() *
                         row_width;
  const int32_t output_type = layer.layer_proto().output_type().data_type();
  const int32_t element = LayerOutputElementBytes(layer);
  const model::Region& region = layer.output_region();
  // The size in bytes, not elements: 100 elements of 2 bytes give 200.
  const int64_t total = element * RangeSize(region.batch) *
                        RangeSize(region.y) * RangeSize(region.x) *
                        RangeSize(region.z);

  // Refused operations emit nothing: the assembler must not be left with
  // an open loop.
  if (absl::Status status =
          CheckScalarOpProgram(layer, context.integer_multiply_code_generator);
      !status.ok()) {
    return status;
  }

  emit::ScalarAssembler a(context.instruction_emitter,
                          context.register_allocator, &program);
  for (const Operand& operand : operands) {
    a.AllocateNamedRegister(operand.address);
    a.AllocateNamedRegister(operand.data);
    // The immediate is in bytes: start row 3 with a row width of 4 gives 12.
    KORVEX_ASSEMBLER_STEP(
        a.MoveImmediate(operand.address, operand.base_row * row_width));
  }
  a.AllocateNamedRegister("output_address");
  a.AllocateNamedRegister("output_data");
  // A single element needs no loop, so its address is set once.
  const bool loop = total != element;
  if (loop) {
    // The output address doubles as the loop counter. For output at byte 64 with 100 two-byte
    // elements, it runs from 64 towards 264 in steps of 2.
    KORVEX_ASSEMBLER_STEP(a.BeginLoop("main_loop", "output_address", output,
                                      static_cast<int32_t>(output + total),
                                      element));
  } else {
    KORVEX_ASSEMBLER_STEP(a.MoveImmediate("output_address", output));
  }
  // The operands must be in their data registers before EmitOperation, which reads them by name.
  for (const Operand& operand : operands) {
    KORVEX_ASSEMBLER_STEP(emit::MaskedRowAccess(
        &a, operand.data, operand.address, operand.element_bytes));
  }
  KORVEX_ASSEMBLER_STEP(
      EmitOperation(context, program, a, operands, output_type));
  // Has to come before the loop closes, while "output_address" still belongs to this element.
  KORVEX_ASSEMBLER_STEP(
      emit::MaskedActivation(&a, "output_data", "output_address", element));
  // The loop advances only the output address. Each input moves by its own width, so one-byte
  // inputs stay in step with a four-byte output.
  for (const Operand& operand : operands) {
    KORVEX_ASSEMBLER_STEP(a.AddImmediate(operand.address, operand.address,
                                         operand.element_bytes));
  }
  // Uses the same test as the opening, so the loop is closed exactly when it was begun.
  if (loop) KORVEX_ASSEMBLER_STEP(a.EndLoop("main_loop"));
  return absl::OkStatus();
}

}  // namespace korvex::codegen
