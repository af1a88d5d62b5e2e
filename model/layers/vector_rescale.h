#ifndef KORVEX_MODEL_LAYERS_VECTOR_RESCALE_H_
#define KORVEX_MODEL_LAYERS_VECTOR_RESCALE_H_

// Integer constants of an element-wise ADD or SUBTRACT on quantized data.
// Both inputs are brought to a common scale with two small multipliers
// p and q and an additive bias, so that the hardware computes
//   value_rescale * (p * x0 + q * x1 + bias)
// which approximates s0 * (x0 - z0) + s1 * (x1 - z1) (and the difference
// for SUBTRACT).

#include <cstdint>

namespace korvex {

// Narrowing modes shared by the checked conversions: 0 saturates at the
// target's maximum, 2 is fatal above it, any other keeps the low bits.
inline constexpr int32_t kNarrowSaturate = 0;
inline constexpr int32_t kNarrowCheck = 2;

uint8_t NarrowToUint8(uint16_t value, int32_t mode);
uint16_t NarrowToUint16(uint32_t value, int32_t mode);

struct VectorRescaleConstants {
  float value_rescale = 0.0f;
  uint16_t rescale0 = 0;
  uint16_t rescale1 = 0;
  uint16_t subtract_rescale = 0;
  int32_t bias = 0;
};

// The width of the inputs' zero points: 8-bit data checks them to fit a
// byte and computes the bias in 32 bits; 16-bit data computes it in 64 bits
// and then checks that it fits 32.
enum class ZeroPointWidth { k8Bit, k16Bit };

// The constants for inputs of scales s0, s1 and zero points z0, z1 (the
// first two input quantization records). `subtract_rescale` stays 0; see
// FoldSubtractRescale.
VectorRescaleConstants ComputeRescaleConstants(float s0, uint16_t z0, float s1,
                                               uint16_t z1, bool subtract,
                                               ZeroPointWidth width);

// The form SUBTRACT on integer data takes: rescale0 becomes p + q,
// subtract_rescale q and rescale1 0.
void FoldSubtractRescale(VectorRescaleConstants& constants);

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_VECTOR_RESCALE_H_
