#ifndef KORVEX_CODEGEN_LAYER_PIECES_SCALAR_OP_PROGRAM_H_
#define KORVEX_CODEGEN_LAYER_PIECES_SCALAR_OP_PROGRAM_H_

// The scalar-core program of a SCALAR_OP layer: one element-wise
// comparison, addition, subtraction, multiplication, division or copy of
// one or two small tensors in scalar memory (an immediate may take the
// place of the last operand), walking the output element by element.

#include "absl/status/status.h"
#include "codegen/layer_pieces/scalar_program_context.h"

namespace korvex::codegen {

// Appends the program of context.layer, a SCALAR_OP whose input buffers and
// own buffer are in scalar memory (fatal when one is missing). Operations
// the program cannot do are refused before any instruction is appended,
// with UNIMPLEMENTED "Opcode <code> doesn't support different input
// activation types", "... doesn't support fixed point integer with
// different scaling factors", "... doesn't support SFxp32 input activation
// type.", "... unimplemented type" and "DIVIDE with zp != 0 or scale != 1.
// is not implemented."; a failing step gives INTERNAL "Compiler internal
// error.". Multiplications go through the context's integer multiply
// (required for them).
absl::Status EmitScalarOpProgram(const ScalarProgramContext& context,
                                 ScalarProgram& program);

// The refusals of EmitScalarOpProgram, without emitting anything: those
// above, and UNIMPLEMENTED for a MULTIPLY whose products may pass what
// `multiply` computes exactly (a float multiply rounds past 2^24).
absl::Status CheckScalarOpProgram(const Layer& layer,
                                  const IntegerMultiplyCodeGenerator* multiply);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYER_PIECES_SCALAR_OP_PROGRAM_H_
