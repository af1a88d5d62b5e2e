#ifndef KORVEX_MODEL_NUMERIC_FLOAT16_ROUNDING_H_
#define KORVEX_MODEL_NUMERIC_FLOAT16_ROUNDING_H_

// Rounding single-precision values to the two 16-bit float formats the
// accelerator takes parameters in, half to even, and widening them back.

#include <cstdint>

namespace korvex::numeric {

// bfloat16: the top 16 bits of the rounded single. Infinity and NaN keep
// their class (a NaN stays a quiet NaN).
uint16_t Bfloat16BitsFromFloat(float value);
float FloatFromBfloat16Bits(uint16_t bits);

// IEEE half: magnitudes that round beyond 65504 become infinity; those
// below the smallest normal half flush to a zero of their sign.
uint16_t HalfBitsFromFloat(float value);
float FloatFromHalfBits(uint16_t bits);

}  // namespace korvex::numeric

#endif  // KORVEX_MODEL_NUMERIC_FLOAT16_ROUNDING_H_
