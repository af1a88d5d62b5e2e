#ifndef KORVEX_EMIT_SCALAR_ELEMENT_ROUTINES_H_
#define KORVEX_EMIT_SCALAR_ELEMENT_ROUTINES_H_

// Element-level scalar-core routines built from the assembler's
// operations: 1 to 4 bytes at a byte address of the word-addressed scalar
// memory, comparisons as 0 or 1, integer arithmetic by ALU opcode, integer
// division through float arithmetic and saturation to unsigned ranges.
// Scratch names are taken and released inside; they must not be bound by
// the caller. A failing step gives INTERNAL "Compiler internal error.".

#include <cstdint>
#include <string>

#include "absl/status/status.h"
#include "emit/scalar_assembler.h"

namespace korvex::emit {

// dest := the `size` bytes (1, 2 or 4) at the byte address, zero-extended.
absl::Status MaskedRowAccess(ScalarAssembler* assembly, const std::string& dest,
                             const std::string& address, int32_t size);
// Writes the low `size` bytes of `value` at the byte address; the other
// bytes of the word keep their values.
absl::Status MaskedActivation(ScalarAssembler* assembly,
                              const std::string& value,
                              const std::string& address, int32_t size);

// dest := 1 when lhs compares true with rhs, else 0, for ALU opcodes 9
// (equal), 10 (not equal) and 12 (less); UNIMPLEMENTED for others.
absl::Status CompareIntegers(ScalarAssembler* assembly, const std::string& dest,
                             const std::string& lhs, const std::string& rhs,
                             int32_t opcode);
absl::Status CompareIntegerWithImmediate(ScalarAssembler* assembly,
                                         const std::string& dest,
                                         const std::string& lhs,
                                         int32_t immediate, int32_t opcode);

// Opcodes 1 (add) and 2 (subtract); UNIMPLEMENTED for others.
absl::Status IntegerArithmetic(ScalarAssembler* assembly,
                               const std::string& dest, const std::string& lhs,
                               const std::string& rhs, int32_t opcode);
// Opcodes 1, 2 and 37 (16-bit unsigned multiply); UNIMPLEMENTED otherwise.
absl::Status ArithmeticWithImmediate(ScalarAssembler* assembly,
                                     const std::string& dest,
                                     const std::string& src, int32_t immediate,
                                     int32_t opcode);

// dest := src / divisor truncated toward zero; exact while |src| is at most
// 2^22. A zero divisor is INVALID_ARGUMENT.
absl::Status DivideIntegerByConstant(ScalarAssembler* assembly,
                                     const std::string& dest,
                                     const std::string& src, int32_t divisor);
// dest := dividend / divisor truncated toward zero, the divisor's
// reciprocal raised by one unit in the last place so that the quotient
// never falls short; exact while |dividend| is at most 2^22.
absl::Status DivideIntegers(ScalarAssembler* assembly, const std::string& dest,
                            const std::string& dividend,
                            const std::string& divisor);

// Saturates the register to [0, 255] (data type 0) or [0, 65535] (data
// type 1); other types emit nothing.
absl::Status EmitUnsignedLimit(ScalarAssembler* assembly,
                               const std::string& name, int32_t data_type);

// The float32 bit pattern of 1 / divisor rounded away from zero, so that
// multiplying by it never falls short of the quotient (exact reciprocals
// stay exact). The divisor must not be 0.
int32_t ReciprocalAwayFromZero(int32_t divisor);

}  // namespace korvex::emit

#endif  // KORVEX_EMIT_SCALAR_ELEMENT_ROUTINES_H_
