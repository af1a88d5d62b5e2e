#ifndef KORVEX_MODEL_NUMERIC_FLOAT_NARROWING_H_
#define KORVEX_MODEL_NUMERIC_FLOAT_NARROWING_H_

// Narrowing the parts of a single-precision value to the parts of a
// bfloat16 or IEEE half value, for the float constants of layers that run
// in those formats. The significand is rounded to nearest, ties to even,
// as if the exponent were unbounded; the result is then checked against
// the format's range. Subnormal results are never produced.

#include <cstdint>

#include "model/numeric/float_bits.h"

namespace korvex::model {

enum class NarrowingMode : int32_t {
  // Round; saturate to infinity above the range; flush to a zero of the
  // same sign below the smallest normal number.
  kRounding = 0,
  // Every loss (significand bits, overflow, underflow) is a fatal check.
  kExact = 1,
};

// The parts take `parts` as DecomposeFloat32 gives them; a significand
// without its leading bit (bit 23), or with bits above it, is fatal in both
// modes. A NaN becomes the quiet NaN of positive sign. The result's
// significand carries the explicit leading bit (bit 7 for bfloat16, bit 10
// for half) and is 0 for zero and infinity.
HalfParts PackParameterBfloat16(const FloatParts& parts, NarrowingMode mode);
HalfParts PackParameterHalf(const FloatParts& parts, NarrowingMode mode);

// The word the parameter fills take: significand << 16 | exponent << 8 |
// sign.
uint32_t HalfPartsWord(const HalfParts& parts);

}  // namespace korvex::model

#endif  // KORVEX_MODEL_NUMERIC_FLOAT_NARROWING_H_
