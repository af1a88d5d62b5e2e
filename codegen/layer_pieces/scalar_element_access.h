#ifndef KORVEX_CODEGEN_LAYER_PIECES_SCALAR_ELEMENT_ACCESS_H_
#define KORVEX_CODEGEN_LAYER_PIECES_SCALAR_ELEMENT_ACCESS_H_

// Element access and value conversions of the scalar-core layer programs.
// Scalar memory is read and written in 32-bit rows; narrower elements are
// reached through byte addresses held in registers (row x 4 + byte), the
// element lying at bit 8 x (address mod 4) of its row, least significant
// byte first. The programs compute in single precision: elements are
// dequantized or widened to float after loading and quantized or narrowed
// back before storing.
//
// Each routine appends one operation per new instruction, with the empty
// name; register arguments are the caller's. A failing step gives INTERNAL
// "Compiler internal error." unless said otherwise.

#include <cstdint>

#include "absl/status/status.h"
#include "codegen/layer_pieces/scalar_program_context.h"
#include "emit/scalar_memory_allocator.h"
#include "model/layers/layer.h"
#include "model/numeric/scaling_factors.h"

namespace korvex::codegen {

// destination := the zero-extended element of `size` bytes (1, 2 or 4) at
// the byte address; takes three temporary registers for its length.
absl::Status LoadElement(const ScalarProgramContext& context,
                         ScalarProgram& program, int32_t address, int32_t size,
                         int32_t destination);

// reg := (reg - zero point) as float x scale, in place.
absl::Status DequantizeRegister(const ScalarProgramContext& context,
                                ScalarProgram& program,
                                const QuantizationParams& entry, int32_t reg);

// reg := the float in reg quantized by the entry and limited to [0, 255]
// for data type 0, to [0, 65535] for any other type.
absl::Status QuantizeRegister(const ScalarProgramContext& context,
                              ScalarProgram& program,
                              const QuantizationParams& entry,
                              int32_t data_type, int32_t reg);

// reg := the element of input 0's data type in reg as single precision:
// dequantized by the entry for 8- and 16-bit data, widened for bfloat16
// and half precision, kept for single precision. UNIMPLEMENTED
// "Unimplemented for type " for 32-bit integers, before any instruction.
absl::Status ConvertToFloat(const ScalarProgramContext& context,
                            ScalarProgram& program, const Layer& layer,
                            const QuantizationParams& entry, int32_t reg);

// reg := the single-precision value in reg as an element of `data_type`:
// quantized by the entry for 8- and 16-bit data, narrowed for bfloat16 and
// half precision. UNIMPLEMENTED "Unimplemented for type " for 32-bit
// integers and single precision, before any instruction.
absl::Status ConvertFromFloat(const ScalarProgramContext& context,
                              ScalarProgram& program, const Layer& layer,
                              const QuantizationParams& entry,
                              int32_t data_type, int32_t reg);

// The scalar-memory buffer of `kind` that holds input `index` of the layer
// (its producer followed through bound-keeping paddings); a missing buffer
// is fatal.
const model::ScalarMemoryBuffer& InputBuffer(
    const emit::ScalarMemoryAllocator& allocator, const Layer& layer,
    int32_t index, emit::ScalarBufferKind kind);

// The element size of the layer's own data type.
int32_t OutputElementSizeBytes(const Layer& layer);

// The float32 bit pattern, as ALU immediates take it.
int32_t FloatBits(float value);

// Single-precision constants of the programs.
inline constexpr int32_t kMinusInfinityBits = static_cast<int32_t>(0xFF800000);
inline constexpr int32_t kLog2EBits = 0x3FB8AA3B;
// log2(e) in double precision: exp(b x) = 2^(b x log2(e)).
inline constexpr double kLog2E = 1.4426950408889634;

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYER_PIECES_SCALAR_ELEMENT_ACCESS_H_
