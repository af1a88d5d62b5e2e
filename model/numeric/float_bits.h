#ifndef KORVEX_MODEL_NUMERIC_FLOAT_BITS_H_
#define KORVEX_MODEL_NUMERIC_FLOAT_BITS_H_

#include <cstdint>

namespace korvex::model {

// An unpacked single-precision value. `significand` may carry the implicit
// bit (bit 23); packing ignores it. Only the lowest bit of `sign` counts.
struct FloatParts {
  uint8_t sign = 0;
  uint8_t exponent = 0;  // Biased.
  uint32_t significand = 0;
};

// An unpacked half-precision or bfloat16 value.
struct HalfParts {
  uint8_t sign = 0;
  uint8_t exponent = 0;  // Biased.
  uint16_t significand = 0;
};

// Splits a single-precision bit pattern. Zero and subnormal values give
// {sign, 0, 0}; infinity {sign, 255, 0}; a quiet NaN {sign, 255, 0x800000 |
// fraction}; a normal value {sign, exponent, 0x800000 | fraction}. A
// signalling NaN is a fatal check.
FloatParts DecomposeFloat32(uint32_t bits);

// DecomposeFloat32 of the bits of `x`.
FloatParts FloatToParts(float x);

// sign << 31 | exponent << 23 | the 23 fraction bits of the significand.
uint32_t FloatFromParts(const FloatParts& parts);
// The same bits as a float.
float FloatFromPartsRecord(const FloatParts& parts);
// sign << 15 | exponent << 10 | the 10 fraction bits; exponent below 32.
uint16_t HalfFromParts(const HalfParts& parts);
// sign << 15 | exponent << 7 | the 7 fraction bits.
uint16_t BFloat16FromParts(const HalfParts& parts);

// The next float after `x` toward `toward`, with subnormals counted as zeros
// of their sign: from -0 upward comes +0, from +0 upward 2^-126 (and
// mirrored downward); toward an equal value gives `toward`; a subnormal
// result becomes a zero of its sign. A NaN argument is returned as it is.
float NextAfterFlushDenormal(float x, float toward);

}  // namespace korvex::model

#endif  // KORVEX_MODEL_NUMERIC_FLOAT_BITS_H_
