#ifndef KORVEX_EMIT_SCALAR_FLOAT_CONVERSIONS_H_
#define KORVEX_EMIT_SCALAR_FLOAT_CONVERSIONS_H_

// Scalar-core code that converts the value of one register in place
// between the float32 bit pattern and the 16-bit float formats of
// activations (float16 and bfloat16, in bits 0-15), rounding to nearest
// with ties to even. Each routine binds "activation" to the register and
// takes the scratch names and labels it lists, so it runs at most once per
// assembler; any failing step gives INTERNAL "Compiler internal error.".

#include <cstdint>

#include "absl/status/status.h"
#include "emit/scalar_assembler.h"

namespace korvex::emit {

// Every NaN becomes the quiet NaN 0x7FC00000.
absl::Status Bfloat16ToSingle(ScalarAssembler* assembly, int32_t reg);
// Subnormal halves convert exactly (significand x 2^-24); NaNs become
// 0x7FC00000.
absl::Status HalfToSingle(ScalarAssembler* assembly, int32_t reg);
// Results below the smallest normal half flush to a signed zero, results
// above the largest overflow to a signed infinity; NaNs become 0x7E00.
absl::Status SingleToHalf(ScalarAssembler* assembly, int32_t reg);
// NaNs become 0x7FC0; float subnormals round like normal values.
absl::Status FloatToBfloat16(ScalarAssembler* assembly, int32_t reg);

}  // namespace korvex::emit

#endif  // KORVEX_EMIT_SCALAR_FLOAT_CONVERSIONS_H_
