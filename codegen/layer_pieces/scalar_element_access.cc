/*
 * Appends scalar-core instructions that fetch one element from a 32-bit row and move its value
 * between its storage format and single precision. The routines keep no state of their own: each
 * works on register numbers given by the caller and appends to the same program, so the order of
 * calls is the order of execution. A value passes through LoadElement, ConvertToFloat, the
 * caller's arithmetic and then ConvertFromFloat. The two conversions choose by data type and leave
 * 8- and 16-bit data to DequantizeRegister and QuantizeRegister.
 */
#include "codegen/layer_pieces/scalar_element_access.h"

#include "absl/base/casts.h"
#include "emit/scalar_assembler.h"
#include "emit/scalar_float_conversions.h"
#include "isa/instruction.pb.h"
#include "model/graph/movement_queries.h"
#include "model/layers/layer_data_types.h"
#include "support/check.h"
#include "support/internal_errors.h"

namespace korvex::codegen {
namespace {

// These must match the numbers that LayerInputDataType returns and that callers pass as data_type.
// kUnsigned8 also selects the 255 limit in QuantizeRegister.
constexpr int32_t kUnsigned8 = 0;
constexpr int32_t kUnsigned16 = 1;
constexpr int32_t kInteger32 = 2;
constexpr int32_t kBfloat16 = 3;
constexpr int32_t kHalf = 4;
constexpr int32_t kSingle = 5;

// The message ends in a space and names no type; the unit test compares it exactly.
absl::Status UnimplementedType() {
  return absl::UnimplementedError("Unimplemented for type ");
}

}  // namespace

// Copies the bits instead of converting the number: 0.5f gives 0x3F000000, not 0.
int32_t FloatBits(float value) { return absl::bit_cast<int32_t>(value); }

absl::Status LoadElement(const ScalarProgramContext& context,
                         ScalarProgram& program, int32_t address, int32_t size,
                         int32_t destination) {
  emit::RegisterAllocator& registers = context.registers();
  const int32_t row = registers.AllocateScalar();
  const int32_t offset = registers.AllocateScalar();
  const int32_t mask = registers.AllocateScalar();
  auto next = [&] { return ScalarBundle(context, program); };
  KORVEX_ASSEMBLER_STEP(
      next().Alu(isa::ALU_SHIFT_RIGHT_LOGICAL, row, address, 2));
  // The whole row lands in destination while the narrow path below still needs address, so for
  // sizes 1 and 2 the two must be different registers.
  KORVEX_ASSEMBLER_STEP(next().Load(destination, row));
  // One byte at address 7 comes from row 1, and (7 and 3) x 8 gives bit offset 24. The mask 0xFF
  // moves to 0xFF000000, and the shift back by 24 leaves the byte zero-extended. The element must
  // lie within one row, as only one is loaded. Size 4 has to skip this: its mask would need a
  // 32-bit shift of a 32-bit value, which C++ leaves undefined.
  if (size <= 3) {
    KORVEX_ASSEMBLER_STEP(next().Alu(isa::ALU_AND, offset, address, 3));
    KORVEX_ASSEMBLER_STEP(next().Alu(isa::ALU_SHIFT_LEFT, offset, offset, 3));
    KORVEX_ASSEMBLER_STEP(next().MoveImmediate(
        mask, static_cast<int32_t>((uint32_t{1} << (8 * size)) - 1)));
    KORVEX_ASSEMBLER_STEP(
        next().AluRegisters(isa::ALU_SHIFT_LEFT, mask, mask, offset));
    KORVEX_ASSEMBLER_STEP(
        next().AluRegisters(isa::ALU_AND, destination, destination, mask));
    KORVEX_ASSEMBLER_STEP(next().AluRegisters(
        isa::ALU_SHIFT_RIGHT_LOGICAL, destination, destination, offset));
  }
  registers.FreeScalar(mask);
  registers.FreeScalar(offset);
  registers.FreeScalar(row);
  return absl::OkStatus();
}

absl::Status DequantizeRegister(const ScalarProgramContext& context,
                                ScalarProgram& program,
                                const QuantizationParams& entry, int32_t reg) {
  auto next = [&] { return ScalarBundle(context, program); };
  // The zero point is an integer, so it is subtracted before the conversion to float. With zero
  // point 128 and scale 0.25, a stored 200 becomes 72, then 18.0.
  if (entry.zero_point != 0) {
    KORVEX_ASSEMBLER_STEP(
        next().Alu(isa::ALU_SUBTRACT, reg, reg, entry.zero_point));
  }
  KORVEX_ASSEMBLER_STEP(next().Unary(isa::ALU_INT_TO_FLOAT, reg, reg));
  KORVEX_ASSEMBLER_STEP(
      next().Alu(isa::ALU_FLOAT_MULTIPLY, reg, reg, FloatBits(entry.scale)));
  return absl::OkStatus();
}

absl::Status QuantizeRegister(const ScalarProgramContext& context,
                              ScalarProgram& program,
                              const QuantizationParams& entry,
                              int32_t data_type, int32_t reg) {
  auto next = [&] { return ScalarBundle(context, program); };
  // A NaN scale is not 1 either.
  if (!(entry.scale == 1.0f)) {
    // The reciprocal is computed here, while generating code, so the program multiplies and needs
    // no division.
    KORVEX_ASSEMBLER_STEP(next().Alu(isa::ALU_FLOAT_MULTIPLY, reg, reg,
                                     FloatBits(1.0f / entry.scale)));
  }
  // The zero point is added as an integer, then the value returns to float because the limits
  // below are float operations. With scale 0.25 and zero point 10, -1.0 becomes -4.0, -4, 6 and
  // 6.0.
  if (entry.zero_point != 0) {
    KORVEX_ASSEMBLER_STEP(next().Unary(isa::ALU_FLOAT_TO_INT, reg, reg));
    KORVEX_ASSEMBLER_STEP(next().Alu(isa::ALU_ADD, reg, reg, entry.zero_point));
    KORVEX_ASSEMBLER_STEP(next().Unary(isa::ALU_INT_TO_FLOAT, reg, reg));
  }
  // The immediates are the bit patterns of 255.0f and 65535.0f. Limiting before the final
  // conversion makes values saturate: 300.0 is stored as 255 in 8 bits.
  KORVEX_ASSEMBLER_STEP(
      next().Alu(isa::ALU_FLOAT_MIN, reg, reg,
                 data_type == kUnsigned8 ? 0x437F0000 : 0x477FFF00));
  // An immediate of 0 is also the bit pattern of 0.0f.
  KORVEX_ASSEMBLER_STEP(next().Alu(isa::ALU_FLOAT_MAX, reg, reg, 0));
  KORVEX_ASSEMBLER_STEP(next().Unary(isa::ALU_FLOAT_TO_INT, reg, reg));
  return absl::OkStatus();
}

absl::Status ConvertToFloat(const ScalarProgramContext& context,
                            ScalarProgram& program, const Layer& layer,
                            const QuantizationParams& entry, int32_t reg) {
  const int32_t data_type = LayerInputDataType(layer, 0);
  // Refused before the first append, so the caller's program stays unchanged.
  if (data_type == kInteger32) return UnimplementedType();
  emit::ScalarAssembler assembler(context.instruction_emitter,
                                  context.register_allocator, &program);
  absl::Status status;
  switch (data_type) {
    case kUnsigned8:
    case kUnsigned16:
      status = DequantizeRegister(context, program, entry, reg);
      break;
    case kBfloat16:
      status = emit::Bfloat16ToSingle(&assembler, reg);
      break;
    case kHalf:
      status = emit::HalfToSingle(&assembler, reg);
      break;
    // Single precision ends here: status is still OK and no instruction is added.
    default:
      break;
  }
  // Whatever error a helper gave, the caller sees only the general internal error.
  if (!status.ok()) return CompilerInternalError();
  return absl::OkStatus();
}

absl::Status ConvertFromFloat(const ScalarProgramContext& context,
                              ScalarProgram& program, const Layer& layer,
                              const QuantizationParams& entry,
                              int32_t data_type, int32_t reg) {
  (void)layer;
  // Single precision is refused here although ConvertToFloat accepts it, so callers that store
  // floats must not call this.
  if (data_type == kInteger32 || data_type == kSingle) {
    return UnimplementedType();
  }
  emit::ScalarAssembler assembler(context.instruction_emitter,
                                  context.register_allocator, &program);
  absl::Status status;
  switch (data_type) {
    case kUnsigned8:
    case kUnsigned16:
      status = QuantizeRegister(context, program, entry, data_type, reg);
      break;
    case kBfloat16:
      status = emit::FloatToBfloat16(&assembler, reg);
      break;
    case kHalf:
      status = emit::SingleToHalf(&assembler, reg);
      break;
    default:
      break;
  }
  if (!status.ok()) return CompilerInternalError();
  return absl::OkStatus();
}

const model::ScalarMemoryBuffer& InputBuffer(
    const emit::ScalarMemoryAllocator& allocator, const Layer& layer,
    int32_t index, emit::ScalarBufferKind kind) {
  // The buffer is looked up under the layer at the end of the input chain, which need not be the
  // direct input.
  return allocator.Find(emit::ScalarMemoryAllocator::BufferName(
      *FollowInputChain(layer, index), kind));
}

int32_t OutputElementSizeBytes(const Layer& layer) {
  return LayerOutputElementBytes(layer);
}

}  // namespace korvex::codegen
